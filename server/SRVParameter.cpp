/*
 * Builds the server parameters of a board from XML definitions, and sets and reads their values.
 * createParameterCollection walks the nodes of a category, and createServerParameter merges each
 * node with its catalogue entry. The utilparam attribute then decides between one bound library
 * record (simple) and a list of named values, each with bindings to library records (complex).
 * Setting either kind ends in c_pset on the bound records. setParameterDocuments has to run first,
 * because the building steps look names up in the two documents it stores.
 */
#include "SRVParameter.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "SRVLog.h"
#include "VELKDPPLayer.h"
#include "VELKParameters.h"
#include "velk_expr.h"
#include "velk_sys.h"

#define PLOG(level, ...) SRV_LOG(srv::kLogParameter, level, __VA_ARGS__)
#define PBLOG(dig, level, ...)                                                                     \
    c_extendedLogMsg(&srv::kLogParameter, (dig), (level), __LINE__, __VA_ARGS__)

namespace {

// Limit of "Value" children in a complex parameter: the 26th makes the whole parameter fail with
// -3.
constexpr int kMaxValues = 25;
constexpr size_t kQuerySize = 500;
// Marks a default that is not chosen yet. Value codes are int64_t, at most about 9.2e18, so none
// can equal it.
constexpr double kUnsetDefault = DBL_MAX;
// A utilparam attribute with this text names no library parameter; it sends applyAttribute to
// buildComplexParameter, which reads the element's children.
constexpr const char *kComplexMarker = "DPPL_PARAM_INVALID";

// Borrowed documents that nothing here frees. Catalogue queries start at ServerDefinitions and
// library queries at Definitions, so the two cannot be swapped.
xmlDocPtr g_catalogue = nullptr;
xmlDocPtr g_libraryDefinitions = nullptr;

// An attribute text owned for the scope (c_free on exit).
struct XmlText {
    char *text;
    XmlText(xmlNodePtr node, const char *name) : text(c_xml_getattributevalue(node, name)) {}
    ~XmlText() { c_free(text); }
    // A copy would hand the same pointer to two destructors and free it twice.
    XmlText(const XmlText &) = delete;
    XmlText &operator=(const XmlText &) = delete;
    explicit operator bool() const { return text != nullptr; }
    const char *get() const { return text; }
};

// The type is tested because libxml2 also lists text and comments, such as the white space between
// tags, among an element's children.
bool isElement(xmlNodePtr node, const char *name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

const char *elementName(xmlNodePtr node) {
    return node != nullptr ? reinterpret_cast<const char *>(node->name) : "";
}

void freeBinding(void *binding) { c_free(binding); }

// Frees a value with its bindings. The ParameterRecords the bindings point at stay, since they
// were looked up and not allocated here.
void freeValue(void *data) {
    auto *value = static_cast<SRVParamValue_t *>(data);
    listFree(value->utilParamValueBindings, freeBinding);
    c_free(value);
}

// The pointer is reset as well, because getParameterKind takes a non-null list as the sign of a
// complex parameter.
void freeValueList(SRVParameter_t *param) {
    listFree(param->paramValueList, freeValue);
    param->paramValueList = nullptr;
}

void freeServerParameter(SRVParameter_t *param) {
    if (param == nullptr)
        return;
    freeValueList(param);
    c_free(param);
}

// The "code" of the first element the query selects in doc (an installation
// document, read once: every board's tables ask the same queries).
bool codeOfQuery(xmlDocPtr doc, const char *query, int64_t *code) {
    xmlNodePtr node = c_xml_getfirstnodefromxpathquery_memo(doc, query);
    return node != nullptr && c_xml_getcodefromnode(node, code) == 0;
}

// Code range of a category of the catalogue: the element whose code no
// sibling beats, each way.
bool categoryCodeRange(const char *category, int64_t *smallest, int64_t *largest) {
    char query[kQuerySize];
    static constexpr const char *kExtreme =
        "/ServerDefinitions/ServerParameters/%s/*[not(@code %s preceding-sibling::*/@code) and "
        "not(@code %s following-sibling::*/@code)]";
    // With "<" the query keeps the element that no sibling exceeds: of the codes 3, 7 and 5 it
    // selects 7. The ">" form below selects 3.
    if (c_xml_snprintf(query, sizeof query, kExtreme, category, "<", "<") < 0 ||
        !codeOfQuery(g_catalogue, query, largest)) {
        PLOG(C_LOG_ERROR, "Can't get %s with maximum code.", category);
        return false;
    }
    if (c_xml_snprintf(query, sizeof query, kExtreme, category, ">", ">") < 0 ||
        !codeOfQuery(g_catalogue, query, smallest)) {
        PLOG(C_LOG_ERROR, "Can't get %s with minimum code.", category);
        return false;
    }
    return *smallest <= *largest;
}

// Looks at channel 0 only. When the record exists, evaluateIndexExpression treats channels as
// pairs and halves both index and channel count.
bool hasCoupleTriggerMode(DigitizerContext *dig) {
    return c_pfindc(dig, 0, DPPL_PARAM_CH_COUPLE_TRG_MODE) != nullptr;
}

// Replaces the first occurrence of what in text by with.
void replaceFirst(std::string &text, const char *what, const char *with) {
    const size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, std::strlen(what), with);
}

// The number a range parameter is bound to from an integer expression.
bool evaluateIndexExpression(DigitizerContext *dig, const ParameterRecord *target,
                             const char *source, int index, double *value) {
    std::string text(source);
    const bool couple = hasCoupleTriggerMode(dig);
    int idx = index;
    replaceFirst(text, "nidx", "idx");
    // Both channels of a pair share one index: 4 and 5 become 2.
    if (couple)
        idx = index / 2;
    const uint32_t family = dig->BrdDescr.BoardInfo.FamilyCode;
    const bool shiftedMask =
        (family == 12 || family == 7) && target->Code == DPPL_PARAM_CH_COINC_MASK;
    // For this mask on families 12 and 7 the bits start at bit 2, so CH0 is worth 4 there and 1
    // elsewhere.
    replaceFirst(text, "CH0", shiftedMask ? "4" : "1");
    if (text.find("ALL_BUT_THIS") != std::string::npos) {
        uint32_t n = dig->BrdDescr.ChannelCount;
        if (couple)
            n /= 2;
        const uint32_t k = static_cast<uint32_t>(idx) & 0xFFu;
        // Sets all bits below n except bit k. Eight unpaired channels and index 2 give 255 - 4 =
        // 251. With pairs, channel 5 of 8 gives n = 4 and k = 2, so 15 - 4 = 11, and the shifted
        // mask makes that 44.
        auto mask = static_cast<int32_t>((1u << (n % 32)) - 1u - (1u << (k % 32)));
        if (shiftedMask)
            mask = static_cast<int32_t>(static_cast<uint32_t>(mask) * 4u);
        // The number replaces the whole expression, not just the marker.
        text = std::to_string(mask);
    }
    if (text.size() >= kQuerySize)
        text.resize(kQuerySize - 1);
    // The same two-bit shift for expressions that use the index itself: 3 is evaluated as 5.
    const int evalIndex = shiftedMask ? idx + 2 : idx;
    std::unique_ptr<char, decltype(&c_free)> expr(
        c_ee_substituteIdxExpression(text.c_str(), evalIndex), c_free);
    if (expr == nullptr)
        return false;
    const int64_t result = c_ee_exprEval(expr.get());
    // Zero is also a proper result, so only the error state can tell a failure from it.
    if (result == 0 && c_ee_getErr() != 0) {
        const char *pos = c_ee_getErrPos();
        PLOG(C_LOG_ERROR,
             "evaluation of expression '%s' (modified from '%s' for channel %d) failed to "
             "evaluate with error %d starting from '%s'.",
             expr.get(), source, index, c_ee_getErr(), pos != nullptr ? pos : "");
        return false;
    }
    *value = static_cast<double>(result);
    return true;
}

// The number a binding of target at index gets from the document's value text.
bool bindingValue(DigitizerContext *dig, const ParameterRecord *target, const char *text,
                  int index, double *value) {
    // A list parameter is given by a value's name, and the code of the element with that name
    // becomes the number. The first query only lets the log tell an unknown name from an element
    // without a readable code.
    if (target->Type == PARAM_TYPE_LIST) {
        char query[kQuerySize];
        int64_t code = 0;
        if (c_xml_snprintf(query, sizeof query, "/Definitions/ParameterValues/*/%s", text) < 0 ||
            c_xml_getfirstnodefromxpathquery_memo(g_libraryDefinitions, query) == nullptr) {
            PLOG(C_LOG_ERROR, "Can't find value node with name '%s' (xpath query '%s').", text,
                 query);
            return false;
        }
        if (!codeOfQuery(g_libraryDefinitions, query, &code)) {
            PLOG(C_LOG_ERROR, "Can't get code from parameter value node '%s'.", text);
            return false;
        }
        *value = static_cast<double>(code);
        return true;
    }
    // A dot marks a plain decimal such as "2.5", which bypasses the integer evaluator.
    if (std::strchr(text, '.') != nullptr) {
        *value = std::strtod(text, nullptr);
        return true;
    }
    return evaluateIndexExpression(dig, target, text, index, value);
}

// Only list parameters are checked here. Exact comparison suits them, as bindingValue gives them
// converted integer codes.
bool listAllows(const ParameterRecord *param, double value) {
    if (param->Type != PARAM_TYPE_LIST)
        return true;
    for (int k = 0; k < param->NValues && k < VELK_MAX_LIST_VALUES; ++k)
        if (param->Values[k].Value == value)
            return true;
    return false;
}

// Indices a "chidx" text selects; false when it selects none.
bool indexRange(const char *chidx, int entity, int channelCount, int *first, int *last) {
    if (chidx == nullptr) {
        *first = *last = entity;
    } else if (std::strcmp(chidx, "ALL") == 0) {
        *first = 0;
        *last = channelCount - 1;
    } else {
        // With 8 channels, "2:5" gives 2 to 5, "3:LAST" gives 3 to 7 and "4" gives 4 alone.
        char *end = nullptr;
        *first = static_cast<int>(std::strtol(chidx, &end, 10));
        if (*end == ':') {
            *last = std::strcmp(end + 1, "LAST") == 0
                        ? channelCount - 1
                        : static_cast<int>(std::strtol(end + 1, nullptr, 10));
        } else {
            *last = *first;
        }
        // A negative number means the entity being built: for entity 6, "-1" selects 6 and "0:-1"
        // selects 0 to 6.
        if (*first < 0)
            *first = entity;
        if (*last < 0)
            *last = entity;
    }
    // False for a reversed range such as "5:2", and for "ALL" on a board without channels.
    return *first <= *last;
}

// Bound lets the value go on, even if nothing was added; DropValue loses just this value; Fail
// ends the whole parameter.
enum class BindResult { Bound, DropValue, Fail };

// Adds the bindings of one "utilparam" child to bindings.
BindResult bindUtilParam(DigitizerContext *dig, int index, xmlNodePtr util, List_t *bindings,
                         const char *valueName, const char *paramName) {
    XmlText codename(util, "codename");
    XmlText valueText(util, "value");
    if (!codename || !valueText) {
        PLOG(C_LOG_ERROR, "node '%s' misses mandatory attribute %s.", paramName,
             codename ? "value" : "codename");
        return BindResult::Fail;
    }
    XmlText chidx(util, "chidx");
    XmlText mandatoryText(util, "mandatory");
    const bool mandatory = mandatoryText && std::strcmp(mandatoryText.get(), "TRUE") == 0;
    int first = 0, last = 0;
    // Selecting no index is not an error. If the other children bind nothing either, buildValue
    // drops the value.
    if (!indexRange(chidx.get(), index, dig->BrdDescr.ChannelCount, &first, &last))
        return BindResult::Bound;
    for (int i = first; i <= last; ++i) {
        // Each index has its own record, so one child with "ALL" on 8 channels can add 8 bindings.
        ParameterRecord *target = findUtilParameter(dig, i, -1, codename.get());
        if (target == nullptr) {
            // Unless "mandatory" is exactly TRUE, a missing record is passed over and the
            // remaining indices are still bound.
            if (mandatory) {
                PLOG(C_LOG_DETAIL,
                     "Can't find mandatory parameter '%s' for channel '0x%x'. Value '%s' of server "
                     "parameter '%s' won't be supported.",
                     codename.get(), static_cast<unsigned>(i), valueName, paramName);
                return BindResult::DropValue;
            }
            PLOG(C_LOG_DETAIL,
                 "Can't find parameter '%s' for channel '0x%x'. Value '%s' of server parameter "
                 "'%s' ignores it.",
                 codename.get(), static_cast<unsigned>(i), valueName, paramName);
            continue;
        }
        double value = 0.0;
        if (!bindingValue(dig, target, valueText.get(), i, &value))
            return BindResult::Fail;
        // A refused value and a failed allocation both end as a null binding, which drops the
        // value: kept with part of its bindings, it would set only some of the records.
        bool refused = !listAllows(target, value);
        if (refused)
            PLOG(C_LOG_WARNING, "Parameter '%s' doesn't allow a value '%.2f'", target->Name, value);
        auto *binding = refused ? nullptr
                                : static_cast<SRVParamBinding_t *>(c_calloc(1, sizeof(SRVParamBinding_t)));
        if (binding != nullptr) {
            binding->utilParam = target;
            binding->value = value;
            // The list owns the binding only after a successful append.
            if (listAppend(bindings, binding) != 0) {
                c_free(binding);
                binding = nullptr;
            }
        }
        if (binding == nullptr) {
            PLOG(C_LOG_WARNING,
                 "Can't bind value '%.3f' to parameter '%s'. Server parameter '%s' will not support "
                 "value '%s'",
                 value, target->Name, paramName, valueName);
            return BindResult::DropValue;
        }
    }
    return BindResult::Bound;
}

void logInvalidBindings(const char *valueName, const char *paramName) {
    PLOG(C_LOG_INFO,
         "Invalid binded parameters list created. This probably means that value '%s' of parameter "
         "'%s' specifies unsupported internal values.",
         valueName, paramName);
}

// Builds one "Value" child; false fails the whole parameter. A value that
// binds nothing is skipped (true, nothing appended).
bool buildValue(DigitizerContext *dig, int index, xmlNodePtr valueNode, const char *category,
                const char *defval, SRVParameter_t *param, const char *paramName, double *defaultValue) {
    XmlText valueName(valueNode, "codename");
    const char *name = valueName ? valueName.get() : "";
    // Bindings are gathered apart from param, so a dropped value leaves nothing behind in its
    // list.
    List_t *bindings = listNew();
    if (bindings == nullptr) {
        PLOG(C_LOG_ERROR, "can't create 'srvParamValueList'. Out of memory");
        return false;
    }
    bool any = false;
    BindResult result = BindResult::Bound;
    for (xmlNodePtr u = valueNode->children; u != nullptr && result == BindResult::Bound; u = u->next) {
        if (!isElement(u, "utilparam"))
            continue;
        any = true;
        result = bindUtilParam(dig, index, u, bindings, name, paramName);
    }
    if (result == BindResult::Fail) {
        listFree(bindings, freeBinding);
        return false;
    }
    // Returning true lets the caller go on: a board that lacks a record loses this value, not the
    // whole parameter.
    if (!any || result == BindResult::DropValue || listEmpty(bindings)) {
        logInvalidBindings(name, paramName);
        listFree(bindings, freeBinding);
        return true;
    }
    char query[kQuerySize];
    int64_t code = 0;
    // The value's number is the code of the element with its name under the category, not its
    // position among the children.
    if (c_xml_snprintf(query, sizeof query, "/Definitions/ParameterValues/%s/%s", category, name) < 0 ||
        !codeOfQuery(g_libraryDefinitions, query, &code)) {
        PLOG(C_LOG_ERROR, "Can't create value '%s' for server parameter '%s'.", name, paramName);
        listFree(bindings, freeBinding);
        return false;
    }
    auto *value = static_cast<SRVParamValue_t *>(c_calloc(1, sizeof(SRVParamValue_t)));
    // The bindings are attached only after the append, so on failure value and bindings are still
    // separate and each is freed once.
    if (value == nullptr || listAppend(param->paramValueList, value) != 0) {
        PLOG(C_LOG_ERROR, "Can't add value '%.3f' to parameter '%s' to values list.",
             static_cast<double>(code), paramName);
        c_free(value);
        listFree(bindings, freeBinding);
        return false;
    }
    value->utilParamValueBindings = bindings;
    value->value = static_cast<double>(code);
    // The first value kept is the default until one named defval appears. With values A, B, C and
    // defval B the default goes A, B, B; if B is dropped it stays A.
    if (*defaultValue == kUnsetDefault || std::strcmp(name, defval) == 0)
        *defaultValue = value->value;
    return true;
}

// Applies one attribute of a catalogue or parameter-document element.
bool applyAttribute(DigitizerContext *dig, int index, int rangeIndex, xmlNodePtr owner,
                    const char *attr, const char *text, SRVParameter_t *param, const char *codename,
                    unsigned *seen) {
    // seen collects one bit for each mandatory attribute: 1 for code, 2 for name, 4 for utilparam.
    // A complete parameter has 7.
    if (std::strcmp(attr, "code") == 0) {
        if (std::sscanf(text, "%d", &param->code) != 1) {
            PLOG(C_LOG_ERROR, "can't read integer code from node named %s.", elementName(owner));
            return false;
        }
        *seen |= 1u;
    } else if (std::strcmp(attr, "name") == 0) {
        std::snprintf(param->name, sizeof param->name, "%s", text);
        *seen |= 2u;
    } else if (std::strcmp(attr, "utilparam") == 0) {
        *seen |= 4u;
        // One param can pass here twice, for its catalogue entry and for its document node. Each
        // builder clears what the other kind left behind.
        if (std::strcmp(text, kComplexMarker) != 0) {
            if (bindSimpleParameter(dig, index, rangeIndex, text, param) != 0) {
                PLOG(C_LOG_DETAIL, "can't create simple server parameter '%s' from utils param '%s'.",
                     codename, text);
                return false;
            }
        } else if (buildComplexParameter(dig, index, owner, param) != 0) {
            PLOG(C_LOG_DETAIL, "can't create complex server parameter '%s'.", codename);
            return false;
        }
    } else if (std::strcmp(attr, "acqon") == 0) {
        int64_t code = 0;
        // The attribute holds the name of a value, not a number; any code other than 0 is stored
        // as 1.
        if (c_xml_getcodefromcodename(g_libraryDefinitions, "ParameterValues", text, &code) != 0) {
            PLOG(C_LOG_ERROR, "Can't find value '%s' for attribute acqon of parameter '%s'.", text,
                 codename);
            return false;
        }
        param->acqOn = code != 0 ? 1 : 0;
    }
    return true;
}

// Attributes are applied in document order and unknown names are ignored. A failure stops the walk
// and leaves param partly filled for the caller to free.
bool applyAttributes(DigitizerContext *dig, int index, int rangeIndex, xmlNodePtr owner,
                     SRVParameter_t *param, const char *codename, unsigned *seen) {
    for (xmlAttrPtr a = owner->properties; a != nullptr; a = a->next) {
        const char *attr = reinterpret_cast<const char *>(a->name);
        XmlText text(owner, attr);
        if (text && !applyAttribute(dig, index, rangeIndex, owner, attr, text.get(), param,
                                    codename, seen))
            return false;
    }
    return true;
}

} // namespace

// Only the pointers are stored, so both documents must stay loaded while parameters are being
// created.
void setParameterDocuments(xmlDocPtr serverDefinitions, xmlDocPtr libraryDefinitions) {
    g_catalogue = serverDefinitions;
    g_libraryDefinitions = libraryDefinitions;
}

// Exactly one of utilParam and paramValueList may be set; both or neither is invalid. Null is
// invalid too, so callers can switch on the result without a null test.
int getParameterKind(const SRVParameter_t *param) {
    if (param == nullptr)
        return SRV_PARAM_KIND_INVALID;
    if (param->utilParam != nullptr && param->paramValueList == nullptr)
        return SRV_PARAM_KIND_SIMPLE;
    if (param->utilParam == nullptr && param->paramValueList != nullptr)
        return SRV_PARAM_KIND_COMPLEX;
    return SRV_PARAM_KIND_INVALID;
}

// The parent element of the definition names the category, which picks the table to search. Board
// parameters ignore index, and rangeIndex matters only for HV ranges. Null can mean a bad
// definition or a record that was not found for this board.
ParameterRecord *findUtilParameter(DigitizerContext *dig, int index, int rangeIndex,
                                   const char *codename) {
    char query[kQuerySize];
    xmlNodePtr node = nullptr;
    if (c_xml_snprintf(query, sizeof query, "/Definitions/Parameters/*/%s", codename) >= 0)
        node = c_xml_getfirstnodefromxpathquery_memo(g_libraryDefinitions, query);
    if (node == nullptr) {
        PLOG(C_LOG_ERROR, "can't find parameter '%s' in definitions file.", codename);
        return nullptr;
    }
    if (node->parent == nullptr || node->parent->type != XML_ELEMENT_NODE) {
        PLOG(C_LOG_ERROR, "Invalid definition node for parameter '%s': no available parent.",
             codename);
        return nullptr;
    }
    XmlText codeText(node, "code");
    if (!codeText) {
        PLOG(C_LOG_ERROR, "Parameter '%s' doesn't specify a 'code' attribute.", codename);
        return nullptr;
    }
    char *end = nullptr;
    // Base 0 also accepts hexadecimal, so "0x1F" and "31" are the same code.
    const int code = static_cast<int>(std::strtol(codeText.get(), &end, 0));
    // strtol returns 0 when it finds no digits; the end pointer tells that from a real code 0.
    if (end == codeText.get()) {
        PLOG(C_LOG_ERROR, "Can't parse code from string '%s' for parameter '%s'.", codeText.get(),
             codename);
        return nullptr;
    }
    const char *parent = elementName(node->parent);
    switch (getParamCategoryFromName(parent)) {
    case PARAM_CATEGORY_BOARD:
        return c_pfind(dig, code);
    case PARAM_CATEGORY_CHANNEL:
        return c_pfindc(dig, index, code);
    case PARAM_CATEGORY_LVDS_GROUP:
        return c_pfindlg(dig, index, code);
    case PARAM_CATEGORY_VIRTUAL_TRACE:
        return c_pfindvt(dig, index, code);
    case PARAM_CATEGORY_HV_CHANNEL:
        return c_pfindhvc(dig, index, code);
    case PARAM_CATEGORY_HV_RANGE:
        return c_pfindhvr(dig, index, rangeIndex, code);
    case PARAM_CATEGORY_GROUP:
        return c_pfindg(dig, index, code);
    case PARAM_CATEGORY_VGA:
        return c_pfindvga(dig, index, code);
    default:
        PLOG(C_LOG_ERROR, "Parameter '%s' has unsupported parent '%s'.", codename, parent);
        return nullptr;
    }
}

// The lookup comes before any change, so a miss leaves param as it was. On success the value list
// is freed, which makes the parameter a simple one.
int bindSimpleParameter(DigitizerContext *dig, int index, int rangeIndex, const char *codename,
                        SRVParameter_t *param) {
    ParameterRecord *util = findUtilParameter(dig, index, rangeIndex, codename);
    if (util == nullptr) {
        PBLOG(dig, C_LOG_DETAIL, "Can't find parameter '%s'.", codename);
        return -1;
    }
    freeValueList(param);
    param->utilParam = util;
    param->valuesCategory = util->ValuesCategory;
    return 0;
}

// Builds the value list from node's children, then sets the default, so a finished parameter
// already holds a value from its list. After a failure the partly built list stays on param, and
// createServerParameter frees it.
int buildComplexParameter(DigitizerContext *dig, int index, xmlNodePtr node,
                          SRVParameter_t *param) {
    XmlText codename(node, "codename");
    if (!codename) {
        PLOG(C_LOG_ERROR, "Server parameter doesn't specify a codename.");
        return -1;
    }
    XmlText category(node, "category");
    if (!category) {
        PLOG(C_LOG_ERROR, "Server parameter doesn't specify a category.");
        return -1;
    }
    XmlText defvalText(node, "defval");
    const char *defval = defvalText ? defvalText.get() : "UNDEFINED_DEFAULT_VALUE";
    char query[kQuerySize];
    int64_t categoryCode = 0;
    if (c_xml_snprintf(query, sizeof query, "/Definitions/ParameterValues/%s", category.get()) < 0 ||
        !codeOfQuery(g_libraryDefinitions, query, &categoryCode)) {
        PLOG(C_LOG_ERROR, "Can't find category with name '%s' (xpath query '%s').", category.get(),
             query);
        return -1;
    }
    param->valuesCategory = static_cast<int32_t>(categoryCode);
    // A leftover utilParam beside the new list would make getParameterKind report an invalid
    // parameter.
    param->utilParam = nullptr;
    freeValueList(param);
    param->paramValueList = listNew();
    if (param->paramValueList == nullptr) {
        PLOG(C_LOG_ERROR, "Can't allocate a list of values. Out of memory");
        return -2;
    }
    double defaultValue = kUnsetDefault;
    int values = 0;
    for (xmlNodePtr v = node->children; v != nullptr; v = v->next) {
        if (!isElement(v, "Value"))
            continue;
        // Counts the children met, including those that buildValue then drops.
        if (++values > kMaxValues) {
            PLOG(C_LOG_ERROR, "Reached maximum number of values (%d) for parameter '%s'.",
                 kMaxValues, codename.get());
            return -3;
        }
        if (!buildValue(dig, index, v, category.get(), defval, param, codename.get(), &defaultValue))
            return -4;
    }
    if (listEmpty(param->paramValueList)) {
        PLOG(C_LOG_INFO,
             "Invalid parameter values list created. This probably means that parameter '%s' "
             "specifies invalid values.",
             codename.get());
        return -5;
    }
    // The list is not empty here, so buildValue has replaced kUnsetDefault. The call runs c_pset
    // on the default's bindings: creating a parameter already sets library records.
    const int err = setParameterValue(dig, param, defaultValue);
    if (err != 0) {
        PLOG(C_LOG_ERROR, "Parameter set to value %.3f failed with error %d.", defaultValue, err);
        PLOG(C_LOG_WARNING, "Can't set parameter '%s' to value '%.3f'.", codename.get(),
             defaultValue);
        return -6;
    }
    return 0;
}

SRVParameter_t *createServerParameter(DigitizerContext *dig, xmlNodePtr node, int index,
                                      int rangeIndex) {
    XmlText codename(node, "codename");
    if (!codename) {
        PLOG(C_LOG_ERROR, "node %s misses codename specification.", elementName(node));
        return nullptr;
    }
    // The node's parent supplies the category, so codename X under category C is looked up as
    // ServerParameters/C/X.
    std::string path = std::string("ServerParameters/") + elementName(node->parent) + "/" +
                       codename.get();
    xmlNodePtr definition =
        c_xml_getfirstdescendantelementfromname_memo(c_xml_getrootnode(g_catalogue), path.c_str());
    if (definition == nullptr) {
        PLOG(C_LOG_ERROR, "can't find descendent '%s' from definition file.", path.c_str());
        return nullptr;
    }
    auto *param = static_cast<SRVParameter_t *>(c_calloc(1, sizeof(SRVParameter_t)));
    if (param == nullptr) {
        PLOG(C_LOG_ERROR, "Can't allocate a server parameter. Out of memory.");
        return nullptr;
    }
    param->code = -1;
    unsigned seen = 0;
    // The catalogue entry goes first, so what the node states overrides it and what the node omits
    // is inherited.
    if (!applyAttributes(dig, index, rangeIndex, definition, param, codename.get(), &seen) ||
        !applyAttributes(dig, index, rangeIndex, node, param, codename.get(), &seen)) {
        freeServerParameter(param);
        return nullptr;
    }
    static constexpr const char *kMandatory[] = {"code", "name", "utilparam"};
    // Bit positions follow kMandatory: seen = 5 lacks bit 1, so "name" is reported.
    for (unsigned bit = 0; bit < 3; ++bit) {
        if ((seen & (1u << bit)) == 0) {
            PLOG(C_LOG_ERROR, "node '%s' misses mandatory attribute %s.", codename.get(),
                 kMandatory[bit]);
            freeServerParameter(param);
            return nullptr;
        }
    }
    if (getParameterKind(param) == SRV_PARAM_KIND_INVALID) {
        PLOG(C_LOG_ERROR, "Unexpected error creating parameter '%s'.", codename.get());
        freeServerParameter(param);
        return nullptr;
    }
    return param;
}

ParameterCollection *createParameterCollection(DigitizerContext *dig, const char *category,
                                               int index, int rangeIndex) {
    std::unique_ptr<char, decltype(&c_free)> path(
        c_getExpandedString("$(DPPSERVER_XMLPATH)/ServerParams.xml"), c_free);
    if (path == nullptr) {
        PLOG(C_LOG_ERROR, "Can't get value of env. variable '%s'.", "$(DPPSERVER_XMLPATH)");
        return nullptr;
    }
    // From here on there is one way out, through c_xml_releasefile. Parameters keep numbers and
    // copied texts but no node pointers, so they do not need the document afterwards.
    xmlDocPtr doc = c_xml_sharedfile(path.get());
    if (doc == nullptr) {
        PBLOG(dig, C_LOG_ERROR, "Invalid parameters document.");
        return nullptr;
    }
    ParameterCollection *collection = nullptr;
    bool ok = false;
    int64_t smallest = 0, largest = 0;
    char query[kQuerySize];
    xmlNodeSetPtr nodes = nullptr;
    // One slot for each code in the catalogue's range, gaps included: codes 3 to 10 give 8 slots
    // starting at 3.
    if (categoryCodeRange(category, &smallest, &largest))
        collection = _pcnew(static_cast<int>(largest - smallest + 1), static_cast<int>(smallest));
    if (collection != nullptr) {
        if (c_xml_snprintf(query, sizeof query, "/ServerParameters/%s/SRVParameter", category) >= 0)
            nodes = c_xml_getnodeset_memo(doc, query);
        if (nodes == nullptr)
            PLOG(C_LOG_ERROR, "Can't get %s nodes.", category);
    }
    if (nodes != nullptr) {
        ok = true;
        for (int i = 0; i < nodes->nodeNr && ok; ++i) {
            xmlNodePtr node = nodes->nodeTab[i];
            SRVParameter_t *param = createServerParameter(dig, node, index, rangeIndex);
            // A parameter that cannot be created is left out, and the collection still succeeds.
            if (param == nullptr) {
                XmlText codename(node, "codename");
                PLOG(C_LOG_INFO, "Digitizer does not support parameter '%s'.",
                     codename ? codename.get() : elementName(node));
                continue;
            }
            // The collection's items are typed as ParameterRecord pointers, so
            // freeParameterCollection has to cast them back. A parameter that was not inserted
            // belongs to nobody else and is freed here.
            if (_pcinsert(collection, reinterpret_cast<ParameterRecord *>(param), param->code) != 0) {
                PLOG(C_LOG_ERROR, "Can't insert server parameter '%s' into list. Unknown error.",
                     param->name);
                freeServerParameter(param);
                ok = false;
            }
        }
        c_xml_freenodeset(nodes);
    }
    c_xml_releasefile(doc);
    if (!ok) {
        freeParameterCollection(collection);
        return nullptr;
    }
    return collection;
}

void freeParameterCollection(ParameterCollection *collection) {
    if (collection == nullptr)
        return;
    // The parameters go before _pcfree, because they are reached through the collection. Null
    // slots are skipped by freeServerParameter.
    for (int code = collection->FirstCode; code <= collection->LastCode; ++code)
        freeServerParameter(reinterpret_cast<SRVParameter_t *>(
            collection->Items[code - collection->FirstCode]));
    _pcfree(collection);
}

int setParameterValue(DigitizerContext *dig, SRVParameter_t *param, double value) {
    if (dig == nullptr) {
        PLOG(C_LOG_ERROR, "'dig' cannot be NULL. Can't set parameter value.");
        return -1;
    }
    if (param == nullptr) {
        PLOG(C_LOG_ERROR, "SRVParameter_t 'param' cannot be NULL. Can't set parameter value.");
        return -2;
    }
    switch (getParameterKind(param)) {
    case SRV_PARAM_KIND_SIMPLE: {
        const int err = c_pset(dig, param->utilParam, value);
        if (err != 0) {
            PLOG(C_LOG_ERROR, "Can't set simple parameter '%s' to value '%.3f' (c_pset() error %d)",
                 param->name, value, err);
            return -1;
        }
        // Takes the value from the record and not from the argument, so param->value follows what
        // the record holds after c_pset.
        param->value = param->utilParam->Value;
        return 0;
    }
    case SRV_PARAM_KIND_COMPLEX: {
        const SRVParamValue_t *chosen = nullptr;
        // List values are whole codes compared exactly, so 2.5 never matches. A node without data
        // is passed over.
        for (const List_t *n = param->paramValueList->first; n != nullptr && chosen == nullptr;
             n = n->next) {
            const auto *v = static_cast<const SRVParamValue_t *>(n->data);
            if (v != nullptr && v->value == value)
                chosen = v;
        }
        if (chosen == nullptr) {
            PLOG(C_LOG_ERROR, "Can't find value '%.3f' in parameter values list.", value);
            return -1;
        }
        // Bindings are applied in the order they were added, and the first failure ends the call.
        // param->value changes only after all have succeeded.
        for (const List_t *n = chosen->utilParamValueBindings->first; n != nullptr; n = n->next) {
            const auto *b = static_cast<const SRVParamBinding_t *>(n->data);
            if (b == nullptr)
                continue;
            const int err = c_pset(dig, b->utilParam, b->value);
            if (err != 0) {
                PLOG(C_LOG_ERROR,
                     "Can't set utils parameter '%s' to value '%.3f' (c_pset() error %d), which is "
                     "required to set value '%.3f' of server parameter '%s'.",
                     b->utilParam->Name, b->value, err, value, param->name);
                return -2;
            }
        }
        param->value = value;
        return 0;
    }
    default:
        PLOG(C_LOG_ERROR, "unsupported parameter type (simple / complex). Can't set parameter value.");
        return -3;
    }
}

// A simple parameter is read through c_pget on each call. A complex one has no single record to
// read, so the value last set successfully is returned. A null param yields -3.
int getParameterValue(DigitizerContext *dig, SRVParameter_t *param, double *value) {
    switch (getParameterKind(param)) {
    case SRV_PARAM_KIND_SIMPLE: {
        const int err = c_pget(dig, param->utilParam, value);
        if (err != 0) {
            PLOG(C_LOG_ERROR, "Can't get simple parameter '%s' (c_pget() error %d)", param->name,
                 err);
            return -1;
        }
        return 0;
    }
    case SRV_PARAM_KIND_COMPLEX:
        *value = param->value;
        return 0;
    default:
        PLOG(C_LOG_ERROR, "unsupported parameter type (simple / complex). Can't get parameter value.");
        return -3;
    }
}
