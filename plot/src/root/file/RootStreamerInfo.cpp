/*
 * Describes the stored classes member by member and writes these descriptions as the TList of
 * TStreamerInfo records from which ROOT learns a file's layout. The table is built once, on first
 * use: buildTable lists the classes, then the Table constructor indexes them by name and computes
 * their checksums. streamerClosure picks the records that a set of class names needs, and
 * writeStreamerInfoList writes them, each member through writeElement. Versions and member order
 * here must match what the object streamers write, because the stored bytes carry no member names.
 */
#include "RootStreamerInfo.h"

#include <functional>
#include <map>

namespace rootfile {
namespace {

using Kind = StreamerElement::Kind;

// The remainder drops the offset that ROOT adds to a type code for fixed arrays and pointers, so
// an array of doubles still yields the 8 bytes of one double. The default covers the four-byte
// types, among them int, float, counters and bit words.
int basicSize(int type) {
    switch (type % 20) {
    case kChar:
    case kUChar:
    case kBool:
        return 1;
    case kShort:
    case kUShort:
        return 2;
    case kDouble:
    case kLong64:
    case kULong64:
        return 8;
    default:
        return 4;
    }
}

// ROOT gives TObject and TNamed type codes of their own as bases; any other base gets the general
// one. The code is worked out before the name is moved away.
StreamerElement base(std::string name, std::string title) {
    int type = name == "TObject" ? kTObject : name == "TNamed" ? kTNamed : kBase;
    return {Kind::Base, std::move(name), std::move(title), type, 0, "BASE", 0, {}};
}
// The type name is more than a label: it enters the checksum, and for an int member a name other
// than "int" marks an enumeration.
StreamerElement basic(std::string name, std::string title, int type, std::string typeName) {
    return {Kind::Basic,
            std::move(name),
            std::move(title),
            type,
            basicSize(type),
            std::move(typeName),
            0,
            {}};
}
StreamerElement doubles(std::string name, std::string title) {
    return basic(std::move(name), std::move(title), kDouble, "double");
}
// The size covers the whole array: five doubles give 5 * 8 = 40, with the length 5 kept separately
// for the checksum and the element record.
StreamerElement fixedArray(std::string name, std::string title, int type, std::string typeName,
                           int length) {
    return {Kind::Basic,
            std::move(name),
            std::move(title),
            kOffsetL + type,
            basicSize(type) * length,
            std::move(typeName),
            length,
            {}};
}
// The count names the member that holds the length at run time. The title must repeat it in
// brackets, as in "[fN]", because computeChecksum takes it from there while writeElement uses the
// count itself.
StreamerElement pointer(std::string name, std::string title, int type, std::string typeName,
                        std::string count) {
    return {Kind::BasicPointer,
            std::move(name),
            std::move(title),
            kOffsetP + type,
            8,
            std::move(typeName),
            0,
            std::move(count)};
}
StreamerElement text(std::string name, std::string title) {
    return {Kind::String, std::move(name), std::move(title), kTString, 24, "TString", 0, {}};
}
StreamerElement object(std::string name, std::string title, std::string typeName, int size) {
    return {
        Kind::Object, std::move(name), std::move(title), kObject, size, std::move(typeName), 0, {}};
}
// For held classes that do not derive from TObject, such as TArrayD; object() is for those that
// do, such as TAxis. streamerClosure follows both kinds.
StreamerElement any(std::string name, std::string title, std::string typeName, int size) {
    return {
        Kind::ObjectAny, std::move(name), std::move(title), kAny, size, std::move(typeName), 0, {}};
}
// "->" in the title marks a pointer that is never null (kObjectp); others are kObjectP.
StreamerElement objectPointer(std::string name, std::string title, std::string typeName) {
    // This rfind is a test for a leading "->". The function list of TH1 has it and is streamed in
    // place by writeEmptyList; the one of TGraph lacks it and is a pointer that may be null.
    int type = title.rfind("->", 0) == 0 ? kObjectp : kObjectP;
    return {Kind::ObjectPointer,
            std::move(name),
            std::move(title),
            type,
            8,
            std::move(typeName),
            0,
            {}};
}

struct Entry {
    StreamerClass cls;
    bool written = true;        // classes with hand-written streamers have no record
    uint32_t fixedChecksum = 0; // where ROOT's rule differs (version-0 collections)
};

// The limits of a leaf have the type of its data, so the leaf classes made here differ just in
// that type.
std::vector<StreamerElement> leafMinMax(int type, const std::string &typeName) {
    return {base("TLeaf", "Leaf: description of a Branch data type"),
            basic("fMinimum", "Minimum value if leaf range is specified", type, typeName),
            basic("fMaximum", "Maximum value if leaf range is specified", type, typeName)};
}

// A class must come after its bases, whose checksums enter its own. Names, type names, array
// lengths and bracketed title text enter the checksum too, so changing one of them changes what is
// written for the class and for those derived from it. The rest of a title can change without that
// effect.
std::vector<Entry> buildTable() {
    std::vector<Entry> t;
    auto add = [&](std::string name, int version, std::vector<StreamerElement> elements,
                   bool written = true, uint32_t fixed = 0) {
        // The checksum starts as 0 and is filled in by the Table constructor.
        t.push_back({{std::move(name), version, std::move(elements), 0}, written, fixed});
    };
    const std::string named = "The basis for a named object (name, title)";
    const std::string object_ = "Basic ROOT object";

    add("TObject", 1,
        {basic("fUniqueID", "object unique identifier", kUInt, "unsigned int"),
         basic("fBits", "bit field status word", kBits, "unsigned int")});
    add("TNamed", 1,
        {base("TObject", object_), text("fName", "object identifier"),
         text("fTitle", "object title")});
    add("TAttLine", 2,
        {basic("fLineColor", "Line color", kShort, "short"),
         basic("fLineStyle", "Line style", kShort, "short"),
         basic("fLineWidth", "Line width", kShort, "short")});
    add("TAttFill", 2,
        {basic("fFillColor", "Fill area color", kShort, "short"),
         basic("fFillStyle", "Fill area style", kShort, "short")});
    add("TAttMarker", 2,
        {basic("fMarkerColor", "Marker color", kShort, "short"),
         basic("fMarkerStyle", "Marker style", kShort, "short"),
         basic("fMarkerSize", "Marker size", kFloat, "float")});
    // Not written as a record, yet still listed: the array classes take its checksum into theirs,
    // and their pointer members name it as the class that declares fN.
    add("TArray", 1, {basic("fN", "Number of array elements", kInt, "int")}, false);
    add("TArrayD", 1,
        {base("TArray", "Abstract array base class"),
         pointer("fArray", "[fN] Array of fN doubles", kDouble, "double*", "fN")},
        false);
    add("TArrayI", 1,
        {base("TArray", "Abstract array base class"),
         pointer("fArray", "[fN] Array of fN 32 bit integers", kInt, "int*", "fN")},
        false);
    // TArrayS streams itself as a count and the shorts. Its checksum is the class's own;
    // the single element describes those bytes for readers that need a record to read
    // an object branch of this class.
    {
        StreamerClass real{"TArrayS",
                           1,
                           {base("TArray", "Abstract array base class"),
                            pointer("fArray", "[fN] Array of fN shorts", kShort, "short*", "fN")},
                           0};
        // This entry goes in first, so that the index of real descriptions keeps it when the
        // second entry of the same name arrives. Being unwritten, it never enters the index of
        // records.
        t.push_back({real, false, 0});
        // The element names its own class as its type. The search in streamerClosure still ends,
        // because a class is marked as seen before its elements are followed.
        add("TArrayS", 1, {any("fArray", "count and samples", "TArrayS", 24)}, true, 0);
    }
    add("TCollection", 3,
        {base("TObject", object_), text("fName", "name of the collection"),
         basic("fSize", "number of elements in collection", kInt, "int")});
    // The fixed value also reaches TList and TObjArray, whose checksums mix in the one of this
    // base.
    add("TSeqCollection", 0, {base("TCollection", "Collection abstract base class")}, true,
        4234951622u);
    add("TList", 5, {base("TSeqCollection", "Sequenceable collection ABC")});
    add("TObjArray", 3,
        {base("TSeqCollection", "Sequenceable collection ABC"),
         basic("fLowerBound", "Lower bound of the array", kInt, "int"),
         basic("fLast", "Last element in array containing an object", kInt, "int")});
    // writeAxis writes these eleven values in this order, from the divisions to the title font.
    add("TAttAxis", 4,
        {basic("fNdivisions", "Number of divisions(10000*n3 + 100*n2 + n1)", kInt, "int"),
         basic("fAxisColor", "Color of the line axis", kShort, "short"),
         basic("fLabelColor", "Color of labels", kShort, "short"),
         basic("fLabelFont", "Font for labels", kShort, "short"),
         basic("fLabelOffset", "Offset of labels", kFloat, "float"),
         basic("fLabelSize", "Size of labels", kFloat, "float"),
         basic("fTickLength", "Length of tick marks", kFloat, "float"),
         basic("fTitleOffset", "Offset of axis title", kFloat, "float"),
         basic("fTitleSize", "Size of axis title", kFloat, "float"),
         basic("fTitleColor", "Color of axis title", kShort, "short"),
         basic("fTitleFont", "Font for axis title", kShort, "short")});
    add("TAxis", 10,
        {base("TNamed", named), base("TAttAxis", "Axis attributes"),
         basic("fNbins", "Number of bins", kInt, "int"), doubles("fXmin", "low edge of first bin"),
         doubles("fXmax", "upper edge of last bin"),
         any("fXbins", "Bin edges array in X", "TArrayD", 24),
         basic("fFirst", "first bin to display", kInt, "int"),
         basic("fLast", "last bin to display", kInt, "int"),
         basic("fBits2", "second bit status word", kUShort, "unsigned short"),
         basic("fTimeDisplay", "on/off displaying time values instead of numerics", kBool, "bool"),
         text("fTimeFormat", "Date&time format, ex: 09/12/99 12:34:00"),
         objectPointer("fLabels", "List of labels", "THashList*"),
         objectPointer("fModLabs", "List of modified labels", "TList*")});
    // fBufferSize is a counter and not a plain int because fBuffer takes its length from it. The
    // last two members are stored as ints but carry enumeration names, which isEnum detects.
    add("TH1", 8,
        {base("TNamed", named),
         base("TAttLine", "Line attributes"),
         base("TAttFill", "Fill area attributes"),
         base("TAttMarker", "Marker attributes"),
         basic("fNcells", "number of bins(1D), cells (2D) +U/Overflows", kInt, "int"),
         object("fXaxis", "X axis descriptor", "TAxis", 216),
         object("fYaxis", "Y axis descriptor", "TAxis", 216),
         object("fZaxis", "Z axis descriptor", "TAxis", 216),
         basic("fBarOffset", "(1000*offset) for bar charts or legos", kShort, "short"),
         basic("fBarWidth", "(1000*width) for bar charts or legos", kShort, "short"),
         doubles("fEntries", "Number of entries"),
         doubles("fTsumw", "Total Sum of weights"),
         doubles("fTsumw2", "Total Sum of squares of weights"),
         doubles("fTsumwx", "Total Sum of weight*X"),
         doubles("fTsumwx2", "Total Sum of weight*X*X"),
         doubles("fMaximum", "Maximum value for plotting"),
         doubles("fMinimum", "Minimum value for plotting"),
         doubles("fNormFactor", "Normalization factor"),
         any("fContour", "Array to display contour levels", "TArrayD", 24),
         any("fSumw2", "Array of sum of squares of weights", "TArrayD", 24),
         text("fOption", "histogram options"),
         objectPointer("fFunctions", "->Pointer to list of functions (fits and user)", "TList*"),
         basic("fBufferSize", "fBuffer size", kCounter, "int"),
         pointer("fBuffer", "[fBufferSize] entry buffer", kDouble, "double*", "fBufferSize"),
         basic("fBinStatErrOpt", "option for bin statistical errors", kInt, "TH1::EBinErrorOpt"),
         basic("fStatOverflows", "per object flag to use under/overflows in statistics", kInt,
               "TH1::EStatOverflows")});
    // The order of the bases is the order of the bytes: writeTh1d writes the TH1 part and then the
    // array.
    add("TH1D", 3,
        {base("TH1", "1-Dim histogram base class"), base("TArrayD", "Array of doubles")});
    // writeTh2i writes these four doubles after the TH1 part and before it closes the TH2 record.
    add("TH2", 5,
        {base("TH1", "1-Dim histogram base class"), doubles("fScalefactor", "Scale factor"),
         doubles("fTsumwy", "Total Sum of weight*Y"),
         doubles("fTsumwy2", "Total Sum of weight*Y*Y"),
         doubles("fTsumwxy", "Total Sum of weight*X*Y")});
    add("TH2I", 4, {base("TH2", "2-Dim histogram base class"), base("TArrayI", "Array of ints")});
    add("TGraph", 4,
        {base("TNamed", named), base("TAttLine", "Line attributes"),
         base("TAttFill", "Fill area attributes"), base("TAttMarker", "Marker attributes"),
         basic("fNpoints", "Number of points <= fMaxSize", kCounter, "int"),
         pointer("fX", "[fNpoints] array of X points", kDouble, "double*", "fNpoints"),
         pointer("fY", "[fNpoints] array of Y points", kDouble, "double*", "fNpoints"),
         objectPointer("fFunctions", "Pointer to list of functions (fits and user)", "TList*"),
         objectPointer("fHistogram", "Pointer to histogram used for drawing axis", "TH1F*"),
         doubles("fMinimum", "Minimum value for plotting along y"),
         doubles("fMaximum", "Maximum value for plotting along y")});
    // The errors are counted by fNpoints, which is declared in TGraph and not here; countClassOf
    // finds it through the base.
    add("TGraphErrors", 3,
        {base("TGraph", "Graph graphics class"),
         pointer("fEX", "[fNpoints] array of X errors", kDouble, "double*", "fNpoints"),
         pointer("fEY", "[fNpoints] array of Y errors", kDouble, "double*", "fNpoints")});
    // Held by value in TTree and TBranch, so streamerClosure adds this record whenever one of them
    // is used.
    add("ROOT::TIOFeatures", 1, {basic("fIOBits", "", kUChar, "unsigned char")});
    // fNClusterRange is the counter of both cluster arrays. The lists of branches and leaves are
    // objects held in place, so the TObjArray record comes along with this one, while classes
    // behind the pointer members do not.
    add("TTree", 20,
        {base("TNamed", named),
         base("TAttLine", "Line attributes"),
         base("TAttFill", "Fill area attributes"),
         base("TAttMarker", "Marker attributes"),
         basic("fEntries", "Number of entries", kLong64, "Long64_t"),
         basic("fTotBytes", "Total number of bytes in all branches before compression", kLong64,
               "Long64_t"),
         basic("fZipBytes", "Total number of bytes in all branches after compression", kLong64,
               "Long64_t"),
         basic("fSavedBytes", "Number of autosaved bytes", kLong64, "Long64_t"),
         basic("fFlushedBytes", "Number of auto-flushed bytes", kLong64, "Long64_t"),
         doubles("fWeight", "Tree weight (see TTree::SetWeight)"),
         basic("fTimerInterval", "Timer interval in milliseconds", kInt, "int"),
         basic("fScanField", "Number of runs before prompting in Scan", kInt, "int"),
         basic("fUpdate", "Update frequency for EntryLoop", kInt, "int"),
         basic("fDefaultEntryOffsetLen",
               "Initial Length of fEntryOffset table in the basket buffers", kInt, "int"),
         basic("fNClusterRange",
               "Number of Cluster range in addition to the one defined by 'AutoFlush'", kCounter,
               "int"),
         basic("fMaxEntries", "Maximum number of entries in case of circular buffers", kLong64,
               "Long64_t"),
         basic("fMaxEntryLoop", "Maximum number of entries to process", kLong64, "Long64_t"),
         basic("fMaxVirtualSize", "Maximum total size of buffers kept in memory", kLong64,
               "Long64_t"),
         basic("fAutoSave",
               "Autosave tree when fAutoSave entries written or -fAutoSave (compressed) bytes "
               "produced",
               kLong64, "Long64_t"),
         basic("fAutoFlush",
               "Auto-flush tree when fAutoFlush entries written or -fAutoFlush (compressed) "
               "bytes produced",
               kLong64, "Long64_t"),
         basic("fEstimate", "Number of entries to estimate histogram limits", kLong64, "Long64_t"),
         pointer("fClusterRangeEnd", "[fNClusterRange] Last entry of a cluster range.", kLong64,
                 "Long64_t*", "fNClusterRange"),
         pointer("fClusterSize",
                 "[fNClusterRange] Number of entries in each cluster for a given range.", kLong64,
                 "Long64_t*", "fNClusterRange"),
         any("fIOFeatures", "IO features to define for newly-written baskets and branches.",
             "ROOT::TIOFeatures", 1),
         object("fBranches", "List of Branches", "TObjArray", 64),
         object("fLeaves", "Direct pointers to individual branch leaves", "TObjArray", 64),
         objectPointer("fAliases", "List of aliases for expressions based on the tree branches.",
                       "TList*"),
         any("fIndexValues", "Sorted index values", "TArrayD", 24),
         any("fIndex", "Index of sorted values", "TArrayI", 24),
         objectPointer("fTreeIndex", "Pointer to the tree Index (if any)", "TVirtualIndex*"),
         objectPointer("fFriends", "pointer to list of friend elements", "TList*"),
         objectPointer("fUserInfo", "pointer to a list of user objects associated to this Tree",
                       "TList*"),
         objectPointer("fBranchRef", "Branch supporting the TRefTable (if any)", "TBranchRef*")});
    // fMaxBaskets gives the length of all three basket arrays. The "->" in the titles of the lists
    // has no effect on their type code here, because object() does not look at the title.
    add("TBranch", 13,
        {base("TNamed", named),
         base("TAttFill", "Fill area attributes"),
         basic("fCompress", "Compression level and algorithm", kInt, "int"),
         basic("fBasketSize", "Initial Size of  Basket Buffer", kInt, "int"),
         basic("fEntryOffsetLen", "Initial Length of fEntryOffset table in the basket buffers",
               kInt, "int"),
         basic("fWriteBasket", "Last basket number written", kInt, "int"),
         basic("fEntryNumber", "Current entry number (last one filled in this branch)", kLong64,
               "Long64_t"),
         any("fIOFeatures", "IO features for newly-created baskets.", "ROOT::TIOFeatures", 1),
         basic("fOffset", "Offset of this branch", kInt, "int"),
         basic("fMaxBaskets", "Maximum number of Baskets so far", kCounter, "int"),
         basic("fSplitLevel", "Branch split level", kInt, "int"),
         basic("fEntries", "Number of entries", kLong64, "Long64_t"),
         basic("fFirstEntry", "Number of the first entry in this branch", kLong64, "Long64_t"),
         basic("fTotBytes", "Total number of bytes in all leaves before compression", kLong64,
               "Long64_t"),
         basic("fZipBytes", "Total number of bytes in all leaves after compression", kLong64,
               "Long64_t"),
         object("fBranches", "-> List of Branches of this branch", "TObjArray", 64),
         object("fLeaves", "-> List of leaves of this branch", "TObjArray", 64),
         object("fBaskets", "-> List of baskets of this branch", "TObjArray", 64),
         pointer("fBasketBytes", "[fMaxBaskets] Length of baskets on file", kInt, "int*",
                 "fMaxBaskets"),
         pointer("fBasketEntry", "[fMaxBaskets] Table of first entry in each basket", kLong64,
                 "Long64_t*", "fMaxBaskets"),
         pointer("fBasketSeek", "[fMaxBaskets] Addresses of baskets on file", kLong64, "Long64_t*",
                 "fMaxBaskets"),
         text("fFileName",
              "Name of file where buffers are stored (\"\" if in same file as Tree header)")});
    // The two count branches are pointers without "->", so they may be null. Their type is this
    // very class, but streamerClosure does not follow pointers.
    add("TBranchElement", 10,
        {base("TBranch", "Branch descriptor"),
         text("fClassName", "Class name of referenced object"),
         text("fParentName", "Name of parent class"),
         text("fClonesName", "Name of class in TClonesArray (if any)"),
         basic("fCheckSum", "CheckSum of class", kUInt, "unsigned int"),
         basic("fClassVersion", "Version number of class", kShort, "short"),
         basic("fID", "element serial number in fInfo", kInt, "int"),
         basic("fType", "branch type", kInt, "int"),
         basic("fStreamerType", "branch streamer type", kInt, "int"),
         basic("fMaximum", "Maximum entries for a TClonesArray or variable array", kInt, "int"),
         objectPointer("fBranchCount", "pointer to primary branchcount branch", "TBranchElement*"),
         objectPointer("fBranchCount2", "pointer to secondary branchcount branch",
                       "TBranchElement*")});
    // Must stand before the leaf classes below, which all have it as their base.
    add("TLeaf", 2,
        {base("TNamed", named), basic("fLen", "Number of fixed length elements", kInt, "int"),
         basic("fLenType", "Number of bytes for this data type", kInt, "int"),
         basic("fOffset", "Offset in ClonesArray object (if one)", kInt, "int"),
         basic("fIsRange", "(=kTRUE if leaf has a range, kFALSE otherwise)", kBool, "bool"),
         basic("fIsUnsigned", "(=kTRUE if unsigned, kFALSE otherwise)", kBool, "bool"),
         objectPointer("fLeafCount",
                       "Pointer to Leaf count if variable length (we do not own the counter)",
                       "TLeaf*")});
    add("TLeafS", 1, leafMinMax(kShort, "short"));
    add("TLeafI", 1, leafMinMax(kInt, "int"));
    add("TLeafL", 1, leafMinMax(kLong64, "Long64_t"));
    add("TLeafD", 1, leafMinMax(kDouble, "double"));
    add("TLeafElement", 1,
        {base("TLeaf", "Leaf: description of a Branch data type"),
         basic("fID", "element serial number in fInfo", kInt, "int"),
         basic("fType", "leaf type", kInt, "int")});

    // The system's own stored classes.
    add("CalibrationPoint", 3,
        {base("TObject", object_), doubles("fAdcChannel", "ADC channel"),
         doubles("fEnergy", "energy for that channel"),
         basic("fUsed", "the point takes part in the calibration fit", kBool, "bool")});
    // The coefficients are declared as a TArrayD, a count followed by values, which is what
    // writeArrayD produces.
    add("CalibrationCoefficient", 6,
        {base("TObject", object_), any("fCoefficients", "C0, C1, C2", "TArrayD", 24),
         text("fUnit", "energy unit of the coefficients")});
    {
        // The edges and the three histograms come first, as writeRegionOfInterest writes them;
        // from energy on, the order is that of forEachResult.
        std::vector<StreamerElement> roi = {base("TObject", object_),
                                            doubles("lowEdge", "first edge, raw units"),
                                            doubles("highEdge", "second edge, raw units"),
                                            object("histo", "bins inside the ROI", "TH1D", 1024),
                                            object("lHisto", "left side band bins", "TH1D", 1024),
                                            object("rHisto", "right side band bins", "TH1D", 1024),
                                            doubles("energy", "energy assigned to the peak")};
        // These 21 names follow energy in the order of forEachResult. All are doubles, so two
        // swapped names would still read without an error and give each value the wrong meaning.
        for (const char *name : {"centroid",
                                 "centroidError",
                                 "sigma",
                                 "sigmaError",
                                 "fwhm",
                                 "fwhmError",
                                 "fwtm",
                                 "fwtmError",
                                 "resolution",
                                 "resolutionError",
                                 "grossCounts",
                                 "grossCountsError",
                                 "netCounts",
                                 "netCountsError",
                                 "bkgCounts",
                                 "bkgCountsError",
                                 "chi2n",
                                 "histoMax",
                                 "roiMax",
                                 "bkgSlopeEstimate",
                                 "bkgInterceptEstimate"})
            roi.push_back(doubles(name, ""));
        // One element stands for five doubles written back to back without a count, since a fixed
        // length is known from the description.
        roi.push_back(fixedArray("linearFitParams", "parameters of the last linear-background fit",
                                 kDouble, "double", 5));
        // The version must equal kRegionOfInterestVersion, which the writer puts into the object's
        // header.
        add("RegionOfInterest", 29, std::move(roi));
    }
    return t;
}

// The sum wraps at 32 bits, which is well defined for unsigned values. Order matters: starting
// from 0, "ab" gives 97 * 3 + 98 = 389, while "ba" gives 98 * 3 + 97 = 391.
uint32_t mix(uint32_t id, uint32_t c) {
    return id * 3 + c;
}
uint32_t mix(uint32_t id, std::string_view s) {
    // Going through unsigned char makes the result independent of whether plain char is signed. An
    // empty string leaves the checksum as it was.
    for (char c : s)
        id = mix(id, static_cast<uint32_t>(static_cast<unsigned char>(c)));
    return id;
}

// Basic types in the element table are already ROOT's normalised names; an int member
// whose type is not "int" is an enumeration.
bool isEnum(const StreamerElement &e) {
    // fBinStatErrOpt with the type name "TH1::EBinErrorOpt" qualifies. A counter does not, because
    // its type code is kCounter.
    return e.type == kInt && e.typeName != "int";
}

// Mixes in the class name, then each base with its own checksum, then the other members. The bases
// have a loop of their own, so they count first wherever they stand in the list. Through the base
// checksums a change in TObject reaches every class derived from it.
uint32_t computeChecksum(const StreamerClass &cls,
                         const std::function<uint32_t(std::string_view)> &baseChecksum) {
    uint32_t id = mix(0, cls.name);
    for (const auto &e : cls.elements)
        if (e.kind == Kind::Base)
            id = mix(mix(id, e.name), baseChecksum(e.name));
    for (const auto &e : cls.elements) {
        if (e.kind == Kind::Base)
            continue;
        // An enumeration adds a 1 ahead of its name, so it differs from an int member even before
        // the type name is mixed in.
        if (isEnum(e))
            id = mix(id, 1u);
        id = mix(id, e.name);
        id = mix(id, e.typeName);
        if (e.arrayLength)
            id = mix(id, static_cast<uint32_t>(e.arrayLength));
        // Just the text between the first "[" and the next "]" counts: "[fN] Array of fN doubles"
        // adds "fN". A title without a complete pair adds nothing.
        auto open = e.title.find('[');
        if (open != std::string::npos) {
            auto close = e.title.find(']', open);
            if (close != std::string::npos)
                id = mix(id, std::string_view(e.title).substr(open + 1, close - open - 1));
        }
    }
    return id;
}

// The maps hold positions in entries, not pointers. Nothing changes after construction, so
// pointers to the classes can be handed out.
struct Table {
    std::vector<Entry> entries;
    std::map<std::string, size_t, std::less<>> written; // name -> record written to files
    std::map<std::string, size_t, std::less<>> real;    // name -> description for checksums

    // Gives 0 for a name that is not in the table, and also for a class whose turn in the
    // constructor has not come yet. This is why a base listed too late would spoil a checksum
    // without any error.
    uint32_t checksum(std::string_view name) const {
        auto it = real.find(name);
        return it == real.end() ? 0 : entries[it->second].cls.checksum;
    }

    // Bases come before the classes that derive from them, so one pass suffices.
    Table() : entries(buildTable()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            Entry &e = entries[i];
            if (e.written)
                written[e.cls.name] = i;
            // emplace keeps the first entry of a name, whereas the assignment above keeps the
            // last. For TArrayS the two indexes therefore point to different entries. The name
            // must be present before the at() calls further down, which throw otherwise.
            real.emplace(e.cls.name, i);
            // Asks this object directly. Calling checksumOf here would enter table() again while
            // its static is still being built, which the language does not allow.
            auto lookup = [this](std::string_view name) { return checksum(name); };
            // A fixed checksum of 0 means that there is none and the value is computed.
            e.cls.checksum = e.fixedChecksum ? e.fixedChecksum : computeChecksum(e.cls, lookup);
            // A record that only describes bytes carries the class's real checksum.
            if (real.at(e.cls.name) != i)
                e.cls.checksum = entries[real.at(e.cls.name)].cls.checksum;
        }
    }
};

// The static is built by the first caller and lives until the program ends, so the pointers that
// findStreamerClass and streamerClosure return stay valid after their calls.
const Table &table() {
    static const Table t;
    return t;
}

uint32_t checksumOf(std::string_view name) {
    return table().checksum(name);
}

// An unknown name gives 0, which is also the true version of TSeqCollection, so the result cannot
// tell the two apart.
int versionOf(std::string_view name) {
    const Table &t = table();
    auto it = t.real.find(name);
    return it == t.real.end() ? 0 : t.entries[it->second].cls.version;
}

// Finds the class that declares the counter of a pointer member: first cls itself, then its bases,
// depth first. For fEX of TGraphErrors the count fNpoints is not among its own members, so the
// search goes on to TGraph and returns that name. The result is empty when no class in the chain
// has the member.
std::string countClassOf(const StreamerClass &cls, const std::string &count) {
    for (const auto &e : cls.elements)
        if (e.kind != Kind::Base && e.name == count)
            return cls.name;
    for (const auto &e : cls.elements)
        if (e.kind == Kind::Base)
            if (const StreamerClass *b = findStreamerClass(e.name)) {
                std::string owner = countClassOf(*b, count);
                if (!owner.empty())
                    return owner;
            }
    return {};
}

// Writes one member description as an object of the matching ROOT element class. The part common
// to all elements sits in an inner record; what a base or a counted pointer needs in addition
// follows after that record is closed but still inside the outer one.
void writeElement(RootWriteBuffer &buf, const StreamerClass &cls, const StreamerElement &e) {
    // The numbers are the versions of the element classes themselves, not of the class being
    // described. A new Kind needs a line here, because at() throws for one that is missing.
    static const std::map<Kind, std::pair<const char *, int16_t>> kinds = {
        {Kind::Base, {"TStreamerBase", 3}},
        {Kind::Basic, {"TStreamerBasicType", 2}},
        {Kind::BasicPointer, {"TStreamerBasicPointer", 2}},
        {Kind::Object, {"TStreamerObject", 2}},
        {Kind::ObjectPointer, {"TStreamerObjectPointer", 2}},
        {Kind::ObjectAny, {"TStreamerObjectAny", 2}},
        {Kind::String, {"TStreamerString", 2}}};
    // Plain variables, not a structured binding: clang 14 cannot capture bindings.
    const auto &kind = kinds.at(e.kind);
    const auto &className = kind.first;
    const auto version = kind.second;
    buf.objectAny(className, [&](RootWriteBuffer &b) {
        size_t outer = b.begin(className, version);
        size_t inner = b.begin("TStreamerElement", 4);
        b.tnamed(e.name, e.title);
        b.i32(e.type);
        b.i32(e.size);
        b.i32(e.arrayLength);
        // The number of dimensions: 1 for a fixed array and 0 for anything else. linearFitParams
        // thus writes length 5, dimension 1 and the index table 5, 0, 0, 0, 0.
        b.i32(e.arrayLength ? 1 : 0);
        // ROOT keeps a base's checksum in the second slot of the index table.
        std::array<uint32_t, 5> maxIndex{};
        if (e.arrayLength)
            maxIndex[0] = static_cast<uint32_t>(e.arrayLength);
        if (e.kind == Kind::Base)
            maxIndex[1] = checksumOf(e.name);
        // All five slots are written even when they are zero, since the index table has a fixed
        // size without a count.
        for (uint32_t v : maxIndex)
            b.u32(v);
        b.string(e.typeName);
        b.end(inner);
        // A reader uses this version to find the description of the base, so it must be the one
        // under which the base's own record is written.
        if (e.kind == Kind::Base)
            b.i32(versionOf(e.name));
        // Names the counter and the class that declares it. For fEX of TGraphErrors this gives
        // version 4, "fNpoints" and "TGraph"; for fArray of TArrayD it gives 1, "fN" and "TArray".
        if (e.kind == Kind::BasicPointer) {
            std::string owner = countClassOf(cls, e.countName);
            b.i32(versionOf(owner));
            b.string(e.countName);
            b.string(owner);
        }
        b.end(outer);
    });
}

} // namespace

// Searches the real descriptions, so it also finds classes without a record, such as TArrayD, and
// for TArrayS it returns the real layout and not the written one. The table owns the result; an
// unknown name gives a null pointer.
const StreamerClass *findStreamerClass(std::string_view name) {
    const Table &t = table();
    auto it = t.real.find(name);
    return it == t.real.end() ? nullptr : &t.entries[it->second].cls;
}

// Computes the value anew from the elements and takes no account of a fixed checksum, which is
// found in the checksum field of the table's own class.
uint32_t streamerChecksum(const StreamerClass &cls) {
    return computeChecksum(cls, checksumOf);
}

// Collects the records for the given classes and for all they contain, each once and after those
// it depends on. For TH1D alone the result is TObject, TNamed, TAttLine, TAttFill, TAttMarker,
// TAttAxis, TAxis, TH1, TH1D. TArrayD is passed over because it has no record.
std::vector<const StreamerClass *> streamerClosure(const std::set<std::string, std::less<>> &used) {
    const Table &t = table();
    std::vector<const StreamerClass *> out;
    std::set<std::string, std::less<>> seen;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(std::string_view)> visit = [&](std::string_view name) {
        auto it = t.written.find(name);
        // Names without a record are dropped silently. The class is marked as seen before its
        // elements are visited, which ends the recursion for a class that refers to itself.
        if (it == t.written.end() || !seen.emplace(name).second)
            return;
        const StreamerClass &cls = t.entries[it->second].cls;
        // A base is looked up by its element name, since its type name is just "BASE"; a held
        // object is looked up by its type name. Pointer members are not followed, so a class
        // stored only behind a pointer, such as TList in a graph, must be in the used set itself.
        for (const auto &e : cls.elements)
            if (e.kind == Kind::Base || e.kind == Kind::Object || e.kind == Kind::ObjectAny)
                visit(e.kind == Kind::Base ? e.name : e.typeName);
        // Added after the loop, so that bases and held classes stand earlier in the result.
        out.push_back(&cls);
    };
    // The set is sorted, so the same classes give the same order of records whatever order they
    // were added in.
    for (const auto &name : used)
        visit(name);
    return out;
}

// Writes the classes in the order given and adds nothing to them, so the caller passes the result
// of streamerClosure. The list is laid out like the one in writeEmptyList, with entries after its
// count.
void writeStreamerInfoList(RootWriteBuffer &buf,
                           const std::vector<const StreamerClass *> &classes) {
    size_t list = buf.begin("TList", 5);
    buf.tobject();
    buf.string("");
    buf.i32(static_cast<int32_t>(classes.size()));
    for (const StreamerClass *cls : classes) {
        buf.objectAny("TStreamerInfo", [&](RootWriteBuffer &b) {
            size_t info = b.begin("TStreamerInfo", 9);
            b.tnamed(cls->name, "");
            // This is the stored checksum and not a fresh one, so the fixed value of
            // TSeqCollection and the real value of TArrayS reach the file.
            b.u32(cls->checksum);
            b.i32(cls->version);
            // The members form an array object of their own inside the record: a count, a lower
            // bound of 0, then the elements in declared order, which is the order of the bytes in
            // a stored object.
            b.objectAny("TObjArray", [&](RootWriteBuffer &a) {
                size_t arr = a.begin("TObjArray", 3);
                a.tobject();
                a.string("");
                a.i32(static_cast<int32_t>(cls->elements.size()));
                a.i32(0);
                for (const auto &e : cls->elements)
                    writeElement(a, *cls, e);
                a.end(arr);
            });
            b.end(info);
        });
        // In a TList each entry is followed by its option, here a single zero length byte. Without
        // it the next entry would start one byte too early for a reader.
        buf.u8(0); // no option string
    }
    buf.end(list);
}

} // namespace rootfile
