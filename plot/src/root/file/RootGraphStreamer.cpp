// TGraph and TGraphErrors.

#include "RootObjectStreamers.h"

#include <algorithm>

namespace rootfile {
namespace {

// A pointer member with a count: a flag byte, then the values.
void writePointerArray(RootWriteBuffer &b, std::span<const double> values) {
    b.u8(1);
    for (double v : values)
        b.f64(v);
}

// An absent array (flag 0) and one that does not fit in the buffer both come back empty, so
// callers must compare the size with n. The fit is tested before resize() so that a corrupt count
// cannot cause a huge allocation.
std::vector<double> readPointerArray(RootReadBuffer &b, int32_t n) {
    std::vector<double> out;
    if (b.u8() == 0)
        return out;
    if (!b.fits(static_cast<uint64_t>(n), 8))
        return out;
    out.resize(static_cast<size_t>(n));
    for (auto &v : out)
        v = b.f64();
    return out;
}

} // namespace

void writeGraph(RootWriteBuffer &b, const GraphRecord &g) {
    // TGraphErrors wraps a complete TGraph record, so the inner one is ended before the error
    // arrays follow. readGraph() relies on this same order.
    size_t outer = g.hasErrors ? b.begin("TGraphErrors", 3) : 0;
    size_t graph = b.begin("TGraph", 4);
    b.tnamed(g.name, g.title);
    writeAttLine(b, g.line);
    writeAttFill(b, g.fill);
    writeAttMarker(b, g.marker);
    // Both arrays share one count, so surplus values are dropped: 3 x and 2 y give 2 points.
    size_t n = std::min(g.x.size(), g.y.size());
    b.i32(static_cast<int32_t>(n));
    writePointerArray(b, std::span(g.x).first(n));
    writePointerArray(b, std::span(g.y).first(n));
    b.objectAny("TList", writeEmptyList); // functions
    b.nullObject();                       // no drawing histogram
    b.f64(g.minimum);
    b.f64(g.maximum);
    b.end(graph);
    if (g.hasErrors) {
        // Missing errors are written as zeros: the arrays must hold one per point.
        std::vector<double> ex(n, 0.0), ey(n, 0.0);
        // Surplus errors are cut to n as well; with 3 points, ex {0.1} becomes {0.1, 0, 0}.
        std::copy_n(g.ex.begin(), std::min(n, g.ex.size()), ex.begin());
        std::copy_n(g.ey.begin(), std::min(n, g.ey.size()), ey.begin());
        writePointerArray(b, ex);
        writePointerArray(b, ey);
        b.end(outer);
    }
}

// Reading continues after a failure is noted in b, and readStatus() turns the buffer's state into
// the result at the end.
RootStatus readGraph(RootReadBuffer &b, std::string_view className, GraphRecord &g) {
    if (className != "TGraph" && className != "TGraphErrors")
        return RootStatus::fail(RootError::WrongClass, "not a graph: " + std::string(className));
    g.hasErrors = className == "TGraphErrors";
    RootReadBuffer::Header outer;
    if (g.hasErrors)
        outer = b.begin();
    auto graph = b.begin();
    if (b.ok() && graph.version < 3)
        b.fail("TGraph version " + std::to_string(graph.version) + " is not read");
    b.tnamed(g.name, g.title);
    readAttLine(b, g.line);
    readAttFill(b, g.fill);
    readAttMarker(b, g.marker);
    int32_t n = b.i32();
    if (n < 0)
        b.fail("negative point count");
    g.x = readPointerArray(b, n);
    g.y = readPointerArray(b, n);
    // Tested only while b is ok, so an earlier error is not reported as missing arrays. With n at
    // 0 empty arrays pass.
    if (b.ok() && (g.x.size() != size_t(n) || g.y.size() != size_t(n)))
        b.fail("point arrays missing");
    // The function list and histogram are not kept; skipping to each object's end brings the
    // buffer to the minimum.
    auto functions = b.objectAny();
    b.skipTo(functions.end);
    auto histogram = b.objectAny();
    b.skipTo(histogram.end);
    g.minimum = b.f64();
    g.maximum = b.f64();
    b.end(graph, "TGraph");
    if (g.hasErrors) {
        // The error arrays have no count of their own and use the point count.
        g.ex = readPointerArray(b, n);
        g.ey = readPointerArray(b, n);
        if (b.ok() && (g.ex.size() != size_t(n) || g.ey.size() != size_t(n)))
            b.fail("error arrays missing");
        b.end(outer, "TGraphErrors");
    }
    return readStatus(b, className);
}

} // namespace rootfile
