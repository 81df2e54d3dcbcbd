// Integer expression evaluator: recursive descent over the grammar in
// velk_expr.h. Arithmetic runs on uint64_t so that overflow wraps instead of
// being undefined.
#include "velk_expr.h"
#include "velk_sys.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Outcome of this thread's latest evaluation; the position points into the text that was
// evaluated, so it is usable only while that text lives.
thread_local int t_error = C_EE_OK;
thread_local const char *t_errorPos = nullptr;

// Deep enough for any real expression, shallow enough for any stack.
constexpr int kMaxDepth = 256;

// Each grammar level parses its first operand through the next tighter level, then loops over its
// own operators, so equal operators group from the left. The value in v counts only when the
// method returns true. The first failure is final: callers pass false up without calling fail
// again, which keeps the innermost code and position.
class Parser {
public:
    explicit Parser(const char *text) : p_(text) {}

    bool run(uint64_t &value) {
        if (!expression(value)) {
            return false;
        }
        skipBlanks();
        // The whole text must be consumed: "1 2" parses 1, then fails at the 2.
        return *p_ == '\0' || fail(C_EE_ERR_SYNTAX);
    }

    int error() const { return error_; }
    const char *errorPos() const { return errorPos_; }

private:
    using Step = bool (Parser::*)(uint64_t &);

    bool fail(int code) {
        error_ = code;
        // Steps that want an earlier position reported move p_ back before calling this.
        errorPos_ = p_;
        return false;
    }

    void skipBlanks() {
        while (std::isspace(static_cast<unsigned char>(*p_))) {
            ++p_;
        }
    }

    // Consumes op when it comes next.
    bool take(const char *op) {
        // Blanks stay consumed even when op does not match; this is harmless, as no token depends
        // on them.
        skipBlanks();
        const size_t n = std::strlen(op);
        if (std::strncmp(p_, op, n) != 0) {
            return false;
        }
        p_ += n;
        return true;
    }

    bool expression(uint64_t &v) { return nested(&Parser::bitOr, v); }

    // Loosest level: "4 | 1 & 3" is 4 | (1 & 3) = 5, because the operands come from the tighter
    // levels.
    bool bitOr(uint64_t &v) {
        if (!bitXor(v)) {
            return false;
        }
        for (uint64_t r = 0; take("|");) {
            if (!bitXor(r)) {
                return false;
            }
            v |= r;
        }
        return true;
    }

    bool bitXor(uint64_t &v) {
        if (!bitAnd(v)) {
            return false;
        }
        for (uint64_t r = 0; take("^");) {
            if (!bitAnd(r)) {
                return false;
            }
            v ^= r;
        }
        return true;
    }

    bool bitAnd(uint64_t &v) {
        if (!shift(v)) {
            return false;
        }
        for (uint64_t r = 0; take("&");) {
            if (!shift(r)) {
                return false;
            }
            v &= r;
        }
        return true;
    }

    bool shift(uint64_t &v) {
        if (!sum(v)) {
            return false;
        }
        for (;;) {
            const bool left = take("<<");
            if (!left && !take(">>")) {
                return true;
            }
            // Skipping blanks first makes the saved position the operand itself: "1 <<  64"
            // reports the 6.
            skipBlanks();
            const char *at = p_; // the right operand, for the error position
            uint64_t r = 0;
            if (!sum(r)) {
                return false;
            }
            const auto count = static_cast<int64_t>(r);
            // Shifting a 64-bit value by a negative count or by 64 and more is undefined in C++,
            // so it is refused here.
            if (count < 0 || count > 63) {
                p_ = at;
                return fail(C_EE_ERR_SHIFT);
            }
            if (left) {
                v <<= count;
            } else {
                // The signed cast makes the shift copy the sign bit: -8 >> 1 gives -4.
                v = static_cast<uint64_t>(static_cast<int64_t>(v) >> count);
            }
        }
    }

    bool sum(uint64_t &v) {
        if (!product(v)) {
            return false;
        }
        for (;;) {
            const bool plus = take("+");
            if (!plus && !take("-")) {
                return true;
            }
            uint64_t r = 0;
            if (!product(r)) {
                return false;
            }
            // A result below zero wraps and reads correctly once cast to signed: 2 - 5 becomes
            // 2^64 - 3, returned as -3.
            v = plus ? v + r : v - r;
        }
    }

    bool product(uint64_t &v) {
        if (!unary(v)) {
            return false;
        }
        for (;;) {
            char op = 0;
            if (take("*")) {
                op = '*';
            } else if (take("/")) {
                op = '/';
            } else if (take("%")) {
                op = '%';
            } else {
                return true;
            }
            skipBlanks();
            const char *at = p_; // the right operand, for the error position
            uint64_t r = 0;
            if (!unary(r)) {
                return false;
            }
            if (op == '*') {
                v *= r;
                continue;
            }
            // Unlike multiplication, division depends on the sign, so both operands are read as
            // signed; it truncates towards zero: -7 / 2 is -3 and -7 % 2 is -1.
            const auto a = static_cast<int64_t>(v);
            const auto b = static_cast<int64_t>(r);
            if (b == 0) {
                p_ = at;
                return fail(C_EE_ERR_DIVZERO);
            }
            if (b == -1) { // INT64_MIN / -1 overflows; wrap like the rest
                v = op == '/' ? 0 - v : 0;
            } else {
                v = static_cast<uint64_t>(op == '/' ? a / b : a % b);
            }
        }
    }

    bool unary(uint64_t &v) {
        if (take("-")) {
            // Goes through nested because a run of signs such as "- - -1" recurses once per sign.
            if (!nested(&Parser::unary, v)) {
                return false;
            }
            v = 0 - v;
            return true;
        }
        if (take("~")) {
            if (!nested(&Parser::unary, v)) {
                return false;
            }
            v = ~v;
            return true;
        }
        if (take("+")) {
            return nested(&Parser::unary, v);
        }
        return primary(v);
    }

    // Every recursion passes here, so nesting depth is bounded.
    bool nested(Step step, uint64_t &v) {
        // The outermost expression takes one level itself, so 255 nested parentheses still parse.
        // Chains such as "1+1+1" loop and use no depth.
        if (++depth_ > kMaxDepth) {
            return fail(C_EE_ERR_SYNTAX);
        }
        const bool ok = (this->*step)(v);
        --depth_;
        return ok;
    }

    bool primary(uint64_t &v) {
        skipBlanks();
        if (*p_ == '(') {
            ++p_;
            if (!expression(v)) {
                return false;
            }
            if (!take(")")) {
                return fail(C_EE_ERR_PAREN);
            }
            return true;
        }
        return number(v);
    }

    bool number(uint64_t &v) {
        if (!std::isdigit(static_cast<unsigned char>(*p_))) {
            // A missing operand ends up here too: empty text, or the end of "1 +".
            return fail(C_EE_ERR_SYNTAX);
        }
        const char *start = p_;
        // Only the 0x prefix changes the base; a leading zero does not, so "010" is ten.
        unsigned base = 10;
        if (p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
            base = 16;
            p_ += 2;
            if (!std::isxdigit(static_cast<unsigned char>(*p_))) {
                return fail(C_EE_ERR_SYNTAX);
            }
        }
        v = 0;
        for (;;) {
            const auto c = static_cast<unsigned char>(*p_);
            unsigned digit = 0;
            if (std::isdigit(c)) {
                digit = c - '0';
            } else if (base == 16 && std::isxdigit(c)) {
                digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
            } else {
                break;
            }
            // Tests v * base + digit against the 64-bit limit without computing it. With v =
            // 1844674407370955161 in base 10, a digit 5 passes and a 6 is refused, since
            // (UINT64_MAX - 6) / 10 is one less than v.
            if (v > (UINT64_MAX - digit) / base) {
                p_ = start;
                return fail(C_EE_ERR_NUMBER);
            }
            v = v * base + digit;
            ++p_;
        }
        // A decimal literal must fit a signed value; hexadecimal may use all 64 bits.
        if (base == 10 && v > static_cast<uint64_t>(INT64_MAX)) {
            p_ = start;
            return fail(C_EE_ERR_NUMBER);
        }
        // Rejects a number run together with letters, such as "12ab" or "0x1G", at the first
        // character that does not belong.
        if (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_') {
            return fail(C_EE_ERR_SYNTAX);
        }
        return true;
    }

    const char *p_;
    int depth_ = 0;
    int error_ = C_EE_OK;
    const char *errorPos_ = nullptr;
};

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

} // namespace

extern "C" {

// Replaces idx only as a whole word: with index 3, "idx+myidx+idx2" becomes "3+myidx+idx2". A
// negative index needs no parentheses, as "4-idx" with -1 gives "4--1", which unary reads as 4 -
// (-1) = 5. The caller frees the result.
char *c_ee_substituteIdxExpression(const char *expression, int index) {
    if (expression == nullptr) {
        return nullptr;
    }
    const std::string number = std::to_string(index);
    std::string out;
    for (const char *p = expression; *p != '\0';) {
        // p[3] is read only after three characters matched, so it is at most the terminator.
        if (std::strncmp(p, "idx", 3) == 0 && (p == expression || !isNameChar(p[-1])) &&
            !isNameChar(p[3])) {
            out += number;
            p += 3;
        } else {
            out += *p++;
        }
    }
    return c_strdup(out.c_str());
}

// A failure also returns 0, so only c_ee_getErr tells it from an expression worth 0; success
// resets both error variables.
int64_t c_ee_exprEval(const char *expression) {
    if (expression == nullptr) {
        t_error = C_EE_ERR_ARG;
        t_errorPos = nullptr;
        return 0;
    }
    Parser parser(expression);
    uint64_t value = 0;
    if (!parser.run(value)) {
        t_error = parser.error();
        t_errorPos = parser.errorPos();
        return 0;
    }
    t_error = C_EE_OK;
    t_errorPos = nullptr;
    return static_cast<int64_t>(value);
}

int c_ee_getErr(void) {
    return t_error;
}

const char *c_ee_getErrPos(void) {
    return t_errorPos;
}

// With index 2, "idx*4+1" is evaluated as "2*4+1" and stores 9. When evaluation fails, *value
// becomes 0; when C_EE_ERR_ARG is returned, it is left untouched.
int c_ee_modifyAndEvaluateExpression(const char *expression, int index, int64_t *value) {
    if (value == nullptr) {
        return C_EE_ERR_ARG;
    }
    char *text = c_ee_substituteIdxExpression(expression, index);
    // Null stands for a null expression or a failed copy; both give the same code.
    if (text == nullptr) {
        t_error = C_EE_ERR_ARG;
        t_errorPos = nullptr;
        return C_EE_ERR_ARG;
    }
    *value = c_ee_exprEval(text);
    c_free(text);
    t_errorPos = nullptr; // it pointed into the freed text
    return t_error;
}

} // extern "C"
