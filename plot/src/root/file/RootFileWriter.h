#pragma once
// Writes a ROOT file: the header, the top directory and sub-directories, keys with
// cycles, the streamer-info record, the free-segment record and, past the big-file
// threshold, 64-bit seeks.
//
// Records are appended as they are written; the directories' key lists, the streamer
// infos and the header are written by close(). A file that is not closed is not a
// valid ROOT file.

#include "RootBuffer.h"
#include "RootCompression.h"
#include "RootKey.h"
#include "RootStatus.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace rootfile {

struct RootWriterOptions {
    int compression = kDefaultCompression;
    // Records placed beyond this offset use 64-bit seeks; ROOT's own limit by default.
    uint64_t bigFileThreshold = 2000000000;
};

class RootFileWriter {
public:
    using DirectoryId = int;
    static constexpr DirectoryId kTop = 0;
    using Body = std::function<void(RootWriteBuffer &)>;

    // Creates (or replaces) the file.
    static RootStatus create(const std::string &path, const std::string &title,
                             const RootWriterOptions &options,
                             std::unique_ptr<RootFileWriter> &out);
    ~RootFileWriter();
    RootFileWriter(const RootFileWriter &) = delete;
    RootFileWriter &operator=(const RootFileWriter &) = delete;

    RootStatus makeDirectory(DirectoryId parent, const std::string &name, const std::string &title,
                             DirectoryId &out);

    // One object under a new cycle of its name in the directory's key list.
    RootStatus writeObject(DirectoryId dir, std::string_view className, std::string_view name,
                           std::string_view title, const Body &body, RootKey *info = nullptr);

    // A record that no key list names (tree baskets). extra is written after the key
    // header and counts as part of it.
    RootStatus writeUnlistedRecord(DirectoryId dir, std::string_view className,
                                   std::string_view name, std::string_view title,
                                   std::span<const uint8_t> extra, std::span<const uint8_t> payload,
                                   bool forceBigSeeks, RootKey &info);

    // A class whose objects are written without going through writeObject (baskets of
    // object branches) still needs its streamer info.
    void noteClass(std::string_view className) { classesUsed_.emplace(className); }

    RootStatus close();
    // Length of a key header of that class, name and title.
    static int16_t keyLength(bool bigSeeks, std::string_view className, std::string_view name,
                             std::string_view title);
    bool isOpen() const { return fd_ >= 0; }
    uint64_t end() const { return end_; }
    int compression() const { return options_.compression; }
    const std::string &path() const { return path_; }

private:
    struct Directory {
        std::string name;
        std::string title;
        DirectoryId parent = -1;
        uint64_t seekDir = 0;
        uint64_t seekKeys = 0;
        int32_t nbytesKeys = 0;
        int32_t nbytesName = 0;
        std::vector<std::vector<uint8_t>> keyHeaders; // of the listed keys, in order
        std::map<std::string, int16_t, std::less<>> cycles;
    };

    RootFileWriter(int fd, std::string path, std::string title, RootWriterOptions options);
    RootStatus writeAt(uint64_t offset, std::span<const uint8_t> data);
    RootStatus writeKey(DirectoryId dir, std::string_view className, std::string_view name,
                        std::string_view title, int16_t cycle, std::span<const uint8_t> extra,
                        const Body &body, bool forceBigSeeks, bool compress, RootKey &info,
                        std::vector<uint8_t> *header);
    RootStatus fail(RootStatus status);
    std::vector<uint8_t> directoryRecord(const Directory &d) const;
    std::vector<uint8_t> fileHeader(uint64_t seekFree, int32_t nbytesFree) const;
    bool big(uint64_t seek) const { return seek > options_.bigFileThreshold; }

    int fd_ = -1;
    std::string path_;
    std::string title_;
    RootWriterOptions options_;
    uint64_t end_ = 0;
    uint32_t datime_ = 0;
    std::array<uint8_t, 16> uuid_{};
    uint64_t seekInfo_ = 0;
    int32_t nbytesInfo_ = 0;
    std::vector<Directory> dirs_;
    std::set<std::string, std::less<>> classesUsed_;
    RootWriteBuffer scratch_;
    std::vector<uint8_t> packed_;
    RootStatus failure_;
};

// ROOT's packed local date and time of a key.
uint32_t rootDatimeNow();

} // namespace rootfile
