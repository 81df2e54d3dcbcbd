// Parameter records: creation from a definitions element and a board element,
// units, value lists and the default list conversions.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Internal.h"
#include "VELKUtility.h"

// Builds parameter records from two XML elements, the general definition and the board's own
// entry. c_pfromnode allocates a record with defaults, applies the definition's attributes and
// then the board's, and lets buildList or buildRange add the permitted values and the default.
// Names in the documents are resolved through the library definitions, and function names are
// bound to exported functions. When a step fails the record is deleted, so a caller gets a
// finished record or null. The GENERIC_ functions at the end later convert between values and
// registers with the list built here.
#define PLOG(severity, ...) VELK_LOG(VELK_LOG_PARAMETERS, severity, __VA_ARGS__)

namespace {

constexpr std::size_t kMaxText = VELK_NAME_LENGTH - 1;

// Owns an attribute or other text returned by the utility library.
struct Text {
    // Freed by the destructor with c_free, and not copyable, so that two objects cannot free the
    // same text. A null text is valid and stands for an absent attribute.
    char *text;
    explicit Text(char *t) : text(t) {}
    ~Text() { c_free(text); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    explicit operator bool() const { return text != nullptr; }
    const char *get() const { return text; }
};

const char *nodeName(xmlNodePtr node) {
    return reinterpret_cast<const char *>(node->name);
}

// Element section/child/... below the definitions root, or null. Names come from
// documents: a name holding '/' would change the path, so it finds nothing.
xmlNodePtr definitionsElement(const char *section, const char *name, const char *child = nullptr) {
    xmlDocPtr defs = c_getLibraryDefinitions();
    if (defs == nullptr || name == nullptr || std::strchr(name, '/') != nullptr ||
        (child != nullptr && std::strchr(child, '/') != nullptr))
        return nullptr;
    // A path has the form ParameterValues/BOOLEANS/name. One that does not fit is refused, since a
    // shortened path could match a different element.
    char path[512];
    const int n = child != nullptr
                      ? std::snprintf(path, sizeof path, "%s/%s/%s", section, name, child)
                      : std::snprintf(path, sizeof path, "%s/%s", section, name);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path)
        return nullptr;
    return c_xml_getfirstdescendantelementfromname_memo(c_xml_getrootnode(defs), path);
}

// Accepts a null node, so a lookup can be passed in directly and a missing element counts as a
// missing code.
bool elementCode(xmlNodePtr node, int64_t *code) {
    return node != nullptr && c_xml_getcodefromnode(node, code) == 0;
}

// Reads base ten only and ignores text after the digits: "12 x" gives 12. Without digits it fails
// and leaves the output alone.
bool parseDecimal(const char *text, int64_t *value) {
    if (text == nullptr)
        return false;
    char *end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (end == text)
        return false;
    *value = parsed;
    return true;
}

// Stricter than parseDecimal: the text has to be used up, so "1.5V" fails. strtod also accepts
// "nan" and "inf", which is why checkRange tests for them.
bool parseDouble(const char *text, double *value) {
    if (text == nullptr || *text == '\0')
        return false;
    char *end = nullptr;
    const double parsed = std::strtod(text, &end);
    if (end == text || *end != '\0')
        return false;
    *value = parsed;
    return true;
}

// The zeroed allocation matters as much as the values set here: NValues must start at 0 for
// addListValue, and null converters tell buildRecord to install the list defaults.
ParameterRecord *newRecord(void *owner, int index) {
    auto *p = static_cast<ParameterRecord *>(c_calloc(1, sizeof(ParameterRecord)));
    if (p == nullptr)
        return nullptr;
    p->Mask = 0xFFFFFFFFu;
    p->HVOn = 1;
    p->Kor1Hidden = 0xFFFFFFFFu;
    const int rw = c_getAccessTypeCode("READWRITE");
    const int adim = c_getUomCode("UOM_ADIM");
    // Lookup codes are negative when the name is unknown; 0xFF marks that in these 8-bit fields.
    p->AccessType = static_cast<uint8_t>(rw < 0 ? 0xFF : rw);
    p->Uom = static_cast<uint8_t>(adim < 0 ? 0xFF : adim);
    // -1 stands for not set, since 0 could be a real code.
    p->Code = -1;
    p->ValuesCategory = -1;
    // Keeps the low eight bits: index 300 is stored as 44.
    p->Index = static_cast<uint8_t>(index & 0xFF);
    p->Owner = owner;
    p->OstraHandle = -1;
    return p;
}

bool isReadOnly(const ParameterRecord *p) {
    return p->AccessType == velk::accessTypeCode("READONLY");
}

void fillUnit(ParamUnit &u, const char *uom) {
    xmlNodePtr unit = definitionsElement("UnitsOfMeasurement", uom);
    Text base(unit != nullptr ? c_xml_getattributevalue(unit, "base") : nullptr);
    // The symbol comes from the base unit when there is one, and the unit's own power gives the
    // scaling. A unit without a base is its own base with power 0.
    xmlNodePtr symbolOf = unit;
    if (base && *base.get() != '\0') {
        symbolOf = definitionsElement("UnitsOfMeasurement", base.get());
        velk::copyCropped(u.BaseCodeName, sizeof u.BaseCodeName, base.get());
        Text power(c_xml_getattributevalue(unit, "power"));
        int64_t value = 0;
        // A missing or unreadable power counts as 0.
        u.Power = velk::parseAutoBase(power.get(), false, &value) ? static_cast<int32_t>(value) : 0;
    } else {
        velk::copyCropped(u.BaseCodeName, sizeof u.BaseCodeName, uom);
        u.Power = 0;
    }
    Text symbol(symbolOf != nullptr ? c_xml_getattributevalue(symbolOf, "symbol") : nullptr);
    velk::copyCropped(u.Symbol, sizeof u.Symbol, symbol.get());
    velk::copyCropped(u.CodeName, sizeof u.CodeName, uom);
}

// Binds a function named by a document; false (logged) when nothing exports it.
template <typename Fcn>
bool bindFunction(const ParameterRecord *p, const char *name, const char *purpose, Fcn *out) {
    void *fcn =
        (name != nullptr && *name != '\0') ? c_xml_getfunctionpointerfromcodename(name) : nullptr;
    // An empty name and a name nobody exports fail alike. The pointer carries no signature, so the
    // exported function must really have the type of the field it is bound to.
    if (fcn == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Parameter '%s' requires a missing function '%s' to %s.", p->CodeName,
             (name != nullptr && *name != '\0') ? name : "NULL", purpose);
        return false;
    }
    *out = reinterpret_cast<Fcn>(fcn);
    return true;
}

// One instance lives through both attribute passes. It shows buildRecord which mandatory
// attributes were found in either element, and lets applyAttribute refuse a second address or
// mask.
struct AttributeState {
    bool hasType = false, hasCode = false, hasName = false, hasAddress = false, hasMask = false;
};

// The words for true and false come from the definitions, under BOOLEANS. A nonzero code counts as
// true and is stored as 1.
bool applyBoolean(ParameterRecord *p, const char *attribute, const char *text, uint8_t *flag) {
    int64_t code = 0;
    if (!elementCode(definitionsElement("ParameterValues", "BOOLEANS", text), &code)) {
        PLOG(DPPL_LOG_ERROR, "parameter '%s' specifies an invalid boolean '%s' for '%s'.",
             p->CodeName, text, attribute);
        return false;
    }
    *flag = code != 0 ? 1 : 0;
    return true;
}

// A zero mask is only warned about. The constant result lets the caller return this call directly.
bool applyMask(ParameterRecord *p, uint32_t mask) {
    p->Mask = mask;
    if (mask == 0)
        PLOG(DPPL_LOG_WARNING, "parameter '%s' specifies a mask = 0x0.", p->CodeName);
    return true;
}

// One attribute of the attribute table. False fails the record.
bool applyAttribute(ParameterRecord *p, AttributeState &st, const char *attr, const char *value,
                    int index) {
    const auto is = [attr](const char *name) { return std::strcmp(attr, name) == 0; };
    int64_t number = 0;
    if (is("type")) {
        xmlNodePtr type = definitionsElement("ParameterTypes", value);
        if (!elementCode(type, &number)) {
            PLOG(DPPL_LOG_ERROR, "parameter '%s' specifies an invalid parameter type '%s'.",
                 p->CodeName, value);
            return false;
        }
        // Only stored here; buildRecord decides later whether the type is one it can build.
        p->Type = static_cast<uint32_t>(number);
        st.hasType = true;
    } else if (is("code")) {
        if (!parseDecimal(value, &number)) {
            PLOG(DPPL_LOG_ERROR, "can't read integer code from node named %s.", p->CodeName);
            return false;
        }
        p->Code = static_cast<int32_t>(number);
        st.hasCode = true;
    } else if (is("name")) {
        if (velk::copyCropped(p->Name, sizeof p->Name, value))
            PLOG(DPPL_LOG_WARNING,
                 "parameter '%s' name '%s' too long. will be cropped to the first %zu characters.",
                 p->CodeName, value, kMaxText);
        st.hasName = true;
    } else if (is("regaddr") || is("regaddrexpr")) {
        // regaddr and regaddrexpr exclude each other, also across the two elements: an address in
        // the definition cannot be replaced by the board's entry.
        if (st.hasAddress) {
            PLOG(DPPL_LOG_ERROR, "parameter '%s' already specifies an address.", p->CodeName);
            return false;
        }
        if (is("regaddr")) {
            if (!velk::parseAutoBase(value, false, &number)) {
                PLOG(DPPL_LOG_ERROR, "Parse of regaddr '%s' from parameter '%s' failed.", value,
                     p->CodeName);
                return false;
            }
        } else {
            // The expression is evaluated for this record's index, so one definition can give each
            // index its own address. A result of 0 is refused, while a literal regaddr of 0 is
            // accepted.
            if (c_ee_modifyAndEvaluateExpression(value, index, &number) != 0) {
                PLOG(DPPL_LOG_ERROR,
                     "parameter '%s' specifies an invalid register address expression '%s'.",
                     p->CodeName, value);
                return false;
            }
            if (number == 0) {
                PLOG(DPPL_LOG_ERROR, "parameter '%s' specifies an invalid regaddr '%s'.",
                     p->CodeName, value);
                return false;
            }
        }
        p->RegAddr = static_cast<uint32_t>(number);
        st.hasAddress = true;
    } else if (is("mask") || is("maskexpr")) {
        // The same rule as for addresses: a mask is given once, as a number or as an expression,
        // in one of the two elements.
        if (st.hasMask) {
            PLOG(DPPL_LOG_ERROR,
                 is("mask") ? "parameter '%s' already specifies a mask."
                            : "parameter '%s' already specifies an address.",
                 p->CodeName);
            return false;
        }
        if (is("mask")) {
            if (!velk::parseAutoBase(value, false, &number)) {
                PLOG(DPPL_LOG_ERROR, "Parse of mask '%s' from parameter '%s' failed.", value,
                     p->CodeName);
                return false;
            }
        } else if (c_ee_modifyAndEvaluateExpression(value, index, &number) != 0) {
            PLOG(DPPL_LOG_ERROR,
                 "parameter '%s' specifies an invalid register address expression '%s'.",
                 p->CodeName, value);
            return false;
        }
        st.hasMask = true;
        return applyMask(p, static_cast<uint32_t>(number));
    } else if (is("acqon")) {
        return applyBoolean(p, attr, value, &p->AcqOn);
    } else if (is("hvconfig")) {
        return applyBoolean(p, attr, value, &p->HVConfig);
    } else if (is("hvon")) {
        return applyBoolean(p, attr, value, &p->HVOn);
    } else if (is("doubleres")) {
        return applyBoolean(p, attr, value, &p->DoubleRes);
    } else if (is("kor1hidden")) {
        // Goes through a local because the field is wider than a flag. Its default of 0xFFFFFFFF
        // stays distinct from 0 and 1 and means the attribute was not given.
        uint8_t flag = 0;
        if (!applyBoolean(p, attr, value, &flag))
            return false;
        p->Kor1Hidden = flag;
    } else if (is("valtoreg")) {
        return bindFunction(p, value, "convert its values", &p->ValToReg);
    } else if (is("regtoval")) {
        return bindFunction(p, value, "convert its values", &p->RegToVal);
    } else if (is("postset")) {
        return bindFunction(p, value, "run after a set", &p->PostSet);
    } else if (is("preset")) {
        return bindFunction(p, value, "run before a set", &p->PreSet);
    } else if (is("setfcn")) {
        return bindFunction(p, value, "set its value", &p->SetFcn);
    } else if (is("swcheck")) {
        return bindFunction(p, value, "define its ranges", &p->SWCheck);
    } else if (is("uom")) {
        const int code = c_getUomCode(value);
        if (code < 0) {
            PLOG(DPPL_LOG_ERROR, "parameter '%s' specifies an unknown unit '%s'.", p->CodeName,
                 value);
            return false;
        }
        p->Uom = static_cast<uint8_t>(code);
        // The unit details are filled only for an explicit attribute; a record that keeps the
        // default unit code has an empty Unit.
        fillUnit(p->Unit, value);
    } else if (is("accesstype")) {
        const int code = c_getAccessTypeCode(value);
        if (code < 0) {
            PLOG(DPPL_LOG_ERROR, "parameter '%s' specifies an unknown access type '%s'.",
                 p->CodeName, value);
            return false;
        }
        p->AccessType = static_cast<uint8_t>(code);
    }
    // Attributes not handled above are accepted silently, among them codename, min, max and
    // defval, which other functions read from the same element.
    return true;
}

bool applyAttributes(ParameterRecord *p, AttributeState &st, xmlNodePtr node, int index) {
    for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        // A value that cannot be read is passed on as an empty text, so the handlers below never
        // see null.
        Text value(c_xml_getattributevalue(node, reinterpret_cast<const char *>(a->name)));
        if (!applyAttribute(p, st, reinterpret_cast<const char *>(a->name),
                            value ? value.get() : "", index))
            return false;
    }
    return true;
}

// The constant false lets callers log and fail in one statement.
bool missing(const ParameterRecord *p, const char *attribute) {
    PLOG(DPPL_LOG_ERROR, "Parameter '%s' misses mandatory attribute '%s'.", p->CodeName, attribute);
    return false;
}

// Only warns; a record with an odd range is still delivered. The negated comparison also catches
// equal limits and NaN, which a test for Min > Max would let through.
void checkRange(const ParameterRecord *p) {
    if (!(p->Min < p->Max))
        PLOG(DPPL_LOG_WARNING, "Invalid range: [%f, %f]", p->Min, p->Max);
    if (p->Value > p->Max)
        PLOG(DPPL_LOG_WARNING, "Invalid default value: %f > max (%f)", p->Value, p->Max);
    if (p->Value < p->Min)
        PLOG(DPPL_LOG_WARNING, "Invalid default value: %f < min (%f)", p->Value, p->Min);
    // Needed on its own because both comparisons above are false for NaN.
    if (std::isnan(p->Value))
        PLOG(DPPL_LOG_WARNING, "Invalid default value: %f", p->Value);
    if (!std::isfinite(p->Incr))
        PLOG(DPPL_LOG_WARNING, "Invalid incr value: %f", p->Incr);
}

bool buildRange(ParameterRecord *p, xmlNodePtr board) {
    bool has[4] = {false, false, false, false}; // min, max, incr, defval
    // Runs parallel to has and kNames, so the three must keep one order; index 3 is the default
    // value.
    double *targets[4] = {&p->Min, &p->Max, &p->Incr, &p->Value};
    constexpr const char *kNames[4] = {"min", "max", "incr", "defval"};
    DefinitionFcn rangeFcn = nullptr;
    bool hasRangeFcn = false;
    for (xmlAttrPtr a = board->properties; a != nullptr; a = a->next) {
        const char *attr = reinterpret_cast<const char *>(a->name);
        Text value(c_xml_getattributevalue(board, attr));
        if (std::strcmp(attr, "rangedef") == 0) {
            // Only bound here and called after the loop, so the function sees the limits read from
            // the attributes wherever rangedef stands among them.
            if (!bindFunction(p, value.get(), "define its ranges", &rangeFcn))
                return false;
            hasRangeFcn = true;
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            if (std::strcmp(attr, kNames[k]) != 0)
                continue;
            if (!parseDouble(value.get(), targets[k])) {
                PLOG(DPPL_LOG_ERROR, "Can't parse numeric value from string '%s'.",
                     value ? value.get() : "");
                return false;
            }
            has[k] = true;
            // The default also becomes the preferred value.
            if (k == 3)
                p->PrefValue = p->Value;
        }
    }
    // With a range function none of the four attributes is required, and what it sets can replace
    // those that were given. A nonzero result fails the record.
    if (hasRangeFcn) {
        velk::noteOneOffStep(); // the range comes from the owner
        const int rc = rangeFcn(p);
        if (rc != 0) {
            // Read again for the message, since the text from the loop has already been freed.
            Text name(c_xml_getattributevalue(board, "rangedef"));
            PLOG(DPPL_LOG_ERROR,
                 "Parameter '%s' failed to create its values list from function '%s' [ERR %i]",
                 p->CodeName, name.get(), rc);
            return false;
        }
    } else {
        // Without a range function min, max and incr are mandatory. A default is needed too,
        // unless the parameter is read-only.
        for (int k = 0; k < 3; ++k)
            if (!has[k])
                return missing(p, kNames[k]);
        if (!has[3] && !isReadOnly(p))
            return missing(p, "defval");
    }
    checkRange(p);
    return true;
}

bool addListValue(ParameterRecord *p, xmlNodePtr element, const char *category, const char *defval,
                  bool *matched) {
    Text codename(c_xml_getattributevalue(element, "codename"));
    if (!codename) {
        PLOG(DPPL_LOG_ERROR, "Parameter '%s' misses attribute 'codename'.", p->CodeName);
        return false;
    }
    // The value's code and display name come from the definitions; the board element contributes
    // the codename and the register value.
    xmlNodePtr valueNode = definitionsElement("ParameterValues", category, codename.get());
    int64_t code = 0;
    if (!elementCode(valueNode, &code)) {
        PLOG(DPPL_LOG_ERROR, "Parameter '%s': can't find list value '%s' in category '%s'.",
             p->CodeName, codename.get(), category);
        return false;
    }
    // Checked before the slot is touched, as Values has room for VELK_MAX_LIST_VALUES entries.
    if (p->NValues >= VELK_MAX_LIST_VALUES) {
        PLOG(DPPL_LOG_ERROR,
             "More than %d list values provided for parameter '%s'. Please check the XML.",
             VELK_MAX_LIST_VALUES, p->CodeName);
        return false;
    }
    ParamListValue &v = p->Values[p->NValues];
    v.Value = static_cast<double>(code);
    if (velk::copyCropped(v.CodeName, sizeof v.CodeName, codename.get()))
        PLOG(DPPL_LOG_WARNING,
             "value codename '%s' too long. will be cropped to the first %zu characters (possible "
             "errors).",
             codename.get(), kMaxText);
    Text name(c_xml_getattributevalue(valueNode, "name"));
    if (!name)
        PLOG(DPPL_LOG_DETAIL, "List value '%s' misses attribute 'name'. Using 'codename'.",
             codename.get());
    const char *shown = name ? name.get() : codename.get();
    if (velk::copyCropped(v.Name, sizeof v.Name, shown))
        PLOG(DPPL_LOG_WARNING,
             "value '%s' name '%s' too long. will be cropped to the first %zu characters.",
             codename.get(), shown, kMaxText);
    Text regvalue(c_xml_getattributevalue(element, "regvalue"));
    int64_t reg = 0;
    if (regvalue) {
        if (!velk::parseAutoBase(regvalue.get(), false, &reg)) {
            PLOG(DPPL_LOG_ERROR, "Parse of regvalue '%s' for parameter value '%s' failed.",
                 regvalue.get(), codename.get());
            return false;
        }
        v.RegValue = static_cast<uint32_t>(reg);
    } else {
        // Without regvalue the code itself goes to the register. The step through int64_t is
        // needed because converting a negative double straight to an unsigned type is undefined:
        // -1 becomes 4294967295.
        v.RegValue = static_cast<uint32_t>(static_cast<int64_t>(v.Value));
        PLOG(DPPL_LOG_DETAIL,
             "Parameter '%s': list element '%s' misses attribute 'regvalue'. Will use its value "
             "cast to "
             "uint32_t (%u)",
             p->CodeName, codename.get(), v.RegValue);
    }
    // Counted only once the entry is complete, so an entry that fails above does not become part
    // of the list.
    ++p->NValues;
    // The first entry whose codename equals defval supplies the default. The comparison uses the
    // stored codename, after cropping.
    if (!*matched && defval != nullptr && std::strcmp(defval, v.CodeName) == 0) {
        p->Value = v.Value;
        p->PrefValue = v.Value;
        *matched = true;
    }
    return true;
}

bool buildList(ParameterRecord *p, xmlNodePtr board) {
    Text category(c_xml_getattributevalue(board, "category"));
    if (!category) {
        PLOG(DPPL_LOG_ERROR, "Parameter '%s' misses mandatory attribute 'category'.", p->CodeName);
        return false;
    }
    xmlNodePtr categoryNode = definitionsElement("ParameterValues", category.get());
    if (categoryNode == nullptr)
        return false;
    Text categoryCode(c_xml_getattributevalue(categoryNode, "code"));
    int64_t code = 0;
    if (!velk::parseAutoBase(categoryCode.get(), false, &code)) {
        PLOG(DPPL_LOG_ERROR, "Can't parse code for param category '%s' from string '%s'.",
             category.get(), categoryCode ? categoryCode.get() : "");
        return false;
    }
    p->ValuesCategory = static_cast<int32_t>(code);

    Text defval(c_xml_getattributevalue(board, "defval"));
    // True once a default is settled, by a matching entry or by a definition function. After such
    // a function, later ParamValue entries are still added but no longer looked at for the
    // default.
    bool complete = false;
    for (xmlNodePtr child = board->children; child != nullptr; child = child->next) {
        // Whitespace and comments between the elements are nodes as well.
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (std::strcmp(nodeName(child), "ValuesDefinitionFunction") == 0) {
            Text fname(c_xml_getattributevalue(child, "codename"));
            DefinitionFcn fcn = nullptr;
            if (!bindFunction(p, fname.get(), "define its values list", &fcn))
                return false;
            velk::noteOneOffStep(); // the list comes from the owner
            // The function fills the list, and its default, on the record itself; defval is not
            // compared with what it added.
            const int rc = fcn(p);
            if (rc != 0) {
                PLOG(DPPL_LOG_ERROR,
                     "Parameter '%s' failed to create its values list from function '%s' [ERR %i]",
                     p->CodeName, fname.get(), rc);
                return false;
            }
            complete = true;
        } else if (std::strcmp(nodeName(child), "ParamValue") == 0) {
            if (!addListValue(p, child, category.get(), defval.get(), &complete))
                return false;
        }
    }
    if (complete)
        return true;
    // Reached only when no entry matched. This word asks for no default at all and is recorded as
    // a flag in place of a value.
    if (defval && std::strcmp(defval.get(), "LEAVE_AS_IS") == 0) {
        p->LeaveAsIs = 1;
        return true;
    }
    // A default that was given but matches nothing is an error even for a read-only parameter;
    // only leaving it out is allowed there.
    if (defval) {
        PLOG(DPPL_LOG_ERROR, "Parameter '%s' doesn't specify a valid default value ('%s').",
             p->CodeName, defval.get());
        return false;
    }
    if (isReadOnly(p))
        return true;
    PLOG(DPPL_LOG_ERROR, "Parameter '%s' misses mandatory attribute 'defval'.", p->CodeName);
    return false;
}

bool buildRecord(ParameterRecord *p, xmlNodePtr board, xmlNodePtr def, int index) {
    AttributeState st;
    // The definition goes first, so the board's entry overrides what both specify, apart from
    // address and mask, which may be given only once.
    if (!applyAttributes(p, st, def, index) || !applyAttributes(p, st, board, index))
        return false;
    if (!st.hasType)
        return missing(p, "type");
    if (!st.hasCode)
        return missing(p, "code");
    if (!st.hasName)
        return missing(p, "name");
    // Satisfied by regaddrexpr too, although the message names regaddr.
    if (!st.hasAddress)
        return missing(p, "regaddr");
    if (p->Type == PARAM_TYPE_LIST) {
        // Only list parameters get default converters, and only where valtoreg or regtoval did not
        // bind one.
        if (p->ValToReg == nullptr)
            p->ValToReg = GENERIC_ListValueToRegister;
        if (p->RegToVal == nullptr)
            p->RegToVal = GENERIC_ListRegisterToValue;
        if (!buildList(p, board))
            return false;
    } else if (p->Type == PARAM_TYPE_RANGE) {
        if (!buildRange(p, board))
            return false;
    } else {
        Text type(c_xml_getattributevalue(def, "type"));
        PLOG(DPPL_LOG_ERROR, "parameter '%s' specifies an invalid parameter type '%s'.",
             p->CodeName, type ? type.get() : "");
        return false;
    }
    // Checked at the end because either element can set the two attributes, in any order. It is a
    // warning and does not reject the record.
    if (p->AcqOn && isReadOnly(p))
        PLOG(DPPL_LOG_WARNING, "parameter %s specifies acqon='TRUE' in a read only parameter.",
             p->CodeName);
    return true;
}

} // namespace

extern "C" {

int getUnitOfMeasurementInfo(const char *uom, ParamUnit *unit) {
    // The unit is looked up before the output is touched, so a failed call leaves the caller's
    // structure unchanged.
    if (uom == nullptr || unit == nullptr ||
        definitionsElement("UnitsOfMeasurement", uom) == nullptr)
        return -1;
    *unit = ParamUnit{};
    fillUnit(*unit, uom);
    return 0;
}

void c_pdelete(ParameterRecord *param) {
    // The functions here build a record as one block, so a single free releases it.
    c_free(param);
}

// The caller owns the result and releases it with c_pdelete. The owner pointer is stored as given,
// and index serves both as the record's index and as the input of address and mask expressions.
ParameterRecord *c_pfromnode(void *owner, xmlNodePtr boardNode, xmlNodePtr defNode, int index) {
    if (boardNode == nullptr || defNode == nullptr)
        return nullptr;
    Text codename(c_xml_getattributevalue(boardNode, "codename"));
    if (!codename) {
        PLOG(DPPL_LOG_ERROR, "node %s misses codename specification.", nodeName(boardNode));
        return nullptr;
    }
    ParameterRecord *p = newRecord(owner, index);
    if (p == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Parameter allocation error.");
        return nullptr;
    }
    // Set before buildRecord runs, because its messages quote the codename.
    if (velk::copyCropped(p->CodeName, sizeof p->CodeName, codename.get()))
        PLOG(DPPL_LOG_WARNING,
             "parameter codename '%s' too long. will be cropped to the first %zu characters "
             "(possible errors).",
             codename.get(), kMaxText);
    if (!buildRecord(p, boardNode, defNode, index)) {
        c_pdelete(p);
        return nullptr;
    }
    return p;
}

// A short form from the definition alone: codename (here the element's own name), code and name.
// Type, address and limits are not read, so the record keeps the defaults of newRecord for them.
ParameterRecord *c_pfromDefnode(void *owner, xmlNodePtr defNode, int index) {
    if (defNode == nullptr)
        return nullptr;
    ParameterRecord *p = newRecord(owner, index);
    if (p == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Parameter allocation error.");
        return nullptr;
    }
    if (velk::copyCropped(p->CodeName, sizeof p->CodeName, nodeName(defNode)))
        PLOG(DPPL_LOG_WARNING,
             "parameter name '%s' too long. will be cropped to the first %zu characters (possible "
             "errors).",
             nodeName(defNode), kMaxText);
    Text code(c_xml_getattributevalue(defNode, "code"));
    int64_t value = 0;
    if (!parseDecimal(code.get(), &value)) {
        PLOG(DPPL_LOG_ERROR, "can't read integer code from node named %s.", nodeName(defNode));
        c_pdelete(p);
        return nullptr;
    }
    p->Code = static_cast<int32_t>(value);
    Text name(c_xml_getattributevalue(defNode, "name"));
    velk::copyCropped(p->Name, sizeof p->Name, name.get());
    return p;
}

uint32_t GENERIC_ListValueToRegister(ConversionContext *ctx, double value) {
    const ParameterRecord *p = ctx->Param;
    // Exact comparison of doubles works for entries built by addListValue, because their values
    // come from integer codes. A value that is not in the list yields the first entry's register
    // value and a warning.
    for (uint16_t i = 0; i < p->NValues; ++i)
        if (p->Values[i].Value == value)
            return p->Values[i].RegValue;
    VELK_BLOG(VELK_LOG_GENERIC, ctx->Dgtz, DPPL_LOG_WARNING,
              "Can't find the given value (%f) in list. Will be used %f instead.", value,
              p->Values[0].Value);
    return p->Values[0].RegValue;
}

double GENERIC_ListRegisterToValue(ConversionContext *ctx, uint32_t regValue) {
    const ParameterRecord *p = ctx->Param;
    // The inverse search. Where two entries share a register value the earlier one is returned, so
    // a round trip can end at a different value than it began with.
    for (uint16_t i = 0; i < p->NValues; ++i)
        if (p->Values[i].RegValue == regValue)
            return p->Values[i].Value;
    VELK_BLOG(VELK_LOG_GENERIC, ctx->Dgtz, DPPL_LOG_WARNING,
              "Can't find a value for register value %u. This should never happen. Will return "
              "default %f.",
              regValue, p->Values[0].Value);
    return p->Values[0].Value;
}

} // extern "C"
