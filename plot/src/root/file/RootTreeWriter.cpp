/*
 * Gathers each branch's values in memory as big-endian bytes, writes them out as basket records,
 * and describes those records in a TTree object written last. fill() appends one value per branch
 * and flushes the baskets that are full; writeTree() flushes the rest, then streams the tree from
 * the sizes, first entries and seeks that the flushes collected. The open basket of a branch spans
 * basketFirstEntry up to entries_, so both restart together when the file changes. The first
 * failure in fill() or write() stays in status_ and stops later fills. write() must come last,
 * because the current file has no tree before it.
 */
#include "RootTreeWriter.h"

#include "RootObjectStreamers.h"
#include "RootStreamerInfo.h"

#include <cstring>

namespace rootfile {
namespace {

// Marks variable-length entries: object branches put it in their basket header and branch record,
// where basic branches put the value size and 0.
constexpr int32_t kEntryOffsetLen = 1000;
// Must stay 16 bits wide: append() writes as many bytes as the type has, and the basket header
// length counts on two here.
constexpr int16_t kBasketVersion = 2;

// What a leaf record and the branch title need to know about a value type; size is in bytes and
// also goes into the basket header.
struct LeafInfo {
    const char *leafClass;
    const char *code;
    int size;
    bool isUnsigned;
};

// Signed and unsigned 32-bit values share TLeafI and differ in the case of the code and in the
// flag. ShortArray leaves the switch for the last return, whose size 0 says that its entries have
// no fixed length.
LeafInfo leafInfo(RootLeafType t) {
    switch (t) {
    case RootLeafType::UInt16:
        return {"TLeafS", "s", 2, true};
    case RootLeafType::UInt32:
        return {"TLeafI", "i", 4, true};
    case RootLeafType::Int32:
        return {"TLeafI", "I", 4, false};
    case RootLeafType::UInt64:
        return {"TLeafL", "l", 8, true};
    case RootLeafType::Double:
        return {"TLeafD", "D", 8, false};
    case RootLeafType::ShortArray:
        break;
    }
    return {"TLeafElement", "", 0, false};
}

// Pushes the bytes from last to first, which on a little-endian host gives the big-endian order of
// ROOT files: uint16_t 0x1234 lies in memory as 34 12 and is stored as 12 34. The width follows
// the deduced type, so the casts at the calls decide how many bytes are written.
template <typename T> void append(std::vector<uint8_t> &out, T v) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    for (size_t i = sizeof(T); i-- > 0;)
        out.push_back(bytes[i]);
}

// The zero byte means that no I/O feature is set. The tree and each branch carry this record.
void writeIoFeatures(RootWriteBuffer &b) {
    size_t s = b.begin("ROOT::TIOFeatures", 1);
    b.u8(0);
    b.end(s);
}

// Starts the body of a TObjArray with an empty name. The caller must write exactly count elements
// afterwards, null ones included, before it ends the array.
void writeObjArrayHeader(RootWriteBuffer &b, int32_t count) {
    b.tobject();
    b.string("");
    b.i32(count);
    b.i32(0); // lower bound
}

// Puts the number before the extension: "a/run.root" with 1 gives "a/run_1.root". A dot before the
// last slash belongs to a directory, so "v1.2/run" gives "v1.2/run_1".
std::string numberedPath(const std::string &first, size_t number) {
    auto slash = first.rfind('/');
    auto dot = first.rfind('.');
    std::string suffix = "_" + std::to_string(number);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return first + suffix;
    return first.substr(0, dot) + suffix + first.substr(dot);
}

} // namespace

// Opens no file; create() does that once the branches are in place.
RootTreeWriter::RootTreeWriter(std::string path, std::string treeName, std::string treeTitle,
                               RootTreeOptions options)
    : firstPath_(std::move(path)), treeName_(std::move(treeName)), treeTitle_(std::move(treeTitle)),
      options_(options) {}

// Does not call write(), so entries still in open baskets are lost if the caller has not done so.
RootTreeWriter::~RootTreeWriter() = default;

// Sets out only on success. The arguments are checked before the file is opened, so a bad one
// leaves no file behind.
RootStatus RootTreeWriter::create(const std::string &path, const std::string &treeName,
                                  const std::string &treeTitle,
                                  std::vector<RootBranchSpec> branches,
                                  const RootTreeOptions &options,
                                  std::unique_ptr<RootTreeWriter> &out) {
    if (options.basketSize < 64 || options.basketSize > (1 << 30))
        return RootStatus::fail(RootError::BadArgument,
                                "basket size " + std::to_string(options.basketSize));
    std::unique_ptr<RootTreeWriter> w(new RootTreeWriter(path, treeName, treeTitle, options));
    for (auto &spec : branches) {
        // fill() dereferences the address without a test, so null has to be refused here.
        if (!spec.address)
            return RootStatus::fail(RootError::BadArgument,
                                    "branch " + spec.name + " has no address");
        Branch b;
        b.spec = std::move(spec);
        // A basket is flushed only after the entry that fills it, so data can run past basketSize;
        // the extra room spares a reallocation unless an array entry is large.
        b.data.reserve(static_cast<size_t>(options.basketSize) + 1024);
        w->branches_.push_back(std::move(b));
    }
    RootStatus s = w->openFile(path);
    if (!s)
        return s;
    out = std::move(w);
    return s;
}

// The path is recorded only once the file is open. changeFile() takes its next number from the
// length of files_, so this also drives the naming.
RootStatus RootTreeWriter::openFile(const std::string &path) {
    RootWriterOptions fo;
    fo.compression = options_.compression;
    fo.bigFileThreshold = options_.bigFileThreshold;
    RootStatus s = RootFileWriter::create(path, "", fo, file_);
    if (s)
        files_.push_back(path);
    return s;
}

// Keeps the first failure and ignores later ones, then returns the -1 that fill() hands to its
// caller.
int64_t RootTreeWriter::fail(RootStatus s) {
    if (status_.ok())
        status_ = std::move(s);
    return -1;
}

// The result counts uncompressed bytes, with the 4-byte count of each array: a double and an array
// of three values give 8 + 4 + 6 = 18.
int64_t RootTreeWriter::fill() {
    if (!status_)
        return -1;
    if (!file_)
        return fail(RootStatus::fail(RootError::State, "fill after write"));
    int64_t bytes = 0;
    for (Branch &b : branches_) {
        size_t before = b.data.size();
        switch (b.spec.type) {
        case RootLeafType::UInt16:
            append(b.data, *static_cast<const uint16_t *>(b.spec.address));
            break;
        case RootLeafType::UInt32:
            append(b.data, *static_cast<const uint32_t *>(b.spec.address));
            break;
        case RootLeafType::Int32:
            append(b.data, *static_cast<const int32_t *>(b.spec.address));
            break;
        case RootLeafType::UInt64:
            append(b.data, *static_cast<const uint64_t *>(b.spec.address));
            break;
        case RootLeafType::Double:
            append(b.data, *static_cast<const double *>(b.spec.address));
            break;
        case RootLeafType::ShortArray: {
            // TArrayS streams itself as its count and the values.
            const auto &v = *static_cast<const std::vector<int16_t> *>(b.spec.address);
            // An entry's start is noted before its count is appended, so an empty array still has
            // an offset and takes 4 bytes.
            b.offsets.push_back(static_cast<int32_t>(before));
            append(b.data, static_cast<int32_t>(v.size()));
            for (int16_t x : v)
                append(b.data, x);
            break;
        }
        }
        bytes += static_cast<int64_t>(b.data.size() - before);
    }
    // Counted before any flush, because flushBasket() takes the basket's entry count from
    // entries_; the other way round, the new entry would be left out of the count while its bytes
    // were written.
    ++entries_;
    ++totalEntries_;
    for (Branch &b : branches_)
        if (b.data.size() >= static_cast<size_t>(options_.basketSize)) {
            RootStatus s = flushBasket(b);
            if (!s)
                return fail(s);
        }
    // Tested after the whole entry is stored, so an entry is not split between files. Baskets
    // still in memory are not part of end(), and changeFile() adds them, so a file can finish
    // above the limit.
    if (file_->end() > options_.maxTreeSize) {
        RootStatus s = changeFile();
        if (!s)
            return fail(s);
    }
    return bytes;
}

// Writes the open basket as one record, notes where it went and starts the next basket at
// entries_. With no new entries it writes nothing, which lets writeTree() call it for every
// branch.
RootStatus RootTreeWriter::flushBasket(Branch &b) {
    int64_t count = entries_ - b.basketFirstEntry;
    if (count == 0)
        return RootStatus::success();
    bool objectBranch = b.spec.type == RootLeafType::ShortArray;
    // Baskets always carry 64-bit seeks, as ROOT writes them.
    int16_t keylen = static_cast<int16_t>(
        RootFileWriter::keyLength(true, "TBasket", b.spec.name, treeName_) + 19);
    payload_.assign(b.data.begin(), b.data.end());
    // Example: arrays of 3 and 0 values start at 0 and 10 in data. With a key of 80 bytes the
    // table is 3, 80, 90, 0, where the leading 3 counts the closing zero too.
    if (objectBranch) {
        // Entry starts count from the start of the key; a zero closes the table.
        append(payload_, static_cast<int32_t>(b.offsets.size() + 1));
        for (int32_t o : b.offsets)
            append(payload_, o + keylen);
        append(payload_, int32_t(0));
    }
    // These fields extend the key and take 2 + 4 + 4 + 4 + 4 + 1 = 19 bytes, the 19 added to
    // keylen above. A change to either must be made in both.
    std::vector<uint8_t> extra;
    append(extra, kBasketVersion);
    append(extra, static_cast<int32_t>(options_.basketSize));
    append(extra, objectBranch ? kEntryOffsetLen : leafInfo(b.spec.type).size);
    append(extra, static_cast<int32_t>(count));
    // The end of the entry data, counted from the start of the key. The offset table comes after
    // it and is not included: a key of 80 and 14 bytes of data give 94.
    append(extra, static_cast<int32_t>(keylen + static_cast<int32_t>(b.data.size())));
    append(extra, int8_t(0));
    RootKey info;
    RootStatus s = file_->writeUnlistedRecord(RootFileWriter::kTop, "TBasket", b.spec.name,
                                              treeName_, extra, payload_, true, info);
    if (!s)
        return s;
    // The offsets and the end position were computed from the predicted length before the key was
    // written. With another length they would all point to wrong bytes, so the basket is refused.
    if (info.keyLength != keylen)
        return RootStatus::fail(RootError::State, "basket key length mismatch");
    // These three lists grow in step, one element per basket, and writeBranch() reads them by the
    // same index.
    b.basketBytes.push_back(info.nbytes);
    b.basketEntry.push_back(b.basketFirstEntry);
    b.basketSeek.push_back(static_cast<int64_t>(info.seek));
    // Both totals include the key; totBytes takes the object at its uncompressed length, zipBytes
    // the record as stored.
    b.totBytes += info.objectLength + info.keyLength;
    b.zipBytes += info.nbytes;
    b.basketFirstEntry = entries_;
    // Clearing keeps the capacity, so the next basket reuses the memory.
    b.data.clear();
    b.offsets.clear();
    return s;
}

// Streams one branch with its single leaf and its basket index. The records nest, so each begin()
// needs its end() in reverse order. The leaf's reference is added to leafRefs for the tree's own
// leaf list.
void RootTreeWriter::writeBranch(RootWriteBuffer &buf, const Branch &b,
                                 std::vector<uint32_t> &leafRefs) const {
    bool objectBranch = b.spec.type == RootLeafType::ShortArray;
    LeafInfo leaf = leafInfo(b.spec.type);
    const char *branchClass = objectBranch ? "TBranchElement" : "TBranch";
    buf.objectAny(branchClass, [&](RootWriteBuffer &o) {
        // An object branch wraps the TBranch record in a TBranchElement record, which stays open
        // until its own fields are written at the end.
        size_t element = objectBranch ? o.begin("TBranchElement", 10) : 0;
        size_t branch = o.begin("TBranch", 13);
        // A basic branch carries its type code in the title: a Double branch "e" becomes "e/D".
        std::string title = objectBranch ? b.spec.name : b.spec.name + "/" + leaf.code;
        o.tnamed(b.spec.name, title);
        writeAttFill(o, {0, 1001});
        o.i32(options_.compression);
        o.i32(options_.basketSize);
        o.i32(objectBranch ? kEntryOffsetLen : 0);
        int32_t written = static_cast<int32_t>(b.basketSeek.size());
        o.i32(written);
        o.i64(entries_);
        writeIoFeatures(o);
        o.i32(0); // offset
        // One slot more than the baskets written, since the entry list needs a closing value: 3
        // baskets give 10 slots, 12 give 13. The three arrays below must all have this length.
        int32_t maxBaskets = std::max(10, written + 1);
        o.i32(maxBaskets);
        o.i32(objectBranch ? 99 : 0); // split level
        o.i64(entries_);
        o.i64(0); // first entry
        o.i64(b.totBytes);
        o.i64(b.zipBytes);
        size_t sub = o.begin("TObjArray", 3);
        writeObjArrayHeader(o, 0);
        o.end(sub);
        size_t leaves = o.begin("TObjArray", 3);
        writeObjArrayHeader(o, 1);
        leafRefs.push_back(o.objectAny(leaf.leafClass, [&](RootWriteBuffer &l) {
            size_t outer = l.begin(leaf.leafClass, 1);
            size_t tleaf = l.begin("TLeaf", 2);
            l.tnamed(b.spec.name, b.spec.name);
            l.i32(1);         // length
            l.i32(leaf.size); // bytes per value
            l.i32(0);         // offset
            l.boolean(false); // no range
            l.boolean(leaf.isUnsigned);
            l.nullObject(); // no count leaf
            l.end(tleaf);
            // Minimum and maximum of the leaf, each as wide as its value type, so the width must
            // match the leaf class.
            switch (b.spec.type) {
            case RootLeafType::UInt16:
                l.i16(0);
                l.i16(0);
                break;
            case RootLeafType::UInt32:
            case RootLeafType::Int32:
                l.i32(0);
                l.i32(0);
                break;
            case RootLeafType::UInt64:
                l.i64(0);
                l.i64(0);
                break;
            case RootLeafType::Double:
                l.f64(0);
                l.f64(0);
                break;
            case RootLeafType::ShortArray:
                l.i32(-1);
                l.i32(0);
                break; // element id, type
            }
            l.end(outer);
        }));
        o.end(leaves);
        // No basket stays in memory: one empty slot per basket written and the next.
        size_t baskets = o.begin("TObjArray", 3);
        writeObjArrayHeader(o, written + 1);
        for (int32_t i = 0; i <= written; ++i)
            o.nullObject();
        o.end(baskets);
        // The byte 1 announces that an array follows; the tree writes 0 in this place for its
        // empty cluster arrays.
        o.u8(1);
        for (int32_t i = 0; i < maxBaskets; ++i)
            o.i32(i < written ? b.basketBytes[i] : 0);
        o.u8(1);
        // The slot after the last basket holds the total, which closes that basket's range:
        // baskets starting at 0 and 100 in a tree of 250 entries give 0, 100, 250, then zeros.
        for (int32_t i = 0; i < maxBaskets; ++i)
            o.i64(i < written ? b.basketEntry[i] : (i == written ? entries_ : 0));
        o.u8(1);
        for (int32_t i = 0; i < maxBaskets; ++i)
            o.i64(i < written ? b.basketSeek[i] : 0);
        o.string(""); // baskets are in this file
        o.end(branch);
        if (objectBranch) {
            const StreamerClass *cls = findStreamerClass("TArrayS");
            o.string("TArrayS");
            o.string("");
            o.string("");
            // Takes the checksum from the known class description, or 0 when there is none.
            o.u32(cls ? cls->checksum : 0);
            o.i16(1);  // class version
            o.i32(-1); // the whole object
            o.i32(0);  // top-level branch
            o.i32(-1); // streamed by its class
            o.i32(0);
            o.nullObject();
            o.nullObject();
            o.end(element);
        }
    });
}

// The flushes come first, because the totals and the branch records are built from what they
// collect.
RootStatus RootTreeWriter::writeTree() {
    for (Branch &b : branches_) {
        RootStatus s = flushBasket(b);
        if (!s)
            return s;
        // Repeated for every file, as each has its own RootFileWriter.
        if (b.spec.type == RootLeafType::ShortArray)
            file_->noteClass("TArrayS");
    }
    int64_t totBytes = 0, zipBytes = 0;
    for (const Branch &b : branches_) {
        totBytes += b.totBytes;
        zipBytes += b.zipBytes;
    }
    return file_->writeObject(RootFileWriter::kTop, "TTree", treeName_, treeTitle_,
                              [&](RootWriteBuffer &o) {
                                  size_t tree = o.begin("TTree", 20);
                                  o.tnamed(treeName_, treeTitle_);
                                  writeAttLine(o, {602, 1, 1});
                                  writeAttFill(o, {0, 1001});
                                  writeAttMarker(o, {1, 1, 1.0f});
                                  o.i64(entries_);
                                  o.i64(totBytes);
                                  o.i64(zipBytes);
                                  o.i64(0);   // saved bytes
                                  o.i64(0);   // flushed bytes (no auto-flush clusters)
                                  o.f64(1.0); // weight
                                  o.i32(0);   // timer interval
                                  o.i32(25);  // scan field
                                  o.i32(0);   // update
                                  o.i32(kEntryOffsetLen);
                                  o.i32(0);               // no cluster ranges
                                  o.i64(1000000000000LL); // max entries
                                  o.i64(1000000000000LL); // max entry loop
                                  o.i64(0);               // max virtual size
                                  o.i64(-300000000);      // auto save
                                  o.i64(-30000000);       // auto flush
                                  o.i64(1000000);         // estimate
                                  o.u8(0);                // cluster range ends
                                  o.u8(0);                // cluster sizes
                                  writeIoFeatures(o);
                                  // Filled by writeBranch() while the branches are streamed, so
                                  // the branch list has to precede the leaf list. The references
                                  // belong to this buffer and cannot be kept for another tree.
                                  std::vector<uint32_t> leafRefs;
                                  size_t list = o.begin("TObjArray", 3);
                                  writeObjArrayHeader(o, static_cast<int32_t>(branches_.size()));
                                  for (const Branch &b : branches_)
                                      writeBranch(o, b, leafRefs);
                                  o.end(list);
                                  // The tree's leaf list holds the same leaves: references to them.
                                  size_t leaves = o.begin("TObjArray", 3);
                                  writeObjArrayHeader(o, static_cast<int32_t>(leafRefs.size()));
                                  for (uint32_t ref : leafRefs)
                                      o.reference(ref);
                                  o.end(leaves);
                                  o.nullObject();     // aliases
                                  writeArrayD(o, {}); // index values
                                  o.i32(0);           // index
                                  o.nullObject();     // tree index
                                  o.nullObject();     // friends
                                  o.nullObject();     // user info
                                  o.nullObject();     // branch ref
                                  o.end(tree);
                              });
}

// Finishes the current file with a complete tree and goes on in the next. The file is released
// even on failure, and the caller records the error so that no later fill reaches it.
RootStatus RootTreeWriter::changeFile() {
    RootStatus s = writeTree();
    if (s)
        s = file_->close();
    file_.reset();
    if (!s)
        return s;
    // Seeks and entry numbers are valid only within the old file, so they start afresh. The data
    // and offsets are already empty after the flush, and totalEntries_ runs on.
    for (Branch &b : branches_) {
        b.basketBytes.clear();
        b.basketEntry.clear();
        b.basketSeek.clear();
        b.totBytes = b.zipBytes = 0;
        b.basketFirstEntry = 0;
    }
    entries_ = 0;
    // files_ still lists only the files opened so far, so the first change gives number 1 and the
    // second 2.
    return openFile(numberedPath(firstPath_, files_.size()));
}

// After an earlier failure it returns that failure and writes no tree. A second call after a
// successful one gives a State error.
RootStatus RootTreeWriter::write() {
    if (!status_)
        return status_;
    if (!file_)
        return RootStatus::fail(RootError::State, "tree already written");
    RootStatus s = writeTree();
    // The file is closed even when the tree could not be written. An error from writeTree() takes
    // precedence over one from closing.
    RootStatus c = file_->close();
    file_.reset();
    if (s && !c)
        s = c;
    if (!s)
        fail(s);
    return s;
}

} // namespace rootfile
