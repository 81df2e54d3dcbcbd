/*
 * Checks two translations used for display: a numeric colour index to an RGB triple, and
 * plot-title markup to plain Unicode text. Both tests walk a table of inputs and expected results
 * and share no state. Colour lookup returns an optional, so an unknown index is a normal answer,
 * and markup that can't be translated comes back as readable text.
 */
#include "core/Colors.h"
#include "core/Markup.h"

#include <gtest/gtest.h>

using velk::root::colorToRgb;
using velk::root::renderMarkup;
using velk::root::Rgb;

TEST(RootColor, IndicesTheDisplayUses) {
    struct Case {
        int index;
        Rgb rgb;
    };
    const Case cases[] = {
        {0, {255, 255, 255}},   {1, {0, 0, 0}},         {632, {255, 0, 0}},
        {600, {0, 0, 255}},     {601, {0, 0, 204}},     {602, {0, 0, 153}},
        {603, {0, 0, 102}},     {595, {102, 102, 153}}, {592, {153, 153, 204}},
        {599, {51, 51, 102}},   {625, {255, 102, 102}}, {622, {255, 204, 204}},
        {416, {0, 255, 0}},     {418, {0, 153, 0}},     {920, {204, 204, 204}},
        {922, {102, 102, 102}}, {800, {255, 204, 0}},   {797, {255, 153, 0}},
        {880, {204, 0, 255}},   {900, {255, 0, 204}},
    };
    for (const auto &c : cases) {
        const auto rgb = colorToRgb(c.index);
        // Stops before the dereference below, since reading an empty optional is undefined.
        ASSERT_TRUE(rgb.has_value()) << c.index;
        EXPECT_EQ(*rgb, c.rgb) << c.index;
    }
    // Every index the plots name is known.
    for (int index :
         {397, 401, 407, 409, 414, 417, 427, 433, 607, 616, 623, 870, 876, 877, 896, 901})
        EXPECT_TRUE(colorToRgb(index).has_value()) << index;
    // An unassigned index between known ones, a negative one and one far too large each give an
    // empty optional, not a default colour.
    EXPECT_FALSE(colorToRgb(605).has_value());
    EXPECT_FALSE(colorToRgb(-1).has_value());
    EXPECT_FALSE(colorToRgb(5000).has_value());
}

TEST(RootMarkup, TitlesRenderForDisplay) {
    struct Case {
        const char *markup;
        const char *shown;
    };
    // The space inside ^{ -1} is dropped, #it{E} leaves just its content, an unknown # word keeps
    // its hash, and an unclosed brace still raises the text that follows.
    const Case cases[] = {
        {"#DeltaT (ns)", "ΔT (ns)"},
        {"cps #upoint bin^{ -1}", "cps · bin⁻¹"},
        {"Time (#mus)", "Time (μs)"},
        {"x^{2} + y_{i}", "x² + yᵢ"},
        {"e^-", "e⁻"},
        {"#it{E}_{#gamma} (keV)", "Eγ (keV)"},
        {"ADC channel", "ADC channel"},
        {"#unknown stays", "#unknown stays"},
        {"unbalanced ^{12", "unbalanced ¹²"},
        {"trailing #", "trailing #"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(renderMarkup(c.markup), c.shown) << c.markup;
}
