// velkctl's typed-value notation: parsing and the stable printed form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ValueText.h"

namespace {

using velk::controller::Text;
using velk::controller::Value;

// Words such as u8:255 and i16:-32768 sit at the limits of their types, so a narrowing or sign
// error in either direction would change the printed digits. 1.5 is exact in binary and prints
// without extra digits.
TEST(VelkctlValueText, ParsedValuesPrintBackTheSame) {
    for (const std::string word :
         {"i8:-1", "u8:255", "i16:-32768", "u16:65535", "i32:-5", "u32:4294967295", "i64:-7",
          "u64:18446744073709551615", "f64:1.5", "u16[3]:1,2,3", "f64[0]:", "text12:\"abc\""}) {
        std::string error;
        std::string input = word;
        // Arrays and texts are written without count and quotes.
        if (word == "u16[3]:1,2,3")
            input = "u16[]:1,2,3";
        else if (word == "f64[0]:")
            input = "f64[]:";
        else if (word == "text12:\"abc\"")
            input = "text12:abc";
        const auto value = velk::ctl::parseValue(input, error);
        ASSERT_TRUE(value.has_value()) << input << ": " << error;
        EXPECT_EQ(velk::ctl::formatValue(*value), word);
    }
}

TEST(VelkctlValueText, SpecialForms) {
    std::string error;
    const auto path = velk::ctl::parseValue("i8s:/tmp/a b", error);
    ASSERT_TRUE(path.has_value());
    // The 8 bytes include the space and no terminator.
    EXPECT_EQ(std::get<std::vector<int8_t>>(*path).size(), 8u);
    EXPECT_EQ(std::get<int32_t>(*velk::ctl::parseValue("i32:0x10", error)), 16);
    // The four bytes exactly fill size 4; escaping lengthens only the printed form.
    EXPECT_EQ(velk::ctl::formatValue(Value{Text{"a\"b\n", 4}}), "text4:\"a\\\"b\\x0A\"");
}

TEST(VelkctlValueText, MalformedWordsAreRefused) {
    // The reasons differ: no colon, out of range, a sign on an unsigned type, trailing characters,
    // text over its size, an empty item, an unknown type, no digits.
    for (const std::string word : {"42", "i8:128", "u8:-1", "i16:x", "f64:1.5.2", "text2:abc",
                                   "textx:a", "u16[]:1,,2", "q32:1", "i32:"}) {
        // Declared per word, so a message left by an earlier word cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(velk::ctl::parseValue(word, error).has_value()) << word;
        EXPECT_FALSE(error.empty()) << word;
    }
}

} // namespace
