// Block transfers: synchronous BLT and MBLT reads and writes with their
// FIFO forms, and the controller driver's asynchronous block read.
#include "VELKVMElib.h"

#include "BusRecord.h"
#include "CommandWord.h"
#include "DriverRequests.h"
#include "LinkAccess.h"

#include <algorithm>
#include <new>

using namespace velkvme;

namespace {

// The largest size a block call accepts, 16,777,215 bytes; checkedBlock turns larger sizes away
// before any traffic.
constexpr size_t kMaxBlockSize = 0xFFFFFF;
// Bytes per transaction when a read is split. One such piece of 1,038,336 bytes becomes 17 records
// in blockReadRecords: 16 of 61,440 bytes and a last one of 55,296.
constexpr size_t kSplitPiece = 0xFD800;
// Data bytes per write transaction: 61,440 in general and 2,048 for board type 1.
constexpr size_t kWritePiece = kBlockPiece, kBridgeOneWritePiece = 2048;
constexpr std::initializer_list<int> kMbltModifiers = {0x08, 0x0C, 0x38, 0x3C};
constexpr std::initializer_list<int> kBltAsyncModifiers = {0x0B, 0x0F, 0x3B, 0x3F};

// Board types whose long reads blockRead cuts into several transactions; the others send the
// records of the whole read at once.
bool splitsReads(int32_t type) { return type == 1 || type == 6 || type == 9 || type == 11 || type == 12; }

// The checks every block transfer makes before any traffic; the record on success.
VMELinkRecord *checkedBlock(int32_t handle, const void *buffer, int size, int modifier, int width, const int *count) {
    // busRecord gives null both for a handle that is not open and for a controller type, so either
    // ends in the callers' -4. A null buffer passes when size is 0, since nothing is copied then.
    VMELinkRecord *r = busRecord(handle);
    if (r == nullptr || count == nullptr || size < 0 || size_t(size) > kMaxBlockSize || !isBlockWidth(width) ||
        modifier < 0 || modifier > 0x3F || (buffer == nullptr && size > 0))
        return nullptr;
    return r;
}

// How a block transfer addresses the bus.
struct BlockForm {
    bool fifo;  // the FIFO opcodes
    bool fixed; // the address stays at the start
};

// The two flags differ in one case: an ordinary transfer while the record's fifoMode is set keeps
// the ordinary opcodes but holds the address. A FIFO form sets both.
BlockForm formOf(const VMELinkRecord &r, bool fifoForm) { return {fifoForm, fifoForm || r.fifoMode != 0}; }

// One block read of up to 0xFFFFFF bytes in one transaction; got receives the bytes.
int readOnce(VMELinkRecord &r, uint32_t address, uint8_t *buffer, size_t size, int modifier, int width,
             BlockForm form, bool takeLock, size_t &got) {
    // The record list must outlive the transaction, which reads it through a raw pointer.
    const auto records = blockReadRecords(address, size, modifier, width, form.fifo, form.fixed);
    uint16_t status = 0;
    const int rc = linkTransaction(r, records.data(), records.size(), buffer, size, &status, takeLock);
    if (rc < 0)
        return rc;
    // The byte count is stored before the bus error test, so a read that stops on a bus error
    // returns -1 and still reports the bytes that arrived. On a link failure got keeps the
    // caller's value.
    got = size_t(rc);
    return (status & kBusErrorBit) ? -1 : 0;
}

// Common body of the synchronous reads. It returns -4 for bad arguments without touching *count,
// and from then on *count holds the bytes received, also when the result is negative.
int blockRead(int32_t handle, uint32_t address, void *buffer, int size, int modifier, int width, int *count,
              bool fifoForm) {
    VMELinkRecord *r = checkedBlock(handle, buffer, size, modifier, width, count);
    if (r == nullptr)
        return -4;
    *count = 0;
    // A read of 0 bytes would yield an empty record list, so it ends here with no traffic.
    if (size == 0)
        return 0;
    const BlockForm form = formOf(*r, fifoForm);
    auto *bytes = static_cast<uint8_t *>(buffer);
    if (!splitsReads(r->boardType)) {
        size_t got = 0;
        const int rc = readOnce(*r, address, bytes, size_t(size), modifier, width, form, true, got);
        *count = int(got);
        return rc;
    }
    // Bridge type 1 keeps the link for all pieces; the others take it per piece.
    const bool holdLink = r->boardType == 1;
    // Reads piece after piece until size bytes are in. For 2,000,000 bytes on a splitting board
    // the pieces are 1,038,336 and 961,664 bytes, the second at address + 0xFD800 unless the
    // address is fixed.
    auto pieces = [&] {
        size_t total = 0;
        int rc = 0;
        while (total < size_t(size)) {
            const size_t piece = std::min(kSplitPiece, size_t(size) - total);
            size_t got = 0;
            // When withLinkAccess already holds the link around the loop, the pieces must not ask
            // for it again, hence the negated flag.
            rc = readOnce(*r, form.fixed ? address : address + uint32_t(total), bytes + total, piece, modifier,
                          width, form, !holdLink, got);
            total += got;
            // A piece without bytes ends the loop even when rc is 0; otherwise total would stop
            // growing and the loop would not end. A short piece goes on from the byte count
            // reached.
            if (rc != 0 || got == 0)
                break;
        }
        *count = int(total);
        return rc;
    };
    return holdLink ? withLinkAccess(*r, pieces) : pieces();
}

// Common body of the writes. Each piece is a full command of its own, 8 header bytes followed by
// data, and is answered before the next one goes out. Size 0 skips the loop and returns 0 with
// *count 0.
int blockWrite(int32_t handle, uint32_t address, void *buffer, int size, int modifier, int width, int *count,
               bool fifoForm) {
    VMELinkRecord *r = checkedBlock(handle, buffer, size, modifier, width, count);
    if (r == nullptr)
        return -4;
    *count = 0;
    const BlockForm form = formOf(*r, fifoForm);
    // With board type 1, 5,000 bytes go out as 2,048, 2,048 and 904.
    const size_t pieceSize = r->boardType == 1 ? kBridgeOneWritePiece : kWritePiece;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    std::vector<uint8_t> command;
    try {
        // Reserving header and largest piece up front means the clear and refill in the loop need
        // no new allocation, so running out of memory shows up here as -3, before any data is
        // sent.
        command.reserve(8 + pieceSize);
    } catch (const std::bad_alloc &) {
        return -3;
    }
    size_t sent = 0, transfers = 0;
    int rc = 0;
    while (sent < size_t(size)) {
        const size_t piece = std::min(pieceSize, size_t(size) - sent);
        command.clear();
        // Each piece carries the closing opcode and the last flag, so the bridge sees separate
        // complete blocks rather than one chained block as in blockReadRecords.
        put16(command, buildCommandWord(form.fifo ? kFifoBlockLast : kBlockLast, width, modifier, false, true));
        // The length field counts transfers, not bytes: 2,048 bytes at D32 are 512.
        put16(command, uint32_t(piece / size_t(widthBytes(width))));
        put32(command, form.fixed ? address : address + uint32_t(sent));
        command.insert(command.end(), bytes + sent, bytes + sent + piece);
        uint8_t reply[64];
        uint16_t status = 0;
        // The link is taken for one piece at a time, so other accesses can come between the pieces
        // of a long write.
        const int got = linkTransaction(*r, command.data(), command.size(), reply, sizeof reply, &status, true);
        if (got < 0) {
            rc = got;
            break;
        }
        // A reply under 2 bytes has no room for the transfer count read below.
        if (got < 2) {
            rc = -2;
            break;
        }
        // The reply starts with the number of transfers done, low byte first. It is added before
        // the bus error test so that *count includes the part that got through; at D32, 512
        // transfers give 2,048 bytes.
        const size_t moved = size_t(reply[0] | reply[1] << 8);
        transfers += moved;
        sent += piece;
        if (status & kBusErrorBit) {
            rc = -1;
            break;
        }
        // No progress without a bus error stops the write with rc 0, so the caller must compare
        // *count with the size.
        if (moved == 0)
            break;
    }
    *count = int(transfers * size_t(widthBytes(width)));
    return rc;
}

// Board type 1 on an optical controller's device file: the only place the
// driver runs block reads on its own.
bool runsAsyncReads(const VMELinkRecord &r) {
    return r.boardType == 1 && (r.linkKind == 4 || r.linkKind == 5);
}

// Starts a read in the driver and returns; VELKVME_BLTReadWait collects the result. Arguments are
// judged before the board, so a bad modifier gives -4 even where asynchronous reads are not
// available (-2).
int asyncRead(int32_t handle, uint32_t address, void *buffer, int size, int modifier, int width, bool fifoForm) {
    int unused = 0;
    VMELinkRecord *r = checkedBlock(handle, buffer, size, modifier, width, &unused);
    // Masking the width makes plain and swapped D64 (0x08 and 0x18) both take the MBLT modifiers;
    // the other widths need a BLT modifier.
    const bool modifierOk = widthBytes(width) == 8 ? modifierIn(modifier, kMbltModifiers)
                                                   : modifierIn(modifier, kBltAsyncModifiers);
    if (r == nullptr || buffer == nullptr || !modifierOk)
        return -4;
    if (!runsAsyncReads(*r))
        return -2;
    const BlockForm form = formOf(*r, fifoForm);
    const auto records = blockReadRecords(address, size_t(size), modifier, width, form.fifo, form.fixed);
    // The driver receives plain addresses as 64-bit integers, so the caller's buffer must stay
    // valid until the wait has returned.
    TransactionRecord request{uint64_t(uintptr_t(records.data())), records.size(), uint64_t(uintptr_t(buffer)),
                              uint64_t(size), 0};
    return driverRequest(*r, kRequestAsyncStart, &request) < 0 ? -2 : 0;
}

bool isMbltModifier(int modifier) { return modifierIn(modifier, kMbltModifiers); }

} // namespace

extern "C" {

int VELKVME_BLTReadCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW, int *count) {
    return blockRead(Handle, Address, Buffer, Size, AM, DW, count, false);
}

int VELKVME_FIFOBLTReadCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW, int *count) {
    return blockRead(Handle, Address, Buffer, Size, AM, DW, count, true);
}

// The modifier is tested first, so a wrong one returns -4 with *count unchanged, whatever the
// other arguments are.
int VELKVME_MBLTReadCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int *count) {
    return isMbltModifier(AM) ? blockRead(Handle, Address, Buffer, Size, AM, VELKVME_D64, count, false) : -4;
}

int VELKVME_FIFOMBLTReadCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int *count) {
    return isMbltModifier(AM) ? blockRead(Handle, Address, Buffer, Size, AM, VELKVME_D64, count, true) : -4;
}

int VELKVME_BLTWriteCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW, int *count) {
    return blockWrite(Handle, Address, Buffer, Size, AM, DW, count, false);
}

int VELKVME_FIFOBLTWriteCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW, int *count) {
    return blockWrite(Handle, Address, Buffer, Size, AM, DW, count, true);
}

int VELKVME_MBLTWriteCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int *count) {
    return isMbltModifier(AM) ? blockWrite(Handle, Address, Buffer, Size, AM, VELKVME_D64, count, false) : -4;
}

int VELKVME_FIFOMBLTWriteCycle(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int *count) {
    return isMbltModifier(AM) ? blockWrite(Handle, Address, Buffer, Size, AM, VELKVME_D64, count, true) : -4;
}

int VELKVME_BLTReadAsync(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW) {
    return asyncRead(Handle, Address, Buffer, Size, AM, DW, false);
}

int VELKVME_FIFOBLTReadAsync(int32_t Handle, uint32_t Address, void *Buffer, int Size, int AM, int DW) {
    return asyncRead(Handle, Address, Buffer, Size, AM, DW, true);
}

// Ends a read begun by one of the two Async calls. The driver's non-negative result is the byte
// count, kept in *Count even when the status reports a bus error and the call returns -1.
int VELKVME_BLTReadWait(int32_t Handle, int *Count) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr || Count == nullptr)
        return -4;
    *Count = 0;
    if (!runsAsyncReads(*r))
        return -2;
    uint32_t status = 0;
    const int rc = driverRequest(*r, kRequestAsyncWait, &status);
    if (rc < 0)
        return -2;
    *Count = rc;
    return (status & kBusErrorBit) ? -1 : 0;
}

} // extern "C"
