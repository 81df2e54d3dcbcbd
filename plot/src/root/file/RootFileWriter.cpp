/*
 * Builds a ROOT file by appending records at end_ and filling in the fixed places last. create()
 * reserves zeros for the file header and top directory; writeObject(), writeUnlistedRecord() and
 * makeDirectory() then go through writeKey(), which puts a key header before the body's bytes and
 * advances end_. Directories sit in dirs_, indexed by the id handed out, and gather copies of
 * their listed keys' headers. close() appends the key lists, streamer infos and free-segment
 * record, then writes the header and directory records, whose seeks are known only by then. A
 * failed write sticks in failure_ and stops further records.
 */
#include "RootFileWriter.h"

#include "RootStreamerInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace rootfile {
namespace {

constexpr uint64_t kBegin = 100;
constexpr int32_t kFileVersion = 62600;
constexpr int32_t kBigFileVersionOffset = 1000000;
constexpr int16_t kKeyVersion = 4;
// 1000 above kKeyVersion marks a key whose two seeks are stored in 64 bits.
constexpr int16_t kBigKeyVersion = 1004;
constexpr int64_t kStartBigFile = 2000000000;

// One length byte below 255 characters, otherwise five bytes of length: "TFile" takes 6 bytes, 300
// characters take 305. This must agree with what RootWriteBuffer::string() writes, or key lengths
// no longer match the stored headers.
size_t stringLength(std::string_view s) {
    return s.size() + (s.size() < 255 ? 1 : 5);
}

void seekField(RootWriteBuffer &b, uint64_t seek, bool bigSeeks) {
    if (bigSeeks)
        b.u64(seek);
    else
        b.u32(static_cast<uint32_t>(seek));
}

} // namespace

int16_t RootFileWriter::keyLength(bool bigSeeks, std::string_view cls, std::string_view name,
                                  std::string_view title) {
    // 18 is nbytes 4, version 2, object length 4, date 4, key length 2 and cycle 2; the two seeks
    // add 8 or 16. For class "TFile", name "a.root" and an empty title the small form is 18 + 8 +
    // 6 + 7 + 1 = 40.
    size_t n =
        18 + (bigSeeks ? 16 : 8) + stringLength(cls) + stringLength(name) + stringLength(title);
    // Clamped so that the cast cannot wrap. writeKey() computes its own unclamped length and
    // refuses one past INT16_MAX.
    return static_cast<int16_t>(std::min(n, static_cast<size_t>(INT16_MAX)));
}

uint32_t rootDatimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // The packed year counts from 1995, so an earlier clock is raised to that year instead of
    // going negative.
    int year = std::max(t.tm_year + 1900, 1995);
    // From the top bit down: year, month, day, hour, minute, second. 2024-03-05 14:30:10 has year
    // field 29 and packs to 1959454602.
    return static_cast<uint32_t>(year - 1995) << 26 | static_cast<uint32_t>(t.tm_mon + 1) << 22 |
           static_cast<uint32_t>(t.tm_mday) << 17 | static_cast<uint32_t>(t.tm_hour) << 12 |
           static_cast<uint32_t>(t.tm_min) << 6 | static_cast<uint32_t>(t.tm_sec);
}

RootFileWriter::RootFileWriter(int fd, std::string path, std::string title,
                               RootWriterOptions options)
    : fd_(fd), path_(std::move(path)), title_(std::move(title)), options_(options),
      datime_(rootDatimeNow()) {
    // One id per file: the header and each directory record carry these same 16 bytes.
    std::random_device rd;
    for (auto &b : uuid_)
        b = static_cast<uint8_t>(rd());
}

RootFileWriter::~RootFileWriter() {
    // A writer dropped without close() still leaves a readable file; there is no caller
    // left to hear about a failure here.
    if (fd_ >= 0)
        (void)close();
}

RootStatus RootFileWriter::create(const std::string &path, const std::string &title,
                                  const RootWriterOptions &options,
                                  std::unique_ptr<RootFileWriter> &out) {
    // The path and title are stored in the top directory's key, whose length is 16 bits.
    if (path.size() + title.size() > 16000)
        return RootStatus::fail(RootError::BadFormat, "file name or title too long");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return RootStatus::fail(RootError::Io,
                                "cannot create " + path + ": " + std::strerror(errno));
    std::unique_ptr<RootFileWriter> w(new RootFileWriter(fd, path, title, options));
    Directory top;
    top.name = path;
    top.title = title;
    top.seekDir = kBegin;
    // The top directory repeats its name and title after the key header; sub-directories do not.
    // For "a.root" and an empty title this is 40 + 7 + 1 = 48, so 100 + 48 + 60 = 208 bytes are
    // reserved below, 60 being the size of a directory record.
    top.nbytesName = keyLength(false, "TFile", path, title) +
                     static_cast<int32_t>(stringLength(path) + stringLength(title));
    w->dirs_.push_back(std::move(top));
    w->end_ = kBegin;
    // Placeholders of the header and the top directory; close() writes them for real.
    std::vector<uint8_t> zeros(kBegin + w->dirs_[0].nbytesName + 60, 0);
    RootStatus s = w->writeAt(0, zeros);
    if (!s) {
        ::close(fd);
        // With fd_ at -1 the destructor skips close(), which would otherwise use the descriptor
        // just closed.
        w->fd_ = -1;
        return s;
    }
    w->end_ = zeros.size();
    out = std::move(w);
    return RootStatus::success();
}

// Stores only the first failure but returns the one passed in, so a caller sees its own error
// while later writes report the original cause.
RootStatus RootFileWriter::fail(RootStatus status) {
    if (failure_.ok())
        failure_ = status;
    return status;
}

// pwrite may take fewer bytes than asked, so the loop resumes at done. An interrupted call is
// retried, and a zero return counts as failure so the loop cannot spin. end_ is left alone, which
// lets close() overwrite earlier bytes with the same method.
RootStatus RootFileWriter::writeAt(uint64_t offset, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(RootStatus::fail(RootError::Io,
                                         "cannot write " + path_ + ": " + std::strerror(errno)));
        done += static_cast<size_t>(n);
    }
    return RootStatus::success();
}

// Appends one record at end_. The body must not write through this writer: seek is taken before it
// runs, so a nested record would claim the same offset. Refusals before the body runs are not
// stored in failure_, as nothing has been written, and the writer stays usable after them.
RootStatus RootFileWriter::writeKey(DirectoryId dir, std::string_view className,
                                    std::string_view name, std::string_view title, int16_t cycle,
                                    std::span<const uint8_t> extra, const Body &body,
                                    bool forceBigSeeks, bool compress, RootKey &info,
                                    std::vector<uint8_t> *header) {
    if (fd_ < 0)
        return RootStatus::fail(RootError::State, "file " + path_ + " is closed");
    if (!failure_)
        return failure_;
    if (dir < 0 || static_cast<size_t>(dir) >= dirs_.size())
        return RootStatus::fail(RootError::NotFound, "no such directory");
    uint64_t seek = end_;
    // The seek width must be settled before the body runs, since it changes the header length from
    // which the body's class tags count.
    bool bigSeeks = forceBigSeeks || big(seek);
    size_t headerLength = 18 + (bigSeeks ? 16 : 8) + stringLength(className) + stringLength(name) +
                          stringLength(title) + extra.size();
    if (headerLength > static_cast<size_t>(INT16_MAX))
        return RootStatus::fail(RootError::BadFormat, "key name or title too long");
    int16_t keylen = static_cast<int16_t>(headerLength);
    RootWriteBuffer data(static_cast<uint32_t>(keylen));
    body(data);
    for (const auto &c : data.classesUsed())
        classesUsed_.insert(c);
    std::span<const uint8_t> stored = data.bytes();
    // If rootCompress() returns false the plain bytes are stored. stored may point into packed_,
    // which the next compressed record reuses, so it is valid only within this call.
    if (compress && rootCompress(data.bytes(), options_.compression, packed_))
        stored = packed_;
    // Keeps nbytes, the sum of header and stored bytes, within its signed 32-bit field.
    if (stored.size() > static_cast<size_t>(INT32_MAX - keylen))
        return fail(RootStatus::fail(RootError::BadFormat, "record too large for one key"));

    info.className = className;
    info.name = name;
    info.title = title;
    info.seek = seek;
    info.seekParent = dirs_[dir].seekDir;
    info.keyLength = keylen;
    info.objectLength = static_cast<int32_t>(data.size());
    info.nbytes = keylen + static_cast<int32_t>(stored.size());
    info.cycle = cycle;

    RootWriteBuffer h;
    h.i32(info.nbytes);
    h.i16(bigSeeks ? kBigKeyVersion : kKeyVersion);
    h.i32(info.objectLength);
    h.u32(datime_);
    h.i16(keylen);
    h.i16(cycle);
    seekField(h, seek, bigSeeks);
    seekField(h, dirs_[dir].seekDir, bigSeeks);
    h.string(className);
    h.string(name);
    h.string(title);
    // Copied before extra is appended, so a key list gets the standard header alone. writeObject()
    // passes no extra, so keylen still equals the length of the copy.
    if (header)
        *header = h.bytes();
    h.raw(extra);
    h.raw(stored);
    RootStatus s = writeAt(seek, h.bytes());
    if (!s)
        return s;
    // Moves on only after the whole record is written.
    end_ = seek + static_cast<uint64_t>(info.nbytes);
    return RootStatus::success();
}

RootStatus RootFileWriter::writeObject(DirectoryId dir, std::string_view className,
                                       std::string_view name, std::string_view title,
                                       const Body &body, RootKey *info) {
    // Checked here as well as in writeKey(), because the cycle lookup indexes dirs_ first.
    if (dir < 0 || static_cast<size_t>(dir) >= dirs_.size())
        return RootStatus::fail(RootError::NotFound, "no such directory");
    auto &cycles = dirs_[dir].cycles;
    auto it = cycles.find(name);
    int16_t cycle = static_cast<int16_t>(it == cycles.end() ? 1 : it->second + 1);
    RootKey local;
    std::vector<uint8_t> header;
    RootStatus s = writeKey(dir, className, name, title, cycle, {}, body, false, true,
                            info ? *info : local, &header);
    if (!s)
        return s;
    // Cycle and list entry are recorded only after success, so a failed object neither uses up a
    // cycle nor appears in the key list. The first "h" gets cycle 1, the next "h" in that
    // directory cycle 2.
    cycles[std::string(name)] = cycle;
    dirs_[dir].keyHeaders.push_back(std::move(header));
    return s;
}

RootStatus RootFileWriter::writeUnlistedRecord(DirectoryId dir, std::string_view className,
                                               std::string_view name, std::string_view title,
                                               std::span<const uint8_t> extra,
                                               std::span<const uint8_t> payload, bool forceBigSeeks,
                                               RootKey &info) {
    // Cycle 0 and no header copy keep the record out of the key lists; info.seek is the caller's
    // way back to it.
    return writeKey(
        dir, className, name, title, 0, extra, [&](RootWriteBuffer &b) { b.raw(payload); },
        forceBigSeeks, true, info, nullptr);
}

RootStatus RootFileWriter::makeDirectory(DirectoryId parent, const std::string &name,
                                         const std::string &title, DirectoryId &out) {
    if (parent < 0 || static_cast<size_t>(parent) >= dirs_.size())
        return RootStatus::fail(RootError::NotFound, "no such parent directory");
    Directory d;
    d.name = name;
    d.title = title;
    d.parent = parent;
    // writeKey() will place the record at this same end_ and pick the same seek width, so seekDir
    // + nbytesName is where the directory record starts. Nothing may be appended between here and
    // writeObject().
    d.seekDir = end_;
    d.nbytesName = keyLength(big(end_), "TDirectory", name, title);
    // Added before writing because the body reads dirs_[id]; taken out again if the write fails.
    dirs_.push_back(d);
    DirectoryId id = static_cast<DirectoryId>(dirs_.size() - 1);
    RootStatus s = writeObject(parent, "TDirectory", name, title,
                               [&](RootWriteBuffer &b) { b.raw(directoryRecord(dirs_[id])); });
    if (!s) {
        dirs_.pop_back();
        return s;
    }
    out = id;
    return s;
}

std::vector<uint8_t> RootFileWriter::directoryRecord(const Directory &d) const {
    uint64_t seekParent = d.parent < 0 ? 0 : dirs_[d.parent].seekDir;
    // One seek past the threshold widens all three. A directory made early can thus change from
    // version 5 to 1005 in close(), when its key list lands far out. Both forms take 60 bytes, so
    // the new record fits over the old one.
    bool large = big(d.seekDir) || big(seekParent) || big(d.seekKeys);
    RootWriteBuffer b;
    b.i16(large ? 1005 : 5);
    b.u32(datime_);
    b.u32(datime_);
    b.i32(d.nbytesKeys);
    b.i32(d.nbytesName);
    seekField(b, d.seekDir, large);
    seekField(b, seekParent, large);
    seekField(b, d.seekKeys, large);
    b.u16(1);
    b.raw(uuid_);
    // Small records keep room for the 64-bit form, so both have one size.
    if (!large)
        for (int i = 0; i < 3; ++i)
            b.i32(0);
    return b.bytes();
}

std::vector<uint8_t> RootFileWriter::fileHeader(uint64_t seekFree, int32_t nbytesFree) const {
    bool large = big(end_);
    RootWriteBuffer b;
    b.raw(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>("root"), 4));
    // The added 1000000 tells readers that the header's seeks are 64-bit, giving 1062600.
    b.i32(kFileVersion + (large ? kBigFileVersionOffset : 0));
    b.i32(static_cast<int32_t>(kBegin));
    seekField(b, end_, large);
    seekField(b, seekFree, large);
    b.i32(nbytesFree);
    b.i32(1);
    b.i32(dirs_[0].nbytesName);
    b.u8(large ? 8 : 4);
    b.i32(options_.compression);
    seekField(b, seekInfo_, large);
    b.i32(nbytesInfo_);
    b.u16(1);
    b.raw(uuid_);
    // The fields take 63 bytes, or 75 with wide seeks; zeros fill the rest up to the top
    // directory's key at 100.
    b.bytes().resize(kBegin, 0);
    return b.bytes();
}

RootStatus RootFileWriter::close() {
    if (fd_ < 0)
        return failure_.ok() ? RootStatus::success() : failure_;
    // After an earlier failure the steps below are skipped, but the descriptor is still closed.
    RootStatus s = failure_;
    // Key lists of every directory, never compressed: ROOT readers take them as stored.
    for (size_t i = 0; s && i < dirs_.size(); ++i) {
        Directory &d = dirs_[i];
        RootKey info;
        s = writeKey(
            static_cast<DirectoryId>(i), i == 0 ? "TFile" : "TDirectory", d.name, d.title, 1, {},
            [&](RootWriteBuffer &b) {
                b.i32(static_cast<int32_t>(d.keyHeaders.size()));
                for (const auto &h : d.keyHeaders)
                    b.raw(h);
            },
            false, false, info, nullptr);
        // Kept for the directory record, which is rewritten further down with the place of this
        // list.
        d.seekKeys = info.seek;
        d.nbytesKeys = info.nbytes;
    }
    // Streamer infos of every class written.
    if (s) {
        RootKey info;
        // Has to follow the last object, since classesUsed_ grows with each body written and with
        // noteClass().
        auto classes = streamerClosure(classesUsed_);
        s = writeKey(
            kTop, "TList", "StreamerInfo", "Doubly linked list", 1, {},
            [&](RootWriteBuffer &b) { writeStreamerInfoList(b, classes); }, false, true, info,
            nullptr);
        seekInfo_ = info.seek;
        nbytesInfo_ = info.nbytes;
    }
    // Free segments: one, from the end of the file on.
    uint64_t seekFree = end_;
    int32_t nbytesFree = 0;
    if (s) {
        bool bigSeeks = big(seekFree);
        int16_t keylen = keyLength(bigSeeks, "TFile", dirs_[0].name, title_);
        // The payload is a 2-byte version and two seeks, so 10 or 18 bytes. The size is needed
        // beforehand because the record states where free space begins, which is just past itself:
        // at seekFree 5000 with a 40-byte key, first is 5050.
        nbytesFree = keylen + (bigSeeks ? 18 : 10);
        uint64_t first = seekFree + static_cast<uint64_t>(nbytesFree);
        RootKey info;
        s = writeKey(
            kTop, "TFile", dirs_[0].name, title_, 1, {},
            [&](RootWriteBuffer &b) {
                b.i16(bigSeeks ? 1001 : 1);
                seekField(b, first, bigSeeks);
                seekField(b, bigSeeks ? (uint64_t(1) << 62) : uint64_t(kStartBigFile), bigSeeks);
            },
            bigSeeks, false, info, nullptr);
    }
    // Header and directory records, now that every seek is known.
    if (s)
        s = writeAt(0, fileHeader(seekFree, nbytesFree));
    if (s) {
        const Directory &top = dirs_[0];
        RootWriteBuffer b;
        int16_t keylen = keyLength(false, "TFile", top.name, top.title);
        std::vector<uint8_t> record = directoryRecord(top);
        // Name, title and directory record together. For "a.root" with an empty title this is 48 -
        // 40 + 60 = 68, and key plus object end at 100 + 108 = 208, exactly the space create()
        // reserved.
        int32_t objlen = top.nbytesName - keylen + static_cast<int32_t>(record.size());
        b.i32(keylen + objlen);
        b.i16(kKeyVersion);
        b.i32(objlen);
        b.u32(datime_);
        b.i16(keylen);
        b.i16(1);
        b.u32(static_cast<uint32_t>(kBegin));
        b.u32(0);
        b.string("TFile");
        b.string(top.name);
        b.string(top.title);
        b.string(top.name);
        b.string(top.title);
        b.raw(record);
        s = writeAt(kBegin, b.bytes());
    }
    // Only the record after each sub-directory's key header is replaced; the header itself was
    // final when written.
    for (size_t i = 1; s && i < dirs_.size(); ++i)
        s = writeAt(dirs_[i].seekDir + static_cast<uint64_t>(dirs_[i].nbytesName),
                    directoryRecord(dirs_[i]));
    if (::close(fd_) != 0 && s)
        s = RootStatus::fail(RootError::Io, "cannot close " + path_ + ": " + std::strerror(errno));
    // Marks the writer closed even after an error, so the destructor does not run close() again
    // and a repeated call returns the stored result.
    fd_ = -1;
    if (!s)
        fail(s);
    return s;
}

} // namespace rootfile
