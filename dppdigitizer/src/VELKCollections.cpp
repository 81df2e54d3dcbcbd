// Parameter collections: one slot per code of a category, built from the board
// document or from the definitions alone.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Internal.h"
#include "VELKUtility.h"

// Builds the tables that map parameter codes to ParameterRecords. The lowest and highest code in
// the library definitions set a table's size, and a record sits at its code minus FirstCode.
// Records come either from a board document matched with the definitions or from the definitions
// alone, and both ways share fillCollection. Board results are also kept with the document as
// ownerless templates, so a later request with the same name is answered by copying. A collection
// owns its records, and FreeCollectionWithRecords releases both.
#define PLOG(severity, ...) VELK_LOG(VELK_LOG_PARAMETERS, severity, __VA_ARGS__)

namespace {

// The position in this list is the number getParamCategoryFromName returns, so reordering the
// entries changes the category numbers.
constexpr const char *kCategoryNames[] = {
    "BoardParameters",     "ChannelParameters", "LVDSGroupParameters", "VirtualTraceParameters",
    "HVChannelParameters", "HVRangeParameters", "MonOutParameters",    "GroupParameters",
    "VGAParameters",       "WatchDogParameters"};

int attributeCode(xmlNodePtr node, int64_t *code) {
    char *text = c_xml_getattributevalue(node, "code");
    char *end = nullptr;
    const long long value = text != nullptr ? std::strtoll(text, &end, 10) : 0;
    // Must be worked out before text is freed, since end points into it. When no digits were read,
    // end equals text and the attribute is refused, so *code keeps its old value.
    const bool ok = text != nullptr && end != text;
    c_free(text);
    if (!ok)
        return -1;
    *code = value;
    return 0;
}

// The extreme code of a category: the element whose code no sibling beats. The
// definitions never change once loaded, and every board asks the same queries.
bool extremeCode(const char *category, const char *op, const char *what, int64_t *code) {
    char query[500];
    xmlNodePtr node = nullptr;
    // An XPath comparison with a node set holds if any member satisfies it. For codes 5, 9 and 7
    // with "<", the elements 5 and 7 each have a larger sibling and drop out, leaving 9. The
    // operator ">" leaves 5.
    if (c_xml_snprintf(query, sizeof query,
                       "/Definitions/Parameters/%s/*[not(@code %s preceding-sibling::*/@code) and "
                       "not(@code %s following-sibling::*/@code)]",
                       category, op, op) >= 0)
        node = c_xml_getfirstnodefromxpathquery_memo(c_getLibraryDefinitions(), query);
    if (node == nullptr || attributeCode(node, code) != 0) {
        PLOG(DPPL_LOG_ERROR, "Can't get %s with %s code.", category, what);
        return false;
    }
    return true;
}

ParameterCollection *newCategoryCollection(const char *category) {
    if (category == nullptr) {
        PLOG(DPPL_LOG_ERROR, "'paramCategory' cannot be NULL.");
        return nullptr;
    }
    // Only names from kCategoryNames get past this point, so the text pasted into the queries is
    // one of a fixed set.
    if (getParamCategoryFromName(category) < 0 || c_getLibraryDefinitions() == nullptr)
        return nullptr;
    int64_t largest = 0, smallest = 0;
    if (!extremeCode(category, "<", "maximum", &largest) ||
        !extremeCode(category, ">", "minimum", &smallest))
        return nullptr;
    // The range covers gaps too: codes from 100 to 140 give 41 slots, and codes without a record
    // stay null.
    return _pcnew(static_cast<int>(largest - smallest + 1), static_cast<int>(smallest));
}

// "idxmask": bit (index mod 32) of the expression's value says whether the entity
// has the parameter.
bool entityHasParameter(xmlNodePtr board, xmlNodePtr def, int index) {
    if (index == VELK_NO_ENTITY_INDEX)
        return true;
    // The mask on the board node wins, and the one in the definitions is only a fallback. With no
    // mask at all the parameter is present.
    char *mask = c_xml_getattributevalue(board, "idxmask");
    if (mask == nullptr && def != nullptr)
        mask = c_xml_getattributevalue(def, "idxmask");
    if (mask == nullptr)
        return true;
    int64_t value = 0;
    bool present = true;
    if (c_ee_modifyAndEvaluateExpression(mask, index, &value) == 0) {
        // A value of 0x0F makes the parameter present for index 2 and absent for index 5. Index 34
        // wraps to bit 2 and is present again.
        present = ((static_cast<uint64_t>(value) >> (index % 32)) & 1u) != 0;
    } else {
        char *name = c_xml_getattributevalue(def != nullptr ? def : board, "name");
        // A mask that cannot be evaluated does not fail the build: present keeps its initial true
        // and the parameter is included.
        PLOG(DPPL_LOG_WARNING,
             "Invalid or malformed expression '%s' for parameter '%s'. Assume parameter supported "
             "for "
             "index %i, but this may lead to problems.",
             mask, name != nullptr ? name : "UNKNOWN", index);
        c_free(name);
    }
    c_free(mask);
    return present;
}

void logErrorAt(xmlNodePtr node) {
    char *codename = c_xml_getattributevalue(node, "codename");
    PLOG(DPPL_LOG_ERROR, "Error at node %s",
         codename != nullptr ? codename : reinterpret_cast<const char *>(node->name));
    c_free(codename);
}

// Inserts the record made of each node (a record the collection refuses is
// dropped) and frees the nodes. makeRecord(node, &record) returns false to fail the whole
// collection, true and no record to pass the node over. A failed collection
// goes with its records.
template <typename MakeRecord>
ParameterCollection *fillCollection(ParameterCollection *collection, xmlNodeSetPtr nodes,
                                    MakeRecord makeRecord) {
    bool ok = true;
    for (int i = 0; ok && i < nodes->nodeNr; ++i) {
        ParameterRecord *p = nullptr;
        ok = makeRecord(nodes->nodeTab[i], &p);
        // The collection takes the record over only when _pcinsert returns 0. After a refusal,
        // such as a duplicate code, the record still belongs to this function and has to be
        // deleted here.
        if (p != nullptr && _pcinsert(collection, p, p->Code) != 0)
            c_pdelete(p);
    }
    // The node set is released on success and on failure alike, which is why the loop ends through
    // ok rather than by returning.
    c_xml_freenodeset(nodes);
    if (!ok) {
        FreeCollectionWithRecords(collection);
        return nullptr;
    }
    return collection;
}

ParameterCollection *buildBoardCollection(void *owner, xmlDocPtr boardDoc, const char *category,
                                          int index) {
    ParameterCollection *collection = newCategoryCollection(category);
    if (collection == nullptr || boardDoc == nullptr) {
        // The collection is still empty here, so freeing the container is enough, and _pcfree
        // accepts null.
        _pcfree(collection);
        return nullptr;
    }
    char query[500];
    xmlNodeSetPtr nodes = nullptr;
    if (c_xml_snprintf(query, sizeof query, "/BoardDef/%s/Parameter", category) >= 0)
        nodes = c_xml_getnodeset_memo(boardDoc, query);
    if (nodes == nullptr) {
        // A board document without this category: the entity has no parameters.
        PLOG(DPPL_LOG_DETAIL, "Can't get %s nodes.", category);
        return collection;
    }
    return fillCollection(collection, nodes, [&](xmlNodePtr board, ParameterRecord **p) {
        xmlNodePtr def = c_findDefinitionsNodeFromBoardNode(board);
        // A board parameter with no matching definition fails the whole collection, unlike one
        // that its mask excludes, which is merely passed over.
        if (def == nullptr)
            return false;
        if (!entityHasParameter(board, def, index))
            return true;
        *p = c_pfromnode(owner, board, def, index);
        if (*p == nullptr)
            logErrorAt(board);
        return *p != nullptr;
    });
}


// Marks the collection templates among the data kept with a board document.
constexpr char kTemplateTag = 0;

// A copy of a record given to owner. The list entries past NValues, most of a
// record's bytes, hold nothing: the copy has them zeroed rather than copied.
ParameterRecord *copyRecord(const ParameterRecord &from, void *owner) {
    auto *p = static_cast<ParameterRecord *>(c_calloc(1, sizeof(ParameterRecord)));
    if (p == nullptr)
        return nullptr;
    // The limit keeps the copied part inside the Values array even if NValues is larger than the
    // list can hold.
    const std::size_t listed = std::min<std::size_t>(from.NValues, VELK_MAX_LIST_VALUES);
    const std::size_t head = offsetof(ParameterRecord, Values) + listed * sizeof(ParamListValue);
    const std::size_t tail = offsetof(ParameterRecord, NValues);
    // Copies two stretches: from the start through the used list entries, then from NValues to the
    // end. With NValues 3, only three entries are copied. This depends on Values coming before
    // NValues, and a field placed between them would not be copied. It also needs a record that
    // can be copied byte by byte.
    std::memcpy(p, &from, head);
    std::memcpy(reinterpret_cast<char *>(p) + tail, reinterpret_cast<const char *>(&from) + tail,
                sizeof(ParameterRecord) - tail);
    p->Owner = owner;
    return p;
}

// The records of from, each a copy given to owner.
ParameterCollection *copyCollection(const ParameterCollection *from, void *owner) {
    // The same code range gives the same slot positions, so records can be placed directly by
    // index without _pcinsert. If allocation fails, the loop is skipped and null is returned.
    ParameterCollection *to = _pcnew(from->LastCode - from->FirstCode + 1, from->FirstCode);
    for (int i = 0; to != nullptr && i <= from->LastCode - from->FirstCode; ++i) {
        if (from->Items[i] == nullptr)
            continue;
        ParameterRecord *p = copyRecord(*from->Items[i], owner);
        if (p == nullptr) {
            PLOG(DPPL_LOG_ERROR, "Parameter allocation error.");
            // Works on a half-filled copy because the release walks the code range and not Count,
            // which is set only at the end.
            FreeCollectionWithRecords(to);
            return nullptr;
        }
        to->Items[i] = p;
    }
    if (to != nullptr)
        to->Count = from->Count;
    return to;
}

// Gives FreeCollectionWithRecords the void pointer signature that c_xml_keepdata takes for its
// release callback.
void dropTemplate(void *collection) {
    FreeCollectionWithRecords(static_cast<ParameterCollection *>(collection));
}

} // namespace

extern "C" {

// Creates an empty collection for the codes firstCode to firstCode + count - 1. The zeroed memory
// makes every slot null and Count 0, which the insert and copy code rely on. Returns null after
// logging if count is not positive or memory runs out.
ParameterCollection *_pcnew(int count, int firstCode) {
    if (count <= 0) {
        PLOG(DPPL_LOG_ERROR, "Can't allocate memory for a parameter collection of size %i.", count);
        return nullptr;
    }
    auto *c = static_cast<ParameterCollection *>(c_calloc(1, sizeof(ParameterCollection)));
    if (c == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Can't allocate memory for a parameter collection.");
        return nullptr;
    }
    c->Items = static_cast<ParameterRecord **>(
        c_calloc(static_cast<std::size_t>(count), sizeof(ParameterRecord *)));
    if (c->Items == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Can't allocate memory for a parameter collection of size %i.", count);
        c_free(c);
        return nullptr;
    }
    c->FirstCode = firstCode;
    c->LastCode = firstCode + count - 1;
    return c;
}

// Stores param in the slot for code and takes ownership only when it returns 0. Each refusal has
// its own negative value, from -2 to -6, and leaves the collection unchanged and the record with
// the caller. In a collection for codes 100 to 140, code 105 goes to Items[5]. The caller must
// pass the record's own code, since the two are not compared.
int _pcinsert(ParameterCollection *collection, ParameterRecord *param, int code) {
    if (collection == nullptr) {
        PLOG(DPPL_LOG_ERROR, "'collection' cannot be NULL to insert a parameter in it.");
        return -2;
    }
    if (collection->Count >= collection->LastCode - collection->FirstCode + 1) {
        PLOG(DPPL_LOG_ERROR, "'collection' is already full.");
        return -3;
    }
    if (param == nullptr) {
        PLOG(DPPL_LOG_ERROR, "'param' cannot be NULL to insert it in a collection.");
        return -4;
    }
    if (code < collection->FirstCode || code > collection->LastCode) {
        PLOG(DPPL_LOG_ERROR,
             "Parameter code (%i) doesn't fit with collection code range [%i:%i]. Cannot insert it "
             "in "
             "the collection.",
             code, collection->FirstCode, collection->LastCode);
        return -5;
    }
    ParameterRecord *&slot = collection->Items[code - collection->FirstCode];
    if (slot != nullptr) {
        PLOG(DPPL_LOG_ERROR,
             "A parameter with code %i has already been specified in the given collection.", code);
        return -6;
    }
    slot = param;
    ++collection->Count;
    return 0;
}

// Null can mean no collection, a code outside the range or an empty slot. The first two are logged
// only at detail level, and an empty slot is not logged at all. The record still belongs to the
// collection.
ParameterRecord *_pretrieve(ParameterCollection *collection, int code) {
    if (collection == nullptr) {
        PLOG(DPPL_LOG_DETAIL, "'collection' cannot be NULL. Can't retrieve parameter.");
        return nullptr;
    }
    if (code < collection->FirstCode || code > collection->LastCode) {
        PLOG(DPPL_LOG_DETAIL,
             "Parameter code (%i) doesn't fit with collection code range [%i:%i]. Cannot retrieve "
             "it "
             "from collection.",
             code, collection->FirstCode, collection->LastCode);
        return nullptr;
    }
    return collection->Items[code - collection->FirstCode];
}

// Frees the container but none of its records, so it suits an empty collection or one whose
// records are held elsewhere. Use FreeCollectionWithRecords when the records should go too.
void _pcfree(ParameterCollection *collection) {
    if (collection == nullptr)
        return;
    c_free(collection->Items);
    c_free(collection);
}

void FreeCollectionWithRecords(ParameterCollection *collection) {
    if (collection == nullptr)
        return;
    for (int i = 0; i <= collection->LastCode - collection->FirstCode; ++i)
        c_pdelete(collection->Items[i]);
    _pcfree(collection);
}

// Returns the position in kCategoryNames, or -1 after logging an error. The match is exact and
// case-sensitive, and a null name is reported as unsupported.
int getParamCategoryFromName(const char *categoryName) {
    for (int i = 0; i < static_cast<int>(std::size(kCategoryNames)); ++i)
        if (categoryName != nullptr && std::strcmp(categoryName, kCategoryNames[i]) == 0)
            return i;
    PLOG(DPPL_LOG_ERROR, "Unsupported parameter category '%s'.",
         categoryName != nullptr ? categoryName : "NULL");
    return -1;
}

// Looks up the definition of a board node by the path section/category/codename, where the
// category is the name of the node's parent element. The node must therefore sit directly under
// its category element. The returned node belongs to doc and must not be freed by the caller.
xmlNodePtr c_findDefinitionsNodeFromBoardNodeExtended(xmlNodePtr boardNode, xmlDocPtr doc,
                                                      const char *section) {
    if (boardNode == nullptr || doc == nullptr || section == nullptr ||
        boardNode->parent == nullptr)
        return nullptr;
    char *codename = c_xml_getattributevalue(boardNode, "codename");
    if (codename == nullptr) {
        PLOG(DPPL_LOG_ERROR, "node %s misses codename specification.",
             reinterpret_cast<const char *>(boardNode->name));
        return nullptr;
    }
    const char *category = reinterpret_cast<const char *>(boardNode->parent->name);
    // Two slashes and the terminating null need 3 characters, so 6 leaves room to spare. For
    // "Parameters", "ChannelParameters" and a codename of 3 letters, that is 36 bytes for a text
    // of 32.
    const std::size_t length =
        std::strlen(section) + std::strlen(category) + std::strlen(codename) + 6;
    char *path = static_cast<char *>(c_malloc(length));
    xmlNodePtr found = nullptr;
    if (path == nullptr) {
        PLOG(DPPL_LOG_ERROR, "can't alloc string of %zu characters. Out of memory.", length);
    } else {
        std::snprintf(path, length, "%s/%s/%s", section, category, codename);
        // A codename holding '/' would reach another element: it names none.
        if (std::strchr(codename, '/') == nullptr)
            found = c_xml_getfirstdescendantelementfromname_memo(c_xml_getrootnode(doc), path);
        if (found == nullptr)
            PLOG(DPPL_LOG_ERROR, "can't find descendent '%s' from definition file.", path);
        c_free(path);
    }
    c_free(codename);
    return found;
}

xmlNodePtr c_findDefinitionsNodeFromBoardNode(xmlNodePtr boardNode) {
    return c_findDefinitionsNodeFromBoardNodeExtended(boardNode, c_getLibraryDefinitions(),
                                                      "Parameters");
}

ParameterCollection *NewCategoryCollection(const char *category) {
    return newCategoryCollection(category);
}

ParameterCollection *BuildBoardCollection(void *owner, xmlDocPtr boardDoc, const char *category,
                                          int index) {
    // The log mask is part of the name: a template holds no line the mask let through.
    uint32_t mask = 0;
    char name[128];
    // Category and index are part of the name because both decide which parameters a collection
    // holds. If the mask cannot be read or there is no document, nothing is looked up or kept, and
    // the collection is just built.
    const bool named = boardDoc != nullptr && category != nullptr && c_lgetsm(&mask) == 0 &&
                       c_xml_snprintf(name, sizeof name, "%s/%d/%x", category, index, mask) >= 0;
    if (named)
        if (const auto *kept = static_cast<const ParameterCollection *>(
                c_xml_keptdata(boardDoc, &kTemplateTag, name)))
            return copyCollection(kept, owner);
    const uint64_t before = velk::t_oneOffSteps;
    ParameterCollection *built = buildBoardCollection(owner, boardDoc, category, index);
    // Keeps a template only if the counter did not move during the build, so a build that involved
    // one-off steps is repeated in full next time. The template is a second copy with no owner,
    // and the caller receives the original. If the copy cannot be made, the build still succeeds.
    if (named && built != nullptr && velk::t_oneOffSteps == before)
        if (ParameterCollection *copy = copyCollection(built, nullptr))
            c_xml_keepdata(boardDoc, &kTemplateTag, name, copy, dropTemplate);
    return built;
}

ParameterCollection *BuildDefinitionsCollection(void *owner, const char *category, int index) {
    ParameterCollection *collection = newCategoryCollection(category);
    if (collection == nullptr)
        return nullptr;
    char query[500];
    xmlNodeSetPtr nodes = nullptr;
    if (c_xml_snprintf(query, sizeof query, "/Definitions/Parameters/%s/*", category) >= 0)
        nodes = c_xml_getnodeset(c_getLibraryDefinitions(), query);
    // Unlike the board build, where a missing category gives an empty collection, finding no nodes
    // in the definitions is an error here.
    if (nodes == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Can't get %s nodes.", category);
        FreeCollectionWithRecords(collection);
        return nullptr;
    }
    return fillCollection(collection, nodes, [&](xmlNodePtr def, ParameterRecord **p) {
        // The definition node takes the board node's place, so its own idxmask is the only one
        // consulted and there is no fallback.
        if (!entityHasParameter(def, nullptr, index))
            return true;
        *p = c_pfromDefnode(owner, def, index);
        return *p != nullptr;
    });
}

} // extern "C"
