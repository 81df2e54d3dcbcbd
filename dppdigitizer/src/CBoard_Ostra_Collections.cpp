// Parameter collections of a second-generation board from the mapping
// document: mapped nodes (ranges, lists, constants), software parameters and
// bit fields; and the value-list definers the plug-in calls.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "CBoard_Ostra.h"
#include "CBoard_Ostra_Internal.h"
#include "VELK_Ostra.h"

namespace ostra {

namespace {

// "/ch/0/par/WaveAnalogProbe0" gives "WaveAnalogProbe0"; a path without a slash comes back whole.
std::string lastComponent(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Owns the result of an XPath query and frees it at the end of the scope. Copying is disabled
// because two owners would free the same set twice. A query without a result set counts as size 0,
// so loops over it need no null check; indexing does not check its range.
struct NodeSet {
    explicit NodeSet(xmlNodeSetPtr s) : set(s) {}
    ~NodeSet() { c_xml_freenodeset(set); }
    NodeSet(const NodeSet &) = delete;
    NodeSet &operator=(const NodeSet &) = delete;
    int size() const { return set != nullptr ? set->nodeNr : 0; }
    xmlNodePtr operator[](int i) const { return set->nodeTab[i]; }
    xmlNodeSetPtr set;
};

// Lets a half-built record be dropped by a plain return: the builders below return null or
// continue on errors, and the record goes with its pointer.
struct RecordDeleter {
    void operator()(ParameterRecord *p) const { c_pdelete(p); }
};
using Record = std::unique_ptr<ParameterRecord, RecordDeleter>;

// ---- single parameters ----

double number(const std::string &text, bool *ok) {
    char *end = nullptr;
    // The whole text must be a number: "0.5" is accepted, "0.5 V" and an empty text are not. The
    // value is returned even when ok is false, so callers must test ok before they use it.
    const double v = std::strtod(text.c_str(), &end);
    *ok = end != text.c_str() && *end == '\0';
    return v;
}

// Infinity and NaN count as not integer.
bool isInteger(double v) {
    return std::isfinite(v) && v == std::floor(v);
}

// Category code of the list that holds a value code name; -1 when none.
int32_t categoryOf(const char *valueCodeName) {
    // The value's node may lie at any depth below ParameterValues; the category is the code
    // attribute of its direct parent.
    char query[200];
    if (c_xml_snprintf(query, sizeof query, "/Definitions/ParameterValues//%s", valueCodeName) < 0)
        return -1;
    xmlNodePtr n = c_xml_getfirstnodefromxpathquery(c_getLibraryDefinitions(), query);
    if (n == nullptr || n->parent == nullptr)
        return -1;
    Attr code(n->parent, "code");
    int64_t value = 0;
    return velk::parseAutoBase(code.text, true, &value) ? static_cast<int32_t>(value) : -1;
}

// A list entry for front-end value v; false (logged) when unmapped or unknown.
enum class Entry { Added, Skipped, Failed };
// Two lookups lead from the board's text to a code: the mapping gives a code name for
// "prefix/value", and the definitions give the code and display name for it. Skipped and Failed
// both leave the record as it was; they differ in that buildList goes on after the first and stops
// after the second.
Entry addEntry(ParameterRecord *p, const std::string &prefix, const std::string &v,
               const std::string &path) {
    const std::string key = prefix + "/" + v;
    const char *codeName = mappedName(key.c_str());
    if (codeName == nullptr) {
        OLOG(DPPL_LOG_WARNING, "Can't find a mapping for value %s of list parameter %s. Ignoring.",
             v.c_str(), path.c_str());
        return Entry::Skipped;
    }
    const CodeEntry *code = codeEntry(codeName);
    if (code == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Can't find a mapping for dpp-digitizer value %s", codeName);
        return Entry::Failed;
    }
    if (p->NValues >= VELK_MAX_LIST_VALUES) {
        OLOG(DPPL_LOG_ERROR,
             "Allowed values count (%d) for parameter %s exceed maximum allowed (%d)",
             p->NValues + 1, path.c_str(), VELK_MAX_LIST_VALUES);
        return Entry::Failed;
    }
    ParamListValue &e = p->Values[p->NValues++];
    e = ParamListValue{};
    velk::copyCropped(e.OstraValue, sizeof e.OstraValue, v.c_str());
    velk::copyCropped(e.CodeName, sizeof e.CodeName, code->codeName);
    velk::copyCropped(e.Name, sizeof e.Name, code->name);
    e.Value = static_cast<double>(code->code);
    // The first entry decides the category for the list, so the values of one list should share
    // one category. If none is found the record gets -1 and the entry still counts.
    if (p->NValues == 1) {
        const int32_t category = categoryOf(code->codeName);
        if (category < 0)
            OLOG(DPPL_LOG_WARNING, "Can't find category for value %s", code->codeName);
        p->ValuesCategory = category;
    }
    if (!isInteger(e.Value))
        p->DoubleRes = 1;
    return Entry::Added;
}

// Allowed values: the library's count, or the consecutive keys of the node map.
bool allowedCount(DigitizerContext *ctx, const TreeMaps *maps, const std::string &path,
                  int *count) {
    // Without node maps the count comes from the open device, which is how the value-list definers
    // work; with them no library call is made here.
    if (maps == nullptr) {
        size_t n = 0;
        const std::string list = path + "/allowedvalues";
        if (VELK_Ostra_GetChildCount(ctx->OstraDevHandle, list.c_str(), &n) != VELK_Ostra_Success) {
            report(ctx, -1, "Can't get allowedvalues children for list parameter with path %s",
                   path.c_str());
            return false;
        }
        *count = static_cast<int>(std::min<size_t>(n, INT32_MAX));
        return true;
    }
    // Indexes are probed from 0 until a handle key is missing: keys for 0, 1 and 2 give 3. Keys
    // are looked up in lower case.
    int n = 0;
    for (;; ++n) {
        char key[64];
        std::snprintf(key, sizeof key, "/allowedvalues/%i/handle", n);
        if (_map_get(maps->nodes, lowered(path + key).c_str()) == nullptr)
            break;
    }
    *count = n;
    return true;
}
} // namespace

// With maps the texts come through nodeValue, without them from the device by libraryValue. The
// prefix is the name under which the mapping knows the values; it may differ from the last path
// component, as for probes, where "WaveAnalogProbe0" uses "WaveAnalogProbe".
int buildList(DigitizerContext *ctx, const TreeMaps *maps, ParameterRecord *p,
              const std::string &path, const char *prefix) {
    std::string current;
    const bool haveValue =
        maps != nullptr ? nodeValue(ctx, *maps, path, current) : libraryValue(ctx, path, current);
    if (!haveValue) {
        report(ctx, -1, "Can't get value for list parameter with path %s", path.c_str());
        return DPPL_GENERIC;
    }
    int count = 0;
    if (!allowedCount(ctx, maps, path, &count))
        return DPPL_GENERIC;
    // Checked before the record is touched, so a list too long leaves it unchanged.
    if (count > VELK_MAX_LIST_VALUES) {
        OLOG(DPPL_LOG_ERROR,
             "Allowed values count (%d) for parameter %s exceed maximum allowed (%d)", count,
             path.c_str(), VELK_MAX_LIST_VALUES);
        return DPPL_GENERIC;
    }
    // Starting from zero lets a record that already has a list be filled again.
    p->NValues = 0;
    p->Type = PARAM_TYPE_LIST;
    for (int i = 0; i < count; ++i) {
        char item[48];
        std::snprintf(item, sizeof item, "/allowedvalues/%d", i);
        std::string v;
        const bool got = maps != nullptr ? nodeValue(ctx, *maps, path + item, v)
                                         : libraryValue(ctx, path + item, v);
        if (!got) {
            report(ctx, -1, "Can't get allowedvalue number %d for list parameter with path %s", i,
                   path.c_str());
            return DPPL_GENERIC;
        }
        const Entry e = addEntry(p, prefix, v, path);
        // The entries added so far stay in the record, and the call still returns success.
        if (e == Entry::Failed)
            break;
        // The current value is recognised while the list grows, by its text and regardless of
        // case. If no added entry matches, p->Value keeps what it held before, which is 0 in a new
        // record.
        if (e == Entry::Added && c_strcasecmp(v.c_str(), current.c_str()) == 0)
            p->Value = p->Values[p->NValues - 1].Value;
    }
    return DPPL_SUCCESS;
}

namespace {

// Increment and current value are required; a missing limit is replaced by the widest double. The
// conditions assign first and test ok after the comma, so a text that does not convert takes the
// same branch as a missing one.
bool buildRange(DigitizerContext *ctx, const TreeMaps &maps, ParameterRecord *p,
                const std::string &path) {
    std::string text;
    bool ok = false;
    if (!nodeValue(ctx, maps, path + "/increment", text) || (p->Incr = number(text, &ok), !ok)) {
        OLOG(DPPL_LOG_ERROR, "Can't get increment for range parameter with path %s", path.c_str());
        return false;
    }
    if (nodeValue(ctx, maps, path + "/minvalue", text) && (p->Min = number(text, &ok), ok)) {
    } else {
        OLOG(DPPL_LOG_WARNING, "%s: not found. Using min. double", (path + "/minvalue").c_str());
        // Overwrites whatever the failed conversion stored. Ostra_SetParameter then finds a step
        // count far too large and leaves values without snapping.
        p->Min = -DBL_MAX;
    }
    if (nodeValue(ctx, maps, path + "/maxvalue", text) && (p->Max = number(text, &ok), ok)) {
    } else {
        OLOG(DPPL_LOG_WARNING, "%s: not found. Using max. double", (path + "/maxvalue").c_str());
        p->Max = DBL_MAX;
    }
    if (!nodeValue(ctx, maps, path, text) || (p->Value = number(text, &ok), !ok)) {
        OLOG(DPPL_LOG_ERROR, "Can't get value for range parameter with path %s", path.c_str());
        return false;
    }
    p->Type = PARAM_TYPE_RANGE;
    // A whole increment needs no decimals: 8 gives 0, 0.5 gives 1.
    p->DoubleRes = isInteger(p->Incr) ? 0 : 1;
    return true;
}

// A node that is neither range nor list is represented as a list with a single entry, its present
// value, so the code that reads and looks up lists also works for it. Unlike in buildList, a value
// without a mapping is an error, because the list would be empty.
bool buildConstant(DigitizerContext *ctx, const TreeMaps &maps, ParameterRecord *p,
                   const std::string &path) {
    std::string v;
    if (!nodeValue(ctx, maps, path, v)) {
        OLOG(DPPL_LOG_ERROR, "Can't get value for constant parameter with path %s", path.c_str());
        return false;
    }
    const std::string key = lastComponent(path) + "/" + v;
    const char *codeName = mappedName(key.c_str());
    if (codeName == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Can't find a mapping for value %s of list parameter %s", v.c_str(),
             path.c_str());
        return false;
    }
    const CodeEntry *code = codeEntry(codeName);
    if (code == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Can't find a code for dlvalue '%s' of ostra parameter '%s'.",
             codeName, path.c_str());
        return false;
    }
    p->NValues = 1;
    ParamListValue &e = p->Values[0];
    e = ParamListValue{};
    velk::copyCropped(e.OstraValue, sizeof e.OstraValue, v.c_str());
    velk::copyCropped(e.CodeName, sizeof e.CodeName, code->codeName);
    velk::copyCropped(e.Name, sizeof e.Name, code->name);
    e.Value = static_cast<double>(code->code);
    p->Type = PARAM_TYPE_LIST;
    p->Value = e.Value;
    return true;
}

// Replaces the value read from the board by the mapping's default. It must run after the range or
// list is built, since a list default is looked up among the entries, by code name and not by the
// board's text. A false return makes the caller drop the parameter.
bool applyDefault(ParameterRecord *p, const char *defval, const std::string &path, bool constant) {
    // A constant has nothing to choose from, so a mapping line that gives it a default is refused.
    if (constant) {
        OLOG(DPPL_LOG_ERROR, "Unable to set default value for parameter with path %s, type is %d",
             path.c_str(), 3);
        return false;
    }
    if (p->Type == PARAM_TYPE_RANGE) {
        bool ok = false;
        const double v = number(defval, &ok);
        if (!ok)
            return false;
        p->Value = v;
    } else {
        bool found = false;
        for (uint16_t i = 0; i < p->NValues && !found; ++i)
            if (c_strcasecmp(p->Values[i].CodeName, defval) == 0) {
                p->Value = p->Values[i].Value;
                found = true;
            }
        if (!found) {
            OLOG(DPPL_LOG_ERROR,
                 "Unable to set default value for parameter with path %s: value '%s' not found "
                 "among allowed ones",
                 path.c_str(), defval);
            return false;
        }
    }
    // newRecord sets this to 1 because the value then equals what the node reported. After a
    // default the cached value may differ from the board's, so the flag is cleared.
    p->SkipNextSet = 0;
    return true;
}

// Access mode, unit and run flag of a node (mapped or bit-field parameters).
bool applyNodeTraits(DigitizerContext *ctx, const TreeMaps &maps, ParameterRecord *p,
                     const std::string &path) {
    // Fallback for a node whose access mode is absent or has no known code; neither case drops the
    // parameter.
    const int readWrite = c_getAccessTypeCode("READWRITE");
    std::string access;
    const std::string accessKey = lowered(path) + "/accessmode/value";
    if (const char *text = static_cast<const char *>(_map_get(maps.values, accessKey.c_str()))) {
        access = text;
        const CodeEntry *code = codeEntry(mappedName(access.c_str()));
        if (code == nullptr) {
            OLOG(DPPL_LOG_WARNING,
                 "Can't find a mapping for access type '%s' of parameter '%s'. Using %s.",
                 access.c_str(), path.c_str(), "READWRITE");
            p->AccessType = static_cast<uint8_t>(readWrite);
        } else {
            p->AccessType = static_cast<uint8_t>(code->code);
        }
    } else {
        OLOG(DPPL_LOG_WARNING, "parameter %s doesn't specify access mode. Using READ_WRITE.",
             path.c_str());
        p->AccessType = static_cast<uint8_t>(readWrite);
    }
    const uint32_t flags = nodeFlags(maps, path);
    if (flags & kFlagUnit) {
        std::string uom, exp;
        int exponent = 0;
        // A node flagged as having a unit must supply its name, or the parameter is dropped; a
        // missing exponent merely counts as 0.
        if (!nodeValue(ctx, maps, path + "/uom", uom))
            return false;
        const std::string expKey = lowered(path) + "/expuom/value";
        if (const char *text = static_cast<const char *>(_map_get(maps.values, expKey.c_str()))) {
            exponent = std::atoi(text);
        } else {
            OLOG(DPPL_LOG_INFO, "Path %s misses expuom. Using default %d", path.c_str(), 0);
        }
        uint8_t code = 0;
        // Name and exponent are looked up together, so the same unit with another power of ten is
        // a different entry and needs its own definition.
        const ParamUnit *unit = unitOf(uom.c_str(), exponent, &code);
        if (unit == nullptr) {
            OLOG(DPPL_LOG_ERROR, "Can't find a UOM in DPPDigitizer for Ostra %s:%d", uom.c_str(),
                 exponent);
            return false;
        }
        p->Unit = *unit;
        p->Uom = code;
    } else {
        getUnitOfMeasurementInfo("UOM_ADIM", &p->Unit);
    }
    // Setting during a run is allowed unless the node carries the flag and its text is "false"; an
    // unreadable text leaves it allowed.
    p->AcqOn = 1;
    if (flags & kFlagRunFlag) {
        std::string inRun;
        if (nodeValue(ctx, maps, path + "/setinrun", inRun) &&
            c_strcasecmp(inRun.c_str(), "false") == 0)
            p->AcqOn = 0;
    }
    int64_t handle = 0;
    if (!nodeHandle(ctx, maps, path, &handle)) {
        OLOG(DPPL_LOG_ERROR, "Cannot get Ostra handle for parameter with path %s", path.c_str());
        return false;
    }
    // The node's own handle, through which Ostra_SetParameter and Ostra_GetParameter later address
    // it with a null path.
    p->OstraHandle = handle;
    return true;
}

// Memory is zeroed, so only fields whose neutral value is not 0 are set. The result is null when
// memory runs out, and callers must test it.
Record newRecord(void *owner, int index) {
    Record p(static_cast<ParameterRecord *>(c_calloc(1, sizeof(ParameterRecord))));
    if (!p)
        return p;
    p->RegAddr = VELK_NO_REGISTER;
    // All bits set means no mask: Ostra_SetParameter and Ostra_GetParameter compare with this
    // value to tell bit fields from whole nodes.
    p->Mask = 0xFFFFFFFFu;
    p->Code = -1;
    p->ValuesCategory = -1;
    p->AccessType = static_cast<uint8_t>(c_getAccessTypeCode("READWRITE"));
    p->HVOn = 1;
    p->SkipNextSet = 1;
    p->Owner = owner;
    // Keeps the low eight bits, so an index of -1 is stored as 255.
    p->Index = static_cast<uint8_t>(index & 0xFF);
    p->Kor1Hidden = 0xFFFFFFFFu;
    return p;
}

// What the builders need to know of the board part being filled. The maps are held by reference,
// so an Entity must not outlive them; createCollection keeps it on its stack.
struct Entity {
    DigitizerContext *ctx;
    const TreeMaps &maps;
    const char *name;
    std::string path; // the entity's front-end path, "" for the board
    int64_t handle;
    void *owner;
    int index;
};

// Builds one record from a map element, in steps: find the code, check that the board has the
// node, read range, list or constant, apply the default, then access, unit and handle. Null means
// the element was skipped, which createCollection accepts; it does not end the collection.
Record mappedParameter(const Entity &en, xmlNodePtr node) {
    Attr ostraPath(node, "ostra"), dppdig(node, "dppdig");
    if (ostraPath.text == nullptr) {
        OLOG(DPPL_LOG_WARNING,
             "A mapped parameter doesn't specify attribute 'ostra'. Ignoring it.");
        return nullptr;
    }
    if (dppdig.text == nullptr) {
        OLOG(DPPL_LOG_WARNING,
             "Parameter with path '%s' doesn't specify attribute 'dppdig'. Ignoring it.",
             ostraPath.text);
        return nullptr;
    }
    // The codes map is keyed from "/par/" on, so the part before it is cut off: "/x/par/Gain" is
    // looked up as "/par/Gain". The full attribute is still used for the node path.
    const char *fromPar = std::strstr(ostraPath.text, "/par/");
    const char *codeName = mappedName(fromPar != nullptr ? fromPar : ostraPath.text);
    if (codeName == nullptr) {
        OLOG(DPPL_LOG_WARNING, "Skipping parameter with path %s (not found in codesmap)",
             ostraPath.text);
        return nullptr;
    }
    const CodeEntry *code = codeEntry(codeName);
    if (code == nullptr) {
        OLOG(DPPL_LOG_WARNING,
             "Skipping parameter with path %s (can't find a node with name %s in definitions "
             "file)",
             ostraPath.text, codeName);
        return nullptr;
    }
    const std::string path = en.path + ostraPath.text;
    // The mapping may list nodes this board lacks. A handle key in the node map is the sign that
    // the node exists, and its absence is logged only as detail.
    if (_map_get(en.maps.nodes, (lowered(path) + "/handle").c_str()) == nullptr) {
        OLOG(DPPL_LOG_DETAIL, "Skipping parameter with path %s%s, not supported by this digitizer",
             en.path.c_str(), ostraPath.text);
        return nullptr;
    }
    Record p = newRecord(en.owner, en.index);
    if (!p)
        return nullptr;
    p->Code = static_cast<int32_t>(code->code);
    velk::copyCropped(p->Name, sizeof p->Name, code->name);
    velk::copyCropped(p->CodeName, sizeof p->CodeName, codeName);
    // A first value only; applyNodeTraits replaces it by the node's handle or fails, and then the
    // record is dropped.
    p->OstraHandle = en.handle;

    const uint32_t flags = nodeFlags(en.maps, path);
    bool constant = false, ok = true;
    if (flags & kFlagRange) {
        ok = buildRange(en.ctx, en.maps, p.get(), path);
    } else if (flags & kFlagList) {
        ok = buildList(en.ctx, &en.maps, p.get(), path, lastComponent(path).c_str()) == 0;
    } else {
        constant = true;
        ok = buildConstant(en.ctx, en.maps, p.get(), path);
    }
    Attr defval(node, "defval");
    if (ok && defval.text != nullptr)
        ok = applyDefault(p.get(), defval.text, path, constant);
    // Taken after the default, so the preferred value is the default where there is one and the
    // board's value otherwise.
    p->PrefValue = p->Value;
    if (ok)
        ok = applyNodeTraits(en.ctx, en.maps, p.get(), path);
    Attr postset(node, "postset");
    if (ok && postset.text != nullptr) {
        // The hook is found by its name at run time. A name that cannot be resolved drops the
        // parameter, because setting it without its follow-up step would be incomplete.
        p->PostSet =
            reinterpret_cast<PostSetFcn>(c_xml_getfunctionpointerfromcodename(postset.text));
        if (p->PostSet == nullptr) {
            OLOG(DPPL_LOG_ERROR,
                 "Parameter '%s' of entity %s specifies unloadable postset function %s. Ignoring "
                 "parameter.",
                 codeName, en.name, postset.text);
            ok = false;
        }
    }
    if (!ok) {
        OLOG(DPPL_LOG_WARNING, "Cannot create parameter '%s' for entity %s. Ignoring it.", codeName,
             en.name);
        return nullptr;
    }
    return p;
}

// A parameter without a board node, built from the mapping element together with its definition.
Record softwareParameter(const Entity &en, xmlNodePtr node) {
    xmlNodePtr def = c_findDefinitionsNodeFromBoardNode(node);
    if (def == nullptr) {
        OLOG(DPPL_LOG_WARNING,
             "Ignoring a SW parameter for entity %s because it lacks a Definition's equivalent",
             en.name);
        return nullptr;
    }
    Record p(c_pfromnode(en.owner, node, def, en.index));
    if (!p) {
        Attr codename(node, "codename");
        OLOG(DPPL_LOG_WARNING,
             "Ignoring SW parameter '%s' for entity %s because it failed to create.",
             codename.text != nullptr ? codename.text : "", en.name);
        return nullptr;
    }
    // This handle is the mark both value functions test first: setting goes to
    // GENERIC_SetParameter and reading returns the cached value, with no access to the board.
    p->OstraHandle = kSoftwareHandle;
    return p;
}

// Turns one register word into several list parameters, one for each field element that is
// complete. The word is read once, and the records share the node's path and handle; they differ
// in mask, code and values. A bad field is skipped without affecting the others.
void bitfieldParameters(const Entity &en, xmlNodePtr node, std::vector<Record> &out) {
    Attr ostraPath(node, "ostra");
    if (ostraPath.text == nullptr) {
        OLOG(DPPL_LOG_WARNING,
             "A bitfield parameter doesn't specify attribute 'ostra'. Ignoring it.");
        return;
    }
    const std::string path = en.path + ostraPath.text;
    std::string text;
    int64_t word = 0;
    if (!nodeValue(en.ctx, en.maps, path, text) ||
        !velk::parseAutoBase(text.c_str(), true, &word)) {
        OLOG(DPPL_LOG_WARNING, "Can't get value for path '%s'. Skipping parameter.", path.c_str());
        return;
    }
    for (xmlNodePtr field = node->children; field != nullptr; field = field->next) {
        if (field->type != XML_ELEMENT_NODE)
            continue;
        Attr dppdig(field, "dppdig"), maskText(field, "mask");
        if (dppdig.text == nullptr || maskText.text == nullptr) {
            OLOG(DPPL_LOG_WARNING, "Skipping bitmask parameter from path %s (misses attribute %s)",
                 path.c_str(), dppdig.text == nullptr ? "dppdig" : "mask");
            continue;
        }
        int64_t mask = 0;
        const CodeEntry *code = codeEntry(dppdig.text);
        // The range test keeps the mask nonzero and within 32 bits, which the cast and the shift
        // by its trailing zeros below depend on.
        if (code == nullptr || !velk::parseAutoBase(maskText.text, true, &mask) || mask <= 0 ||
            mask > UINT32_MAX) {
            OLOG(DPPL_LOG_WARNING,
                 "Cannot create a bitmask parameter for path '%s' for entity %s. Ignoring it.",
                 path.c_str(), en.name);
            continue;
        }
        Record p = newRecord(en.owner, en.index);
        if (!p)
            return;
        p->Code = static_cast<int32_t>(code->code);
        velk::copyCropped(p->Name, sizeof p->Name, code->name);
        velk::copyCropped(p->CodeName, sizeof p->CodeName, code->codeName);
        p->Mask = static_cast<uint32_t>(mask);
        p->Type = PARAM_TYPE_LIST;
        // The field is moved down to bit 0: word 0x25 with mask 0x30 gives 0x20 >> 4 = 2. The
        // feval attributes must be written in this shifted form, since RegValue is compared with
        // it.
        const uint32_t fieldValue = (static_cast<uint32_t>(word) & p->Mask) >> c_ctz(p->Mask);
        for (xmlNodePtr v = field->children; v != nullptr; v = v->next) {
            if (v->type != XML_ELEMENT_NODE)
                continue;
            Attr dppval(v, "dppval"), feval(v, "feval");
            if (dppval.text == nullptr) {
                OLOG(DPPL_LOG_WARNING, "bitmask paramter bitvalue misses attribute 'dppval'. "
                                       "Skipping this allowed value.");
                continue;
            }
            const CodeEntry *valueCode = codeEntry(dppval.text);
            if (valueCode == nullptr) {
                OLOG(DPPL_LOG_WARNING,
                     "Can' find a mapping for dpp-digitizer value %s. Skipping this value.",
                     dppval.text);
                continue;
            }
            int64_t regValue = 0;
            if (feval.text == nullptr || !velk::parseAutoBase(feval.text, true, &regValue)) {
                OLOG(DPPL_LOG_WARNING, "bitmask paramter bitvalue misses attribute 'feval'. "
                                       "Skipping this allowed value.");
                continue;
            }
            // Further values of the field are dropped without a message; the parameter keeps those
            // already added.
            if (p->NValues >= VELK_MAX_LIST_VALUES)
                break;
            ParamListValue &e = p->Values[p->NValues++];
            velk::copyCropped(e.OstraValue, sizeof e.OstraValue, feval.text);
            velk::copyCropped(e.CodeName, sizeof e.CodeName, valueCode->codeName);
            velk::copyCropped(e.Name, sizeof e.Name, valueCode->name);
            e.RegValue = static_cast<uint32_t>(regValue);
            e.Value = static_cast<double>(valueCode->code);
        }
        if (p->NValues == 0) {
            OLOG(DPPL_LOG_WARNING,
                 "bitmask paramter '%s' doesn't specify any value. Skipping this parameter.",
                 dppdig.text);
            continue;
        }
        // The first entry stands in when the board's field value matches none of the listed ones.
        p->Value = p->Values[0].Value;
        for (uint16_t i = 0; i < p->NValues; ++i)
            if (p->Values[i].RegValue == fieldValue) {
                p->Value = p->Values[i].Value;
                break;
            }
        p->PrefValue = p->Value;
        if (!applyNodeTraits(en.ctx, en.maps, p.get(), path)) {
            OLOG(DPPL_LOG_WARNING,
                 "Cannot create a bitmask parameter for path '%s' for entity %s. Ignoring it.",
                 path.c_str(), en.name);
            continue;
        }
        out.push_back(std::move(p));
    }
}

// The entity's front-end path; the board (the root) is "".
std::string entityPath(int64_t handle) {
    char path[kValueSize];
    if (VELK_Ostra_GetPath(static_cast<uint64_t>(handle), path, sizeof path) != VELK_Ostra_Success)
        return std::string();
    // The root becomes an empty text because mapping paths start with a slash: "" + "/par/numch"
    // stays valid, where "/" would double the slash.
    return std::strcmp(path, "/") == 0 ? std::string() : std::string(path);
}

} // namespace

// Gathers the records first and creates the collection afterwards, so elements that fail are
// simply absent. Without a mapping document the collection is still created, with no records
// inserted. Null means that it could not be created or filled; the caller owns a returned
// collection.
ParameterCollection *createCollection(DigitizerContext *ctx, int64_t entityHandle,
                                      const char *entity, void *owner, int index,
                                      const TreeMaps &maps) {
    // The entity's path is read once here and prefixed to the mapping paths, so a single map
    // element serves each channel or group with its own node.
    Entity en{ctx, maps, entity, entityPath(entityHandle), entityHandle, owner, index};
    char filter[160];
    // Picks the Parameters blocks for this firmware and family, or for any. At most eight
    // characters of the firmware name are used; for DPP_PHA on family 4113 the condition accepts
    // fw "any" or "DPP_PHA" and board "any" or "4113".
    std::snprintf(filter, sizeof filter,
                  "(@fw='any' or @fw='%.8s') and (@board='any' or @board='%u')",
                  ctx->BrdDescr.DppName, ctx->BrdDescr.BoardInfo.FamilyCode);
    std::vector<Record> records;
    char query[320];
    xmlDocPtr doc = mappingDocument();
    if (doc != nullptr) {
        std::snprintf(query, sizeof query, "//Parameters[%s]/%s/map", filter, entity);
        NodeSet maps1(c_xml_getnodeset(doc, query));
        for (int i = 0; i < maps1.size(); ++i)
            if (Record p = mappedParameter(en, maps1[i]))
                records.push_back(std::move(p));
        std::snprintf(query, sizeof query, "//Parameters[%s]/%s/Parameter", filter, entity);
        NodeSet software(c_xml_getnodeset(doc, query));
        for (int i = 0; i < software.size(); ++i)
            if (Record p = softwareParameter(en, software[i]))
                records.push_back(std::move(p));
        // Bit fields are searched in every Parameters block, without the firmware and board
        // filter. Those whose register this board cannot supply fall out in bitfieldParameters,
        // where the value is read.
        std::snprintf(query, sizeof query, "//Parameters/%s/bitfield", entity);
        NodeSet bitfields(c_xml_getnodeset(doc, query));
        for (int i = 0; i < bitfields.size(); ++i)
            bitfieldParameters(en, bitfields[i], records);
    }
    // The whole code range of the category, as for the other boards: dump
    // files record one value per code of it, and replays rebuild it so.
    ParameterCollection *c = NewCategoryCollection(entity);
    if (c == nullptr) {
        OLOG(DPPL_LOG_ERROR,
             "Cannot create collection parameters for n=%zu and startcode=%d for entity %s",
             records.size(), records.empty() ? 0 : records.front()->Code, entity);
        return nullptr;
    }
    for (Record &p : records) {
        // The numeric code is the key, which is why each builder must set it.
        if (_pcinsert(c, p.get(), p->Code) != 0) {
            OLOG(DPPL_LOG_ERROR, "Cannot insert parameter %s in collection for entity %s (%d)",
                 p->CodeName, entity, p->Code);
            // Frees the collection with the records already handed over; the current one and those
            // after it still belong to the vector and are freed with it.
            FreeCollectionWithRecords(c);
            return nullptr;
        }
        // Ownership passes to the collection only after the insert has succeeded; releasing
        // earlier would leak the record on failure, not releasing would free it twice.
        p.release();
    }
    return c;
}

} // namespace ostra

namespace {

// Shared by the two value-list definers: the list of one node of channel 0.
int defineValues(DigitizerContext *ctx, ParameterRecord *p, const std::string &path,
                 const char *prefix) {
    // Null maps make buildList ask the open device, so ctx must hold a valid device handle.
    const int rc = ostra::buildList(ctx, nullptr, p, path, prefix);
    if (rc != DPPL_SUCCESS)
        return rc;
    p->OstraHandle = static_cast<int64_t>(ctx->OstraDevHandle);
    p->PrefValue = p->Value;
    return DPPL_SUCCESS;
}

} // namespace

extern "C" {

// Fills the value list of a probe parameter from the matching probe node of channel 0.
int Ostra_DefineVirtualProbeValues(ParameterRecord *param) {
    if (param == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Ostra_DefineVirtualProbeParameterValues: param is null.");
        return DPPL_NULL_ARGUMENT;
    }
    if (param->Owner == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Ostra_DefineVirtualProbeParameterValues: param's trace is null.");
        return DPPL_NULL_ARGUMENT;
    }
    // The owner here is a trace, not the board: it must begin with a pointer to the context, which
    // this line reads. Ostra_DefineWaveDownsamplingValues expects the context itself as owner, so
    // the two are not interchangeable.
    auto *ctx = *static_cast<DigitizerContext **>(param->Owner);
    if (ctx == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Ostra_DefineVirtualProbeParameterValues: dig is null.");
        return DPPL_NULL_ARGUMENT;
    }
    // The index counts the analog traces first and the digital ones after them: with 2 analog
    // traces, index 1 is WaveAnalogProbe1 and index 3 is WaveDigitalProbe1.
    const uint32_t p = param->Index;
    const uint32_t a = ctx->BrdDescr.AnalogTraceCount;
    char path[96];
    // The mapping keys of the values carry no probe number, so probes of one kind share them.
    const char *prefix = p < a ? "WaveAnalogProbe" : "WaveDigitalProbe";
    std::snprintf(path, sizeof path, "/ch/0/par/%s%u", prefix, p < a ? p : p - a);
    return defineValues(ctx, param, path, prefix);
}

int Ostra_DefineWaveDownsamplingValues(ParameterRecord *param) {
    if (param == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Ostra_DefineWaveDownsamplingParameterValues: param is null.");
        return DPPL_NULL_ARGUMENT;
    }
    // This parameter belongs to the board, so its owner is the context directly.
    auto *ctx = static_cast<DigitizerContext *>(param->Owner);
    if (ctx == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Ostra_DefineWaveDownsamplingParameterValues: dig is null.");
        return DPPL_NULL_ARGUMENT;
    }
    return defineValues(ctx, param, "/ch/0/par/WaveDownsamplingFactor", "WaveDownsamplingFactor");
}

} // extern "C"
