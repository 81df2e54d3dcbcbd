// Flash records of a simulated analyser, in the layout the board driver reads:
// pages of 256 bytes, read as little-endian 32-bit words.
#include "analyser.h"

#include "VELKVarnokFlash.h"

#include <cmath>

namespace velksim {

namespace {

using Page = std::array<uint8_t, 256>;

void putWord(Page &page, uint32_t index, uint32_t value) {
    for (uint32_t k = 0; k < 4; ++k)
        page[4 * index + k] = static_cast<uint8_t>(value >> (8 * k));
}

void putBigEndian16(Page &page, uint32_t at, uint32_t value) {
    page[at] = static_cast<uint8_t>(value >> 8);
    page[at + 1] = static_cast<uint8_t>(value);
}

Page boardInfo(const BoardConfig &c) {
    Page page{};
    page[0] = 'C';
    page[1] = 'R';
    page[14] = c.hvPolarity == 'M' ? 0x90 : c.hvPolarity == 'N' ? 0x91 : 0x92;
    page[15] = static_cast<uint8_t>(c.formFactor);
    putBigEndian16(page, 16, c.modelNumber);
    putBigEndian16(page, 20, 3); // PCB revision
    page[22] = 1;                // flash size code
    if (c.serial >= 0xFFFF) {
        // Serial numbers beyond 16 bits: the 32-bit form at 26..29.
        putBigEndian16(page, 23, 0xFFFF);
        putBigEndian16(page, 26, c.serial >> 16);
        putBigEndian16(page, 28, c.serial & 0xFFFF);
    } else {
        putBigEndian16(page, 23, c.serial);
    }
    page[25] = static_cast<uint8_t>(c.channels);
    return page;
}

// Coarse gain step i and its zero offset, per channel.
Page coarseOffsets(const BoardConfig &c) {
    Page page{};
    page[0] = 'C';
    page[1] = 'D';
    page[3] = static_cast<uint8_t>(c.channels);
    page[4] = VARNOK_COARSE_GAIN_STEPS;
    uint32_t at = 5;
    for (uint32_t ch = 0; ch < c.channels; ++ch)
        for (uint32_t i = 0; i < VARNOK_COARSE_GAIN_STEPS; ++i) {
            const uint32_t values[2] = {i, 30000 + 500 * i + 100 * ch};
            for (uint32_t v : values) {
                page[at++] = static_cast<uint8_t>(v);
                page[at++] = static_cast<uint8_t>(v >> 8);
            }
        }
    return page;
}

struct RangeShape {
    int32_t vmax;  // V
    int32_t imax;  // uA
};
constexpr RangeShape kShapes[3] = {{5000, 300}, {3000, 3000}, {500, 100}};

uint32_t infoAddress(uint32_t h, uint32_t r) {
    return 0x700000u + ((h * 8 + r) << 12);
}
uint32_t calibrationAddress(uint32_t h, uint32_t r) {
    return infoAddress(h, r) + 0x100;
}

// Limit word: minimum bits 8..15, maximum bits 16..31, step bits 0..7.
uint32_t limit(int32_t min, int32_t max, int32_t step) {
    return (static_cast<uint32_t>(max & 0xFFFF) << 16) | (static_cast<uint32_t>(min & 0xFF) << 8) |
           static_cast<uint32_t>(step & 0xFF);
}

Page rangeInfo(const BoardConfig &c, uint32_t kind) {
    const RangeShape s = kShapes[kind];
    Page page{};
    putWord(page, 0, uint32_t{VARNOK_TAG_RANGE_INFO} << 16);
    putWord(page, 1, (kind << 8) | (c.hvPolarity == 'P' ? 0u : 1u));
    // RAMPUP, RAMPDOWN, VSET, VMON, VMAX, ISET, IMON, TMON; steps of V and
    // uA in thousandths, ramps and temperature in whole units.
    const uint32_t limits[8] = {limit(1, 500, 1),       limit(1, 500, 1),
                                limit(0, s.vmax, 100),  limit(0, s.vmax, 100),
                                limit(0, s.vmax, 100),  limit(0, s.imax, 10),
                                limit(0, s.imax, 10),   limit(0, 100, 1)};
    for (uint32_t i = 0; i < 8; ++i)
        putWord(page, 2 + i, limits[i]);
    return page;
}

// Five points on a straight line per quantity (x physical, y register),
// hundredths: VSET, VMON and VMAX share the DAC and ADC scale.
Page rangeCalibration(uint32_t kind) {
    const RangeShape s = kShapes[kind];
    Page page{};
    putWord(page, 0, uint32_t{VARNOK_TAG_RANGE_CAL} << 16);
    putWord(page, 1, 900); // ramp scale: one register step per V/s
    const double voltScale = 60000.0 / s.vmax, currentScale = 60000.0 / s.imax;
    const double maxima[5] = {double(s.vmax), double(s.vmax), double(s.vmax), double(s.imax),
                              double(s.imax)};
    const double scales[5] = {voltScale, voltScale, voltScale, currentScale, currentScale};
    for (uint32_t q = 0; q < 5; ++q)
        for (uint32_t i = 0; i < 5; ++i) {
            const double x = maxima[q] * i / 4;
            putWord(page, 2 + 10 * q + i, static_cast<uint32_t>(std::lround(x * 100)));
            putWord(page, 2 + 10 * q + 5 + i, static_cast<uint32_t>(std::lround(x * scales[q] * 100)));
        }
    return page;
}

} // namespace

std::map<uint32_t, Page> analyserFlash(const BoardConfig &c) {
    std::map<uint32_t, Page> flash;
    flash[VARNOK_PAGE_BOARD_INFO] = boardInfo(c);
    flash[VARNOK_PAGE_COARSE_DCO] = coarseOffsets(c);
    Page hv{}, hv2{};
    putWord(hv, 0, uint32_t{VARNOK_TAG_HV_INFO} << 16);
    putWord(hv, 1, c.hvChannels);
    putWord(hv2, 0, uint32_t{VARNOK_TAG_HV_INFO2} << 16);
    uint32_t w = 2;
    for (uint32_t h = 0; h < c.hvChannels; ++h) {
        putWord(hv2, 1 + h, 0x100 + h);
        putWord(hv, w++, static_cast<uint32_t>(c.hvRanges.size()));
        for (uint32_t r = 0; r < c.hvRanges.size(); ++r) {
            putWord(hv, w++, infoAddress(h, r));
            putWord(hv, w++, calibrationAddress(h, r));
            flash[infoAddress(h, r)] = rangeInfo(c, c.hvRanges[r]);
            flash[calibrationAddress(h, r)] = rangeCalibration(c.hvRanges[r]);
        }
    }
    flash[VARNOK_PAGE_HV_INFO] = hv;
    flash[VARNOK_PAGE_HV_INFO2] = hv2;
    return flash;
}

} // namespace velksim
