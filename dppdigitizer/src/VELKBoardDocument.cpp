// Choice of the per-board parameters document by family, form factor and
// firmware release.
#include <cstdio>
#include <cstdlib>
#include <cstdarg>

#include "Internal.h"
#include "VELKUtility.h"

#define PLOG(severity, ...) VELK_LOG(VELK_LOG_PARAMETERS, severity, __VA_ARGS__)

namespace {

// Revisions are tried from the board's own down to 0; a firmware text from a
// board or a dump file must not make that walk unbounded.
constexpr long kMaxRevision = 255;

struct Release {
    unsigned major = 0;
    long minor = 0;
};

bool parseRelease(const char *text, Release *out) {
    if (text == nullptr)
        return false;
    char *end = nullptr;
    const long major = std::strtol(text, &end, 10);
    if (end == text || major < 0)
        return false;
    out->major = static_cast<uint8_t>(major);
    out->minor = 0;
    if (*end == '.') {
        const char *minorText = end + 1;
        const long minor = std::strtol(minorText, &end, 10);
        if (end != minorText && minor > 0)
            out->minor = minor < kMaxRevision ? minor : kMaxRevision;
    }
    return true;
}

int tryPath(char *path, std::size_t size, int (*visit)(const char *, void *), void *user,
            const char *format, ...) __attribute__((format(printf, 5, 6)));

int tryPath(char *path, std::size_t size, int (*visit)(const char *, void *), void *user,
            const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(path, size, format, args);
    va_end(args);
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        return 0;
    return visit(path, user);
}

struct Found {
    char path[4096];
};

int fileExists(const char *path, void *user) {
    if (c_checkFileExists(path) != 1)
        return 0;
    velk::copyCropped(static_cast<Found *>(user)->path, sizeof(Found::path), path);
    return 1;
}

} // namespace

extern "C" {

int VisitBoardDocumentCandidates(const char *baseFolder, const char *family, uint32_t formFactor,
                                 const char *firmwareRel, int (*visit)(const char *, void *),
                                 void *user) {
    Release rel;
    if (baseFolder == nullptr || family == nullptr || visit == nullptr ||
        !parseRelease(firmwareRel, &rel))
        return 0;
    // Form factors 4 and up (analysers) match no b: only the family's own
    // documents apply to them.
    const uint32_t mask = formFactor < 4 ? 1u << formFactor : 0;
    const std::size_t size = std::strlen(baseFolder) + std::strlen(family) + 100;
    char *path = static_cast<char *>(c_malloc(size));
    if (path == nullptr)
        return 0;
    int rc = 0;
    for (uint32_t b = 1; b <= 15 && rc == 0; ++b) {
        if ((b & mask) != 0) {
            for (long r = rel.minor; r >= 0 && rc == 0; --r)
                rc = tryPath(path, size, visit, user, "%s/%s_%X_DPPCode%u-%li.xml", baseFolder,
                             family, b, rel.major, r);
            if (rc == 0)
                rc = tryPath(path, size, visit, user, "%s/%s_%X_DPPCode%u.xml", baseFolder, family,
                             b, rel.major);
        }
        if (b == 15 && rc == 0) {
            for (long r = rel.minor; r >= 0 && rc == 0; --r)
                rc = tryPath(path, size, visit, user, "%s/%s_DPPCode%u-%li.xml", baseFolder, family,
                             rel.major, r);
            if (rc == 0)
                rc = tryPath(path, size, visit, user, "%s/%s_DPPCode%u.xml", baseFolder, family,
                             rel.major);
        }
    }
    c_free(path);
    return rc;
}

} // extern "C"

namespace {

xmlDocPtr openBoardDocument(DigitizerContext *ctx, xmlDocPtr (*read)(const char *)) {
    if (ctx == nullptr || c_getLibraryDefinitions() == nullptr)
        return nullptr;
    const VELK_DGTZ_BoardInfo_t &info = ctx->BrdDescr.BoardInfo;
    char query[500];
    xmlNodePtr familyNode = nullptr;
    if (c_xml_snprintf(query, sizeof query, "/Definitions/Families/*[@code='%u']",
                       info.FamilyCode) >= 0)
        familyNode = c_xml_getfirstnodefromxpathquery(c_getLibraryDefinitions(), query);
    if (familyNode == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Can't find a definition for family '%u' in definitions file.",
             info.FamilyCode);
        return nullptr;
    }
    char firmware[sizeof info.AMC_FirmwareRel + 1] = {};
    std::memcpy(firmware, info.AMC_FirmwareRel, sizeof info.AMC_FirmwareRel);
    static thread_local Found found;
    if (VisitBoardDocumentCandidates(c_getBasePath(),
                                     reinterpret_cast<const char *>(familyNode->name),
                                     info.FormFactor, firmware, fileExists, &found) == 0)
        return nullptr;
    xmlDocPtr doc = read(found.path);
    if (doc == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Invalid parameters document '%s'.", found.path);
        return nullptr;
    }
    PLOG(DPPL_LOG_INFO, "Parameters document is '%s'.", found.path);
    return doc;
}

} // namespace

extern "C" {

xmlDocPtr OpenBoardDocument(DigitizerContext *ctx) {
    return openBoardDocument(ctx, c_xml_newfile);
}

xmlDocPtr OpenSharedBoardDocument(DigitizerContext *ctx) {
    return openBoardDocument(ctx, c_xml_sharedfile);
}

} // extern "C"
