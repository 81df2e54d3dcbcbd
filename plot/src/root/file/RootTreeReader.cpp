/*
 * Decodes TTree and TNtuple records into a flat list of branches, then copies the values of one
 * entry at a time into variables the caller has bound. A tree is opened first, variables are bound
 * to branches by name, and each loadEntry call then fills them. Every binding holds one decoded
 * basket and fetches another when the requested entry lies outside it, so reading in entry order
 * is cheap. RootChain lays trees of one name from several files end to end and turns a chain entry
 * number into a tree and a local entry. Bound addresses are kept as raw pointers, so the variables
 * must outlive the loading.
 */
#include "RootTreeReader.h"

#include "RootBuffer.h"
#include "RootObjectStreamers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace rootfile {
namespace {

// The parts of a leaf record that decide whether readBranch can mark the branch readable, and as
// which type.
struct LeafDesc {
    std::string className;
    int32_t length = 0;
    bool isUnsigned = false;
    bool hasCount = false;
};

// A leaf class says only the width and kind of a value; signedness is a separate flag in the leaf,
// which picks the first or second type of the pair. TLeafI with the flag set gives UInt32. For
// floating and boolean leaves both halves are equal, so the flag changes nothing.
const std::map<std::string, std::pair<RootValueType, RootValueType>, std::less<>> &leafTypes() {
    // signed, unsigned
    static const std::map<std::string, std::pair<RootValueType, RootValueType>, std::less<>> m = {
        {"TLeafB", {RootValueType::Int8, RootValueType::UInt8}},
        {"TLeafS", {RootValueType::Int16, RootValueType::UInt16}},
        {"TLeafI", {RootValueType::Int32, RootValueType::UInt32}},
        {"TLeafL", {RootValueType::Int64, RootValueType::UInt64}},
        {"TLeafF", {RootValueType::Float, RootValueType::Float}},
        {"TLeafD", {RootValueType::Double, RootValueType::Double}},
        {"TLeafO", {RootValueType::Bool, RootValueType::Bool}}};
    return m;
}

// Bytes one value takes in a basket. ShortArray gives 0 because its entries vary in length and are
// found through offsets, so callers must handle that type before dividing by the result. The
// default covers the 64-bit integers and Double.
size_t valueSize(RootValueType t) {
    switch (t) {
    case RootValueType::Int8:
    case RootValueType::UInt8:
    case RootValueType::Bool:
        return 1;
    case RootValueType::Int16:
    case RootValueType::UInt16:
        return 2;
    case RootValueType::Int32:
    case RootValueType::UInt32:
    case RootValueType::Float:
        return 4;
    case RootValueType::ShortArray:
        return 0;
    default:
        return 8;
    }
}

// A TObjArray in place; each element goes to visit with its class name.
void readObjArray(RootReadBuffer &b,
                  const std::function<void(RootReadBuffer &, const std::string &)> &visit) {
    auto h = b.begin();
    b.tobject();
    b.string();
    int32_t n = b.i32();
    b.i32();
    // An element takes at least its 4-byte tag, so a count that cannot fit in the remaining bytes
    // is refused before the loop starts.
    if (n < 0 || !b.fits(static_cast<uint64_t>(n), 4)) {
        b.fail("object array count " + std::to_string(n) + " does not fit");
        return;
    }
    for (int32_t i = 0; i < n && b.ok(); ++i) {
        auto tag = b.objectAny();
        if (!tag.isNull && visit)
            visit(b, tag.className);
        // The position comes from the tag, not from what visit consumed. This lets readBranch
        // return early for a kind it does not parse without misplacing the next element.
        b.skipTo(tag.end);
    }
    b.end(h, "TObjArray");
}

// The record nests two headers: the concrete leaf class outside and its TLeaf base inside. Only
// base members are decoded; whatever the concrete class adds is left to the closing end call.
void readLeaf(RootReadBuffer &b, const std::string &cls, std::vector<LeafDesc> &leaves) {
    LeafDesc leaf;
    leaf.className = cls;
    auto outer = b.begin();
    auto h = b.begin();
    std::string name, title;
    b.tnamed(name, title);
    leaf.length = b.i32();
    b.i32(); // bytes per value
    b.i32(); // offset
    b.boolean();
    leaf.isUnsigned = b.boolean();
    auto count = b.objectAny();
    leaf.hasCount = count.end != 0;
    b.skipTo(count.end);
    b.end(h, "TLeaf");
    b.end(outer, cls);
    leaves.push_back(leaf);
}

// Reads a TArray-like pointer member: a flag byte, then count values of size bytes.
template <typename T> std::vector<T> readCountedPointer(RootReadBuffer &b, int32_t count) {
    std::vector<T> out;
    // A zero flag means no array follows, whatever the count says. The result is then empty, so
    // callers that need the values must check its size.
    if (b.u8() == 0)
        return out;
    if (count < 0) {
        b.fail("array count " + std::to_string(count) + " is negative");
        return out;
    }
    // Checked before the resize, so a damaged count cannot ask for a huge allocation.
    if (!b.fits(static_cast<uint64_t>(count), sizeof(T)))
        return out;
    out.resize(static_cast<size_t>(count));
    // The element width is chosen from the size of T, so T has to be a 4-byte or 8-byte integer.
    for (auto &v : out)
        v = sizeof(T) == 4 ? static_cast<T>(b.i32()) : static_cast<T>(b.i64());
    return out;
}

// Sub-branches nest; a damaged file must not nest them without end.
constexpr int kMaxBranchDepth = 32;

// Parses one branch and appends it to out, followed by its sub-branches. Failures are recorded in
// the buffer, and open checks them once the whole tree record has been walked. The function calls
// itself through readObjArray, with depth counting the nesting: the top level is 0, so 32 still
// passes and 33 fails.
void readBranch(RootReadBuffer &b, const std::string &cls, std::vector<RootBranchInfo> &out,
                int depth) {
    if (depth > kMaxBranchDepth) {
        b.fail("branches nested too deep");
        return;
    }
    bool element = cls == "TBranchElement";
    if (cls != "TBranch" && !element) {
        // Other branch kinds are listed but not read.
        RootBranchInfo info;
        // The class name is all that is known here. The body stays unread, and readObjArray moves
        // past it.
        info.objectClass = cls;
        out.push_back(info);
        return;
    }
    RootReadBuffer::Header outer;
    // A TBranchElement wraps a complete TBranch in a header of its own, so both headers must be
    // opened, and later closed in reverse order.
    if (element)
        outer = b.begin();
    auto h = b.begin();
    // The member order below holds for versions 12 and 13 only. Testing ok first keeps a failed
    // header read from being reported as an odd version.
    if (b.ok() && (h.version < 12 || h.version > 13)) {
        b.fail("TBranch version " + std::to_string(h.version) + " is not read");
        return;
    }
    RootBranchInfo info;
    b.tnamed(info.name, info.title);
    RootFillAttributes fill;
    readAttFill(b, fill);
    b.i32(); // compression
    b.i32(); // basket size
    b.i32(); // entry offset length
    // Number of baskets written to the file. The three tables further down have maxBaskets slots,
    // of which this many leading ones are used.
    int32_t written = b.i32();
    b.i64(); // entry number
    if (h.version >= 13) {
        // This block exists from version 13 on. Opening and closing its header steps over the
        // contents.
        auto io = b.begin();
        b.end(io, "TIOFeatures");
    }
    b.i32(); // offset
    int32_t maxBaskets = b.i32();
    b.i32(); // split level
    info.entries = b.i64();
    b.i64(); // first entry
    b.i64();
    b.i64();
    // Collected apart from out, so that the parent can be appended before its sub-branches.
    std::vector<RootBranchInfo> children;
    readObjArray(b, [&](RootReadBuffer &rb, const std::string &c) {
        readBranch(rb, c, children, depth + 1);
    });
    std::vector<LeafDesc> leaves;
    readObjArray(b, [&](RootReadBuffer &rb, const std::string &c) { readLeaf(rb, c, leaves); });
    readObjArray(b, nullptr); // baskets kept in memory when the tree was written
    if (b.ok() && (maxBaskets < 0 || written < 0 || written > maxBaskets))
        b.fail("basket counts of branch " + info.name + " do not fit");
    // Three parallel tables indexed by basket number: record size, first entry and file position.
    // They must be read in this order.
    auto bytes = readCountedPointer<int32_t>(b, maxBaskets);
    auto firsts = readCountedPointer<int64_t>(b, maxBaskets);
    auto seeks = readCountedPointer<int64_t>(b, maxBaskets);
    b.string(); // file name
    b.end(h, "TBranch");
    // The class name is the first member after the TBranch part. The remaining members are not
    // needed and are left to the end call.
    if (element) {
        info.objectClass = b.string();
        b.end(outer, "TBranchElement");
    }
    if (!b.ok())
        return;
    // A table whose flag byte was zero comes back empty. That is acceptable for a branch with no
    // written baskets, but otherwise the loop below would index past its end.
    if (bytes.size() < size_t(written) || firsts.size() < size_t(written) ||
        seeks.size() < size_t(written)) {
        b.fail("basket tables of branch " + info.name + " missing");
        return;
    }
    // The slot after the last written basket can hold the first entry of the basket still in
    // memory. With written 2, first entries 0, 100, 250 and 300 entries in the branch, two baskets
    // are listed and the entry count drops to 250.
    for (int32_t i = 0; i < written; ++i)
        info.baskets.push_back({static_cast<uint64_t>(seeks[i]), bytes[i], firsts[i]});
    // Entries past the last basket on file sit in a basket kept inside the tree (a tree
    // saved while it was being filled); they are not read.
    if (static_cast<size_t>(written) < firsts.size() && firsts[static_cast<size_t>(written)] >= 0)
        info.entries = std::min(info.entries, firsts[static_cast<size_t>(written)]);
    // Basket ranges must lie inside the branch, in order, so that no entry arithmetic on
    // them can overflow.
    int64_t previous = 0;
    // Starting from 0 also rejects a negative first entry. Equal neighbours pass and describe an
    // empty basket. loadBasket relies on this order for its binary search and for a range length
    // that is never negative.
    for (const RootBasketRef &r : info.baskets) {
        if (r.firstEntry < previous || r.firstEntry > info.entries) {
            b.fail("basket entry ranges of branch " + info.name + " do not fit");
            return;
        }
        previous = r.firstEntry;
    }
    // A branch with several leaves is still listed, but it is not marked readable here.
    if (leaves.size() == 1) {
        const LeafDesc &leaf = leaves.front();
        info.leafClass = leaf.className;
        auto it = leafTypes().find(leaf.className);
        // One fixed value per entry is required, because loadBasket and loadEntry locate a value
        // by multiplying its index by its size.
        if (it != leafTypes().end() && leaf.length == 1 && !leaf.hasCount) {
            info.type = leaf.isUnsigned ? it->second.second : it->second.first;
            info.readable = true;
        } else if (leaf.className == "TLeafElement" && info.objectClass == "TArrayS") {
            // Entries holding a TArrayS vary in length; they are read through the basket's offset
            // table instead.
            info.type = RootValueType::ShortArray;
            info.readable = true;
        }
    }
    // Parents come before their sub-branches in the flat list. bind takes the first name that
    // matches, so this order decides between equal names.
    out.push_back(std::move(info));
    for (auto &c : children)
        out.push_back(std::move(c));
}

// Writes v as the type of the caller's variable, which must really be of that type. Integers too
// wide for the target keep their low bits: 300 stored as UInt8 gives 44. Floating values bound for
// integer variables must come through storeFloating, since a direct out-of-range conversion is
// undefined.
template <typename T> void store(void *address, RootValueType type, T v) {
    switch (type) {
    case RootValueType::Int8:
        *static_cast<int8_t *>(address) = static_cast<int8_t>(v);
        break;
    case RootValueType::UInt8:
        *static_cast<uint8_t *>(address) = static_cast<uint8_t>(v);
        break;
    case RootValueType::Int16:
        *static_cast<int16_t *>(address) = static_cast<int16_t>(v);
        break;
    case RootValueType::UInt16:
        *static_cast<uint16_t *>(address) = static_cast<uint16_t>(v);
        break;
    case RootValueType::Int32:
        *static_cast<int32_t *>(address) = static_cast<int32_t>(v);
        break;
    case RootValueType::UInt32:
        *static_cast<uint32_t *>(address) = static_cast<uint32_t>(v);
        break;
    case RootValueType::Int64:
        *static_cast<int64_t *>(address) = static_cast<int64_t>(v);
        break;
    case RootValueType::UInt64:
        *static_cast<uint64_t *>(address) = static_cast<uint64_t>(v);
        break;
    case RootValueType::Float:
        *static_cast<float *>(address) = static_cast<float>(v);
        break;
    case RootValueType::Double:
        *static_cast<double *>(address) = static_cast<double>(v);
        break;
    case RootValueType::Bool:
        *static_cast<bool *>(address) = v != 0;
        break;
    // Not reached for bound variables: bind refuses to pair an array with a scalar, and loadEntry
    // fills arrays itself.
    case RootValueType::ShortArray:
        break;
    }
}

// A floating value into an integer variable: out-of-range values saturate, NaN gives 0.
void storeFloating(void *address, RootValueType type, double v) {
    // Floating targets take the value directly, so NaN and infinities are kept.
    if (type == RootValueType::Float || type == RootValueType::Double) {
        store(address, type, v);
        return;
    }
    // NaN is replaced first because clamp would let it through. The limits lie just inside the
    // ranges of int64_t and uint64_t, which keeps the two conversions below defined; the sign
    // selects which one is used.
    v = std::isnan(v) ? 0.0 : std::clamp(v, -9.2e18, 1.8e19);
    if (v < 0)
        store(address, type, static_cast<int64_t>(v));
    else
        store(address, type, static_cast<uint64_t>(v));
}

} // namespace

// One bound variable together with the basket currently decoded for it. Two variables bound to the
// same branch each hold their own copy of the basket.
struct RootTreeReader::Binding {
    // Index into branches_, which is filled by open before any binding is made.
    size_t branch = 0;
    RootValueType target = RootValueType::Int32;
    void *address = nullptr;
    // Index of the held basket, or -1 when none is held and the fields below must not be used.
    int basket = -1;
    // With basketCount this gives the half-open range of entries held: 100 and 150 stand for
    // entries 100 to 249.
    int64_t basketFirst = 0;
    int64_t basketCount = 0;
    int32_t keyLength = 0;
    // data can be longer than this, as it also keeps the offset table that follows the entries.
    size_t dataLength = 0; // bytes of entry data in the basket
    std::vector<uint8_t> data;
    // Start of each entry, counted from the beginning of data. Filled for ShortArray branches
    // only.
    std::vector<int32_t> offsets;
};

RootTreeReader::RootTreeReader(const RootFileReader &file) : file_(file) {}
RootTreeReader::~RootTreeReader() = default;

// Parses the whole tree record but no baskets. out is assigned only on success, so a failed call
// leaves it as it was.
RootStatus RootTreeReader::open(const RootFileReader &file, const RootKey &key,
                                std::unique_ptr<RootTreeReader> &out) {
    // The prefix test also accepts TNtupleD. Both ntuple classes store a TTree as their base,
    // inside an extra header that is opened below.
    if (key.className != "TTree" && key.className.rfind("TNtuple", 0) != 0)
        return RootStatus::fail(RootError::WrongClass, key.name + " is not a tree");
    RootPayload p;
    RootStatus s = file.readPayload(key, p);
    if (!s)
        return s;
    std::unique_ptr<RootTreeReader> t(new RootTreeReader(file));
    RootReadBuffer b(p.bytes, static_cast<uint32_t>(p.key.keyLength));
    RootReadBuffer::Header ntuple;
    if (key.className != "TTree")
        ntuple = b.begin();
    auto h = b.begin();
    if (b.ok() && (h.version < 19 || h.version > 20))
        return RootStatus::fail(RootError::Unsupported,
                                "TTree version " + std::to_string(h.version) + " is not read");
    b.tnamed(t->name_, t->title_);
    // The attributes are read only to advance the buffer to the entry count.
    RootLineAttributes line;
    RootFillAttributes fill;
    RootMarkerAttributes marker;
    readAttLine(b, line);
    readAttFill(b, fill);
    readAttMarker(b, marker);
    t->entries_ = b.i64();
    for (int i = 0; i < 4; ++i)
        b.i64(); // byte totals
    b.f64();     // weight
    for (int i = 0; i < 4; ++i)
        b.i32();
    // Length of the two arrays read below. Their values are dropped, but they must be consumed to
    // reach the branch list.
    int32_t clusterRanges = b.i32();
    for (int i = 0; i < 6; ++i)
        b.i64();
    readCountedPointer<int64_t>(b, clusterRanges);
    readCountedPointer<int64_t>(b, clusterRanges);
    if (h.version >= 20) {
        auto io = b.begin();
        b.end(io, "TIOFeatures");
    }
    readObjArray(
        b, [&](RootReadBuffer &rb, const std::string &c) { readBranch(rb, c, t->branches_, 0); });
    b.end(h, "TTree");
    // One check covers the whole parse, including failures recorded deep inside readBranch.
    if (!b.ok())
        return RootStatus::fail(RootError::BadFormat, key.name + ": " + b.error());
    if (t->entries_ < 0)
        return RootStatus::fail(RootError::BadFormat, key.name + ": negative entry count");
    out = std::move(t);
    return RootStatus::success();
}

// Only records the binding; the variable is first written by loadEntry. The same branch may be
// bound more than once.
RootStatus RootTreeReader::bind(std::string_view branch, RootValueType type, void *address) {
    auto it = std::find_if(branches_.begin(), branches_.end(),
                           [&](const RootBranchInfo &b) { return b.name == branch; });
    if (it == branches_.end())
        return RootStatus::fail(RootError::NotFound,
                                "tree " + name_ + " has no branch " + std::string(branch));
    if (!it->readable)
        return RootStatus::fail(RootError::Unsupported,
                                "branch " + it->name + " holds a type this reader does not read");
    // Scalars convert to any scalar type, but an array needs an array target, because loadEntry
    // treats that address as a std::vector<int16_t>.
    if ((type == RootValueType::ShortArray) != (it->type == RootValueType::ShortArray))
        return RootStatus::fail(RootError::WrongClass,
                                "branch " + it->name + " cannot be read into that variable");
    auto b = std::make_unique<Binding>();
    b->branch = static_cast<size_t>(it - branches_.begin());
    b->target = type;
    b->address = address;
    bindings_.push_back(std::move(b));
    return RootStatus::success();
}

RootStatus RootTreeReader::loadBasket(Binding &bind, int64_t entry) {
    // No basket is held until this one is whole: a failure part-way must not leave the
    // last basket's data paired with this one's offsets.
    bind.basket = -1;
    const RootBranchInfo &info = branches_[bind.branch];
    // Finds the first basket that starts after the entry; the one before it holds the entry. With
    // first entries 0, 100 and 250, entry 100 stops at the third basket and gives index 1. Among
    // baskets with equal first entries the last is taken, which passes over empty ones.
    auto next =
        std::upper_bound(info.baskets.begin(), info.baskets.end(), entry,
                         [](int64_t e, const RootBasketRef &r) { return e < r.firstEntry; });
    if (next == info.baskets.begin())
        return RootStatus::fail(RootError::BadFormat, "entry " + std::to_string(entry) + " of " +
                                                          info.name + " is in no basket on file");
    int index = static_cast<int>(next - info.baskets.begin()) - 1;
    const RootBasketRef &ref = info.baskets[static_cast<size_t>(index)];
    // A basket runs up to the start of the next one, and the last runs to the end of the branch.
    int64_t end = next == info.baskets.end() ? info.entries : next->firstEntry;
    RootPayload p;
    RootStatus s = file_.readRecordAt(ref.seek, ref.bytes, p);
    if (!s)
        return s;
    RootReadBuffer x(p.extra);
    x.i16();
    x.i32();
    x.i32();
    int32_t nevbuf = x.i32();
    // Counted from the start of the key, so the key length is subtracted to get the size of the
    // entry data. A key of 80 bytes and last 480 leave 400 bytes.
    int32_t last = x.i32();
    int32_t keylen = p.key.keyLength;
    if (!x.ok() || nevbuf < end - ref.firstEntry || nevbuf < 0 || last < keylen ||
        static_cast<size_t>(last - keylen) > p.bytes.size())
        return RootStatus::fail(RootError::BadFormat,
                                "basket of " + info.name + " has counts that do not fit");
    bind.offsets.clear();
    size_t dataLength = static_cast<size_t>(last - keylen);
    if (info.type == RootValueType::ShortArray) {
        // The offset table follows the entry data directly: a count, then one offset per entry.
        RootReadBuffer o(std::span<const uint8_t>(p.bytes).subspan(dataLength));
        int32_t n = o.i32();
        if (n < nevbuf || !o.fits(static_cast<uint64_t>(nevbuf), 4))
            return RootStatus::fail(RootError::BadFormat,
                                    "entry offsets of " + info.name + " do not fit");
        for (int32_t i = 0; i < nevbuf; ++i) {
            int32_t off = o.i32();
            // Offsets include the key length as well. With a key of 80 bytes, 130 becomes 50
            // within data. An offset equal to last is allowed and points just past the data.
            if (off < keylen || off > last)
                return RootStatus::fail(RootError::BadFormat,
                                        "entry offset of " + info.name + " outside its basket");
            bind.offsets.push_back(off - keylen);
        }
    } else if (static_cast<size_t>(end - ref.firstEntry) > dataLength / valueSize(info.type)) {
        // The condition divides the length instead of multiplying the entry count, which could
        // overflow. For Int32, 400 bytes hold at most 100 entries.
        return RootStatus::fail(RootError::BadFormat,
                                "basket of " + info.name + " is shorter than its entries");
    }
    // Every check has passed, so the basket is taken over here as a whole, and its index becomes
    // valid again.
    bind.data = std::move(p.bytes);
    bind.dataLength = dataLength;
    bind.keyLength = keylen;
    bind.basket = index;
    bind.basketFirst = ref.firstEntry;
    bind.basketCount = end - ref.firstEntry;
    return s;
}

// Fills all bound variables for one entry. If a binding fails, those handled before it already
// hold the new entry's values while the rest keep their old ones.
RootStatus RootTreeReader::loadEntry(int64_t entry) {
    if (entry < 0 || entry >= entries_)
        return RootStatus::fail(RootError::NotFound,
                                "entry " + std::to_string(entry) + " outside tree " + name_);
    for (auto &bp : bindings_) {
        Binding &bind = *bp;
        const RootBranchInfo &info = branches_[bind.branch];
        // The branch count may have been lowered by readBranch when its last entries were not in a
        // basket on file.
        if (entry >= info.entries)
            return RootStatus::fail(RootError::BadFormat,
                                    "branch " + info.name + " has fewer entries than its tree");
        if (bind.basket < 0 || entry < bind.basketFirst ||
            entry >= bind.basketFirst + bind.basketCount) {
            RootStatus s = loadBasket(bind, entry);
            if (!s)
                return s;
        }
        size_t index = static_cast<size_t>(entry - bind.basketFirst);
        std::span<const uint8_t> data(bind.data.data(), bind.dataLength);
        if (info.type == RootValueType::ShortArray) {
            size_t start = static_cast<size_t>(bind.offsets[index]);
            // An entry ends where the next begins; the last one ends with the data, ahead of the
            // offset table.
            size_t stop = index + 1 < bind.offsets.size()
                              ? static_cast<size_t>(bind.offsets[index + 1])
                              : data.size();
            // loadBasket checked that each offset lies inside the basket, but not that they rise.
            // Without this test the subtraction below would wrap.
            if (stop < start)
                return RootStatus::fail(RootError::BadFormat, "entry offsets out of order");
            RootReadBuffer r(data.subspan(start, stop - start));
            int32_t n = r.i32();
            // An entry is a 4-byte count followed by 2-byte samples, so 3 samples take 10 bytes.
            // The count is tested before the vector is resized.
            if (n < 0 || !r.fits(static_cast<uint64_t>(n), 2))
                return RootStatus::fail(RootError::BadFormat,
                                        "sample count of " + info.name + " does not fit");
            auto &out = *static_cast<std::vector<int16_t> *>(bind.address);
            out.resize(static_cast<size_t>(n));
            for (auto &v : out)
                v = r.i16();
            continue;
        }
        // Entry index 5 of an Int32 branch is at bytes 20 to 23. The length check in loadBasket
        // guarantees that this slice lies within the data.
        RootReadBuffer r(data.subspan(index * valueSize(info.type), valueSize(info.type)));
        switch (info.type) {
        case RootValueType::Int8:
            store(bind.address, bind.target, r.i8());
            break;
        case RootValueType::UInt8:
            store(bind.address, bind.target, r.u8());
            break;
        case RootValueType::Bool:
            store(bind.address, bind.target, r.u8());
            break;
        case RootValueType::Int16:
            store(bind.address, bind.target, r.i16());
            break;
        case RootValueType::UInt16:
            store(bind.address, bind.target, r.u16());
            break;
        case RootValueType::Int32:
            store(bind.address, bind.target, r.i32());
            break;
        case RootValueType::UInt32:
            store(bind.address, bind.target, r.u32());
            break;
        case RootValueType::Int64:
            store(bind.address, bind.target, r.i64());
            break;
        case RootValueType::UInt64:
            store(bind.address, bind.target, r.u64());
            break;
        case RootValueType::Float:
            storeFloating(bind.address, bind.target, r.f32());
            break;
        case RootValueType::Double:
            storeFloating(bind.address, bind.target, r.f64());
            break;
        case RootValueType::ShortArray:
            break;
        }
    }
    return RootStatus::success();
}

// Tries to open each key in turn and ignores failures, so a tree this reader cannot parse is
// passed over in favour of a later one.
RootStatus findFirstTree(const RootFileReader &file, std::string &treeName) {
    for (const RootKey &k : file.keys()) {
        std::unique_ptr<RootTreeReader> t;
        if (RootTreeReader::open(file, k, t)) {
            treeName = k.name;
            return RootStatus::success();
        }
    }
    return RootStatus::fail(RootError::NotFound, file.path() + ": no tree in the file");
}

RootChain::RootChain(std::string treeName) : treeName_(std::move(treeName)) {}
RootChain::~RootChain() = default;

// Each step runs only if the previous one succeeded, and the part is appended last, so a file that
// fails leaves the chain unchanged.
RootStatus RootChain::add(const std::string &path) {
    Part part;
    RootStatus s = RootFileReader::open(path, part.file);
    RootKey key;
    if (s)
        s = part.file->findKey(treeName_, key);
    if (s)
        s = RootTreeReader::open(*part.file, key, part.tree);
    if (!s)
        return s;
    // Must be taken before the part is appended: the total so far is the new part's first entry.
    // After trees of 100 and 50 entries the next starts at 150.
    part.first = entries();
    // Repeats the earlier bind calls on the new tree, so files may be added before or after
    // binding.
    for (const Bound &b : bound_)
        (void)part.tree->bind(b.branch, b.type, b.address); // a missing branch stays unbound
    parts_.push_back(std::move(part));
    return s;
}

// The last part's start already includes all the parts before it, so no summing is needed.
int64_t RootChain::entries() const {
    return parts_.empty() ? 0 : parts_.back().first + parts_.back().tree->entries();
}

// The request is stored before it is tried, so parts added later receive it even if this call
// fails. An empty chain reports success because there is nothing to check against yet.
RootStatus RootChain::bind(std::string_view branch, RootValueType type, void *address) {
    bound_.push_back({std::string(branch), type, address});
    RootStatus result = RootStatus::success();
    bool found = parts_.empty();
    // One part having the branch is enough. In parts without it the variable is not written and
    // keeps its previous value. An error other than a missing branch is reported even when other
    // parts were bound.
    for (Part &p : parts_) {
        RootStatus s = p.tree->bind(branch, type, address);
        if (s)
            found = true;
        else if (s.code != RootError::NotFound)
            result = s;
    }
    if (!result)
        return result;
    return found ? result
                 : RootStatus::fail(RootError::NotFound,
                                    "chain " + treeName_ + " has no branch " + std::string(branch));
}

RootStatus RootChain::loadEntry(int64_t entry) {
    // Finds the first part starting after the entry, then steps back one. With parts starting at
    // 0, 100 and 100, the middle one empty, entry 100 goes to the third part as its local entry 0.
    auto it = std::upper_bound(parts_.begin(), parts_.end(), entry,
                               [](int64_t e, const Part &p) { return e < p.first; });
    // Has to come before the step back, which is invalid at the beginning of the list, as it would
    // be for an empty chain.
    if (entry < 0 || it == parts_.begin() || entry >= entries())
        return RootStatus::fail(RootError::NotFound,
                                "entry " + std::to_string(entry) + " outside chain " + treeName_);
    --it;
    return it->tree->loadEntry(entry - it->first);
}

} // namespace rootfile
