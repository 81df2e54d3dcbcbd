#pragma once
// Big-endian buffers in ROOT's streaming conventions: byte counts, class versions,
// TStrings, class tags and object references.
//
// Offsets in class tags and object references count from the start of the key that
// holds the object, so both buffers take the key length as their tag offset.

#include <cstdint>
#include <array>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rootfile {

constexpr uint32_t kByteCountMask = 0x40000000;
constexpr uint32_t kNewClassTag = 0xFFFFFFFF;
constexpr uint32_t kClassMask = 0x80000000;
constexpr uint32_t kMapOffset = 2;
// fBits of every TObject we write: kNotDeleted | kIsOnHeap, as ROOT leaves them.
constexpr uint32_t kTObjectBits = 0x03000000;

class RootWriteBuffer {
public:
    explicit RootWriteBuffer(uint32_t tagOffset = 0) : tagOffset_(tagOffset) {}

    void u8(uint8_t v) { bytes_.push_back(v); }
    void i8(int8_t v) { u8(static_cast<uint8_t>(v)); }
    void u16(uint16_t v);
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v);
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void f32(float v);
    void f64(double v);
    void boolean(bool v) { u8(v ? 1 : 0); }
    void raw(std::span<const uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    void string(std::string_view s);  // TString: 1-byte length, or 255 and a 4-byte length
    void cstring(std::string_view s); // NUL-terminated, as class names after a new-class tag

    // A versioned object: reserve the byte count, write the version; end() fills the count.
    // The class is remembered so that the file lists its streamer info.
    size_t begin(std::string_view className, int16_t version);
    void end(size_t start);
    // TObject::Streamer: version 1, unique id, bits; no byte count.
    void tobject(uint32_t bits = kTObjectBits);
    // TNamed with its own byte count.
    void tnamed(std::string_view name, std::string_view title);
    // A pointer member: the class tag (new or known), then the object written by body.
    // Returns the object's reference tag for later writeReference calls.
    template <typename Body> uint32_t objectAny(std::string_view className, Body &&body) {
        size_t start = reserveCount();
        classTag(className);
        uint32_t ref = static_cast<uint32_t>(start) + tagOffset_ + kMapOffset;
        body(*this);
        fillCount(start);
        return ref;
    }
    void nullObject() { u32(0); }
    void reference(uint32_t ref) { u32(ref); }

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::vector<uint8_t> &bytes() { return bytes_; }
    void patchU32(size_t at, uint32_t v);
    const std::set<std::string, std::less<>> &classesUsed() const { return classesUsed_; }
    void noteClass(std::string_view className) { classesUsed_.emplace(className); }

private:
    size_t reserveCount();
    void fillCount(size_t start);
    void classTag(std::string_view className);

    uint32_t tagOffset_;
    std::vector<uint8_t> bytes_;
    std::map<std::string, uint32_t, std::less<>> classTags_;
    std::set<std::string, std::less<>> classesUsed_;
};

// Reads a byte range with bounds checks. The first failure sticks: later reads return
// zeros and ok() stays false, so a parser checks once at the end of a record.
class RootReadBuffer {
public:
    RootReadBuffer(std::span<const uint8_t> data, uint32_t tagOffset = 0)
        : data_(data), tagOffset_(tagOffset) {}

    uint8_t u8();
    int8_t i8() { return static_cast<int8_t>(u8()); }
    uint16_t u16();
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    int64_t i64() { return static_cast<int64_t>(u64()); }
    float f32();
    double f64();
    bool boolean() { return u8() != 0; }
    std::string string();
    void skip(size_t n);
    std::span<const uint8_t> take(size_t n);

    // A versioned object: its version and where it ends (from the byte count), or
    // 0 for an object written without a byte count.
    struct Header {
        int16_t version = 0;
        size_t end = 0;
    };
    Header begin();
    // Checks that the object ended where its byte count said, and moves there.
    void end(const Header &h, std::string_view what);
    void tobject();
    void tnamed(std::string &name, std::string &title);
    // A pointer member: the class name of the object that follows (empty for a null
    // pointer or a reference to an object already read; isReference says which).
    struct ObjectTag {
        std::string className;
        bool isNull = true;
        size_t end = 0; // end of the object, from its byte count
    };
    ObjectTag objectAny();
    // Moves to the end of an object read with objectAny.
    void skipTo(size_t end);

    // Counts read from the data are trusted only as far as the bytes can hold them.
    bool fits(uint64_t count, size_t elementSize);

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    void fail(std::string message);
    size_t pos() const { return pos_; }
    size_t size() const { return data_.size(); }
    void seek(size_t pos);

private:
    bool need(size_t n);

    std::span<const uint8_t> data_;
    uint32_t tagOffset_;
    size_t pos_ = 0;
    std::string error_;
    std::map<uint32_t, std::string> classTags_;
};

} // namespace rootfile
