// Library-wide start-up state: the base folder, the definitions document, the
// access-type and unit tables and the exported parameter codes. Written only by
// the load-time initialiser and the unload-time finaliser, read by everyone.
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "CBoard_Ostra.h"
#include "Internal.h"
#include "VELKUtility.h"

// The name list is expanded twice: here each name becomes a global int that starts at -1, and
// further down it becomes a row of kParamCodes that pairs the spelled-out name with the address of
// that int. A name added to the list gets both.
#define VELK_PARAM_CODE(name) int DPPL_PARAM_##name = -1;
#include "VELKParamCodes.def"
#undef VELK_PARAM_CODE

// Dump files store the board descriptor raw, and decoders fill 48-byte events.
static_assert(sizeof(c_BoardDescriptor_t) == 872);
// The total size alone would not catch two fields changing places. A moved field would make
// descriptors already stored in dumps read back wrongly, so these offsets stop the build instead.
static_assert(offsetof(c_BoardDescriptor_t, DppCode) == 164);
static_assert(offsetof(c_BoardDescriptor_t, DppName) == 172);
static_assert(offsetof(c_BoardDescriptor_t, SamplingPeriod) == 184);
static_assert(offsetof(c_BoardDescriptor_t, GroupCount) == 200);
static_assert(offsetof(c_BoardDescriptor_t, HVChannelCount) == 204);
static_assert(offsetof(c_BoardDescriptor_t, MemorySize) == 236);
static_assert(offsetof(c_BoardDescriptor_t, IdentTexts) == 244);
static_assert(sizeof(DppEvent) == 48);

namespace {

constexpr const char *kBaseVariable = "$(VELKDPPDIGITIZERDIR)";
constexpr const char *kDefaultBase = "C:/";

// Needs no run-time initialisation, so the load-time constructor can use it whatever else has been
// initialised by then.
struct LibraryState {
    char *basePath = nullptr; // null: the built-in default
    xmlDocPtr definitions = nullptr;
    c_map_t *accessTypes = nullptr;
    c_map_t *units = nullptr;
};
LibraryState g_state;

struct ParamCodeEntry {
    const char *name;
    int *code;
};
constexpr ParamCodeEntry kParamCodes[] = {
#define VELK_PARAM_CODE(name) {"DPPL_PARAM_" #name, &DPPL_PARAM_##name},
#include "VELKParamCodes.def"
#undef VELK_PARAM_CODE
};

// Fills a name-to-code table from the children of one section.
void fillTable(c_map_t *table, const char *query) {
    if (table == nullptr || g_state.definitions == nullptr)
        return;
    xmlNodeSetPtr nodes = c_xml_getnodeset(g_state.definitions, query);
    if (nodes == nullptr)
        return;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        xmlNodePtr node = nodes->nodeTab[i];
        if (node->type != XML_ELEMENT_NODE || node->parent == nullptr)
            continue;
        const char *name = reinterpret_cast<const char *>(node->name);
        int64_t code = 0;
        // An entry without a readable code is left out of the table, and a lookup of its name then
        // gives -1.
        if (c_xml_getcodefromnodechild(node->parent, name, &code) != 0)
            continue;
        // Only the low byte is kept. A code of -1 is stored as 0xFF, which lookupTable turns back
        // into -1, so usable codes run from 0 to 254.
        const uint8_t value = static_cast<uint8_t>(code);
        _map_set(table, name, &value, sizeof value);
    }
    c_xml_freenodeset(nodes);
}

// Gives -1 alike for a missing table, a null name, an unknown name and a stored 0xFF, so callers
// cannot tell these apart.
int lookupTable(c_map_t *table, const char *name) {
    if (table == nullptr || name == nullptr)
        return -1;
    const auto *value = static_cast<const uint8_t *>(_map_get(table, name));
    if (value == nullptr || *value == 0xFF)
        return -1;
    return *value;
}

// Names that go into an XPath query: an XML name and nothing else, so a name
// from a caller cannot change what the query selects.
bool isPlainName(const char *name) {
    if (name == nullptr || *name == '\0')
        return false;
    for (const char *c = name; *c != '\0'; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (!std::isalnum(u) && u != '_' && u != '-' && u != '.')
            return false;
    }
    // Digits, '-' and '.' may follow but not lead: "_x1" passes, "1x" does not.
    return std::isalpha(static_cast<unsigned char>(*name)) || *name == '_';
}

void loadDefinitions() {
    const std::size_t length = std::strlen(c_getBasePath()) + 17;
    char *path = static_cast<char *>(std::malloc(length));
    if (path == nullptr) {
        VELK_LOG(VELK_LOG_TYPES, DPPL_LOG_ERROR,
                 "Can't allocate memory for complete definitions file path. System not correctly "
                 "initialized.");
        return;
    }
    std::snprintf(path, length, "%s/%s", c_getBasePath(), "Definitions.xml");
    g_state.definitions = c_xml_newfile(path);
    std::free(path);
    if (g_state.definitions == nullptr)
        VELK_LOG(VELK_LOG_TYPES, DPPL_LOG_ERROR,
                 "Invalid definitions document. System not correctly initialized.");
}

// The order matters: the base path must be set before the document is loaded from it, and the
// document must be there before the tables and parameter codes are read out of it. A failed step
// is logged and start-up goes on, leaving the lookups to answer -1.
__attribute__((constructor)) void initialiseLibrary() {
    c_rand32_seed(static_cast<uint32_t>(std::time(nullptr)));
    g_state.accessTypes = _map_init(8);
    g_state.units = _map_init(32);

    char *base = c_getExpandedString(kBaseVariable);
    // An empty expansion counts as unset. The pointer stays null, which makes c_getBasePath fall
    // back to the default.
    if (base == nullptr || *base == '\0') {
        c_free(base);
        base = nullptr;
        VELK_LOG(VELK_LOG_TYPES, DPPL_LOG_ERROR,
                 "Can't get value of env. variable '%s'. Using default value '%s'. System may be "
                 "not correctly initialized.",
                 kBaseVariable, kDefaultBase);
    }
    g_state.basePath = base;

    loadDefinitions();
    fillTable(g_state.accessTypes, "/Definitions/AccessTypes/*");
    fillTable(g_state.units, "/Definitions/UnitsOfMeasurement/*");

    for (const ParamCodeEntry &entry : kParamCodes) {
        if (c_getParamCodeFromCodeName(entry.name, entry.code) != 0) {
            *entry.code = -1;
            VELK_LOG(VELK_LOG_TYPES, DPPL_LOG_ERROR,
                     "can't parse value of parameter code '%s'. This code will have "
                     "INVALID_PARAMETER value.",
                     entry.name);
        }
    }
    Ostra_LoadMapping();
}

// Pointers are cleared after release, so a late caller gets the default base path, a null document
// and -1 from the lookups rather than freed memory.
__attribute__((destructor)) void finaliseLibrary() {
    Ostra_ReleaseMapping();
    c_xml_freefile(g_state.definitions);
    g_state.definitions = nullptr;
    c_free(g_state.basePath);
    g_state.basePath = nullptr;
    _map_deinit(g_state.accessTypes);
    _map_deinit(g_state.units);
    g_state.accessTypes = nullptr;
    g_state.units = nullptr;
}

} // namespace

namespace velk {

int accessTypeCode(const char *name) {
    return lookupTable(g_state.accessTypes, name);
}

// Base 0 lets the prefix choose: "0x1F" is 31, "010" is 8, "12" is 12. Strict mode refuses
// anything after the number, even a space, while otherwise "12ab" gives 12. The value is written
// only on success.
bool parseAutoBase(const char *text, bool strict, int64_t *value) {
    if (text == nullptr)
        return false;
    const char *start = text;
    while (std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    if (*start == '\0')
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long parsed = std::strtoll(start, &end, 0);
    if (end == start || errno == ERANGE)
        return false;
    if (strict && *end != '\0')
        return false;
    *value = parsed;
    return true;
}

// Returns true when text was cut. n must be at least 1, as the terminator always takes one byte:
// with n = 8, seven characters fit whole and eight are cut to seven. Null text empties the field
// and returns false.
bool copyCropped(char *field, std::size_t n, const char *text) {
    const std::size_t length = text == nullptr ? 0 : std::strlen(text);
    const std::size_t kept = length < n ? length : n - 1;
    if (kept > 0)
        std::memcpy(field, text, kept);
    field[kept] = '\0';
    return kept < length;
}

} // namespace velk

extern "C" {

// The string stays owned by the library and must not be freed by the caller.
const char *c_getBasePath(void) {
    return g_state.basePath != nullptr ? g_state.basePath : kDefaultBase;
}

xmlDocPtr c_getLibraryDefinitions(void) {
    return g_state.definitions;
}

int c_getAccessTypeCode(const char *name) {
    return lookupTable(g_state.accessTypes, name);
}

int c_getUomCode(const char *name) {
    return lookupTable(g_state.units, name);
}

// Returns -1 when the name is unusable or not found, -2 when its node has no code attribute and -3
// when that attribute is not a number. The output is written only on success, so a failed call
// keeps the caller's earlier value.
int c_getParamCodeFromCodeName(const char *codeName, int *code) {
    char query[500];
    if (code == nullptr || !isPlainName(codeName) ||
        c_xml_snprintf(query, sizeof query, "/Definitions/Parameters/*/%s", codeName) < 0) {
        VELK_LOG(VELK_LOG_TYPES, DPPL_LOG_ERROR,
                 "Can't find parameter '%s' in definitions document.",
                 codeName != nullptr ? codeName : "NULL");
        return -1;
    }
    // The '*' step in the query finds the parameter under whichever group holds it, and the first
    // match is taken.
    xmlNodePtr node = g_state.definitions != nullptr
                          ? c_xml_getfirstnodefromxpathquery(g_state.definitions, query)
                          : nullptr;
    if (node == nullptr) {
        VELK_LOG(VELK_LOG_TYPES, DPPL_LOG_ERROR,
                 "Can't find parameter '%s' in definitions document.", codeName);
        return -1;
    }
    char *text = c_xml_getattributevalue(node, "code");
    if (text == nullptr) {
        VELK_LOG(VELK_LOG_TYPES, DPPL_LOG_ERROR,
                 "Can't find attribute 'code' for parameter '%s' in definitions document.",
                 codeName);
        return -2;
    }
    int64_t value = 0;
    const bool parsed = velk::parseAutoBase(text, false, &value);
    if (!parsed)
        VELK_LOG(VELK_LOG_TYPES, DPPL_LOG_ERROR,
                 "Can't parse parameter code from string '%s' for parameter '%s'", text, codeName);
    // Released only here because the message above still prints the text.
    c_free(text);
    if (!parsed)
        return -3;
    *code = static_cast<int>(value);
    return 0;
}

} // extern "C"
