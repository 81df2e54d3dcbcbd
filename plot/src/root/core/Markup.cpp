/*
 * Turns ROOT-style title markup into UTF-8 text in one left-to-right pass. The loop looks at the
 * current character, consumes a script, a wrapper or a keyword when one starts there, and
 * otherwise copies the byte. Arguments of scripts and wrappers go back through the same renderer,
 * so markup nests to any depth, and script characters are substituted only after the inner text is
 * rendered. Malformed markup raises no error: an unclosed brace takes the rest of the string, and
 * unmatched markers are copied as they stand.
 */
#include "core/Markup.h"

#include <array>
#include <cctype>
#include <utility>

namespace velk::root {

namespace {

struct Keyword {
    std::string_view name;
    std::string_view text;
};

// Matched longest first, so "#DeltaT" is "#Delta" followed by "T".
constexpr std::array<Keyword, 62> kKeywords{{
    {"alpha", "α"},  {"beta", "β"},   {"gamma", "γ"}, {"delta", "δ"},      {"epsilon", "ε"},
    {"zeta", "ζ"},   {"eta", "η"},    {"theta", "θ"}, {"iota", "ι"},       {"kappa", "κ"},
    {"lambda", "λ"}, {"mu", "μ"},     {"nu", "ν"},    {"xi", "ξ"},         {"omicron", "ο"},
    {"pi", "π"},     {"rho", "ρ"},    {"sigma", "σ"}, {"tau", "τ"},        {"upsilon", "υ"},
    {"phi", "φ"},    {"chi", "χ"},    {"psi", "ψ"},   {"omega", "ω"},      {"Alpha", "Α"},
    {"Beta", "Β"},   {"Gamma", "Γ"},  {"Delta", "Δ"}, {"Epsilon", "Ε"},    {"Zeta", "Ζ"},
    {"Eta", "Η"},    {"Theta", "Θ"},  {"Iota", "Ι"},  {"Kappa", "Κ"},      {"Lambda", "Λ"},
    {"Mu", "Μ"},     {"Nu", "Ν"},     {"Xi", "Ξ"},    {"Omicron", "Ο"},    {"Pi", "Π"},
    {"Rho", "Ρ"},    {"Sigma", "Σ"},  {"Tau", "Τ"},   {"Upsilon", "Υ"},    {"Phi", "Φ"},
    {"Chi", "Χ"},    {"Psi", "Ψ"},    {"Omega", "Ω"}, {"upoint", "·"},     {"bullet", "•"},
    {"times", "×"},  {"pm", "±"},     {"circ", "°"},  {"leq", "≤"},        {"geq", "≥"},
    {"neq", "≠"},    {"approx", "≈"}, {"infty", "∞"}, {"rightarrow", "→"}, {"leftarrow", "←"},
    {"sqrt", "√"},   {"cdot", "·"},
}};

// Wrappers whose argument is shown as it stands.
constexpr std::array<std::string_view, 4> kWrappers{"it", "bf", "font", "color"};

// The key is a single byte, so only ASCII characters can have a script form; the replacements are
// multi-byte UTF-8 strings.
struct Script {
    char plain;
    std::string_view super;
    std::string_view sub;
};
constexpr std::array<Script, 17> kScripts{{
    {'0', "⁰", "₀"},
    {'1', "¹", "₁"},
    {'2', "²", "₂"},
    {'3', "³", "₃"},
    {'4', "⁴", "₄"},
    {'5', "⁵", "₅"},
    {'6', "⁶", "₆"},
    {'7', "⁷", "₇"},
    {'8', "⁸", "₈"},
    {'9', "⁹", "₉"},
    {'+', "⁺", "₊"},
    {'-', "⁻", "₋"},
    {'=', "⁼", "₌"},
    {'(', "⁽", "₍"},
    {')', "⁾", "₎"},
    {'n', "ⁿ", "ₙ"},
    {'i', "ⁱ", "ᵢ"},
}};

// The text inside the braces that open at pos (pos at '{'), and the position
// after the closing one; unbalanced braces take the rest.
std::pair<std::string_view, std::size_t> braced(std::string_view s, std::size_t pos) {
    // The brace at pos raises the depth to 1, so the match is the brace that returns it to 0. For
    // "{a{b}c}" at pos 0 this yields "a{b}c" and position 7.
    int depth = 0;
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '{')
            ++depth;
        else if (s[i] == '}' && --depth == 0)
            return {s.substr(pos + 1, i - pos - 1), i + 1};
    }
    return {s.substr(pos + 1), s.size()};
}

// Raised or lowered text: characters with a script form take it, others stay.
std::string script(std::string_view rendered, bool super) {
    std::size_t first = rendered.find_first_not_of(' ');
    std::size_t last = rendered.find_last_not_of(' ');
    // Empty or all-blank text must leave here, since substr would throw on a start of npos.
    if (first == std::string_view::npos)
        return {};
    // Outer blanks, often written only for spacing, are dropped, so " -1" becomes "⁻¹"; inner
    // blanks stay.
    rendered = rendered.substr(first, last - first + 1);
    std::string out;
    for (char c : rendered) {
        bool mapped = false;
        for (const Script &s : kScripts) {
            if (s.plain == c) {
                out += super ? s.super : s.sub;
                mapped = true;
                break;
            }
        }
        // Bytes of already rendered UTF-8 characters match no ASCII key and pass through intact,
        // which lets a Greek letter sit inside a script.
        if (!mapped)
            out += c;
    }
    return out;
}

std::string render(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // A marker that ends the string has no argument and is copied literally.
        if ((c == '^' || c == '_') && i + 1 < s.size()) {
            std::string_view argument;
            if (s[i + 1] == '{') {
                auto [inner, next] = braced(s, i + 1);
                argument = inner;
                i = next;
            } else {
                argument = s.substr(i + 1, 1);
                i += 2;
            }
            // Rendering comes first so that keywords in the argument are resolved before its
            // characters are raised or lowered.
            out += script(render(argument), c == '^');
            continue;
        }
        if (c == '#' && i + 1 < s.size()) {
            std::size_t end = i + 1;
            // The cast matters because std::isalpha is undefined for negative char values, which
            // UTF-8 bytes can be.
            while (end < s.size() && std::isalpha(static_cast<unsigned char>(s[end])))
                ++end;
            const std::string_view word = s.substr(i + 1, end - i - 1);
            const Keyword *best = nullptr;
            for (const Keyword &k : kKeywords) {
                // A keyword needs only to be a prefix of the letters, while a wrapper below must
                // equal the whole word.
                if (word.starts_with(k.name) && (!best || k.name.size() > best->name.size()))
                    best = &k;
            }
            bool wrapper = false;
            for (std::string_view w : kWrappers)
                wrapper = wrapper || word == w;
            if (wrapper) {
                std::size_t next = end;
                // The optional bracket, as in "#color[2]{x}", is skipped and its value ignored,
                // leaving "x".
                if (next < s.size() && s[next] == '[') {
                    const std::size_t close = s.find(']', next);
                    next = close == std::string_view::npos ? s.size() : close + 1;
                }
                // Without a braced argument the wrapper is not consumed, and control falls through
                // to the keyword and literal cases.
                if (next < s.size() && s[next] == '{') {
                    auto [inner, after] = braced(s, next);
                    out += render(inner);
                    i = after;
                    continue;
                }
            }
            if (best) {
                out += best->text;
                // Only the hash and the matched name are consumed: "#DeltaT" advances by 6, and
                // "T" is then copied as ordinary text.
                i += 1 + best->name.size();
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

std::string renderMarkup(std::string_view markup) {
    return render(markup);
}

} // namespace velk::root
