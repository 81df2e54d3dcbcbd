#pragma once
// Reads the entries of a TTree branch by branch, and chains of trees over several files.
// Branches are bound by name to variables, as ROOT's SetBranchAddress does; a value is
// converted to the type of its variable. Single-value branches of basic types and
// TArrayS object branches are read.

#include "RootFileReader.h"

#include <memory>
#include <string>
#include <vector>

namespace rootfile {

enum class RootValueType {
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    Bool,
    ShortArray // TArrayS object branch, into std::vector<int16_t>
};

struct RootBasketRef {
    uint64_t seek = 0;
    int32_t bytes = 0;
    int64_t firstEntry = 0;
};

struct RootBranchInfo {
    std::string name;
    std::string title;
    std::string leafClass;   // TLeafS, TLeafD, ..., or TLeafElement
    std::string objectClass; // class of an object branch (TBranchElement), else empty
    RootValueType type = RootValueType::Int32;
    bool readable = false; // one value per entry of a type this reader knows
    int64_t entries = 0;
    std::vector<RootBasketRef> baskets;
};

class RootTreeReader {
public:
    // The tree of a TTree key of the file; the file must outlive the reader.
    static RootStatus open(const RootFileReader &file, const RootKey &key,
                           std::unique_ptr<RootTreeReader> &out);
    ~RootTreeReader();

    const std::string &name() const { return name_; }
    const std::string &title() const { return title_; }
    int64_t entries() const { return entries_; }
    const std::vector<RootBranchInfo> &branches() const { return branches_; }

    // Binds a branch to a variable of type `type` (a std::vector<int16_t> for ShortArray).
    // NotFound when the tree has no such branch: the variable is then left alone.
    RootStatus bind(std::string_view branch, RootValueType type, void *address);
    // Fills every bound variable from the entry.
    RootStatus loadEntry(int64_t entry);

private:
    struct Binding;
    explicit RootTreeReader(const RootFileReader &file);
    RootStatus loadBasket(Binding &b, int64_t entry);

    const RootFileReader &file_;
    std::string name_;
    std::string title_;
    int64_t entries_ = 0;
    std::vector<RootBranchInfo> branches_;
    std::vector<std::unique_ptr<Binding>> bindings_;
};

// The name of the first key of the file that holds a readable tree.
RootStatus findFirstTree(const RootFileReader &file, std::string &treeName);

// One tree read across several files, entry numbers running on from file to file.
class RootChain {
public:
    explicit RootChain(std::string treeName);
    ~RootChain();
    // Adds a file; its tree must exist. Bindings made before apply to it as well.
    RootStatus add(const std::string &path);
    int64_t entries() const;
    size_t files() const { return parts_.size(); }
    // Binds in every file; NotFound only when no file has the branch.
    RootStatus bind(std::string_view branch, RootValueType type, void *address);
    RootStatus loadEntry(int64_t entry);
    const RootTreeReader *tree(size_t i) const { return parts_[i].tree.get(); }

private:
    struct Part {
        std::unique_ptr<RootFileReader> file;
        std::unique_ptr<RootTreeReader> tree;
        int64_t first = 0;
    };
    struct Bound {
        std::string branch;
        RootValueType type;
        void *address;
    };
    std::string treeName_;
    std::vector<Part> parts_;
    std::vector<Bound> bound_;
};

} // namespace rootfile
