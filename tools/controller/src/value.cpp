/*
 * Translates between Value and the tagged bytes of the commands port. Writing visits the variant,
 * whose type picks the utility library's writer. Reading goes the other way: the tag gives a
 * variant index, and readByIndex() turns that run-time index into the compile-time one readAs()
 * needs. This rests on the alternatives of Value standing in tag order. Readers and writers hand
 * back the advanced cursor, or null on failure.
 */
#include "velkcontroller/value.h"

#include "velk_packet.h"

#include <limits>
#include <type_traits>
#include <utility>

namespace velk::controller {

namespace {

// The utility library's reader and writer functions of each element type.
template <typename T> struct Codec;
// Pasting the name gives, for int16, serialize_int16, deserialize_int16 and their _array forms. An
// element type without a line below does not compile when it is read or written.
#define VELK_CODEC(T, name)                                                                        \
    template <> struct Codec<T> {                                                                  \
        static constexpr auto put = serialize_##name;                                              \
        static constexpr auto get = deserialize_##name;                                            \
        static constexpr auto putArray = serialize_##name##_array;                                 \
        static constexpr auto getArray = deserialize_##name##_array;                               \
    };
VELK_CODEC(int8_t, int8)
VELK_CODEC(uint8_t, uint8)
VELK_CODEC(int16_t, int16)
VELK_CODEC(uint16_t, uint16)
VELK_CODEC(int32_t, int32)
VELK_CODEC(uint32_t, uint32)
VELK_CODEC(int64_t, int64)
VELK_CODEC(uint64_t, uint64)
VELK_CODEC(double, double)
#undef VELK_CODEC

template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};

// Positions in Value: scalars take 0 to 8, text 9 and arrays 10 to 18. The assertions at the end
// tie both constants to the variant.
constexpr size_t kTextIndex = 9;
constexpr size_t kFirstArrayIndex = 10;

// Variant index of a tag, or npos for an unknown tag.
constexpr size_t indexOfTag(int tag) {
    if (tag >= C_TAG_INT8 && tag <= C_TAG_TEXT) {
        return static_cast<size_t>(tag - C_TAG_INT8);
    }
    // Tag 0x84 loses its array bit, leaving 4, and becomes 10 + (4 - 1) = 13, the vector of
    // uint16_t. Tag 0x8A lies past the last array tag and is unknown.
    if (tag >= (C_TAG_ARRAY | C_TAG_INT8) && tag <= (C_TAG_ARRAY | C_TAG_DOUBLE)) {
        return kFirstArrayIndex + static_cast<size_t>((tag & ~C_TAG_ARRAY) - C_TAG_INT8);
    }
    return std::variant_npos;
}

// For text and arrays the count is peeked first, to size the storage that the library then fills.
// `out` may be assigned even when the read failed, so a caller has to check the returned cursor
// before using it.
template <size_t I> const uint8_t *readAs(const uint8_t *cursor, const uint8_t *end, Value &out) {
    using T = std::variant_alternative_t<I, Value>;
    if constexpr (std::is_same_v<T, Text>) {
        const int64_t n = c_peekcount(cursor, end);
        if (n < 0) {
            return nullptr;
        }
        std::string text(static_cast<size_t>(n), '\0');
        const uint8_t *next = deserialize_char(cursor, end, text.data(), static_cast<uint16_t>(n));
        // The text ends at its first NUL, while size keeps the padded width: "ab" in a field of 5
        // gives text "ab" and size 5, and is written back as 5 characters.
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        out = Text{std::move(text), static_cast<uint16_t>(n)};
        return next;
    } else if constexpr (IsVector<T>::value) {
        const int64_t n = c_peekcount(cursor, end);
        if (n < 0) {
            return nullptr;
        }
        T values(static_cast<size_t>(n));
        uint32_t count = 0;
        const uint8_t *next = Codec<typename T::value_type>::getArray(
            cursor, end, values.data(), static_cast<uint32_t>(n), &count);
        out = std::move(values);
        return next;
    } else {
        T v{};
        const uint8_t *next = Codec<T>::get(cursor, end, &v);
        out = v;
        return next;
    }
}

template <size_t... I>
const uint8_t *readByIndex(size_t index, const uint8_t *cursor, const uint8_t *end, Value &out,
                           std::index_sequence<I...>) {
    // The fold stops at the matching index, so one readAs() runs. The comma expression yields true
    // even if that read returned null; without a match, next stays null.
    const uint8_t *next = nullptr;
    ((I == index ? (next = readAs<I>(cursor, end, out), true) : false) || ...);
    return next;
}

} // namespace

// Has to agree with the writers byte for byte, because Client::send() allocates its buffer from
// this sum. Text takes a tag, a 2-byte length and its padded size, so 252 bytes for size 249; an
// array takes a tag, a 4-byte count and its elements, so 17 bytes for three uint32_t.
size_t encodedSize(const Value &value) {
    return std::visit(
        [](const auto &v) -> size_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Text>) {
                return 3u + v.size;
            } else if constexpr (IsVector<T>::value) {
                return 5u + v.size() * sizeof(typename T::value_type);
            } else {
                return 1u + sizeof(T);
            }
        },
        value);
}

uint8_t *writeValue(uint8_t *cursor, uint8_t *end, const Value &value) {
    return std::visit(
        [cursor, end](const auto &v) -> uint8_t * {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Text>) {
                return serialize_char(cursor, end, v.text.c_str(), v.size);
            } else if constexpr (IsVector<T>::value) {
                // The count is passed as 32 bits; a longer vector would be cut to a wrong count by
                // the cast.
                if (v.size() > std::numeric_limits<uint32_t>::max()) {
                    return nullptr;
                }
                return Codec<typename T::value_type>::putArray(cursor, end, v.data(),
                                                               static_cast<uint32_t>(v.size()));
            } else {
                return Codec<T>::put(cursor, end, v);
            }
        },
        value);
}

const uint8_t *readValue(const uint8_t *cursor, const uint8_t *end, Value &value) {
    const size_t index = indexOfTag(c_peektag(cursor, end));
    if (index == std::variant_npos) {
        return nullptr;
    }
    return readByIndex(index, cursor, end, value,
                       std::make_index_sequence<std::variant_size_v<Value>>{});
}

// A scalar added or removed before the text breaks the build here. The order within the scalars
// and within the arrays is not checked and must follow the tags.
static_assert(std::is_same_v<std::variant_alternative_t<kTextIndex, Value>, Text>);
static_assert(
    std::is_same_v<std::variant_alternative_t<kFirstArrayIndex, Value>, std::vector<int8_t>>);

} // namespace velk::controller
