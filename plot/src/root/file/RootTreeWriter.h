#pragma once
// Writes a TTree of basic-type branches (and TArrayS object branches) entry by entry,
// flushing each branch's basket when it is full. Past the size limit the tree goes on
// in a new file named after the first ("name_1.root", "name_2.root", ...), as ROOT does;
// each file then holds a complete tree of its own entries.

#include "RootFileWriter.h"

#include <memory>
#include <string>
#include <vector>

namespace rootfile {

enum class RootLeafType {
    UInt16,    // "/s"
    UInt32,    // "/i"
    Int32,     // "/I"
    UInt64,    // "/l"
    Double,    // "/D"
    ShortArray // object branch of class TArrayS
};

// A branch reads its value from address at every fill: a variable of the leaf's type, or
// a std::vector<int16_t> for ShortArray. The address must stay valid until write().
struct RootBranchSpec {
    std::string name;
    RootLeafType type;
    const void *address;
};

struct RootTreeOptions {
    int compression = kDefaultCompression;
    int basketSize = 32000;
    uint64_t maxTreeSize = 100000000000ULL;
    uint64_t bigFileThreshold = 2000000000;
};

class RootTreeWriter {
public:
    static RootStatus create(const std::string &path, const std::string &treeName,
                             const std::string &treeTitle, std::vector<RootBranchSpec> branches,
                             const RootTreeOptions &options, std::unique_ptr<RootTreeWriter> &out);
    ~RootTreeWriter();

    // Appends one entry; returns its size in bytes, or -1 (see status()).
    int64_t fill();
    // Flushes the baskets, writes the tree and closes the current file.
    RootStatus write();

    // Entries of the tree in the current file (what ROOT's GetEntries gives after a change
    // of file), and of all files together.
    int64_t entries() const { return entries_; }
    int64_t totalEntries() const { return totalEntries_; }
    // Every file of the tree, the current (last) one at the end.
    const std::vector<std::string> &files() const { return files_; }
    const RootStatus &status() const { return status_; }

private:
    struct Branch {
        RootBranchSpec spec;
        std::vector<uint8_t> data;    // entries of the open basket
        std::vector<int32_t> offsets; // entry starts in data (object branches only)
        int64_t basketFirstEntry = 0;
        std::vector<int32_t> basketBytes;
        std::vector<int64_t> basketEntry;
        std::vector<int64_t> basketSeek;
        int64_t totBytes = 0;
        int64_t zipBytes = 0;
    };

    RootTreeWriter(std::string path, std::string treeName, std::string treeTitle,
                   RootTreeOptions options);
    RootStatus openFile(const std::string &path);
    RootStatus flushBasket(Branch &b);
    RootStatus writeTree();
    RootStatus changeFile();
    void writeBranch(RootWriteBuffer &buf, const Branch &b, std::vector<uint32_t> &leafRefs) const;
    int64_t fail(RootStatus s);

    std::string firstPath_;
    std::string treeName_;
    std::string treeTitle_;
    RootTreeOptions options_;
    std::unique_ptr<RootFileWriter> file_;
    std::vector<Branch> branches_;
    std::vector<std::string> files_;
    int64_t entries_ = 0; // in the current file
    int64_t totalEntries_ = 0;
    RootStatus status_;
    std::vector<uint8_t> payload_;
};

} // namespace rootfile
