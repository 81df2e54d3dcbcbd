// Typed values of the commands port, as the controller holds them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velk::controller {

// A char[size] value: text is sent NUL-padded to size bytes, and read back
// without the padding.
struct Text {
    std::string text;
    uint16_t size = 0;

    bool operator==(const Text &) const = default;
};

// The alternatives stand in tag order: scalars 0x01..0x09, text 0x0A, then
// the arrays 0x81..0x89.
using Value =
    std::variant<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, double,
                 Text, std::vector<int8_t>, std::vector<uint8_t>, std::vector<int16_t>,
                 std::vector<uint16_t>, std::vector<int32_t>, std::vector<uint32_t>,
                 std::vector<int64_t>, std::vector<uint64_t>, std::vector<double>>;

// Bytes the value takes on the wire.
size_t encodedSize(const Value &value);
// Appends the value; the new cursor, or null when it does not fit before end.
uint8_t *writeValue(uint8_t *cursor, uint8_t *end, const Value &value);
// Reads the next value, whatever its tag; the next cursor, or null when no
// well-formed value starts at cursor.
const uint8_t *readValue(const uint8_t *cursor, const uint8_t *end, Value &value);

} // namespace velk::controller
