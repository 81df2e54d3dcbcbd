// Choice of the per-board parameters document by family, form factor and
// firmware release.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include <sys/stat.h>
#include <time.h>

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

// When the document folder last changed, as its status change time, which no
// caller can set back. Adding, removing or renaming a document changes it.
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    // A change within the clock tick of the one seen leaves the time as it was:
    // a stamp this recent is no proof that nothing changed since.
    bool settled = false;

    bool sameAs(const FolderStamp &other) const {
        return device == other.device && inode == other.inode &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FolderStamp stampOf(const char *folder) {
    constexpr time_t kSettledSeconds = 2;
    FolderStamp stamp;
    struct stat st {};
    timespec now{};
    if (stat(folder, &st) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0)
        return stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.changed = st.st_ctim;
    stamp.settled = now.tv_sec - st.st_ctim.tv_sec > kSettledSeconds;
    return stamp;
}

// The document each board kind (family, form factor, firmware release) opens.
// The walk over the candidates costs dozens of file checks: a kind keeps the
// document it found while that document is there, and a kind that found none
// walks again only once the document folder has changed.
class DocumentChoices {
  public:
    bool choose(const char *family, uint32_t formFactor, const char *firmware, std::string *path) {
        std::string key = std::string(family) + '\n' + std::to_string(formFactor) + '\n' + firmware;
        const char *folder = c_getBasePath();
        {
            std::lock_guard lock(mutex_);
            const auto known = chosen_.find(key);
            if (known != chosen_.end() && stillHolds(known->second, folder)) {
                *path = known->second.path;
                return !path->empty();
            }
        }
        // Stamped before the walk: a document added during it is seen next time.
        const FolderStamp stamp = stampOf(folder);
        static thread_local Found found;
        const bool any = VisitBoardDocumentCandidates(folder, family, formFactor, firmware,
                                                      fileExists, &found) != 0;
        *path = any ? found.path : "";
        std::lock_guard lock(mutex_);
        // Firmware texts come from boards and dump files: the kinds kept are bounded.
        if (chosen_.size() >= kMaxKinds)
            chosen_.clear();
        chosen_[std::move(key)] = Choice{*path, stamp};
        return any;
    }

  private:
    struct Choice {
        std::string path; // empty: none found
        FolderStamp folder;
    };

    static bool stillHolds(const Choice &choice, const char *folder) {
        if (!choice.path.empty())
            return c_checkFileExists(choice.path.c_str()) == 1;
        return choice.folder.settled && choice.folder.sameAs(stampOf(folder));
    }

    static constexpr std::size_t kMaxKinds = 4096;
    std::mutex mutex_;
    std::unordered_map<std::string, Choice> chosen_;
};

xmlDocPtr openBoardDocument(DigitizerContext *ctx, xmlDocPtr (*read)(const char *)) {
    if (ctx == nullptr || c_getLibraryDefinitions() == nullptr)
        return nullptr;
    const VELK_DGTZ_BoardInfo_t &info = ctx->BrdDescr.BoardInfo;
    char query[500];
    xmlNodePtr familyNode = nullptr;
    if (c_xml_snprintf(query, sizeof query, "/Definitions/Families/*[@code='%u']",
                       info.FamilyCode) >= 0)
        familyNode = c_xml_getfirstnodefromxpathquery_memo(c_getLibraryDefinitions(), query);
    if (familyNode == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Can't find a definition for family '%u' in definitions file.",
             info.FamilyCode);
        return nullptr;
    }
    char firmware[sizeof info.AMC_FirmwareRel + 1] = {};
    std::memcpy(firmware, info.AMC_FirmwareRel, sizeof info.AMC_FirmwareRel);
    static DocumentChoices choices;
    std::string path;
    if (!choices.choose(reinterpret_cast<const char *>(familyNode->name), info.FormFactor,
                        firmware, &path))
        return nullptr;
    xmlDocPtr doc = read(path.c_str());
    if (doc == nullptr) {
        PLOG(DPPL_LOG_ERROR, "Invalid parameters document '%s'.", path.c_str());
        return nullptr;
    }
    PLOG(DPPL_LOG_INFO, "Parameters document is '%s'.", path.c_str());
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
