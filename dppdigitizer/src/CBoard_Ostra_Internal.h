// Shared by the front-end driver's source files: the mapping tables, the
// failure report and the node lookups over the device tree maps.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

#include "Internal.h"
#include "VELKUtility.h"

#define OLOG(severity, ...) VELK_LOG(VELK_LOG_OSTRA, severity, __VA_ARGS__)
#define OBLOG(ctx, severity, ...) VELK_BLOG(VELK_LOG_OSTRA, ctx, severity, __VA_ARGS__)

namespace ostra {

inline constexpr uint64_t kNoHandle = UINT64_MAX;
inline constexpr int64_t kSoftwareHandle = -2;
inline constexpr size_t kValueSize = 512;
inline constexpr int kLibraryCommError = -15;

// An attribute's text, freed with the holder (null when absent).
struct Attr {
    Attr(xmlNodePtr node, const char *name) : text(c_xml_getattributevalue(node, name)) {}
    ~Attr() { c_free(text); }
    Attr(const Attr &) = delete;
    Attr &operator=(const Attr &) = delete;
    char *text;
};

// Library code of a mapped code name (the code map).
struct CodeEntry {
    int64_t code;
    char codeName[VELK_NAME_LENGTH];
    char name[VELK_NAME_LENGTH];
};

const char *mappedName(const char *key);          // value map: front-end key -> code name
const CodeEntry *codeEntry(const char *codeName); // code map
const ParamUnit *unitOf(const char *frontEndUnit, int exponent, uint8_t *code);
xmlDocPtr mappingDocument();

// "%s: %s (%i)" with the library's last error; -56 for -15, -6 otherwise, 0 for 0.
int report(DigitizerContext *ctx, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Node maps of one board's device tree while its parameters are built.
struct TreeMaps {
    c_map_t *nodes = nullptr;  // lower-case path -> u32 flags; path + "/handle" -> handle
    c_map_t *values = nullptr; // lower-case path + "/value" -> text
};

enum NodeFlag : uint32_t {
    kFlagRange = 1,
    kFlagList = 2,
    kFlagUnit = 4,
    kFlagRunFlag = 8,
    kFlagName = 16
};

inline std::string lowered(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A node's value asked of the library (no log line).
bool libraryValue(DigitizerContext *ctx, const std::string &path, std::string &value);

// Lookups over the tree maps; the library is asked when a value is missing.
bool nodeValue(DigitizerContext *ctx, const TreeMaps &maps, const std::string &path,
               std::string &value);
bool nodeHandle(DigitizerContext *ctx, const TreeMaps &maps, const std::string &path,
                int64_t *handle);
uint32_t nodeFlags(const TreeMaps &maps, const std::string &path);

// One entity's collection from the mapping document.
ParameterCollection *createCollection(DigitizerContext *ctx, int64_t entityHandle,
                                      const char *entity, void *owner, int index,
                                      const TreeMaps &maps);

// List of allowed values of a node into param (value-map keys "<prefix>/<value>");
// without tree maps the library is asked for everything.
int buildList(DigitizerContext *ctx, const TreeMaps *maps, ParameterRecord *p,
              const std::string &path, const char *prefix);

// Record size of the readout buffer under the current settings.
int recordSize(DigitizerContext *ctx, bool *waveforms, uint32_t *samples, uint32_t *bytes);

} // namespace ostra
