/*
 * Converts between TYPE:VALUE words and Value variants. parseValue splits a word at its first
 * colon, handles i8s and textN itself, and sends the other types through typed to scalar or array,
 * which share parseNumber. formatValue visits the variant and derives the type name from the C++
 * type held, adding an element count to arrays and quotes to text. The parsing helpers refuse with
 * an empty optional or false, and parseValue alone words the error.
 */
#include "ValueText.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <type_traits>

namespace velk::ctl {

namespace {

using controller::Text;
using controller::Value;

template <typename T> bool parseNumber(const std::string &text, T &out) {
    if constexpr (std::is_floating_point_v<T>) {
        char *end = nullptr;
        out = std::strtod(text.c_str(), &end);
        return !text.empty() && *end == '\0';
    } else {
        const char *first = text.data();
        const char *last = first + text.size();
        int base = 10;
        // Hex needs a digit after the prefix: 0x10 skips two characters and reads 16, while a bare
        // 0x stays decimal and is refused at the x.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            first += 2;
            base = 16;
        }
        // from_chars reports overflow instead of wrapping (128 for int8_t), takes no minus for
        // unsigned types, and leaves ptr short of last when other characters follow.
        auto [ptr, ec] = std::from_chars(first, last, out, base);
        return ec == std::errc() && ptr == last && first != last;
    }
}

template <typename T> std::optional<Value> scalar(const std::string &text) {
    T v{};
    if (!parseNumber(text, v))
        return std::nullopt;
    return Value{v};
}

template <typename T> std::optional<Value> array(const std::string &text) {
    std::vector<T> values;
    std::stringstream in(text);
    std::string item;
    // The empty middle item of 1,,2 refuses the whole array, while an empty text gives an array
    // with no elements.
    while (!text.empty() && std::getline(in, item, ',')) {
        T v{};
        if (!parseNumber(item, v))
            return std::nullopt;
        values.push_back(v);
    }
    return Value{std::move(values)};
}

template <typename T> std::optional<Value> typed(bool isArray, const std::string &text) {
    return isArray ? array<T>(text) : scalar<T>(text);
}

std::string quoted(const std::string &text) {
    std::string out = "\"";
    // Bytes are taken as unsigned so that 0x80 and above compare as high values and print as two
    // hex digits; hex holds the four characters and the terminator.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <typename T> std::string number(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        char buf[32];
        // 17 significant digits are enough to read back the same double; 0.1 shows as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
    } else if constexpr (sizeof(T) == 1) {
        return std::to_string(static_cast<int>(v));
    } else {
        return std::to_string(v);
    }
}

// f64 is the fallback: an integer type added to Value needs its own line here, or it is labelled
// f64.
template <typename T> constexpr const char *typeName() {
    if constexpr (std::is_same_v<T, int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else return "f64";
}

template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {
    using Element = T;
};

} // namespace

std::optional<Value> parseValue(const std::string &word, std::string &error) {
    const size_t colon = word.find(':');
    if (colon == std::string::npos) {
        error = "value '" + word + "' has no type (write TYPE:VALUE)";
        return std::nullopt;
    }
    std::string type = word.substr(0, colon);
    const std::string text = word.substr(colon + 1);
    // Any bytes are accepted: i8s:ab holds 97 and 98 and prints as i8[2]:97,98.
    if (type == "i8s")
        return Value{std::vector<int8_t>(text.begin(), text.end())};
    if (type.rfind("text", 0) == 0) {
        uint16_t size = 0;
        // N itself has to fit uint16_t. Shorter text keeps N as its size, so text12:abc has three
        // bytes and size 12.
        if (!parseNumber(type.substr(4), size) || text.size() > size) {
            error = "value '" + word + "': write textN:TEXT with TEXT at most N bytes";
            return std::nullopt;
        }
        return Value{Text{text, size}};
    }
    const bool isArray = type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0;
    if (isArray)
        type.resize(type.size() - 2);
    // An unknown type name matches no branch and leaves value empty, so it ends in the same error
    // as a malformed number.
    std::optional<Value> value;
    if (type == "i8") value = typed<int8_t>(isArray, text);
    else if (type == "u8") value = typed<uint8_t>(isArray, text);
    else if (type == "i16") value = typed<int16_t>(isArray, text);
    else if (type == "u16") value = typed<uint16_t>(isArray, text);
    else if (type == "i32") value = typed<int32_t>(isArray, text);
    else if (type == "u32") value = typed<uint32_t>(isArray, text);
    else if (type == "i64") value = typed<int64_t>(isArray, text);
    else if (type == "u64") value = typed<uint64_t>(isArray, text);
    else if (type == "f64") value = typed<double>(isArray, text);
    if (!value)
        error = "value '" + word + "' is not a valid typed value";
    return value;
}

std::string formatValue(const Value &value) {
    return std::visit(
        [](const auto &v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Text>) {
                return "text" + std::to_string(v.size) + ":" + quoted(v.text);
            } else if constexpr (IsVector<T>::value) {
                using E = typename IsVector<T>::Element;
                std::string out = std::string(typeName<E>()) + "[" + std::to_string(v.size()) + "]:";
                for (size_t i = 0; i < v.size(); ++i)
                    out += (i > 0 ? "," : "") + number(v[i]);
                return out;
            } else {
                return std::string(typeName<T>()) + ":" + number(v);
            }
        },
        value);
}

} // namespace velk::ctl
