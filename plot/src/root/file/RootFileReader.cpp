/*
 * Opens a ROOT file read-only, checks its header and loads the key list of the top directory. From
 * there findKey walks a path through subdirectories to a key, and the read methods turn that key
 * into a record. A read passes through readPayload, which fetches the bytes, checks them against
 * the key and inflates them if needed, and then through the streamer function for the class.
 * Lengths and offsets taken from the file are checked against the file or record size before they
 * are used. Reads go by absolute offset, so no file position is shared between calls.
 */
#include "RootFileReader.h"

#include "RootBuffer.h"
#include "RootCompression.h"
#include "RootObjectStreamers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rootfile {
namespace {

// Enough for the header fields that open() parses, which take 45 bytes even with 8-byte offsets.
constexpr size_t kMinHeader = 53;
// zlib cannot inflate more than about 1032 bytes out of one; a larger claim is corrupt.
constexpr uint64_t kMaxInflation = 1100;
constexpr int32_t kMaxKeys = 10000000;

// Offsets are 8 bytes wide in the big layout and 4 otherwise; a wrong choice would shift every
// field behind them.
uint64_t seekField(RootReadBuffer &b, bool big) {
    return big ? b.u64() : b.u32();
}

// A key header; checks its lengths against each other.
void parseKeyHeader(RootReadBuffer &b, RootKey &k) {
    size_t start = b.pos();
    k.nbytes = b.i32();
    int16_t version = b.i16();
    k.objectLength = b.i32();
    b.u32(); // date and time
    k.keyLength = b.i16();
    k.cycle = b.i16();
    // In keys and directory records, a version above 1000 marks the layout with 8-byte offsets.
    bool big = version > 1000;
    k.seek = seekField(b, big);
    k.seekParent = seekField(b, big);
    k.className = b.string();
    k.name = b.string();
    k.title = b.string();
    if (!b.ok())
        return;
    // The key length must cover at least the fields just parsed, and the whole record at least the
    // key. readRecordAt relies on both when it cuts the record into spans, as a negative
    // difference would turn into a huge size.
    if (k.keyLength < static_cast<int64_t>(b.pos() - start) || k.nbytes < k.keyLength ||
        k.objectLength < 0)
        b.fail("key " + k.name + " has inconsistent lengths");
}

// A directory record: where its key list is and how long it is.
void parseDirectoryRecord(RootReadBuffer &b, int32_t &nbytesKeys, uint64_t &seekKeys) {
    int16_t version = b.i16();
    b.u32(); // created
    b.u32(); // modified
    nbytesKeys = b.i32();
    b.i32(); // name bytes
    bool big = version > 1000;
    seekField(b, big); // own seek
    seekField(b, big); // parent
    seekKeys = seekField(b, big);
}

} // namespace

RootFileReader::RootFileReader(int fd, std::string path, uint64_t size)
    : fd_(fd), path_(std::move(path)), size_(size) {}

RootFileReader::~RootFileReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

RootStatus RootFileReader::fail(RootError code, const std::string &what) const {
    return RootStatus::fail(code, path_ + ": " + what);
}

RootStatus RootFileReader::readAt(uint64_t offset, size_t length, std::vector<uint8_t> &out) const {
    // Compared in two steps because offset + length could wrap around for a corrupt offset.
    if (offset > size_ || length > size_ - offset)
        return fail(RootError::Truncated, "record at " + std::to_string(offset) + " of " +
                                              std::to_string(length) +
                                              " bytes runs past the end of the file");
    out.resize(length);
    size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop continues from where it stopped; a
    // call interrupted by a signal is repeated.
    while (done < length) {
        ssize_t n =
            ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(RootError::Io, std::string("read failed: ") + std::strerror(errno));
        // The range was inside the size seen at opening, so the file has shrunk since; without
        // this check the loop would not end.
        if (n == 0)
            return fail(RootError::Truncated, "file ended while reading");
        done += static_cast<size_t>(n);
    }
    return RootStatus::success();
}

RootStatus RootFileReader::open(const std::string &path, std::unique_ptr<RootFileReader> &out) {
    // Without blocking: a FIFO would wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return RootStatus::fail(RootError::Io, "cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return RootStatus::fail(RootError::Io, "cannot stat " + path);
    }
    // The size from fstat bounds later reads, and it is meaningful for regular files. Until the
    // reader below exists, each error path has to close fd itself.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return RootStatus::fail(RootError::Io, path + " is not a regular file");
    }
    // From here the reader owns fd, and its destructor closes it on each early return.
    std::unique_ptr<RootFileReader> r(
        new RootFileReader(fd, path, static_cast<uint64_t>(st.st_size)));
    std::vector<uint8_t> head;
    if (r->size_ < kMinHeader)
        return r->fail(RootError::Truncated, "too short for a ROOT file");
    RootStatus s = r->readAt(0, std::min<uint64_t>(r->size_, 100), head);
    if (!s)
        return s;
    if (std::memcmp(head.data(), "root", 4) != 0)
        return r->fail(RootError::BadMagic, "not a ROOT file (no \"root\" magic)");
    RootReadBuffer h(head);
    h.skip(4);
    r->version_ = h.i32();
    uint32_t begin = h.u32();
    // The file version marks 8-byte offsets by exceeding 1000000, unlike the limit of 1000 for
    // keys and directories. It must be known before end is read, the first field whose width
    // depends on it.
    bool big = r->version_ > 1000000;
    uint64_t end = seekField(h, big);
    seekField(h, big); // free segments
    h.i32();
    h.i32();
    h.i32(); // name bytes
    h.u8();
    r->compression_ = h.i32();
    if (!h.ok())
        return r->fail(RootError::Truncated, "header truncated");
    // A file longer than its header says is accepted; a shorter one has lost data.
    if (end > r->size_)
        return r->fail(RootError::Truncated, "file truncated: the header gives " +
                                                 std::to_string(end) + " bytes, the file has " +
                                                 std::to_string(r->size_));
    if (begin < kMinHeader || begin >= end)
        return r->fail(RootError::BadFormat, "bad start of data " + std::to_string(begin));

    // The top directory: its key, the file name and title, then the directory record.
    std::vector<uint8_t> top;
    // Only the front of the data is needed, so at most 8192 bytes are read. A top key, its two
    // strings and the directory record have to fit in them.
    s = r->readAt(begin, static_cast<size_t>(std::min<uint64_t>(end - begin, 8192)), top);
    if (!s)
        return s;
    RootReadBuffer t(top);
    RootKey key;
    parseKeyHeader(t, key);
    // The buffer starts at the key, so the key length is also the position of the payload. The
    // clamp keeps a negative length from becoming a huge position.
    t.seek(static_cast<size_t>(std::max<int16_t>(key.keyLength, 0)));
    t.string();
    t.string();
    int32_t nbytesKeys = 0;
    uint64_t seekKeys = 0;
    parseDirectoryRecord(t, nbytesKeys, seekKeys);
    if (!t.ok())
        return r->fail(RootError::BadFormat, "top directory: " + t.error());
    // A zero offset means that no key list was written, and the file opens with no keys.
    if (seekKeys != 0) {
        s = r->readKeyList(seekKeys, nbytesKeys, r->keys_);
        if (!s)
            return s;
    }
    // Handed over only after everything has succeeded, so a failed open leaves out as it was.
    out = std::move(r);
    return RootStatus::success();
}

RootStatus RootFileReader::readKeyList(uint64_t seek, int32_t nbytes,
                                       std::vector<RootKey> &out) const {
    RootPayload p;
    RootStatus s = readRecordAt(seek, nbytes, p);
    if (!s)
        return s;
    RootReadBuffer b(p.bytes);
    int32_t n = b.i32();
    // 26 bytes are the fixed fields of a key header with 4-byte offsets: 4 + 2 + 4 + 4 + 2 + 2 + 4
    // + 4. With 260 bytes left, a count above 10 is refused, so reserve cannot be driven by a
    // corrupt count.
    if (n < 0 || n > kMaxKeys || !b.fits(static_cast<uint64_t>(n), 26))
        return fail(RootError::BadFormat,
                    "key list count " + std::to_string(n) + " does not fit its record");
    out.clear();
    out.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n && b.ok(); ++i) {
        RootKey k;
        size_t start = b.pos();
        parseKeyHeader(b, k);
        // Steps by the stated key length and not by the bytes parsed, so that extra bytes in one
        // header do not misalign the next.
        b.seek(start + static_cast<size_t>(std::max<int16_t>(k.keyLength, 0)));
        out.push_back(std::move(k));
    }
    if (!b.ok())
        return fail(RootError::BadFormat, "key list: " + b.error());
    return s;
}

RootStatus RootFileReader::readRecordAt(uint64_t seek, int32_t nbytes, RootPayload &out) const {
    if (nbytes <= 0)
        return fail(RootError::BadFormat, "record length " + std::to_string(nbytes));
    std::vector<uint8_t> raw;
    RootStatus s = readAt(seek, static_cast<size_t>(nbytes), raw);
    if (!s)
        return s;
    RootReadBuffer b(raw);
    parseKeyHeader(b, out.key);
    if (!b.ok())
        return fail(RootError::BadFormat, "record at " + std::to_string(seek) + ": " + b.error());
    // The key's own length must equal the length read; together with the checks in parseKeyHeader
    // this keeps keyLength inside raw for the two subspan calls below.
    if (out.key.nbytes != nbytes)
        return fail(RootError::BadFormat,
                    "record at " + std::to_string(seek) + " is not the length its reference gives");
    // Some keys carry more than the common header fields; what lies between the title and the end
    // of the key is kept for the caller.
    auto extra = std::span<const uint8_t>(raw).subspan(
        b.pos(), static_cast<size_t>(out.key.keyLength) - b.pos());
    out.extra.assign(extra.begin(), extra.end());
    std::span<const uint8_t> stored =
        std::span<const uint8_t>(raw).subspan(static_cast<size_t>(out.key.keyLength));
    uint64_t objlen = static_cast<uint64_t>(out.key.objectLength);
    // Whether a record is compressed follows from its lengths alone. With 300 bytes, a key of 60
    // and an object length of 1000, the 240 stored bytes are inflated; with an object length of
    // 240 they are copied.
    if (objlen > stored.size()) {
        // Tested before rootDecompress sizes its output to the claimed length. For 240 stored
        // bytes the limit is 240 * 1100 + 1024 = 265024.
        if (objlen > stored.size() * kMaxInflation + 1024)
            return fail(RootError::BadFormat,
                        "record " + out.key.name + " claims an impossible uncompressed length");
        s = rootDecompress(stored, static_cast<size_t>(objlen), out.bytes);
        if (!s)
            return fail(s.code, "record " + out.key.name + ": " + s.message);
    } else {
        out.bytes.assign(stored.begin(), stored.end());
    }
    return s;
}

RootStatus RootFileReader::readPayload(const RootKey &key, RootPayload &out) const {
    RootStatus s = readRecordAt(key.seek, key.nbytes, out);
    // The key comes from a key list and the record has a header of its own; if name or class
    // differ, the offset leads to some other object.
    if (s && (out.key.name != key.name || out.key.className != key.className))
        return fail(RootError::BadFormat, "key " + key.name + " does not match its record");
    return s;
}

RootStatus RootFileReader::directoryKeys(const RootKey &directory,
                                         std::vector<RootKey> &out) const {
    if (directory.className != "TDirectory" && directory.className != "TDirectoryFile")
        return fail(RootError::WrongClass, directory.name + " is not a directory");
    RootPayload p;
    RootStatus s = readPayload(directory, p);
    if (!s)
        return s;
    RootReadBuffer b(p.bytes);
    int32_t nbytesKeys = 0;
    uint64_t seekKeys = 0;
    parseDirectoryRecord(b, nbytesKeys, seekKeys);
    if (!b.ok())
        return fail(RootError::BadFormat, "directory " + directory.name + ": " + b.error());
    // Cleared here because readKeyList is not called for a directory without a key list, and old
    // entries would remain.
    out.clear();
    return seekKeys == 0 ? s : readKeyList(seekKeys, nbytesKeys, out);
}

// Resolves one path part per round, each an optional directory step with an optional cycle:
// "a/b;2" looks up the newest "a", reads its keys, then wants cycle 2 of "b".
RootStatus RootFileReader::findKey(std::string_view path, RootKey &out) const {
    std::vector<RootKey> level = keys_;
    while (true) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        int cycle = -1;
        size_t semi = part.find(';');
        if (semi != std::string_view::npos) {
            // Text that is not a number gives cycle 0, while a negative number acts as if no cycle
            // was given.
            cycle = std::atoi(std::string(part.substr(semi + 1)).c_str());
            part = part.substr(0, semi);
        }
        const RootKey *best = nullptr;
        // Without a cycle the highest one wins, and among equal cycles the first in the list; with
        // a cycle, a later duplicate replaces an earlier one.
        for (const RootKey &k : level)
            if (k.name == part && (cycle < 0 ? (!best || k.cycle > best->cycle) : k.cycle == cycle))
                best = &k;
        if (!best)
            return fail(RootError::NotFound, "no key " + std::string(part));
        if (slash == std::string_view::npos) {
            out = *best;
            return RootStatus::success();
        }
        // best points into level, so the subdirectory's keys go into a separate vector and replace
        // level only once best is no longer needed.
        std::vector<RootKey> next;
        RootStatus s = directoryKeys(*best, next);
        if (!s)
            return s;
        level = std::move(next);
        path = path.substr(slash + 1);
    }
}

// Shared path of the typed reads: fetch the payload, run the given streamer on it, and put the key
// name in front of its error.
template <typename Record, typename Read>
RootStatus RootFileReader::readObject(const RootKey &key, Record &out, Read &&read) const {
    RootPayload p;
    RootStatus s = readPayload(key, p);
    if (!s)
        return s;
    // Class tags count from the start of the key while the buffer starts behind it, so the key
    // length is passed as the offset that bridges the two.
    RootReadBuffer b(p.bytes, static_cast<uint32_t>(p.key.keyLength));
    s = read(b, key.className, out);
    if (!s)
        return fail(s.code, key.name + ": " + s.message);
    return s;
}

RootStatus RootFileReader::readTh1(const RootKey &key, Th1dRecord &out) const {
    return readObject(key, out, [](RootReadBuffer &b, std::string_view c, Th1dRecord &o) {
        // The namespace is spelled out because the plain name would find the member function of
        // the same name.
        return rootfile::readTh1(b, c, o);
    });
}

RootStatus RootFileReader::readTh2(const RootKey &key, Th2iRecord &out) const {
    return readObject(key, out, [](RootReadBuffer &b, std::string_view c, Th2iRecord &o) {
        return rootfile::readTh2(b, c, o);
    });
}

RootStatus RootFileReader::readGraph(const RootKey &key, GraphRecord &out) const {
    return readObject(key, out, [](RootReadBuffer &b, std::string_view c, GraphRecord &o) {
        return rootfile::readGraph(b, c, o);
    });
}

namespace {
// The stored classes have one class name each.
template <typename Record>
auto exactClass(const char *expected, RootStatus (*read)(RootReadBuffer &, Record &)) {
    // Captured by value, since the lambda is used after this function has returned.
    return [expected, read](RootReadBuffer &b, std::string_view c, Record &o) {
        // Checked before any byte is parsed, so an object of another class is reported as such and
        // not as a damaged record.
        if (c != expected)
            return RootStatus::fail(RootError::WrongClass,
                                    "holds " + std::string(c) + ", not " + expected);
        return read(b, o);
    };
}
} // namespace

RootStatus RootFileReader::readCalibrationPoint(const RootKey &key,
                                                CalibrationPointRecord &out) const {
    return readObject(key, out, exactClass("CalibrationPoint", &rootfile::readCalibrationPoint));
}

RootStatus RootFileReader::readCalibrationCoefficient(const RootKey &key,
                                                      CalibrationCoefficientRecord &out) const {
    return readObject(key, out,
                      exactClass("CalibrationCoefficient", &rootfile::readCalibrationCoefficient));
}

RootStatus RootFileReader::readRegionOfInterest(const RootKey &key,
                                                RegionOfInterestRecord &out) const {
    return readObject(key, out, exactClass("RegionOfInterest", &rootfile::readRegionOfInterest));
}

} // namespace rootfile
