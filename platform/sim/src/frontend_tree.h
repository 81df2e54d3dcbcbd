// Device tree of a second-generation board: named nodes with optional value
// texts, numbered in creation order (the root is 0). Paths are "/a/b/c",
// matched ignoring case; an element "0..N" stands for the elements 0 to N.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velksim {

struct FeNode {
    std::string name;
    std::string value;
    bool hasValue = false;
    int parent = -1;
    std::vector<int> children;
};

class FeTree {
public:
    static constexpr int kRoot = 0;
    static constexpr int kNone = -1;

    FeTree();

    int add(int parent, std::string_view name);
    int add(int parent, std::string_view name, std::string_view value);
    // The node at path below from (kNone when absent or when path expands).
    int find(int from, std::string_view path) const;
    // Every node the path names; false when one of them is missing.
    bool expand(int from, std::string_view path, std::vector<int> &out) const;
    int child(int node, std::string_view name) const;

    FeNode &node(int n) { return nodes_[static_cast<size_t>(n)]; }
    const FeNode &node(int n) const { return nodes_[static_cast<size_t>(n)]; }
    size_t size() const { return nodes_.size(); }
    std::string path(int n) const;
    std::string json() const;

private:
    void writeJson(int n, std::string &out) const;
    std::vector<FeNode> nodes_;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool containsIgnoreCase(std::string_view text, std::string_view part);

} // namespace velksim
