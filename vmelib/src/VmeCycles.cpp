// Single VME cycles and cycle lists: each is one command block in one
// transaction that takes the link lock.
#include "VELKVMElib.h"

#include "BusRecord.h"
#include "CommandWord.h"
#include "LinkAccess.h"

#include <new>

using namespace velkvme;

namespace {

// Modifiers for single reads, writes and read-modify-write. Of the three lists only this one has
// 0x2F; a block modifier such as 0x08 is in none of them and gets -4.
constexpr std::initializer_list<int> kSingleModifiers = {0x09, 0x0A, 0x0D, 0x0E, 0x29, 0x2D,
                                                         0x2F, 0x39, 0x3A, 0x3D, 0x3E};
constexpr std::initializer_list<int> kAddressOnlyModifiers = {0x09, 0x0A, 0x0D, 0x0E, 0x29,
                                                              0x2D, 0x39, 0x3A, 0x3D, 0x3E};
constexpr std::initializer_list<int> kHandshakeModifiers = {0x05, 0x09, 0x0A, 0x0D, 0x0E, 0x29,
                                                            0x2D, 0x32, 0x39, 0x3A, 0x3D, 0x3E};
constexpr int kListGroup = 100;
// Each figure is the worst case of a full group. A D32 write record takes 2 command, 4 address and
// 4 data bytes, so 100 need 1000; a D32 read answers with 4 data and 2 status bytes, so 600; a
// write answers with 2 status bytes, so 200. A larger kListGroup needs larger rooms.
constexpr size_t kListCommandRoom = 1000, kReadListReplyRoom = 600, kWriteListReplyRoom = 200;

bool isD64(int width) { return widthBytes(width) == 8; }

struct Outcome {
    int rc;          // reply bytes or a negative code
    uint16_t status;
};

Outcome run(VMELinkRecord &r, const std::vector<uint8_t> &command, uint8_t *reply, size_t capacity) {
    Outcome o{0, 0};
    o.rc = linkTransaction(r, command.data(), command.size(), reply, capacity, &o.status, true);
    return o;
}

// The last flag is set here, so the result must be the only record of its block; callers append
// outgoing data themselves. A D32 read of 0x00100010 with modifier 0x09 gives A1 C9 10 00 10 00:
// command word 0xC9A1, then the address, both low byte first.
std::vector<uint8_t> cycleRecord(int opcode, uint32_t address, int modifier, int width, bool read) {
    std::vector<uint8_t> record;
    put16(record, buildCommandWord(opcode, width, modifier, read, true));
    put32(record, address);
    return record;
}

// A read-style cycle: the reply holds one item whose value goes to data.
int readItem(VMELinkRecord &r, const std::vector<uint8_t> &command, size_t capacity, uint32_t address, int width,
             void *data) {
    uint8_t reply[64];
    const Outcome o = run(r, command, reply, capacity);
    if (o.rc < 0)
        return o.rc;
    // Checked before itemValue looks at the reply, so unfilled stack bytes never pass for a value.
    if (size_t(o.rc) < itemBytes(width))
        return -2;
    if (!isSingleWidth(width))
        return -3;
    // The value is stored even when the status reports a bus error, so after -1 the caller's old
    // content is gone.
    storeValue(data, width, itemValue(reply, address, width));
    return (o.status & kBusErrorBit) ? -1 : 0;
}

// No data follows the address and only the status of the reply counts; D8 and the read flag merely
// complete the command word.
int addressOnly(int32_t handle, uint32_t address, int modifier, int opcode, std::initializer_list<int> accepted) {
    VMELinkRecord *r = busRecord(handle);
    if (r == nullptr || !modifierIn(modifier, accepted))
        return -4;
    uint8_t reply[64];
    const Outcome o = run(*r, cycleRecord(opcode, address, modifier, VELKVME_D8, true), reply, sizeof reply);
    if (o.rc < 0)
        return o.rc;
    return (o.status & kBusErrorBit) ? -1 : 0;
}

// A count of 0 passes and the list then succeeds without a transaction, but the pointers must be
// non-null even so.
bool listArgumentsOk(const void *a, const void *b, int count, const void *c, const void *d, const void *e) {
    return a && b && c && d && e && count >= 0;
}

// One group of a list as records; -4 when a D64 width is met.
int groupRecords(std::vector<uint8_t> &out, const uint32_t *addrs, const uint32_t *data, int n, const int *ams,
                 const int *widths, bool read) {
    for (int i = 0; i < n; ++i) {
        // Met while the block is still being built, so nothing of this group goes out, though
        // earlier groups have already run.
        if (isD64(widths[i]))
            return -4;
        // The last flag closes each group, not just the list: with 250 cycles, indexes 99, 199 and
        // 249 carry it.
        put16(out, buildCommandWord(kSingleCycle, widths[i], ams[i], read, i + 1 == n));
        put32(out, addrs[i]);
        if (!read)
            putCycleData(out, addrs[i], widths[i], data[i]);
    }
    return 0;
}

// Returns 0 once all groups are exchanged, even if cycles failed on the bus: those show only in
// errors. After a negative return, entries already decoded keep their new values in data and
// errors.
int cycleList(int32_t handle, uint32_t *addrs, uint32_t *data, int count, int *ams, int *widths, int *errors,
              bool read) {
    VMELinkRecord *r = busRecord(handle);
    if (r == nullptr || !listArgumentsOk(addrs, data, count, ams, widths, errors))
        return -4;
    std::vector<uint8_t> command, reply;
    // Both buffers get their size before any traffic, so running out of memory gives -3 with no
    // cycle run.
    try {
        command.reserve(kListCommandRoom);
        reply.resize(read ? kReadListReplyRoom : kWriteListReplyRoom);
    } catch (const std::bad_alloc &) {
        return -3;
    }
    for (int first = 0; first < count; first += kListGroup) {
        const int n = std::min(kListGroup, count - first);
        command.clear();
        int rc = groupRecords(command, addrs + first, data + first, n, ams + first, widths + first, read);
        if (rc != 0)
            return rc;
        const Outcome o = run(*r, command, reply.data(), reply.size());
        if (o.rc < 0)
            return o.rc;
        // Offset into the reply, where each cycle but the group's last is followed by its 2-byte
        // status. For two D32 reads the first value is at 0, its status at 4 and the second value
        // at 6.
        size_t at = 0;
        for (int i = first; i < first + n; ++i) {
            const bool last = i + 1 == first + n;
            if (read) {
                if (!isSingleWidth(widths[i]))
                    return -3;
                if (at + itemBytes(widths[i]) > size_t(o.rc))
                    return -2;
                data[i] = itemValue(&reply[at], addrs[i], widths[i]);
                at += itemBytes(widths[i]);
            }
            if (last) {
                // The last cycle's status is not read from the reply bytes; linkTransaction hands
                // it over separately.
                errors[i] = (o.status & kBusErrorBit) ? -1 : 0;
            } else {
                if (at + 2 > size_t(o.rc))
                    return -2;
                // Reads flag a bus error in the status item's first byte, writes in its second.
                errors[i] = (reply[at + (read ? 0 : 1)] & kBusErrorBit) ? -1 : 0;
                at += 2;
            }
        }
    }
    return 0;
}

} // namespace

extern "C" {

int VELKVME_ReadCycle(int32_t Handle, uint32_t Address, void *Data, int AM, int DW) {
    VMELinkRecord *r = busRecord(Handle);
    if (r == nullptr || Data == nullptr || isD64(DW) || !modifierIn(AM, kSingleModifiers))
        return -4;
    return readItem(*r, cycleRecord(kSingleCycle, Address, AM, DW, true), 8, Address, DW, Data);
}

int VELKVME_WriteCycle(int32_t Handle, uint32_t Address, void *Data, int AM, int DW) {
    VMELinkRecord *r = busRecord(Handle);
    // The width must be a single-cycle one before anything is built, because loadValue fetches the
    // caller's data by it.
    if (r == nullptr || Data == nullptr || !isSingleWidth(DW) || !modifierIn(AM, kSingleModifiers))
        return -4;
    auto command = cycleRecord(kSingleCycle, Address, AM, DW, false);
    // A D8 value is sent in two bytes, placed by address parity: 0x5A goes out as 5A 00 to an odd
    // address and as 00 5A to an even one.
    putCycleData(command, Address, DW, loadValue(Data, DW));
    uint8_t reply[4];
    const Outcome o = run(*r, command, reply, sizeof reply);
    if (o.rc < 0)
        return o.rc;
    return (o.status & kBusErrorBit) ? -1 : 0;
}

// Data is input and output: its value is sent, then replaced by the one read. With 0x11 in Data
// and 0xCAFEF00D in memory, the two change places.
int VELKVME_RMWCycle(int32_t Handle, uint32_t Address, void *Data, int AM, int DW) {
    VMELinkRecord *r = busRecord(Handle);
    if (r == nullptr || Data == nullptr || !isSingleWidth(DW) || !modifierIn(AM, kSingleModifiers))
        return -4;
    auto command = cycleRecord(kReadModifyWrite, Address, AM, DW, true);
    putCycleData(command, Address, DW, loadValue(Data, DW));
    return readItem(*r, command, 64, Address, DW, Data);
}

int VELKVME_ADOCycle(int32_t Handle, uint32_t Address, int AM) {
    return addressOnly(Handle, Address, AM, kAddressOnly, kAddressOnlyModifiers);
}

int VELKVME_ADOHCycle(int32_t Handle, uint32_t Address, int AM) {
    return addressOnly(Handle, Address, AM, kAddressOnlyHandshake, kHandshakeModifiers);
}

int VELKVME_IACKCycle(int32_t Handle, int Level, void *Vector, int DW) {
    VMELinkRecord *r = busRecord(Handle);
    int levelNumber = 0;
    for (int l = 1; l <= 7; ++l)
        if (Level == 1 << (l - 1))
            levelNumber = l;
    if (r == nullptr || Vector == nullptr || levelNumber == 0 || isD64(DW))
        return -4;
    std::vector<uint8_t> command;
    put16(command, buildCommandWord(kInterruptAcknowledge, DW, 0, true, true));
    put32(command, uint32_t(2 * levelNumber));
    // The vector is the reply's first byte, item or word, whatever the address parity.
    return readItem(*r, command, 64, 1, DW, Vector);
}

int VELKVME_MultiRead(int32_t Handle, uint32_t *Addrs, uint32_t *Buffer, int NCycles, int *AMs, int *DWs, int *ECs) {
    return cycleList(Handle, Addrs, Buffer, NCycles, AMs, DWs, ECs, true);
}

int VELKVME_MultiWrite(int32_t Handle, uint32_t *Addrs, uint32_t *Buffer, int NCycles, int *AMs, int *DWs,
                       int *ECs) {
    return cycleList(Handle, Addrs, Buffer, NCycles, AMs, DWs, ECs, false);
}

} // extern "C"
