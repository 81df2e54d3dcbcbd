// XML documents, XPath queries and name lookups on libxml2.
#include "utility_log.h"
#include "velk_sys.h"
#include "velk_xml.h"

#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

using velk::utility::kUtilityLog;

namespace {

const xmlChar *xc(const char *text) {
    return reinterpret_cast<const xmlChar *>(text);
}
const char *cc(const xmlChar *text) {
    return reinterpret_cast<const char *>(text);
}

// The type is tested first because other nodes also carry names, such as "text", and a CDATA node
// has a null one that strcmp could not take. The name excludes a declared namespace prefix, so
// <x:item> matches "item".
bool isElementNamed(const xmlNode *node, const char *name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(cc(node->name), name) == 0;
}

// libxml2 would print query errors to stderr; our results and log report them.
void ignoreError(void *, xmlErrorPtr) {}

// Returns a non-empty node set in document order, or null. Callers can therefore read nodeTab[0]
// unchecked, and must free the object. A query that yields another type, such as count(//a), gives
// null just like one without a match; only a failed evaluation is logged.
xmlXPathObjectPtr evaluate(xmlDocPtr doc, const char *xpath) {
    if (doc == nullptr || xpath == nullptr) {
        return nullptr;
    }
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (context == nullptr) {
        return nullptr;
    }
    context->error = ignoreError;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(xc(xpath), context);
    xmlXPathFreeContext(context);
    if (result == nullptr) {
        c_lprintf(&kUtilityLog, C_LOG_WARNING, __LINE__, "malformed XPath query '%s'", xpath);
        return nullptr;
    }
    if (result->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(result->nodesetval)) {
        xmlXPathFreeObject(result);
        return nullptr;
    }
    // Evaluation does not promise document order, and the callers that take the first node depend
    // on it.
    xmlXPathNodeSetSort(result->nodesetval);
    return result;
}

// Automatic base as strtoll with base 0; needs at least one digit.
int parseCode(const char *text, int64_t *code) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
        ++p;
    }
    // The digit test looks past one sign, so "-5" is accepted while "-" and "abc" are refused.
    // strtoll alone would return 0 for those two, the same as for a real zero.
    const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (*digits < '0' || *digits > '9') {
        return C_XML_ERR_PARSE;
    }
    // strtoll sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    // With base 0, "0x1F" gives 31 and "010" gives 8. On any error *code is left as it was.
    errno = 0;
    const long long value = std::strtoll(p, nullptr, 0);
    if (errno == ERANGE) {
        return C_XML_ERR_PARSE;
    }
    *code = value;
    return 0;
}

// The first element named codename below the root's child section (or the root).
xmlNodePtr findCodename(xmlDocPtr doc, const char *section, const char *codename) {
    xmlNodePtr root = c_xml_getrootnode(doc);
    if (root == nullptr || codename == nullptr) {
        return nullptr;
    }
    // With a section, only the first child of the root with that name is searched, and a missing
    // section means not found. Without one, the search covers everything below the root.
    if (section != nullptr) {
        root = c_xml_getfirstchildrenelementfromname(root, section);
    }
    return root != nullptr ? c_xml_getfirstdescendantelementfromname(root, codename) : nullptr;
}

// The element at the end of the child chain path, starting at node.
xmlNodePtr followChildren(xmlNodePtr node, const char *path) {
    // An empty path returns node itself, which is how a single-name search ends. For "b/c" the
    // first round steps to child b and the second to its child c, each time taking the first child
    // of that name; a missing step makes node null and ends the loop.
    for (const char *p = path; node != nullptr && *p != '\0';) {
        const char *slash = std::strchr(p, '/');
        const std::string name = slash != nullptr ? std::string(p, slash) : std::string(p);
        node = c_xml_getfirstchildrenelementfromname(node, name.c_str());
        p = slash != nullptr ? slash + 1 : p + name.size();
    }
    return node;
}

// Pre-order walk below node for the first element that starts path.
xmlNodePtr findDescendant(xmlNodePtr node, const std::string &first, const char *rest) {
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (isElementNamed(child, first.c_str())) {
            if (xmlNodePtr hit = followChildren(child, rest); hit != nullptr) {
                return hit;
            }
        }
        // Runs even when child had the right name but the rest of the path failed under it. For
        // "a/b" in <a><a><b/></a></a> the outer a has no child b, so the match is found from the
        // inner a. The recursion goes as deep as the tree.
        if (xmlNodePtr hit = findDescendant(child, first, rest); hit != nullptr) {
            return hit;
        }
    }
    return nullptr;
}

// Results of the memoised lookups, by document, then by starting node, kind and
// text. Node sets are kept whole; callers get copies.
enum class Lookup { FirstNode, NodeSet, Descendant, Kept };
// The kind is part of the key because the same query text may be stored as a first node and as a
// node set. from is the document for XPath lookups, the starting node for descendant lookups and
// the caller's tag for kept data.
template <typename Text> struct LookupKey {
    const void *from;
    Lookup lookup;
    Text text;
};
using MemoKey = LookupKey<std::string>;
using MemoProbe = LookupKey<std::string_view>;
// Hashes and compares keys and probes alike, so a lookup copies no text.
struct MemoKeyHash {
    using is_transparent = void;
    // Hashes the text as a string_view in both key forms. A stored key and a probe with equal
    // content must give the same hash, or find would miss existing entries.
    template <typename Text> std::size_t operator()(const LookupKey<Text> &k) const {
        return std::hash<std::string_view>()(k.text) ^
               (std::hash<const void *>()(k.from) * 31 + static_cast<std::size_t>(k.lookup));
    }
};
struct MemoKeyEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const LookupKey<A> &a, const LookupKey<B> &b) const {
        return a.from == b.from && a.lookup == b.lookup &&
               std::string_view(a.text) == std::string_view(b.text);
    }
};
// One result per lookup: node for the single-node kinds, set for NodeSet, and kept with drop for
// Kept. The set belongs to the memo, while node points into the document's tree.
struct MemoResult {
    xmlNodePtr node = nullptr;
    xmlNodeSetPtr set = nullptr;
    void *kept = nullptr; // a caller's data, freed by drop with the document
    void (*drop)(void *) = nullptr;
};
using DocumentMemo = std::unordered_map<MemoKey, MemoResult, MemoKeyHash, MemoKeyEqual>;

// Documents shared by path: each is read again when its file changes, and freed
// once it is neither current nor in use.
struct SharedFile {
    // Taken before the file is read, so a change made during the read shows up as a difference on
    // the next request.
    struct stat identity {};
    xmlDocPtr doc = nullptr;
    // Number of c_xml_sharedfile calls for this document that have not yet been released.
    int users = 0;
    // True while currentFiles maps a path to this document. Such a document is kept even with no
    // users, ready for the next request.
    bool current = true;
};

// The mutex guards all three maps and what they own. It is not recursive, so code that runs under
// it, such as find in remembered and the drop callbacks, must not call a function that locks the
// memo. Each document in currentFiles also has an entry in sharedFiles.
struct Memo {
    std::mutex mutex;
    std::unordered_map<xmlDocPtr, DocumentMemo> results;
    std::map<std::string, xmlDocPtr> currentFiles;
    std::map<xmlDocPtr, SharedFile> sharedFiles;
};

Memo &memo() {
    static Memo &m = *new Memo; // used by library destructors: never destroyed
    return m;
}

// Called with the memo locked.
void forgetLookups(Memo &m, xmlDocPtr doc) {
    auto it = m.results.find(doc);
    if (it == m.results.end()) {
        return;
    }
    // Must run before the document itself is freed, under the same lock. The results are keyed by
    // the document's address, and a later document at that address would otherwise inherit them.
    // Drop callbacks can still read the tree at this point.
    for (auto &entry : it->second) {
        xmlXPathFreeNodeSet(entry.second.set);
        if (entry.second.drop != nullptr) {
            entry.second.drop(entry.second.kept);
        }
    }
    m.results.erase(it);
}

// The result for the lookup, computed by find on its first use.
template <typename Find> MemoResult remembered(xmlDocPtr doc, const MemoProbe &key, Find find) {
    Memo &m = memo();
    // Held while find runs, so a lookup is computed once even when several threads ask for it
    // together; other memo users wait meanwhile.
    std::lock_guard lock(m.mutex);
    DocumentMemo &results = m.results[doc];
    auto it = results.find(key);
    if (it == results.end()) {
        // A null result is stored too, so a query without a match is not evaluated again. Entries
        // stay as they are until the document is freed, so a tree must not be changed once it has
        // remembered lookups.
        it = results.emplace(MemoKey{key.from, key.lookup, std::string(key.text)}, find()).first;
    }
    return it->second;
}

// A file replaced by renaming another over it gets a new inode, and one rewritten in place gets a
// new modification time, so either counts as changed.
bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

extern "C" {

xmlDocPtr c_xml_newfile(const char *path) {
    char *expanded = c_getExpandedString(path);
    if (expanded == nullptr) {
        c_lprintf(&kUtilityLog, C_LOG_ERROR, __LINE__, "cannot expand XML file path '%s'",
                  path != nullptr ? path : "(null)");
        return nullptr;
    }
    // NONET keeps the parser from fetching anything over the network. The other two flags silence
    // libxml2's own messages, since the failure is logged below.
    xmlDocPtr doc =
        xmlReadFile(expanded, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        c_lprintf(&kUtilityLog, C_LOG_ERROR, __LINE__, "cannot read XML document '%s'", expanded);
    }
    c_free(expanded);
    return doc;
}

// For documents from c_xml_newfile. The shared-file maps are not updated here, so a document from
// c_xml_sharedfile has to go to c_xml_releasefile instead.
void c_xml_freefile(xmlDocPtr doc) {
    if (doc != nullptr) {
        Memo &m = memo();
        std::lock_guard lock(m.mutex);
        forgetLookups(m, doc);
        xmlFreeDoc(doc);
    }
}

// Returns the current document for the path while the file is unchanged, and otherwise reads it
// anew. Each successful call needs one c_xml_releasefile. Callers that got the earlier document
// keep using it until they release it.
xmlDocPtr c_xml_sharedfile(const char *path) {
    char *expanded = c_getExpandedString(path);
    struct stat identity {};
    const bool known =
        expanded != nullptr && ::stat(expanded, &identity) == 0 && S_ISREG(identity.st_mode);
    // The key is the expanded path, so different references that expand to the same text share one
    // document.
    const std::string key = expanded != nullptr ? expanded : "";
    c_free(expanded);
    if (!known) {
        return c_xml_newfile(path); // reports why it cannot be read; never shared
    }
    Memo &m = memo();
    {
        std::lock_guard lock(m.mutex);
        if (auto current = m.currentFiles.find(key); current != m.currentFiles.end()) {
            SharedFile &file = m.sharedFiles[current->second];
            if (sameFile(file.identity, identity)) {
                ++file.users;
                return file.doc;
            }
        }
    }
    // Read without the lock, so a slow parse does not hold up other memo users. Two threads may
    // then both read the same file.
    xmlDocPtr doc = c_xml_newfile(path);
    if (doc == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(m.mutex);
    // Looked up again because another thread may have installed a document while the lock was
    // free. The one found is replaced: it is freed now if it has no users, or else by its last
    // release.
    if (auto current = m.currentFiles.find(key); current != m.currentFiles.end()) {
        auto old = m.sharedFiles.find(current->second);
        old->second.current = false;
        if (old->second.users == 0) {
            forgetLookups(m, old->first);
            xmlFreeDoc(old->first);
            m.sharedFiles.erase(old);
        }
    }
    m.currentFiles[key] = doc;
    // The count starts at 1 for this caller.
    m.sharedFiles[doc] = SharedFile{identity, doc, 1, true};
    return doc;
}

void c_xml_releasefile(xmlDocPtr doc) {
    if (doc == nullptr) {
        return;
    }
    Memo &m = memo();
    std::unique_lock lock(m.mutex);
    auto it = m.sharedFiles.find(doc);
    if (it == m.sharedFiles.end()) {
        // c_xml_freefile takes the same mutex, so calling it with the lock held would deadlock.
        lock.unlock();
        c_xml_freefile(doc); // read without sharing
        return;
    }
    // A current document stays loaded at zero users, together with its remembered lookups. One
    // that has been replaced goes with its last user.
    if (--it->second.users == 0 && !it->second.current) {
        forgetLookups(m, doc);
        xmlFreeDoc(doc);
        m.sharedFiles.erase(it);
    }
}

// The string belongs to the document and must not be freed or used after it.
const char *c_xml_getpath(xmlDocPtr doc) {
    return doc != nullptr ? cc(doc->URL) : nullptr;
}

xmlNodePtr c_xml_getrootnode(xmlDocPtr doc) {
    return doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
}

xmlNodeSetPtr c_xml_getnodeset(xmlDocPtr doc, const char *xpath) {
    xmlXPathObjectPtr result = evaluate(doc, xpath);
    if (result == nullptr) {
        return nullptr;
    }
    // Keep the node set, free the object around it.
    xmlNodeSetPtr set = result->nodesetval;
    // Detached first, because freeing the object would free the set with it. The caller owns the
    // set and releases it with c_xml_freenodeset.
    result->nodesetval = nullptr;
    xmlXPathFreeObject(result);
    return set;
}

void c_xml_freenodeset(xmlNodeSetPtr set) {
    if (set != nullptr) {
        xmlXPathFreeNodeSet(set);
    }
}

xmlNodePtr c_xml_getfirstnodefromxpathquery(xmlDocPtr doc, const char *xpath) {
    xmlXPathObjectPtr result = evaluate(doc, xpath);
    if (result == nullptr) {
        return nullptr;
    }
    xmlNodePtr first = result->nodesetval->nodeTab[0];
    xmlXPathFreeObject(result);
    return first;
}

// Same result as the plain query, but evaluated once per document and text. The lambda calls the
// plain function, which does not lock the memo.
xmlNodePtr c_xml_getfirstnodefromxpathquery_memo(xmlDocPtr doc, const char *xpath) {
    if (doc == nullptr || xpath == nullptr) {
        return nullptr;
    }
    return remembered(doc, {doc, Lookup::FirstNode, xpath},
                      [&] {
                          return MemoResult{c_xml_getfirstnodefromxpathquery(doc, xpath), nullptr};
                      })
        .node;
}

xmlNodeSetPtr c_xml_getnodeset_memo(xmlDocPtr doc, const char *xpath) {
    if (doc == nullptr || xpath == nullptr) {
        return nullptr;
    }
    xmlNodeSetPtr kept = remembered(doc, {doc, Lookup::NodeSet, xpath}, [&] {
                             return MemoResult{nullptr, c_xml_getnodeset(doc, xpath)};
                         }).set;
    // Merging into null makes a new set with the same nodes. The caller can free this copy with
    // c_xml_freenodeset while the memo keeps its own.
    return kept != nullptr ? xmlXPathNodeSetMerge(nullptr, kept) : nullptr;
}

// Filed under the node's own document, so the result is forgotten when that document is freed.
xmlNodePtr c_xml_getfirstdescendantelementfromname_memo(xmlNodePtr node, const char *path) {
    if (node == nullptr || path == nullptr) {
        return nullptr;
    }
    return remembered(
               node->doc, {node, Lookup::Descendant, path},
               [&] {
                   return MemoResult{c_xml_getfirstdescendantelementfromname(node, path), nullptr};
               })
        .node;
}

// Null means that nothing is kept under this tag and name, as c_xml_keepdata refuses null data.
// The pointer stays owned by the document, so callers must not free it.
void *c_xml_keptdata(xmlDocPtr doc, const void *tag, const char *name) {
    if (doc == nullptr || name == nullptr) {
        return nullptr;
    }
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    auto results = m.results.find(doc);
    if (results == m.results.end()) {
        return nullptr;
    }
    auto it = results->second.find(MemoProbe{tag, Lookup::Kept, name});
    return it != results->second.end() ? it->second.kept : nullptr;
}

// Hands data over to the document, which calls drop on it when it is freed. Callers must go on
// with the returned pointer, not with data: if two threads build the same item after
// c_xml_keptdata gave null, the first is kept and the second dropped. When an argument is refused,
// the result is null and data still belongs to the caller.
void *c_xml_keepdata(xmlDocPtr doc, const void *tag, const char *name, void *data,
                     void (*drop)(void *)) {
    if (doc == nullptr || name == nullptr || data == nullptr || drop == nullptr) {
        return nullptr;
    }
    Memo &m = memo();
    std::lock_guard lock(m.mutex);
    auto [it, kept] = m.results[doc].try_emplace(MemoKey{tag, Lookup::Kept, name},
                                                 MemoResult{nullptr, nullptr, data, drop});
    if (!kept) {
        drop(data); // another caller kept its own first
    }
    return it->second.kept;
}

xmlNodePtr c_xml_getfirstchildrenelementfromname(xmlNodePtr node, const char *name) {
    if (node == nullptr || name == nullptr) {
        return nullptr;
    }
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (isElementNamed(child, name)) {
            return child;
        }
    }
    return nullptr;
}

// Searches only the siblings after node, so passing each result back in walks through all later
// elements of that name.
xmlNodePtr c_getfirstsiblingelementfromname(xmlNodePtr node, const char *name) {
    if (node == nullptr || name == nullptr) {
        return nullptr;
    }
    for (xmlNodePtr next = node->next; next != nullptr; next = next->next) {
        if (isElementNamed(next, name)) {
            return next;
        }
    }
    return nullptr;
}

// Finds the first name of the path at any depth below node, then follows the rest strictly from
// parent to child. "x/y/z" splits into first "x" and rest "y/z". The node itself is not a
// candidate.
xmlNodePtr c_xml_getfirstdescendantelementfromname(xmlNodePtr node, const char *path) {
    if (node == nullptr || path == nullptr || *path == '\0') {
        return nullptr;
    }
    const char *slash = std::strchr(path, '/');
    const std::string first = slash != nullptr ? std::string(path, slash) : std::string(path);
    return findDescendant(node, first, slash != nullptr ? slash + 1 : "");
}

char *c_xml_getattributevalue(xmlNodePtr node, const char *name) {
    if (node == nullptr || name == nullptr) {
        return nullptr;
    }
    xmlChar *value = xmlGetProp(node, xc(name));
    if (value == nullptr) {
        return nullptr;
    }
    // libxml2's string has to go back through xmlFree, so callers get a copy that they release
    // with c_free. An empty attribute gives an empty string, not null.
    char *copy = c_strdup(cc(value));
    xmlFree(value);
    return copy;
}

int c_xml_getcodefromnode(xmlNodePtr node, int64_t *code) {
    if (node == nullptr || code == nullptr) {
        return C_XML_ERR_ARG;
    }
    // The attribute takes precedence over the element's text. If it is present but not a number,
    // the result is C_XML_ERR_PARSE and the text is not tried.
    xmlChar *text = xmlGetProp(node, xc("code"));
    if (text == nullptr) {
        text = xmlNodeGetContent(node);
    }
    if (text == nullptr) {
        return C_XML_ERR_NOTFOUND;
    }
    const int rc = parseCode(cc(text), code);
    xmlFree(text);
    return rc;
}

int c_xml_getcodefromnodechild(xmlNodePtr parent, const char *childName, int64_t *code) {
    if (parent == nullptr || childName == nullptr || code == nullptr) {
        return C_XML_ERR_ARG;
    }
    xmlNodePtr child = c_xml_getfirstchildrenelementfromname(parent, childName);
    return child != nullptr ? c_xml_getcodefromnode(child, code) : C_XML_ERR_NOTFOUND;
}

int c_xml_getcodefromcodename(xmlDocPtr doc, const char *section, const char *codename,
                              int64_t *code) {
    if (doc == nullptr || codename == nullptr || code == nullptr) {
        return C_XML_ERR_ARG;
    }
    xmlNodePtr node = findCodename(doc, section, codename);
    return node != nullptr ? c_xml_getcodefromnode(node, code) : C_XML_ERR_NOTFOUND;
}

char *c_xml_getattributevaluefromcodename(xmlDocPtr doc, const char *section, const char *codename,
                                          const char *attribute) {
    // A codename that isn't found arrives as a null node, for which c_xml_getattributevalue
    // returns null.
    return c_xml_getattributevalue(findCodename(doc, section, codename), attribute);
}

int c_xml_snprintf(char *buffer, size_t size, const char *format, ...) {
    if (buffer == nullptr || size == 0 || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs. With size 4, "abc" gives 3 and fits, while
    // "abcd" gives 4 and fails. A cut-off text is emptied, so it cannot pass for a complete one.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

// Searches the global symbol scope: the libraries loaded into it, and the program itself for
// symbols it exports dynamically. The name is looked up as it stands, so a C++ function needs C
// linkage to be found by its plain name.
void *c_xml_getfunctionpointerfromcodename(const char *name) {
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    dlerror();
    void *function = dlsym(RTLD_DEFAULT, name);
    if (function == nullptr) {
        c_lprintf(&kUtilityLog, C_LOG_WARNING, __LINE__, "no exported function '%s'", name);
    }
    return function;
}

} // extern "C"
