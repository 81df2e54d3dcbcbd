/*
 * Checks the integer expression evaluator through its C interface: operator rules, 64-bit
 * wrapping, replacement of idx, and error reports. An evaluation returns only a value, and its
 * outcome is read afterwards with c_ee_getErr and c_ee_getErrPos, so the tests query both straight
 * after the call. Two tables pair expression texts with the expected value or fault, and each
 * check prints its text on failure.
 */
#include "velk_expr.h"
#include "velk_sys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VelkExpr, EvaluatesTheGrammar) {
    struct Case {
        const char *text;
        int64_t value;
    };
    // Mixed operators pin down the precedence. In "1 | 2 ^ 3 & 4", 3 & 4 is 0, 2 ^ 0 is 2 and 1 |
    // 2 is 3; in "1 + 2 << 1" the sum comes first, giving 3 << 1 = 6.
    const Case cases[] = {
        {"42", 42},
        {"0x1F", 31},
        {"0XfF", 255},
        {"010", 10}, // decimal, no octal
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"7 / 2", 3},
        {"-7 / 2", -3},
        {"-7 % 3", -1},
        {"10 - 4 - 3", 3}, // left associative
        {"1 << 4 >> 2", 4},
        {"-16 >> 2", -4},
        {"0xF0 & 0x3C | 1", 0x31},
        {"6 ^ 3", 5},
        {"~0", -1},
        {"-(-3)", 3},
        {"+5", 5},
        {"1 | 2 ^ 3 & 4", 1 | (2 ^ (3 & 4))},
        {"1 + 2 << 1", 6},
        {"0xFFFFFFFFFFFFFFFF", -1},
        {"9223372036854775807 + 1", INT64_MIN}, // wraps, no UB
        {"-9223372036854775807 - 1", INT64_MIN},
        {"(-9223372036854775807 - 1) / -1", INT64_MIN},
        {" \t( 3 ) ", 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c_ee_exprEval(c.text), c.value) << c.text;
        EXPECT_EQ(c_ee_getErr(), C_EE_OK) << c.text;
        EXPECT_EQ(c_ee_getErrPos(), nullptr) << c.text;
    }
}

TEST(VelkExpr, IdxSubstitution) {
    int64_t value = 0;
    // With idx as 3, 3 << 8 is 0x300, and 0x1000 sets one more bit.
    EXPECT_EQ(c_ee_modifyAndEvaluateExpression("0x1000|(idx<<8)", 3, &value), 0);
    EXPECT_EQ(value, 0x1300);

    char *text = c_ee_substituteIdxExpression("idx+idx2+xidx+(idx)", 12);
    ASSERT_NE(text, nullptr);
    // Only the whole word idx is replaced, so idx2 and xidx stay.
    EXPECT_STREQ(text, "12+idx2+xidx+(12)");
    c_free(text);
}

TEST(VelkExpr, ErrorsCarryCodeAndPosition) {
    struct Case {
        const char *text;
        int error;
        int position; // offset of the fault in text
    };
    // The position names the operand at fault, not the operator: in "2 / (1 - 1)" offset 4 is the
    // opening parenthesis of the divisor. For "(1 + 2" it is 6, the end of the text.
    const Case cases[] = {
        {"1 + ", C_EE_ERR_SYNTAX, 4},
        {"1 + * 2", C_EE_ERR_SYNTAX, 4},
        {"(1 + 2", C_EE_ERR_PAREN, 6},
        {"1 2", C_EE_ERR_SYNTAX, 2},
        {"2 / (1 - 1)", C_EE_ERR_DIVZERO, 4},
        {"5 % 0", C_EE_ERR_DIVZERO, 4},
        {"1 << 64", C_EE_ERR_SHIFT, 5},
        {"1 >> -1", C_EE_ERR_SHIFT, 5},
        {"0x", C_EE_ERR_SYNTAX, 2},
        {"12ab", C_EE_ERR_SYNTAX, 2},
        {"idx", C_EE_ERR_SYNTAX, 0},
        {"99999999999999999999", C_EE_ERR_NUMBER, 0},
        {"", C_EE_ERR_SYNTAX, 0},
        {"1)", C_EE_ERR_SYNTAX, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c_ee_exprEval(c.text), 0) << c.text;
        EXPECT_EQ(c_ee_getErr(), c.error) << c.text;
        // Must hold before the subtraction below, which needs a pointer into c.text.
        ASSERT_NE(c_ee_getErrPos(), nullptr) << c.text;
        EXPECT_EQ(c_ee_getErrPos() - c.text, c.position) << c.text;
    }
    EXPECT_EQ(c_ee_exprEval(nullptr), 0);
    EXPECT_EQ(c_ee_getErr(), C_EE_ERR_ARG);
}

// Parentheses and unary signs can each nest without limit, so both are tried. Any error code will
// do.
TEST(VelkExpr, DeepNestingFailsInsteadOfOverflowingTheStack) {
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(c_ee_exprEval(deep.c_str()), 0);
    EXPECT_NE(c_ee_getErr(), C_EE_OK);
    const std::string minus(100000, '-');
    EXPECT_EQ(c_ee_exprEval((minus + "1").c_str()), 0);
    EXPECT_NE(c_ee_getErr(), C_EE_OK);
}

TEST(VelkExpr, ModifyAndEvaluateReportsErrors) {
    int64_t value = 7;
    // The error code is also the return value here, whereas c_ee_exprEval returns 0 on failure.
    EXPECT_EQ(c_ee_modifyAndEvaluateExpression("idx / 0", 1, &value), C_EE_ERR_DIVZERO);
    EXPECT_EQ(c_ee_getErr(), C_EE_ERR_DIVZERO);
    EXPECT_EQ(c_ee_getErrPos(), nullptr); // its text is gone
}

} // namespace
