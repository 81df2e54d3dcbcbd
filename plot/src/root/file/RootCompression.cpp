/*
 * Packs a record into consecutive zlib blocks and unpacks such a sequence again. Each block
 * carries its packed and original size, so the reader needs just the total original length to know
 * when to stop. Neither direction keeps state between calls, and both overwrite the caller's
 * output vector.
 */
#include "RootCompression.h"

#include <zlib.h>

#include <string>

namespace rootfile {
namespace {

constexpr size_t kHeaderSize = 9;
// The largest size a 3-byte header field can hold.
constexpr size_t kMaxBlock = 0xFFFFFF;
// Records this small are never compressed.
constexpr size_t kMinCompressed = 256;

void put24(std::vector<uint8_t> &out, size_t at, size_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
    out[at + 2] = static_cast<uint8_t>(v >> 16);
}

size_t get24(const uint8_t *p) {
    return p[0] | size_t(p[1]) << 8 | size_t(p[2]) << 16;
}

} // namespace

// A setting of 101 splits into algorithm 1 and level 1, while 5 means the default algorithm at
// level 5. When this returns false, out may hold a partial result and must not be stored.
bool rootCompress(std::span<const uint8_t> data, int setting, std::vector<uint8_t> &out) {
    int algorithm = setting / 100;
    int level = setting % 100;
    // Algorithm 0 means the default, which is zlib; others are not written here.
    if (level <= 0 || data.size() <= kMinCompressed || (algorithm != 0 && algorithm != 1))
        return false;
    out.clear();
    for (size_t done = 0; done < data.size();) {
        size_t chunk = std::min(kMaxBlock, data.size() - done);
        size_t head = out.size();
        // room goes in as the worst-case size and comes back as the size used, so the vector is
        // grown first and cut back after the call.
        uLongf room = compressBound(static_cast<uLong>(chunk));
        out.resize(head + kHeaderSize + room);
        int rc = compress2(out.data() + head + kHeaderSize, &room, data.data() + done,
                           static_cast<uLong>(chunk), std::min(level, 9));
        if (rc != Z_OK || room > kMaxBlock)
            return false;
        out.resize(head + kHeaderSize + room);
        out[head] = 'Z';
        out[head + 1] = 'L';
        out[head + 2] = Z_DEFLATED;
        put24(out, head + 3, room);
        put24(out, head + 6, chunk);
        done += chunk;
    }
    // Headers count towards the size. The result must be strictly smaller, because RootFileReader
    // takes a record as compressed only when its object length exceeds its stored length.
    return out.size() < data.size();
}

RootStatus rootDecompress(std::span<const uint8_t> data, size_t objectLength,
                          std::vector<uint8_t> &out) {
    out.resize(objectLength);
    size_t in = 0;
    size_t produced = 0;
    // Bytes behind the block that completes objectLength are not looked at, and an objectLength of
    // 0 succeeds with no block at all.
    while (produced < objectLength) {
        if (data.size() - in < kHeaderSize)
            return RootStatus::fail(RootError::Compression, "compressed block header truncated");
        const uint8_t *h = data.data() + in;
        size_t packed = get24(h + 3);
        size_t unpacked = get24(h + 6);
        if (h[0] != 'Z' || h[1] != 'L' || h[2] != Z_DEFLATED)
            return RootStatus::fail(RootError::Compression,
                                    "unknown compression block (only zlib is read)");
        // Both sizes come from the data, so they are held against the input left and the output
        // left before uncompress gets the pointers.
        if (packed > data.size() - in - kHeaderSize || unpacked > objectLength - produced)
            return RootStatus::fail(RootError::Compression,
                                    "compressed block sizes do not fit the record");
        uLongf length = static_cast<uLongf>(unpacked);
        int rc =
            uncompress(out.data() + produced, &length, h + kHeaderSize, static_cast<uLong>(packed));
        if (rc != Z_OK || length != unpacked)
            return RootStatus::fail(RootError::Compression,
                                    "bad compressed block (zlib code " + std::to_string(rc) + ")");
        in += kHeaderSize + packed;
        produced += unpacked;
        if (unpacked == 0)
            return RootStatus::fail(RootError::Compression, "empty compressed block");
    }
    return RootStatus::success();
}

} // namespace rootfile
