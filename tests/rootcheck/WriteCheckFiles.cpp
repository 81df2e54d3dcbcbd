// Writes one ROOT file of every kind the ROOT file module produces, with a manifest of
// what each holds, for check.mjs to compare against what jsroot reads.
//
// usage: rootcheck_write <output folder>

#include "RootFileWriter.h"
#include "RootObjectStreamers.h"
#include "RootTreeWriter.h"
#include "TestBoards.h"
#include "dpp/Configuration.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace rootfile;

namespace {

// Just enough JSON for the manifests: objects, arrays, numbers, strings.
class Json {
public:
    // Puts a comma before the bracket when a sibling came earlier, then marks the new level as
    // empty, so its first element gets none.
    Json &open(char bracket) {
        comma();
        out_ << bracket;
        first_ = true;
        return *this;
    }
    Json &close(char bracket) {
        out_ << bracket;
        // The closed container is itself an element of its parent, so whatever follows needs a
        // comma. This is why one flag is enough for any nesting depth and no stack is kept.
        first_ = false;
        return *this;
    }
    Json &key(const std::string &k) {
        comma();
        quote(k);
        out_ << ':';
        // The value after the colon must not get a comma. Writing that value clears the flag
        // again, so the next key does get one: open('{'), field("a", 1), field("b", 2), close('}')
        // gives {"a":1,"b":2}.
        first_ = true;
        return *this;
    }
    Json &value(double v) {
        comma();
        char buf[32];
        // 17 significant digits bring a double back unchanged when it is parsed. The longest
        // result has 24 characters, so the buffer is large enough. Values must be finite, as JSON
        // has no form for infinity or NaN.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        out_ << buf;
        return *this;
    }
    Json &value(const std::string &s) {
        comma();
        quote(s);
        return *this;
    }
    // Elements go through double, so integers are exact up to 2^53. An empty range gives [].
    template <typename Range> Json &array(const Range &values) {
        open('[');
        for (const auto &v : values)
            value(static_cast<double>(v));
        return close(']');
    }
    // Picks the form from the type at compile time: arithmetic types become a number, whatever
    // converts to std::string becomes a quoted string, and the rest is taken as a range of
    // numbers. The string test has to come before the range case, because a std::string can be
    // iterated too.
    template <typename T> Json &field(const std::string &k, const T &v) {
        key(k);
        if constexpr (std::is_arithmetic_v<T>)
            return value(static_cast<double>(v));
        else if constexpr (std::is_convertible_v<T, std::string>)
            return value(std::string(v));
        else
            return array(v);
    }
    std::string str() const { return out_.str(); }

private:
    void comma() {
        if (!first_)
            out_ << ',';
        first_ = false;
    }
    // Escapes quotes and backslashes and copies other characters as they are, so names and titles
    // must not hold control characters.
    void quote(const std::string &s) {
        out_ << '"';
        for (char c : s) {
            if (c == '"' || c == '\\')
                out_ << '\\';
            out_ << c;
        }
        out_ << '"';
    }
    std::ostringstream out_;
    bool first_ = true;
};

// Reports a failed status on stderr under the given label and passes the result on, so that calls
// can be chained with &&.
bool check(const RootStatus &s, const char *what) {
    if (!s)
        std::fprintf(stderr, "%s: %s\n", what, s.message.c_str());
    return s.ok();
}

// The manifest of one file kind: the files, their top keys and objects to compare.
class Manifest {
public:
    // Opens the outer array, which save() closes.
    explicit Manifest(std::string folder) : folder_(std::move(folder)) { j_.open('['); }
    // Closes the previous file's entry if one is open, then leaves the new entry's "objects" array
    // open. Objects added from here on belong to this file until the next beginFile() or save().
    void beginFile(const std::string &name, const std::vector<std::string> &topKeys) {
        if (inFile_)
            endFile();
        j_.open('{').field("file", name).key("keys").open('[');
        for (const auto &k : topKeys)
            j_.value(k);
        j_.close(']').key("objects").open('[');
        inFile_ = true;
    }
    // Returns the writer with the object still open, so the caller can chain further fields. Each
    // call must be paired with endObject(), or the brackets of the manifest no longer match.
    Json &object(const std::string &path, const std::string &cls) {
        return j_.open('{').field("path", path).field("class", cls);
    }
    void endObject() { j_.close('}'); }
    // Ends the last file entry and the outer array before writing, so it is called once, after the
    // last object.
    bool save(const std::string &kind) {
        if (inFile_)
            endFile();
        j_.close(']');
        std::ofstream out(folder_ + "/" + kind + ".json");
        out << j_.str();
        return static_cast<bool>(out);
    }
    std::string path(const std::string &name) const { return folder_ + "/" + name; }
    // Creates a file of the kind and starts its entry.
    bool createFile(const std::string &name, const std::vector<std::string> &topKeys,
                    std::unique_ptr<RootFileWriter> &w, const RootWriterOptions &options = {}) {
        // The entry starts after the file was created, so a failed create adds nothing to the
        // manifest.
        if (!check(RootFileWriter::create(path(name), "", options, w), name.c_str()))
            return false;
        beginFile(name, topKeys);
        return true;
    }

private:
    void endFile() {
        // Closes, in this order, the "objects" array and the file's own object that beginFile()
        // left open.
        j_.close(']').close('}');
        inFile_ = false;
    }
    std::string folder_;
    Json j_;
    bool inFile_ = false;
};

// Makes a histogram with a fixed, repeatable pattern. The level picks the colours and shifts the
// contents; it must be 0, 1 or 2, the indexes of the two colour tables.
Th1dRecord spectrum(const std::string &name, int bins, int level) {
    static const int16_t fill[] = {599, 595, 592}, line[] = {603, 602, 601};
    Th1dRecord h;
    h.name = name;
    h.x.bins = bins;
    h.x.high = bins;
    h.x.title = "ADC channel";
    h.y.title = "Counts";
    h.y.titleOffset = 1.8f;
    h.fill.color = fill[level];
    h.line.color = line[level];
    // Two cells more than bins: index 0 is the underflow and bins + 1 the overflow, as ROOT lays
    // them out.
    h.contents.resize(static_cast<size_t>(bins) + 2);
    // Gives values from 0 to 100 in which neighbours differ, so contents shifted by a cell show up
    // in the comparison. Level 0 starts 0, 37, 74, 10 and level 1 starts 1, 38, 75, 11.
    for (size_t i = 0; i < h.contents.size(); ++i)
        h.contents[i] = static_cast<double>((i * 37 + static_cast<size_t>(level)) % 101);
    // The entry count is the sum of the cells, underflow and overflow included.
    for (double c : h.contents)
        h.stats.entries += c;
    return h;
}

// Takes the expected values from the record the caller hands over, so the manifest can't drift
// from what was given to the writer. The path includes the directory and the cycle, as in
// "ENERGY/E0B0;1".
void describe(Manifest &m, const std::string &path, const Th1dRecord &h) {
    m.object(path, "TH1D")
        .field("title", h.title)
        .field("xtitle", h.x.title)
        .field("ytitle", h.y.title)
        .field("ytitleOffset", h.y.titleOffset)
        .field("nbins", h.x.bins)
        .field("xmin", h.x.low)
        .field("xmax", h.x.high)
        .field("entries", h.stats.entries)
        .field("edges", h.x.edges)
        .field("fillColor", h.fill.color)
        .field("lineColor", h.line.color)
        .field("contents", h.contents);
    m.endObject();
}

// The contents are one flat list that includes the underflow and overflow cells of both axes.
void describe(Manifest &m, const std::string &path, const Th2iRecord &h) {
    m.object(path, "TH2I")
        .field("xtitle", h.x.title)
        .field("ytitle", h.y.title)
        .field("nbinsx", h.x.bins)
        .field("nbinsy", h.y.bins)
        .field("ymin", h.y.low)
        .field("ymax", h.y.high)
        .field("zlabelSize", h.z.labelSize)
        .field("contents", h.contents);
    m.endObject();
}

// The class name is fixed, so this fits graphs with errors; writeRateGraphs describes its plain
// graphs itself.
void describe(Manifest &m, const std::string &path, const GraphRecord &g) {
    m.object(path, "TGraphErrors")
        .field("npoints", g.x.size())
        .field("x", g.x)
        .field("y", g.y)
        .field("ey", g.ey)
        .field("markerStyle", g.marker.style)
        .field("markerColor", g.marker.color)
        .field("lineColor", g.line.color);
    m.endObject();
}

// Spectra of one level; with bigSeeks every record past the header uses 64-bit seeks.
bool writeSpectra(const std::string &folder, const std::string &kind, bool bigSeeks) {
    Manifest m(folder);
    std::unique_ptr<RootFileWriter> w;
    RootWriterOptions options;
    // A threshold of 200 bytes brings in the 64-bit form without a huge file; otherwise the
    // writer's default stays.
    options.bigFileThreshold = bigSeeks ? 200 : options.bigFileThreshold;
    std::string name = bigSeeks ? "HmerovixF_big.root" : "Hmerovix_run7_20240115_102030.root";
    if (!m.createFile(name, {"ENERGY", "ENERGY_PSD"}, w, options))
        return false;
    RootFileWriter::DirectoryId energy = 0, psd = 0;
    bool ok = check(w->makeDirectory(0, "ENERGY", "", energy), "ENERGY");
    // The three spectra have 1024, 2048 and 3072 bins, and the channel number doubles as the level
    // for spectrum().
    for (int ch = 0; ok && ch < 3; ++ch) {
        Th1dRecord h = spectrum("E" + std::to_string(ch) + "B0", 1024 * (ch + 1), ch);
        if (ch == 2) {
            // A calibrated axis: bins on the calibrated edges.
            for (int i = 0; i <= h.x.bins; ++i)
                h.x.edges.push_back(1.5 + 0.75 * i + 1e-5 * i * i);
            // The axis limits have to agree with the edge list, which has one value more than
            // there are bins. For 3072 bins they are 1.5 and 1.5 + 0.75 * 3072 + 1e-5 * 3072 *
            // 3072 = 2399.87184.
            h.x.low = h.x.edges.front();
            h.x.high = h.x.edges.back();
            h.x.title = "Energy (keV)";
            h.x.titleColor = 632;
        }
        ok = check(w->writeObject(energy, "TH1D", h.name, h.title,
                                  [&](RootWriteBuffer &b) { writeTh1d(b, h); }),
                   "TH1D");
        describe(m, "ENERGY/" + h.name + ";1", h);
    }
    ok = ok && check(w->makeDirectory(0, "ENERGY_PSD", "", psd), "ENERGY_PSD");
    Th2iRecord h2;
    h2.name = "_R_PSDvsE0B0";
    h2.x = {16, 0, 4096, {}, "ADC channel", 1, 1.0f, 0.035f, 0, 0};
    h2.y = {8, 0, 1, {}, "PSD", 1, 1.8f, 0.035f, 0, 0};
    h2.z.labelSize = 0.025f;
    // 16 by 8 bins plus an underflow and an overflow cell on each axis make 18 by 10 cells.
    h2.contents.resize(18 * 10);
    // 13 doesn't divide the row length of 18, so rows start with different values (0, 5, 10, 2)
    // and a wrong row offset is noticed.
    for (size_t i = 0; i < h2.contents.size(); ++i)
        h2.contents[i] = static_cast<int32_t>(i % 13);
    ok = ok && check(w->writeObject(psd, "TH2I", h2.name, "",
                                    [&](RootWriteBuffer &b) { writeTh2i(b, h2); }),
                     "TH2I");
    describe(m, "ENERGY_PSD/" + h2.name + ";1", h2);
    // After a failed step neither close nor save runs, so a manifest is written just for a
    // finished file. The other writers end the same way.
    return ok && check(w->close(), "close") && m.save(kind);
}

bool writeRateGraphs(const std::string &folder) {
    Manifest m(folder);
    std::unique_ptr<RootFileWriter> w;
    // "plain" is listed twice because both of its cycles are keys of the top directory.
    if (!m.createFile("Gmerovix_run7_20240115_102030.root", {"MCS", "plain", "plain"}, w))
        return false;
    RootFileWriter::DirectoryId mcs = 0;
    bool ok = check(w->makeDirectory(0, "MCS", "", mcs), "MCS");
    const char *labels[] = {"Input", "Pileup", "Output"};
    for (int t = 0; ok && t < 3; ++t) {
        GraphRecord g;
        g.name = std::string(labels[t]) + "Ch0";
        g.hasErrors = true;
        for (int i = 0; i < 50; ++i) {
            g.x.push_back(i);
            // The first point is a special case with a tiny rate and no error. Later ones follow
            // the trace: for t = 2 and i = 10, y is 210 and its error 5.
            g.y.push_back(i == 0 ? 0.001 : 100.0 * t + i);
            g.ex.push_back(0);
            g.ey.push_back(i == 0 ? 0 : 0.5 * i);
        }
        g.marker = {static_cast<int16_t>(600 + t), 22, 1.0f};
        g.line.color = static_cast<int16_t>(610 + t);
        // The class name comes from the record, and must come out as the TGraphErrors that
        // describe() puts into the manifest; hasErrors is set for this.
        ok = check(w->writeObject(mcs, graphClassName(g), g.name, g.title,
                                  [&](RootWriteBuffer &b) { writeGraph(b, g); }),
                   "graph");
        describe(m, "MCS/" + g.name + ";1", g);
    }
    // Two cycles of one name.
    GraphRecord plain;
    plain.name = "plain";
    plain.x = {1, 2, 3};
    for (int cycle = 1; ok && cycle <= 2; ++cycle) {
        // The last value is 7 in the first cycle and 14 in the second, so reading the wrong cycle
        // gives a mismatch.
        plain.y = {-1, 0.5, 7.0 * cycle};
        ok = check(w->writeObject(0, graphClassName(plain), "plain", "",
                                  [&](RootWriteBuffer &b) { writeGraph(b, plain); }),
                   "graph");
        // Both graphs share the name, and the cycle number after the semicolon tells them apart.
        m.object("plain;" + std::to_string(cycle), "TGraph")
            .field("npoints", 3)
            .field("x", plain.x)
            .field("y", plain.y);
        m.endObject();
    }
    return ok && check(w->close(), "close") && m.save("mcs");
}

bool writeRois(const std::string &folder) {
    Manifest m(folder);
    std::unique_ptr<RootFileWriter> w;
    if (!m.createFile("autosave.groi", {"Energy", "PSD", "Time", "DeltaT"}, w))
        return false;
    bool ok = true;
    const char *dirs[] = {"Energy", "PSD", "Time", "DeltaT"};
    // The fourth directory, "DeltaT", gets no objects, so the check also covers an empty
    // directory.
    for (int k = 0; ok && k < 4; ++k) {
        RootFileWriter::DirectoryId d = 0;
        ok = check(w->makeDirectory(0, dirs[k], "", d), dirs[k]);
        for (int ch = 0; ok && k != 3 && ch < 2; ++ch)
            for (int i = 0; ok && i < 2; ++i) {
                RegionOfInterestRecord r;
                // For i = 1 and ch = 1 the region runs from 201 to 226.5 with its centroid at
                // 213.25.
                r.lowEdge = 100.0 * (i + 1) + ch;
                r.highEdge = r.lowEdge + 25.5;
                // Regions in "Energy" carry an energy; those in the other directories hold 0.
                r.energy = k == 0 ? 661.7 * (i + 1) : 0;
                r.centroid = r.lowEdge + 12.25;
                r.fwhm = 3.5;
                r.histo = spectrum("roi", 26, 1);
                // The same names come back in each filled directory, so the path needs the
                // directory to be unique.
                std::string name = "ROI" + std::to_string(i) + "_" + std::to_string(ch);
                ok = check(w->writeObject(d, "RegionOfInterest", name, "",
                                          [&](RootWriteBuffer &b) { writeRegionOfInterest(b, r); }),
                           "roi");
                // The numeric members go into a nested "fields" object. It is closed before
                // "histoContents", which stands beside it and holds the 28 cells of the embedded
                // 26-bin histogram.
                m.object(std::string(dirs[k]) + "/" + name + ";1", "RegionOfInterest")
                    .key("fields")
                    .open('{')
                    .field("lowEdge", r.lowEdge)
                    .field("highEdge", r.highEdge)
                    .field("energy", r.energy)
                    .field("centroid", r.centroid)
                    .field("fwhm", r.fwhm)
                    .close('}')
                    .field("histoContents", r.histo.contents);
                m.endObject();
            }
    }
    return ok && check(w->close(), "close") && m.save("roi");
}

bool writeCalibration(const std::string &folder) {
    Manifest m(folder);
    std::unique_ptr<RootFileWriter> w;
    // The names are built first because createFile() wants the complete key list before any object
    // is written. The order is Pnt0_0, Pnt1_0, Pnt2_0, Pnt0_1 and so on, nine points and then the
    // coefficient.
    std::vector<std::string> keys;
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 3; ++i)
            keys.push_back("Pnt" + std::to_string(i) + "_" + std::to_string(ch));
    keys.push_back("Coefficient_0");
    if (!m.createFile("autosave.gcalpts", keys, w))
        return false;
    bool ok = true;
    // Stops before the last key, which belongs to the coefficient object written after the loop.
    for (size_t n = 0; ok && n + 1 < keys.size(); ++n) {
        // Point 0 is (100.5, 0) and used, point 1 is (201, 30.25) and not used, so both states of
        // the flag occur.
        CalibrationPointRecord p{100.5 * static_cast<double>(n + 1), 30.25 * static_cast<double>(n),
                                 n % 2 == 0};
        ok = check(w->writeObject(0, "CalibrationPoint", keys[n], "",
                                  [&](RootWriteBuffer &b) { writeCalibrationPoint(b, p); }),
                   "point");
        m.object(keys[n] + ";1", "CalibrationPoint")
            .key("fields")
            .open('{')
            .field("fAdcChannel", p.adcChannel)
            .field("fEnergy", p.energy)
            .field("fUsed", p.used ? 1 : 0)
            .close('}');
        m.endObject();
    }
    CalibrationCoefficientRecord c{{0.5, 0.001, 1e-9}, "MeV"};
    ok = ok && check(w->writeObject(0, "CalibrationCoefficient", "Coefficient_0", "",
                                    [&](RootWriteBuffer &b) { writeCalibrationCoefficient(b, c); }),
                     "coefficient");
    m.object("Coefficient_0;1", "CalibrationCoefficient")
        .field("coefficients", c.coefficients)
        .field("unit", c.unit);
    m.endObject();
    return ok && check(w->close(), "close") && m.save("calibration");
}

// A list tree with the branches of the ROOT list format; small limits make it go on in
// further files and, with bigSeeks, use 64-bit seeks from the start.
bool writeList(const std::string &folder, const std::string &kind, bool bigSeeks) {
    Manifest m(folder);
    // The tree gets the addresses of these variables, and fill() takes the current values as one
    // entry. They are declared before the tree writer so that they outlive it.
    uint16_t channel = 0, board = 0, energy = 0, energyShort = 0;
    uint64_t timestamp = 0;
    double calib = 0;
    uint32_t flags = 0;
    int32_t probe = -1;
    std::vector<int16_t> samples;
    RootTreeOptions o;
    o.basketSize = 4000;
    // 30000 bytes are soon reached, which makes the tree go on in further files; the 64-bit
    // variant has a limit far above its data and stays in one.
    o.maxTreeSize = bigSeeks ? 100000000000ULL : 30000;
    o.bigFileThreshold = bigSeeks ? 200 : 2000000000;
    std::unique_ptr<RootTreeWriter> t;
    std::string first = kind == "list" ? "Data_run7.root" : "bigseeks.root";
    if (!check(RootTreeWriter::create(m.path(first), "Data", "Merovix UNFILTERED events TTree",
                                      {{"Channel", RootLeafType::UInt16, &channel},
                                       {"Timestamp", RootLeafType::UInt64, &timestamp},
                                       {"Board", RootLeafType::UInt16, &board},
                                       {"Energy", RootLeafType::UInt16, &energy},
                                       {"CalibEnergy", RootLeafType::Double, &calib},
                                       {"EnergyShort", RootLeafType::UInt16, &energyShort},
                                       {"Flags", RootLeafType::UInt32, &flags},
                                       {"Probe", RootLeafType::Int32, &probe},
                                       {"Samples", RootLeafType::ShortArray, &samples}},
                                      o, t),
               "tree"))
        return false;
    // The expected values of one output file, a vector per branch with one element per entry.
    struct Columns {
        std::vector<double> channel, timestamp, board, energy, calib, energyShort, flags, probe;
        std::vector<std::vector<int16_t>> samples;
    };
    std::vector<Columns> perFile(1);
    const int n = 6000;
    for (int i = 0; i < n; ++i) {
        channel = static_cast<uint16_t>(i % 16);
        // Every eleventh entry, beginning with the first, has board 65535 together with a short
        // energy and flags of 0.
        board = i % 11 == 0 ? 65535 : static_cast<uint16_t>(i % 4);
        // The product stays below 48 million, so it fits an int, and the remainder spreads over
        // the 16-bit range: i = 9 gives 71271 - 65536 = 5735.
        energy = static_cast<uint16_t>((i * 7919) % 65536);
        energyShort = board == 65535 ? 0 : static_cast<uint16_t>(energy / 3);
        // From i = 4295 on the values no longer fit in 32 bits, so a truncated timestamp would
        // show. They remain far below 2^53, so the manifest's doubles hold them exactly.
        timestamp = 1000000ULL * static_cast<uint64_t>(i) + 17;
        calib = 0.125 * energy;
        flags = board == 65535 ? 0 : static_cast<uint32_t>(i % 3 == 0 ? 0x8000 : i % 5);
        probe = i % 3 == 1 ? 5 : -1;
        // One entry in three has 16 samples and the others none, which tests a branch of varying
        // length, empty arrays included.
        samples.clear();
        if (probe >= 0)
            for (int s = 0; s < 16; ++s)
                samples.push_back(static_cast<int16_t>(s * 100 - i % 1000));
        // fill() may move on to a new file, so the count is taken before it. The entry just
        // recorded belongs to the old file, and a changed count starts a new Columns for the
        // entries after it.
        size_t before = t->files().size();
        Columns &c = perFile.back();
        c.channel.push_back(channel);
        c.timestamp.push_back(static_cast<double>(timestamp));
        c.board.push_back(board);
        c.energy.push_back(energy);
        c.calib.push_back(calib);
        c.energyShort.push_back(energyShort);
        c.flags.push_back(flags);
        c.probe.push_back(probe);
        c.samples.push_back(samples);
        if (t->fill() < 0)
            return check(t->status(), "fill");
        if (t->files().size() != before)
            perFile.emplace_back();
    }
    if (!check(t->write(), "write"))
        return false;
    // A move to a new file right after the last entry leaves a Columns without entries, which must
    // not get a manifest entry.
    if (perFile.back().channel.empty())
        perFile.pop_back();
    // The loop below pairs both lists by index, so their sizes have to match.
    if (perFile.size() != t->files().size()) {
        std::fprintf(stderr, "entries of %zu files recorded, %zu written\n", perFile.size(),
                     t->files().size());
        return false;
    }
    for (size_t f = 0; f < perFile.size(); ++f) {
        // The manifest names files relative to the output folder, so the folder part is cut off.
        std::string name = std::filesystem::path(t->files()[f]).filename().string();
        m.beginFile(name, {"Data"});
        const Columns &c = perFile[f];
        Json &j = m.object("Data;1", "TTree")
                      .field("title", "Merovix UNFILTERED events TTree")
                      .field("entries", c.channel.size())
                      .key("branches")
                      .open('{')
                      .field("Channel", c.channel)
                      .field("Timestamp", c.timestamp)
                      .field("Board", c.board)
                      .field("Energy", c.energy)
                      .field("CalibEnergy", c.calib)
                      .field("EnergyShort", c.energyShort)
                      .field("Flags", c.flags)
                      .field("Probe", c.probe)
                      .close('}')
                      .key("samples")
                      .open('[');
        // One inner array per entry, so the outer array is as long as the branches' lists; an
        // entry without samples gives [].
        for (const auto &s : c.samples)
            j.array(s);
        j.close(']');
        m.endObject();
    }
    return m.save(kind);
}

} // namespace

// The plot program's own histogram and graph wrappers, written through
// their Write: a calibrated spectrum with a shown range, a two-dimensional
// plot and the traces of a count-rate graph.
bool writeLayer(const std::string &folder) {
    Configuration config;
    Configuration::initialize_i(&config);
    config.AddBoardAndChannels(makeTestBoard({.id = "P", .label = "P", .firmware = DPP_PSD}));
    CTHisto energy(0, ENERGY, "E 0-P#", 64, 0.0, 64.0);
    CTHisto psd(0, ENERGY_PSD, "PSDvsE 0", 16, 0.0, 64.0, 8, 0.0, 1.0);
    CalibrationCoefficient c;
    c.setCoefficient({1.5, 0.75, 1e-4}, "keV");
    energy.setCalibrationCoefficients(c, AXIS_X);
    energy.enableCalibration(true, AXIS_X);
    // The energies are the multiples of 7 from 0 to 63, each filled 50 times and all within the
    // axis. The second coordinate of the other plot runs from 0 to 1.0 in steps of 0.1, so it also
    // meets the axis's upper limit.
    for (int i = 0; i < 500; ++i) {
        energy.FillData(UNFILTERED, (i * 7) % 70, 0.0);
        psd.FillData(RAW, (i * 3) % 64, (i % 11) / 10.0);
    }
    energy.axis->setRanges(10, 40, 0, 30);
    energy.SetXRangeUser();
    energy.SetYRangeUser();
    CTGraph graph(0, "MCS 0@P");
    for (int t = 1; t <= 20; ++t) {
        double values[MCS_TRACE_COUNT], errors[MCS_TRACE_COUNT];
        for (int k = 0; k < MCS_TRACE_COUNT; ++k) {
            // Each trace lies 10 above the one before, so swapped traces are noticed: at t = 5
            // trace 2 holds 25 with an error of 0.5.
            values[k] = 10.0 * k + t;
            errors[k] = 0.1 * t;
        }
        graph.AddDataPoints(t, values, errors);
    }
    velk::root::Pad pad;
    graph.Draw(pad);

    Manifest m(folder);
    std::unique_ptr<RootFileWriter> w;
    if (!m.createFile("layer.root", {"E0P", "_R_PSDvsE0", "InputMCS0@P", "OutputMCS0@P"}, w))
        return false;
    const RootDirectory top{w.get(), RootFileWriter::kTop};
    bool ok = check(energy.Write(UNFILTERED, top), "CTHisto") &&
              check(psd.Write(RAW, top), "CTHisto 2D") &&
              check(graph.Write(MCS_INPUT, top), "CTGraph") &&
              check(graph.Write(MCS_OUTPUT, top), "CTGraph");
    // The expected values are converted from the live plot objects after writing, not taken from
    // the input numbers above.
    Th1dRecord e = toRootRecord(*energy.getHisto1D(UNFILTERED));
    e.name = "E0P";
    describe(m, "E0P;1", e);
    describe(m, "_R_PSDvsE0;1", toRootRecord(*psd.getHisto2D(RAW)));
    for (int trace : {MCS_INPUT, MCS_OUTPUT}) {
        const GraphRecord g = toRootRecord(*graph.graphs[trace]);
        // The key in the file carries the cleaned name, so the path has to be cleaned in the same
        // way.
        describe(m, cleanedObjectName(QString::fromStdString(g.name)).toStdString() + ";1", g);
    }
    // config is a local variable, so its registered address is withdrawn before it goes out of
    // scope.
    Configuration::initialize_i(nullptr);
    return ok && check(w->close(), "close") && m.save("layer");
}

int main(int argc, char **argv) {
    // Exit status 2 means wrong usage, 1 a failed step and 0 that every file and manifest was
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    std::error_code ec;
    // The error code isn't examined: an existing folder is fine, and a missing one makes the first
    // file creation fail.
    std::filesystem::create_directories(folder, ec);
    // The chain stops at the first failure, so the kinds after it are not written.
    bool ok = writeSpectra(folder, "spectra", false) && writeSpectra(folder, "spectra-big", true) &&
              writeRateGraphs(folder) && writeRois(folder) && writeCalibration(folder) &&
              writeList(folder, "list", false) && writeList(folder, "bigseeks", true) &&
              writeLayer(folder);
    return ok ? 0 : 1;
}
