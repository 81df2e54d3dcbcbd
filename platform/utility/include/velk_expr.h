/* Integer expressions.
 *
 * Grammar (C precedence and associativity, all 64-bit signed integers with
 * two's-complement wrap-around):
 *
 *   expr    := or
 *   or      := xor { "|" xor }
 *   xor     := and { "^" and }
 *   and     := shift { "&" shift }
 *   shift   := sum { ("<<" | ">>") sum }      count must be 0..63
 *   sum     := product { ("+" | "-") product }
 *   product := unary { ("*" | "/" | "%") unary }   no division by 0
 *   unary   := ("-" | "+" | "~") unary | primary
 *   primary := number | "(" expr ")"
 *   number  := decimal digits | "0x" hexadecimal digits
 *
 * Blanks may stand between tokens. ">>" is arithmetic. The whole text must be
 * one expression.
 *
 * The error state belongs to the calling thread and describes its last
 * c_ee_exprEval.
 */
#ifndef VELK_EXPR_H
#define VELK_EXPR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    C_EE_OK = 0,
    C_EE_ERR_SYNTAX = 1,  /* unexpected character or end of text */
    C_EE_ERR_PAREN = 2,   /* missing ")" */
    C_EE_ERR_DIVZERO = 3, /* division or remainder by 0 */
    C_EE_ERR_SHIFT = 4,   /* shift count outside 0..63 */
    C_EE_ERR_NUMBER = 5,  /* literal too large for 64 bits */
    C_EE_ERR_ARG = 6,     /* null text */
};

/* New text (c_free) with every identifier "idx" replaced by the decimal
 * index; "idx" inside a longer name is left alone. Null on no memory. */
char *c_ee_substituteIdxExpression(const char *expression, int index);

/* Value of the expression; 0 with a non-zero c_ee_getErr on failure. */
int64_t c_ee_exprEval(const char *expression);
int c_ee_getErr(void);
/* Where the last evaluation failed: a pointer into its text (the rest of
 * the text from the fault), or null after a success. */
const char *c_ee_getErrPos(void);

/* Substitute index for "idx", then evaluate. 0 and *value, or the C_EE_ERR_*
 * code (the error state is set as by c_ee_exprEval, its position lost with
 * the temporary text). */
int c_ee_modifyAndEvaluateExpression(const char *expression, int index, int64_t *value);

#ifdef __cplusplus
}
#endif

#endif
