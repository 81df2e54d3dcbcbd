/*
 * Stores the device tree as one flat vector in which a node's index is its number, and parents and
 * children refer to each other by index. Paths are split into elements and resolved level by level
 * through child(), either to a single node (find) or to a set (expand). Nodes are only ever
 * appended, so numbers stay valid, but adding one may move the storage and invalidate references
 * obtained from node().
 */
#include "frontend_tree.h"

#include <cctype>
#include <charconv>

namespace velksim {

namespace {

// The detour through unsigned char matters because std::tolower is undefined for negative values
// other than EOF.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Splits "a/b/c" (leading and doubled slashes ignored) into elements.
std::vector<std::string_view> elements(std::string_view path) {
    // The elements are views into the caller's text, which must outlive them. For example,
    // "/par//x" gives "par" and "x".
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view item = path.substr(0, slash);
        if (!item.empty())
            out.push_back(item);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// Accepts only two complete decimal numbers in rising or equal order: "0..63" gives 0 and 63,
// while "3..1", "..5" and "0..6x" are refused. On refusal the outputs may already be partly
// written, so use them only after true.
bool parseSpan(std::string_view item, unsigned &first, unsigned &last) {
    const size_t dots = item.find("..");
    if (dots == std::string_view::npos)
        return false;
    const std::string_view a = item.substr(0, dots), b = item.substr(dots + 2);
    auto ra = std::from_chars(a.data(), a.data() + a.size(), first);
    auto rb = std::from_chars(b.data(), b.data() + b.size(), last);
    return ra.ec == std::errc() && ra.ptr == a.data() + a.size() && rb.ec == std::errc() &&
           rb.ptr == b.data() + b.size() && !a.empty() && !b.empty() && first <= last;
}

void appendEscaped(std::string &out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Control characters may not stand raw in a JSON string; a space replaces them, so
            // line breaks in a value are lost.
            out += ' ';
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool containsIgnoreCase(std::string_view text, std::string_view part) {
    if (part.empty())
        return true;
    // Adding on the left rather than subtracting on the right keeps the unsigned sizes from
    // wrapping when part is longer than text.
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (equalsIgnoreCase(text.substr(i, part.size()), part))
            return true;
    return false;
}

FeTree::FeTree() {
    // Creates the root, so that index 0 exists before the first add.
    nodes_.emplace_back();
}

// The parent must be an existing node number; it is not checked.
int FeTree::add(int parent, std::string_view name) {
    const int n = static_cast<int>(nodes_.size());
    FeNode node;
    node.name = std::string(name);
    node.parent = parent;
    nodes_.push_back(std::move(node));
    nodes_[static_cast<size_t>(parent)].children.push_back(n);
    return n;
}

int FeTree::add(int parent, std::string_view name, std::string_view value) {
    const int n = add(parent, name);
    nodes_[static_cast<size_t>(n)].value = std::string(value);
    nodes_[static_cast<size_t>(n)].hasValue = true;
    return n;
}

// With equally named children, the one added first wins.
int FeTree::child(int n, std::string_view name) const {
    for (int c : node(n).children)
        if (equalsIgnoreCase(node(c).name, name))
            return c;
    return kNone;
}

// An empty path or "/" returns the starting node itself. Spans are not parsed here, so "0..3" is
// compared as a plain name.
int FeTree::find(int from, std::string_view path) const {
    int n = from;
    for (std::string_view item : elements(path)) {
        n = child(n, item);
        if (n == kNone)
            return kNone;
    }
    return n;
}

bool FeTree::expand(int from, std::string_view path, std::vector<int> &out) const {
    // Holds all nodes matched so far, and each element replaces the set with its children. From
    // one node, "0..1/a/0..2" grows from 2 to 2 to 6 nodes, ordered by the first span and then the
    // second.
    std::vector<int> current{from};
    for (std::string_view item : elements(path)) {
        std::vector<int> next;
        unsigned first = 0, last = 0;
        const bool span = parseSpan(item, first, last);
        for (int n : current) {
            if (!span) {
                const int c = child(n, item);
                if (c == kNone)
                    return false;
                next.push_back(c);
                continue;
            }
            for (unsigned i = first; i <= last; ++i) {
                const int c = child(n, std::to_string(i));
                if (c == kNone)
                    return false;
                next.push_back(c);
            }
        }
        current = std::move(next);
    }
    // Assigned only once the whole path has resolved, so a failure leaves the caller's list as it
    // was.
    out = std::move(current);
    return true;
}

// Builds the text from the node up to the root, putting each name in front. The root and kNone
// both give "/".
std::string FeTree::path(int n) const {
    std::string out;
    while (n > kRoot) {
        out = "/" + node(n).name + out;
        n = node(n).parent;
    }
    return out.empty() ? "/" : out;
}

std::string FeTree::json() const {
    std::string out;
    out.reserve(nodes_.size() * 48);
    writeJson(kRoot, out);
    return out;
}

void FeTree::writeJson(int n, std::string &out) const {
    const FeNode &nd = node(n);
    // The handle comes first in each object, so whatever follows can begin with a comma. A root
    // with one child reads {"handle":0,"par":{"handle":1,"value":"5"}}.
    out += "{\"handle\":";
    out += std::to_string(n);
    if (nd.hasValue) {
        out += ",\"value\":";
        appendEscaped(out, nd.value);
    }
    for (int c : nd.children) {
        out += ',';
        appendEscaped(out, node(c).name);
        out += ':';
        writeJson(c, out);
    }
    out += '}';
}

} // namespace velksim
