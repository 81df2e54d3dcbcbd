// The front-end mapping tables, built once at library load: front-end paths,
// values and access texts to library code names (value map), code names to
// codes (code map), front-end units to library units (unit map).
#include <cstdarg>
#include <cstdio>

#include "CBoard_Ostra.h"
#include "CBoard_Ostra_Internal.h"
#include "VELK_Ostra.h"

namespace {

// The expanded text of this variable is the folder of the mapping document. An unset or empty
// variable falls back to the current directory.
constexpr const char *kFolderVariable = "$(VELKDPPDIGITIZERDIR)";
constexpr const char *kDefaultFolder = "./";
constexpr const char *kMappingFile = "ostra_mapping.xml";

// Stored by value in the unit map, so unitOf can hand out a pointer into the map instead of a
// copy.
struct UnitEntry {
    ParamUnit unit;
    uint8_t code;
};

// Filled by Ostra_LoadMapping and emptied by Ostra_ReleaseMapping. The lookups in namespace ostra
// return pointers into these maps, so callers should not keep them past the release.
struct Tables {
    xmlDocPtr document = nullptr;
    c_map_t *values = nullptr; // text -> text (NUL-terminated copy)
    c_map_t *codes = nullptr;  // code name -> CodeEntry
    c_map_t *units = nullptr;  // "<unit><exp>" -> UnitEntry
} g_tables;

using ostra::Attr;

const char *elementName(xmlNodePtr n) {
    return reinterpret_cast<const char *>(n->name);
}

// Takes each map node of the document as one key and value pair. A node lacking either attribute
// is logged and skipped, so one bad node does not stop the rest from loading.
void loadValueMap() {
    xmlNodeSetPtr set = c_xml_getnodeset(g_tables.document, "//map");
    if (set == nullptr)
        return;
    for (int i = 0; i < set->nodeNr; ++i) {
        xmlNodePtr n = set->nodeTab[i];
        Attr key(n, "ostra"), value(n, "dppdig");
        if (key.text == nullptr) {
            OLOG(DPPL_LOG_WARNING, "a map node doens't contain 'ostra' attribute. Ignoring it.");
            continue;
        }
        if (value.text == nullptr) {
            OLOG(DPPL_LOG_WARNING, "a map node doens't contain 'dppdig' attribute. Ignoring it.");
            continue;
        }
        // The first mapping of a key wins. A later duplicate is logged with both values and leaves
        // the table as it was.
        if (const char *known = static_cast<const char *>(_map_get(g_tables.values, key.text))) {
            OLOG(DPPL_LOG_WARNING,
                 "Key '%s' is already mapped to value '%s'. Ignoring mapping '%s'->'%s'", key.text,
                 known, key.text, value.text);
            continue;
        }
        // The length includes the terminator, because mappedName returns the stored bytes directly
        // as a C string.
        _map_set(g_tables.values, key.text, value.text, std::strlen(value.text) + 1);
    }
    c_xml_freenodeset(set);
}

// Reads the library's own definitions rather than the mapping document. The key is the element's
// tag, while its "name" attribute is kept inside the entry.
void loadCodeMap() {
    xmlNodeSetPtr set = c_xml_getnodeset(c_getLibraryDefinitions(), "//*[@name]");
    if (set == nullptr)
        return;
    for (int i = 0; i < set->nodeNr; ++i) {
        xmlNodePtr n = set->nodeTab[i];
        ostra::CodeEntry entry{};
        int64_t code = 0;
        // An element can have a name and still no numeric code. It is left out, so codeEntry
        // returns null for it.
        if (c_xml_getcodefromnode(n, &code) != 0) {
            OLOG(DPPL_LOG_WARNING,
                 "codename '%s' doesn't seem to have a numeric code. Will not use it.",
                 elementName(n));
            continue;
        }
        entry.code = code;
        // The copies in the entry are cropped to their arrays, but the map key below is the full
        // element name, so long names are still found.
        velk::copyCropped(entry.codeName, sizeof entry.codeName, elementName(n));
        Attr name(n, "name");
        velk::copyCropped(entry.name, sizeof entry.name, name.text);
        _map_set(g_tables.codes, elementName(n), &entry, sizeof entry);
    }
    c_xml_freenodeset(set);
}

// Each uomMap node names a front-end unit, and its child elements name the library units for
// particular exponents. A front-end unit "V" with a child whose exp is "-3" is stored under the
// key "V-3".
void loadUnitMap() {
    xmlNodeSetPtr set = c_xml_getnodeset(g_tables.document, "//uomMap");
    if (set == nullptr)
        return;
    for (int i = 0; i < set->nodeNr; ++i) {
        xmlNodePtr n = set->nodeTab[i];
        Attr frontEnd(n, "ostra");
        if (frontEnd.text == nullptr) {
            OLOG(DPPL_LOG_WARNING,
                 "A unit of measurement misses 'ostra' attribute in 'uomMap' node");
            continue;
        }
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
            // The children also include the white space between elements as text nodes, which
            // carry no unit.
            if (c->type != XML_ELEMENT_NODE)
                continue;
            Attr exp(c, "exp");
            int64_t exponent = 0;
            if (exp.text == nullptr || !velk::parseAutoBase(exp.text, true, &exponent)) {
                OLOG(DPPL_LOG_WARNING, "node %s doesn't specify attribute 'exp'", elementName(c));
                continue;
            }
            UnitEntry entry{};
            const int code = c_getUomCode(elementName(c));
            // A negative code means the unit is unknown, so it has to be tested before the cast to
            // uint8_t below would turn it into a valid-looking number.
            if (code < 0 || getUnitOfMeasurementInfo(elementName(c), &entry.unit) != 0) {
                OLOG(DPPL_LOG_WARNING, "getUnitOfMeasurementInfo failed for UOM %s [%d]",
                     elementName(c), static_cast<int>(exponent));
                continue;
            }
            entry.code = static_cast<uint8_t>(code);
            char key[VELK_NAME_LENGTH + 24];
            // unitOf builds its key with the same format. Changing one without the other would
            // make every lookup miss.
            std::snprintf(key, sizeof key, "%s%d", frontEnd.text, static_cast<int>(exponent));
            _map_set(g_tables.units, key, &entry, sizeof entry);
        }
    }
    c_xml_freenodeset(set);
}

} // namespace

extern "C" {

// Has to run before the lookups can find anything. The maps are created first, so a missing
// document leaves the value and unit maps empty rather than null, and lookups then simply return
// null.
void Ostra_LoadMapping(void) {
    g_tables.values = _map_init(512);
    g_tables.codes = _map_init(1024);
    g_tables.units = _map_init(32);
    char *folder = c_getExpandedString(kFolderVariable);
    if (folder == nullptr || *folder == '\0') {
        OLOG(DPPL_LOG_WARNING,
             "Can't get value of env. variable '%s'. Using default value '%s'. System may be not "
             "correctly initialized.",
             kFolderVariable, kDefaultFolder);
        c_free(folder);
        // Selects the default folder below and keeps the second c_free from releasing the same
        // text twice.
        folder = nullptr;
    }
    // The string holds its own copy, so the expanded text can be freed right away.
    std::string path = folder != nullptr ? folder : kDefaultFolder;
    c_free(folder);
    path += "/";
    path += kMappingFile;
    g_tables.document = c_xml_newfile(path.c_str());
    if (g_tables.document == nullptr) {
        OLOG(DPPL_LOG_ERROR, "Invalid mapping document. System not correctly initialized.");
    } else {
        loadValueMap();
        loadUnitMap();
    }
    // The code map does not depend on the mapping document and is loaded even when that document
    // could not be opened.
    if (c_getLibraryDefinitions() != nullptr)
        loadCodeMap();
}

void Ostra_ReleaseMapping(void) {
    c_xml_freefile(g_tables.document);
    _map_deinit(g_tables.values);
    _map_deinit(g_tables.codes);
    _map_deinit(g_tables.units);
    // With the pointers back at null, later lookups return null instead of reaching into released
    // maps.
    g_tables = Tables{};
}

} // extern "C"

namespace ostra {

const char *mappedName(const char *key) {
    return g_tables.values != nullptr ? static_cast<const char *>(_map_get(g_tables.values, key))
                                      : nullptr;
}

const CodeEntry *codeEntry(const char *codeName) {
    return g_tables.codes != nullptr && codeName != nullptr
               ? static_cast<const CodeEntry *>(_map_get(g_tables.codes, codeName))
               : nullptr;
}

// Joins unit and exponent into one key. The code is written only when the pair is found; on a null
// result the caller's variable keeps its old value.
const ParamUnit *unitOf(const char *frontEndUnit, int exponent, uint8_t *code) {
    char key[VELK_OSTRA_VALUE_SIZE + 16];
    std::snprintf(key, sizeof key, "%s%d", frontEndUnit, exponent);
    const auto *entry = g_tables.units != nullptr
                            ? static_cast<const UnitEntry *>(_map_get(g_tables.units, key))
                            : nullptr;
    if (entry == nullptr)
        return nullptr;
    *code = entry->code;
    return &entry->unit;
}

xmlDocPtr mappingDocument() {
    return g_tables.document;
}

int report(DigitizerContext *ctx, int code, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int result = Ostra_ReportErrorV(&VELKLogPairs[VELK_LOG_OSTRA], ctx, code, format, args);
    va_end(args);
    return result;
}

} // namespace ostra

// Code 0 returns 0 without logging, so callers can pass a library result straight in. Other codes
// are logged with the library's last error text, or with the number alone if that text can't be
// had.
extern "C" int Ostra_ReportErrorV(const c_logpair_t *pair, DigitizerContext *ctx, int code,
                                  const char *format, va_list args) {
    if (code == 0)
        return 0;
    char message[1024];
    // Longer messages are cut to 1023 characters. The result is then passed as a "%s" argument, so
    // percent signs in it are not read as formats again.
    std::vsnprintf(message, sizeof message, format, args);
    char last[VELK_OSTRA_VALUE_SIZE];
    if (VELK_Ostra_GetLastError(last, sizeof last) == VELK_Ostra_Success)
        c_extendedLogMsg(pair, ctx, DPPL_LOG_ERROR, __LINE__, "%s: %s (%i)", message, last, code);
    else
        c_extendedLogMsg(pair, ctx, DPPL_LOG_ERROR, __LINE__, "%s: %i", message, code);
    return code == ostra::kLibraryCommError ? DPPL_COMMUNICATION : DPPL_GENERIC;
}
