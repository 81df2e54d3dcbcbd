/*
 * Turns histograms and graphs into plain records of the ROOT file module and hands them to an open
 * file. Each writeRootObject first refuses a null file, then builds the record with the matching
 * toRootRecord and passes writeObject a callback that serialises it. The two histogram conversions
 * share copyCommon for names, axes, sums and attributes, and add their own cells afterwards. Names
 * go into the records exactly as the objects hold them.
 */
#include "root/RootObjectWriting.h"

#include "RootObjectStreamers.h"

using rootfile::RootStatus;
using velk::root::Axis;
using velk::root::DrawAttributes;

// "TDC #1 [ns]" becomes "TDC1_ns_". Different names can end up equal ("a-b" and "ab"), and the
// writers below do not call this, so a name has to be cleaned before it is given to the object.
QString cleanedObjectName(const QString &name) {
    QString cleaned = name;
    cleaned.remove(QLatin1Char(' '));
    cleaned.remove(QLatin1Char('-'));
    cleaned.remove(QLatin1Char('#'));
    cleaned.replace(QLatin1Char('['), QLatin1Char('_'));
    cleaned.replace(QLatin1Char(']'), QLatin1Char('_'));
    return cleaned;
}

namespace {

rootfile::RootAxisRecord axisRecord(const Axis &axis) {
    rootfile::RootAxisRecord r;
    r.bins = axis.GetNbins();
    r.low = axis.GetXmin();
    r.high = axis.GetXmax();
    r.edges.assign(axis.GetXbins().begin(), axis.GetXbins().end());
    r.title = axis.GetTitle();
    r.titleColor = axis.GetTitleColor();
    r.titleOffset = axis.GetTitleOffset();
    r.labelSize = axis.GetLabelSize();
    // Without a user range the record keeps its own defaults for first and last; copying 1 and
    // nbins here would make a full view look like a chosen range.
    if (axis.HasRange()) {
        r.first = axis.GetFirst();
        r.last = axis.GetLast();
    }
    return r;
}

template <typename Record> void copyAttributes(const DrawAttributes &a, Record &r) {
    // The braces fill by position, so their order has to follow the member order of the record's
    // attribute structs.
    r.line = {a.lineColor, a.lineStyle, a.lineWidth};
    r.fill = {a.fillColor, a.fillStyle};
    r.marker = {a.markerColor, a.markerStyle, a.markerSize};
}

// The sums a histogram carries; after contents were set directly they are
// recomputed from every bin, whatever range is shown.
template <typename Histo> velk::root::Stats storedSums(const Histo &histo) {
    velk::root::Stats sums = histo.StoredStats();
    // A zero sum of weights with a nonzero entry count is the sign that the running sums do not
    // describe the contents. Weights that cancel to zero take the same path. An empty histogram
    // returns its sums as they are.
    if (sums[velk::root::kSumw] != 0.0 || histo.GetEntries() == 0.0)
        return sums;
    // The range is lifted on a clone, because the histogram is const here and its view must stay
    // as the user set it.
    auto whole = histo.Clone();
    whole->UnZoom();
    return whole->GetStats();
}

template <typename Histo, typename Record> void copyCommon(const Histo &histo, Record &r) {
    r.name = histo.GetName();
    r.title = histo.GetTitle();
    r.x = axisRecord(histo.GetXaxis());
    r.y = axisRecord(histo.GetYaxis());
    const velk::root::Stats s = storedSums(histo);
    r.stats.entries = histo.GetEntries();
    r.stats.tsumw = s[velk::root::kSumw];
    r.stats.tsumw2 = s[velk::root::kSumw2];
    r.stats.tsumwx = s[velk::root::kSumwx];
    r.stats.tsumwx2 = s[velk::root::kSumwx2];
    r.sumw2.assign(histo.SumOfSquaredWeights().begin(), histo.SumOfSquaredWeights().end());
    copyAttributes(histo.Attributes(), r);
    r.minimum = histo.GetMinimumStored();
    r.maximum = histo.GetMaximumStored();
}

RootStatus noFile() {
    return RootStatus::fail(rootfile::RootError::State, "no ROOT file is open to write into");
}

} // namespace

rootfile::Th1dRecord toRootRecord(const velk::root::Histogram1D &histo) {
    rootfile::Th1dRecord r;
    copyCommon(histo, r);
    // A one-dimensional Y axis carries only its title attributes.
    r.y.bins = 1;
    // Replaces the binning copyCommon has just taken from the histogram's Y axis, so this has to
    // come after that call.
    r.y.low = 0.0;
    r.y.high = 1.0;
    r.y.edges.clear();
    r.contents.assign(histo.Cells().begin(), histo.Cells().end());
    return r;
}

rootfile::Th2iRecord toRootRecord(const velk::root::Histogram2I &histo) {
    rootfile::Th2iRecord r;
    copyCommon(histo, r);
    r.z = axisRecord(histo.GetZaxis());
    // copyCommon fills just the sums that both dimensions share; those involving y are added here
    // from the same source.
    const velk::root::Stats s = storedSums(histo);
    r.stats.tsumwy = s[velk::root::kSumwy];
    r.stats.tsumwy2 = s[velk::root::kSumwy2];
    r.stats.tsumwxy = s[velk::root::kSumwxy];
    r.contents.assign(histo.Cells().begin(), histo.Cells().end());
    return r;
}

rootfile::GraphRecord toRootRecord(const velk::root::Graph &graph) {
    rootfile::GraphRecord r;
    r.name = graph.GetName();
    r.title = graph.GetTitle();
    r.x.assign(graph.GetX().begin(), graph.GetX().end());
    r.y.assign(graph.GetY().begin(), graph.GetY().end());
    r.hasErrors = graph.HasErrors();
    r.ex.assign(graph.GetEX().begin(), graph.GetEX().end());
    r.ey.assign(graph.GetEY().begin(), graph.GetEY().end());
    copyAttributes(graph.Attributes(), r);
    return r;
}

RootStatus writeRootObject(const RootDirectory &where, const velk::root::Histogram1D &histo) {
    if (where.file == nullptr)
        return noFile();
    const rootfile::Th1dRecord r = toRootRecord(histo);
    // The callback holds the record by reference, so it can be used only while this call is
    // running.
    return where.file->writeObject(
        where.dir, "TH1D", r.name, r.title,
        [&](rootfile::RootWriteBuffer &b) { rootfile::writeTh1d(b, r); });
}

RootStatus writeRootObject(const RootDirectory &where, const velk::root::Histogram2I &histo) {
    if (where.file == nullptr)
        return noFile();
    const rootfile::Th2iRecord r = toRootRecord(histo);
    return where.file->writeObject(
        where.dir, "TH2I", r.name, r.title,
        [&](rootfile::RootWriteBuffer &b) { rootfile::writeTh2i(b, r); });
}

RootStatus writeRootObject(const RootDirectory &where, const velk::root::Graph &graph) {
    if (where.file == nullptr)
        return noFile();
    const rootfile::GraphRecord r = toRootRecord(graph);
    // The class name is chosen from the finished record, not fixed as for the histograms, so the
    // record must be filled first.
    return where.file->writeObject(
        where.dir, rootfile::graphClassName(r), r.name, r.title,
        [&](rootfile::RootWriteBuffer &b) { rootfile::writeGraph(b, r); });
}
