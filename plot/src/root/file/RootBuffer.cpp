/*
 * Writes and reads the byte layout of ROOT objects, high byte first. The writer appends to one
 * vector: begin or objectAny leaves room for a byte count, the members follow, and end or
 * objectAny goes back to fill it in. The reader walks a span with one position and uses those
 * counts to find where each object ends. Both sides keep a map of class tags that must be built in
 * stream order, since a later object names its class only by the position where that class first
 * appeared. A reader that has failed stops moving and returns zeros or empty values.
 */
#include "RootBuffer.h"

#include <bit>
#include <cstring>

namespace rootfile {

void RootWriteBuffer::u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
}

void RootWriteBuffer::u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        u8(static_cast<uint8_t>(v >> shift));
}

void RootWriteBuffer::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
}

void RootWriteBuffer::f32(float v) {
    u32(std::bit_cast<uint32_t>(v));
}
void RootWriteBuffer::f64(double v) {
    u64(std::bit_cast<uint64_t>(v));
}

void RootWriteBuffer::string(std::string_view s) {
    // 255 is the escape value, so 254 is the longest length held in one byte; a string of 255
    // characters takes five length bytes.
    if (s.size() < 255) {
        u8(static_cast<uint8_t>(s.size()));
    } else {
        u8(255);
        u32(static_cast<uint32_t>(s.size()));
    }
    raw({reinterpret_cast<const uint8_t *>(s.data()), s.size()});
}

void RootWriteBuffer::cstring(std::string_view s) {
    raw({reinterpret_cast<const uint8_t *>(s.data()), s.size()});
    u8(0);
}

size_t RootWriteBuffer::reserveCount() {
    size_t start = bytes_.size();
    u32(0);
    return start;
}

// The count leaves out its own four bytes: with start 10 and 30 bytes written it is 16, stored as
// 0x40000010. The mask bit tells the reader that this word is a count and not a version.
void RootWriteBuffer::fillCount(size_t start) {
    patchU32(start, static_cast<uint32_t>(bytes_.size() - start - 4) | kByteCountMask);
}

size_t RootWriteBuffer::begin(std::string_view className, int16_t version) {
    noteClass(className);
    size_t start = reserveCount();
    i16(version);
    return start;
}

void RootWriteBuffer::end(size_t start) {
    fillCount(start);
}

void RootWriteBuffer::tobject(uint32_t bits) {
    i16(1);
    u32(0);
    u32(bits);
}

void RootWriteBuffer::tnamed(std::string_view name, std::string_view title) {
    size_t start = begin("TNamed", 1);
    tobject();
    string(name);
    string(title);
    end(start);
}

void RootWriteBuffer::classTag(std::string_view className) {
    noteClass(className);
    auto it = classTags_.find(className);
    if (it != classTags_.end()) {
        u32(it->second | kClassMask);
        return;
    }
    // Must be taken before the marker is written, as the tag is the marker's own position. With 40
    // bytes written and a key length of 60 it is 40 + 60 + 2 = 102, and later objects of the class
    // write 0x80000066.
    uint32_t tag = static_cast<uint32_t>(bytes_.size()) + tagOffset_ + kMapOffset;
    u32(kNewClassTag);
    cstring(className);
    classTags_.emplace(std::string(className), tag);
}

// Overwrites four bytes that must already be in the buffer; it does not grow it.
void RootWriteBuffer::patchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// ---------------------------------------------------------------------------

void RootReadBuffer::fail(std::string message) {
    // Keeps the first message, since later ones would be consequences of it.
    if (error_.empty())
        error_ = std::move(message);
}

bool RootReadBuffer::need(size_t n) {
    if (!ok())
        return false;
    // pos_ stays at or below the size, so the subtraction cannot wrap, whereas pos_ + n could for
    // a huge n.
    if (n > data_.size() - pos_) {
        fail("record truncated at byte " + std::to_string(pos_ + tagOffset_));
        return false;
    }
    return true;
}

bool RootReadBuffer::fits(uint64_t count, size_t elementSize) {
    if (!ok())
        return false;
    // Dividing avoids the overflow that count * elementSize could have. With 100 bytes left and
    // 26-byte elements, a count of 3 passes and 4 fails.
    if (elementSize != 0 && count > (data_.size() - pos_) / elementSize) {
        fail("count " + std::to_string(count) + " does not fit the remaining " +
             std::to_string(data_.size() - pos_) + " bytes");
        return false;
    }
    return true;
}

uint8_t RootReadBuffer::u8() {
    return need(1) ? data_[pos_++] : 0;
}

uint16_t RootReadBuffer::u16() {
    if (!need(2))
        return 0;
    uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

uint32_t RootReadBuffer::u32() {
    if (!need(4))
        return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | data_[pos_ + i];
    pos_ += 4;
    return v;
}

uint64_t RootReadBuffer::u64() {
    uint64_t hi = u32();
    // The high word is read in its own statement because the order of two reads within one
    // expression is not fixed.
    return hi << 32 | u32();
}

float RootReadBuffer::f32() {
    return std::bit_cast<float>(u32());
}
double RootReadBuffer::f64() {
    return std::bit_cast<double>(u64());
}

std::string RootReadBuffer::string() {
    uint32_t n = u8();
    if (n == 255)
        n = u32();
    auto bytes = take(n);
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

void RootReadBuffer::skip(size_t n) {
    if (need(n))
        pos_ += n;
}

std::span<const uint8_t> RootReadBuffer::take(size_t n) {
    // A failed take gives an empty span, so string() returns an empty string.
    if (!need(n))
        return {};
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

void RootReadBuffer::seek(size_t pos) {
    if (!ok())
        return;
    if (pos > data_.size())
        fail("position " + std::to_string(pos) + " past the end of the record");
    else
        pos_ = pos;
}

RootReadBuffer::Header RootReadBuffer::begin() {
    Header h;
    size_t start = pos_;
    uint32_t first = u32();
    if (first & kByteCountMask) {
        uint32_t count = first & ~kByteCountMask;
        // The count runs from behind its own word, so an object at 0 with count 16 ends at 20.
        // Checking ok() first matters: after a failed read fewer than four bytes may remain and
        // the subtraction would wrap.
        if (ok() && count > data_.size() - start - 4) {
            fail("byte count " + std::to_string(count) + " past the end of the record");
            return h;
        }
        h.end = start + 4 + count;
        h.version = i16();
    } else {
        // No byte count: the first two bytes were the version.
        seek(start);
        h.version = i16();
    }
    return h;
}

void RootReadBuffer::end(const Header &h, std::string_view what) {
    if (!ok() || h.end == 0)
        return;
    // Stopping short of the end is accepted: the unread bytes are skipped, so trailing members a
    // parser does not know do no harm. Reading past it means the layout was misunderstood.
    if (pos_ > h.end)
        fail(std::string(what) + ": object longer than its byte count");
    else
        pos_ = h.end;
}

void RootReadBuffer::tobject() {
    int16_t version = i16();
    u32();
    uint32_t bits = u32();
    if (version < 0) {
        fail("bad TObject version");
        return;
    }
    if (bits & 0x10) // kIsReferenced: a process id follows
        u16();
}

void RootReadBuffer::tnamed(std::string &name, std::string &title) {
    Header h = begin();
    tobject();
    name = string();
    title = string();
    end(h, "TNamed");
}

RootReadBuffer::ObjectTag RootReadBuffer::objectAny() {
    ObjectTag tag;
    size_t start = pos_;
    uint32_t first = u32();
    uint32_t classWord = first;
    // The new-class marker has the byte count bit set too, so it has to be ruled out before the
    // word is taken for a count.
    if ((first & kByteCountMask) && first != kNewClassTag) {
        uint32_t count = first & ~kByteCountMask;
        if (ok() && count > data_.size() - start - 4) {
            fail("object byte count past the end of the record");
            return tag;
        }
        tag.end = start + 4 + count;
        classWord = u32();
    }
    // A zero word is a null pointer. The tag keeps isNull true and an empty class name, as it does
    // for a reference below.
    if (!ok() || classWord == 0)
        return tag;
    if (!(classWord & kClassMask)) {
        // A reference to an object read before: nothing follows.
        tag.end = pos_;
        return tag;
    }
    if (classWord == kNewClassTag) {
        // The marker has just been read, so its position is pos_ - 4. The key must match the tag
        // the writer computes in classTag, or later objects of this class would not be found.
        uint32_t key = static_cast<uint32_t>(pos_ - 4) + tagOffset_ + kMapOffset;
        std::string name;
        for (;;) {
            uint8_t c = u8();
            if (!ok() || c == 0)
                break;
            name.push_back(static_cast<char>(c));
            if (name.size() > 1024) {
                fail("class name too long");
                break;
            }
        }
        classTags_[key] = name;
        tag.className = name;
    } else {
        auto it = classTags_.find(classWord & ~kClassMask);
        if (it == classTags_.end()) {
            fail("reference to an unknown class tag");
            return tag;
        }
        tag.className = it->second;
    }
    tag.isNull = false;
    // Without a count the caller has no end to pass to skipTo, which does nothing for 0.
    if (tag.end == 0)
        fail("object of class " + tag.className + " without byte count");
    return tag;
}

void RootReadBuffer::skipTo(size_t end) {
    if (!ok() || end == 0)
        return;
    // Moving backwards is refused too: it would mean that the object was read beyond its own end.
    if (end < pos_ || end > data_.size())
        fail("object ends outside its record");
    else
        pos_ = end;
}

} // namespace rootfile
