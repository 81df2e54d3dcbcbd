// TH1D and TH2I with their axes and attributes.

#include "RootObjectStreamers.h"

#include <algorithm>
#include <cmath>

namespace rootfile {
namespace {

// Values go out in the order in which readAxis takes them back and in which the TAxis and TAttAxis
// entries of RootStreamerInfo.cpp declare them. What RootAxisRecord has no field for is written as
// a constant, so the layout stays complete.
void writeAxis(RootWriteBuffer &b, const char *name, const RootAxisRecord &a) {
    size_t axis = b.begin("TAxis", 10);
    b.tnamed(name, a.title);
    size_t att = b.begin("TAttAxis", 4);
    b.i32(510); // divisions
    b.i16(1);   // axis colour
    b.i16(1);   // label colour
    b.i16(42);  // label font
    b.f32(0.005f);
    b.f32(a.labelSize);
    b.f32(0.03f); // tick length
    b.f32(a.titleOffset);
    b.f32(0.035f); // title size
    b.i16(a.titleColor);
    b.i16(42); // title font
    b.end(att);
    b.i32(a.bins);
    b.f64(a.low);
    b.f64(a.high);
    // Uniform bins leave the edges empty, so just a zero count is written and low, high and the
    // bin count describe the axis. Variable bins need bins + 1 values, or readAxis refuses the
    // axis.
    writeArrayD(b, a.edges);
    b.i32(a.first);
    b.i32(a.last);
    b.u16(0);       // second bit word
    b.u8(0);        // no time display
    b.string("");   // time format
    b.nullObject(); // labels
    b.nullObject(); // modified labels
    b.end(axis);
}

// The caller passes the cell count because it depends on the dimension: ten bins make 12 cells in
// a TH1D, ten by five bins make 84 in a TH2I.
void writeTh1Part(RootWriteBuffer &b, const RootHistogramCommon &h, int32_t cells) {
    size_t th1 = b.begin("TH1", 8);
    b.tnamed(h.name, h.title);
    writeAttLine(b, h.line);
    writeAttFill(b, h.fill);
    writeAttMarker(b, h.marker);
    b.i32(cells);
    writeAxis(b, "xaxis", h.x);
    writeAxis(b, "yaxis", h.y);
    writeAxis(b, "zaxis", h.z);
    b.i16(0);    // bar offset
    b.i16(1000); // bar width
    b.f64(h.stats.entries);
    b.f64(h.stats.tsumw);
    b.f64(h.stats.tsumw2);
    b.f64(h.stats.tsumwx);
    b.f64(h.stats.tsumwx2);
    // The maximum precedes the minimum, the reverse of their order in RootHistogramCommon. Both
    // are doubles, so a swap would not show up as a wrong length.
    b.f64(h.maximum);
    b.f64(h.minimum);
    b.f64(0);           // norm factor
    writeArrayD(b, {}); // contour
    writeArrayD(b, h.sumw2);
    b.string("");      // option
    writeEmptyList(b); // functions: a "->" member, streamed in place
    b.i32(0);          // buffer size
    b.u8(0);           // no buffer
    b.i32(0);          // bin error option: normal
    b.i32(2);          // statistics overflows: neutral
    b.end(th1);
}

void readAxis(RootReadBuffer &b, RootAxisRecord &a) {
    auto axis = b.begin();
    // A failure is recorded in the buffer and does not end the function; the public readers turn
    // it into a status through readStatus.
    if (b.ok() && axis.version < 6)
        b.fail("TAxis version " + std::to_string(axis.version) + " is not read");
    std::string name;
    b.tnamed(name, a.title);
    auto att = b.begin();
    // Reads without a target step over settings that are not kept. They must stay, because every
    // later value is found by its position alone.
    b.i32();
    b.i16();
    b.i16();
    b.i16();
    b.f32();
    a.labelSize = b.f32();
    b.f32();
    a.titleOffset = b.f32();
    b.f32();
    a.titleColor = b.i16();
    b.end(att, "TAttAxis");
    a.bins = b.i32();
    a.low = b.f64();
    a.high = b.f64();
    a.edges = readArrayD(b);
    a.first = b.i32();
    a.last = b.i32();
    // The bit word, time format and label lists that writeAxis puts after the shown range are not
    // read one by one. The next axis is read straight after this call, so it depends on end() to
    // reach the end of this record.
    b.end(axis, "TAxis");
    // Four variable bins need five edges; an axis without edges passes with any count from zero
    // up. The count is widened before one is added, so the largest int does not overflow.
    if (b.ok() && (a.bins < 0 || (!a.edges.empty() && a.edges.size() != size_t(a.bins) + 1)))
        b.fail("axis bin count does not match its edges");
}

// Hands the stored cell count back instead of checking it, since the expected number differs
// between readTh1 and readTh2.
void readTh1Part(RootReadBuffer &b, RootHistogramCommon &h, int32_t &cells) {
    auto th1 = b.begin();
    if (b.ok() && th1.version < 6)
        b.fail("TH1 version " + std::to_string(th1.version) + " is not read");
    b.tnamed(h.name, h.title);
    readAttLine(b, h.line);
    readAttFill(b, h.fill);
    readAttMarker(b, h.marker);
    cells = b.i32();
    readAxis(b, h.x);
    readAxis(b, h.y);
    readAxis(b, h.z);
    b.i16();
    b.i16();
    h.stats.entries = b.f64();
    h.stats.tsumw = b.f64();
    h.stats.tsumw2 = b.f64();
    h.stats.tsumwx = b.f64();
    h.stats.tsumwx2 = b.f64();
    h.maximum = b.f64();
    h.minimum = b.f64();
    // The normalisation factor and the contour levels are read and dropped just to reach the sums
    // of squares behind them.
    b.f64();
    readArrayD(b);
    h.sumw2 = readArrayD(b);
    // Options, fitted functions and the fill buffer are not kept.
    b.end(th1, "TH1");
}

// The contents array that follows TH1 in every concrete histogram class.
std::vector<double> readContents(RootReadBuffer &b, char kind) {
    int32_t n = b.i32();
    size_t size = kind == 'D' ? 8 : kind == 'S' ? 2 : kind == 'C' ? 1 : 4;
    std::vector<double> out;
    if (n < 0)
        b.fail("negative array length");
    // Room is checked before the resize, so a huge count from a damaged file does not lead to a
    // huge allocation: a million doubles must have 8,000,000 bytes behind them.
    if (!b.fits(static_cast<uint64_t>(std::max(n, 0)), size))
        return out;
    out.resize(static_cast<size_t>(n));
    for (auto &v : out) {
        switch (kind) {
        case 'D':
            v = b.f64();
            break;
        case 'F':
            v = b.f32();
            break;
        case 'I':
            v = b.i32();
            break;
        case 'S':
            v = b.i16();
            break;
        // Signed bytes, kind 'C': callers pass 'D' or a letter that knownKind has accepted, so no
        // other kind arrives here.
        default:
            v = b.i8();
            break;
        }
    }
    return out;
}

// "TH1F" gives 'F'. An empty name gives a zero character, which knownKind rejects, because back()
// must not be called on an empty view.
char contentKind(std::string_view className) {
    return className.empty() ? '\0' : className.back();
}

bool knownKind(char k) {
    return k == 'D' || k == 'F' || k == 'I' || k == 'S' || k == 'C';
}

// Each axis has an underflow and an overflow bin on top of its own, so 10 by 5 bins give 12 * 7 =
// 84. The product is formed in 64 bits, since two int counts can exceed 32.
int64_t cellCount(const RootAxisRecord &x, const RootAxisRecord &y) {
    return (int64_t(x.bins) + 2) * (int64_t(y.bins) + 2);
}

} // namespace

void writeAttLine(RootWriteBuffer &b, const RootLineAttributes &a) {
    size_t s = b.begin("TAttLine", 2);
    b.i16(a.color);
    b.i16(a.style);
    b.i16(a.width);
    b.end(s);
}

void writeAttFill(RootWriteBuffer &b, const RootFillAttributes &a) {
    size_t s = b.begin("TAttFill", 2);
    b.i16(a.color);
    b.i16(a.style);
    b.end(s);
}

void writeAttMarker(RootWriteBuffer &b, const RootMarkerAttributes &a) {
    size_t s = b.begin("TAttMarker", 2);
    b.i16(a.color);
    b.i16(a.style);
    b.f32(a.size);
    b.end(s);
}

void readAttLine(RootReadBuffer &b, RootLineAttributes &a) {
    auto h = b.begin();
    a.color = b.i16();
    a.style = b.i16();
    a.width = b.i16();
    b.end(h, "TAttLine");
}

void readAttFill(RootReadBuffer &b, RootFillAttributes &a) {
    auto h = b.begin();
    a.color = b.i16();
    a.style = b.i16();
    b.end(h, "TAttFill");
}

void readAttMarker(RootReadBuffer &b, RootMarkerAttributes &a) {
    auto h = b.begin();
    a.color = b.i16();
    a.style = b.i16();
    a.size = b.f32();
    b.end(h, "TAttMarker");
}

void writeEmptyList(RootWriteBuffer &b) {
    size_t s = b.begin("TList", 5);
    b.tobject();
    b.string("");
    b.i32(0);
    b.end(s);
}

void writeArrayD(RootWriteBuffer &b, std::span<const double> values) {
    b.i32(static_cast<int32_t>(values.size()));
    for (double v : values)
        b.f64(v);
}

// Goes through readContents, so a plain array gets the same checks on its count as histogram
// contents.
std::vector<double> readArrayD(RootReadBuffer &b) {
    return readContents(b, 'D');
}

RootStatus readStatus(const RootReadBuffer &b, std::string_view what) {
    if (b.ok())
        return RootStatus::success();
    return RootStatus::fail(RootError::BadFormat, std::string(what) + ": " + b.error());
}

// Readers rely on one value per cell: missing cells are written as zeros, extra ones
// dropped, and a sum of squares that does not match is left out.
template <typename Record> const Record &fitted(const Record &h, size_t cells, Record &copy) {
    // The result refers either to h or to copy, so both must outlive its use. A record that
    // already fits is not copied.
    if (h.contents.size() == cells && (h.sumw2.empty() || h.sumw2.size() == cells))
        return h;
    copy = h;
    copy.contents.resize(cells);
    if (copy.sumw2.size() != cells)
        copy.sumw2.clear();
    return copy;
}

void writeTh1d(RootWriteBuffer &b, const Th1dRecord &h) {
    // Ten bins give 12 cells. The count written in the TH1 part and the length of the contents
    // then agree, as readTh1 demands.
    size_t cells = static_cast<size_t>(std::max(h.x.bins, 0)) + 2;
    Th1dRecord copy;
    const Th1dRecord *use = &fitted(h, cells, copy);
    size_t s = b.begin("TH1D", 3);
    writeTh1Part(b, *use, static_cast<int32_t>(cells));
    writeArrayD(b, use->contents);
    b.end(s);
}

void writeTh2i(RootWriteBuffer &b, const Th2iRecord &h) {
    size_t cells = static_cast<size_t>(std::max<int64_t>(cellCount(h.x, h.y), 0));
    Th2iRecord copy;
    const Th2iRecord *use = &fitted(h, cells, copy);
    size_t s = b.begin("TH2I", 4);
    // The TH2 part nests inside TH2I and is closed before the contents, because the integer array
    // belongs to TH2I itself.
    size_t th2 = b.begin("TH2", 5);
    writeTh1Part(b, *use, static_cast<int32_t>(cells));
    b.f64(1.0); // scale factor
    b.f64(use->stats.tsumwy);
    b.f64(use->stats.tsumwy2);
    b.f64(use->stats.tsumwxy);
    b.end(th2);
    b.i32(static_cast<int32_t>(use->contents.size()));
    for (int32_t v : use->contents)
        b.i32(v);
    b.end(s);
}

RootStatus readTh1(RootReadBuffer &b, std::string_view className, Th1dRecord &h) {
    char kind = contentKind(className);
    // The name is checked before anything is read, so a wrong class leaves the buffer where it
    // was.
    if (className.substr(0, 3) != "TH1" || className.size() != 4 || !knownKind(kind))
        return RootStatus::fail(RootError::WrongClass,
                                "not a one-dimensional histogram: " + std::string(className));
    auto top = b.begin();
    int32_t cells = 0;
    readTh1Part(b, h, cells);
    h.contents = readContents(b, kind);
    b.end(top, className);
    // Both the stored cell count and the array length must equal bins + 2. Testing ok() first
    // keeps an earlier failure from being followed by a misleading one.
    if (b.ok() && (int64_t(h.contents.size()) != int64_t(h.x.bins) + 2 ||
                   int64_t(cells) != int64_t(h.x.bins) + 2))
        b.fail("bin count does not match the contents");
    if (b.ok() && !h.sumw2.empty() && h.sumw2.size() != h.contents.size())
        b.fail("sum of squared weights does not match the contents");
    return readStatus(b, className);
}

RootStatus readTh2(RootReadBuffer &b, std::string_view className, Th2iRecord &h) {
    char kind = contentKind(className);
    if (className.substr(0, 3) != "TH2" || className.size() != 4 || !knownKind(kind))
        return RootStatus::fail(RootError::WrongClass,
                                "not a two-dimensional histogram: " + std::string(className));
    auto top = b.begin();
    auto th2 = b.begin();
    int32_t cells = 0;
    readTh1Part(b, h, cells);
    b.f64();
    h.stats.tsumwy = b.f64();
    h.stats.tsumwy2 = b.f64();
    h.stats.tsumwxy = b.f64();
    b.end(th2, "TH2");
    std::vector<double> contents = readContents(b, kind);
    b.end(top, className);
    if (b.ok() && (int64_t(contents.size()) != cellCount(h.x, h.y) ||
                   int64_t(cells) != int64_t(contents.size())))
        b.fail("cell count does not match the contents");
    h.contents.resize(contents.size());
    // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    for (size_t i = 0; i < contents.size(); ++i)
        h.contents[i] = static_cast<int32_t>(std::lround(contents[i]));
    return readStatus(b, className);
}

} // namespace rootfile
