// Link kind 7. Registers are 4-byte positioned reads and writes on the
// control (address bit 31) or user device; requests go to the host-to-card
// stream and replies come from the card-to-host stream, always through
// 4096-aligned buffers as the engine needs.
#include "Dma.h"

#include "DriverRequests.h"
#include "ReplyPackets.h"
#include "Settings.h"
#include "Transport.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace velkvme {
namespace {

constexpr size_t kAlignment = 4096;
constexpr size_t kReadBatch = 4096;
// The most Linux moves in one write call, and a multiple of 4096.
constexpr size_t kWriteChunk = 0x7FFFF000;
constexpr uint32_t kControlSpace = 0x80000000u;
// kAnyLinkError joins the error bit and both busy bits, so testing it also refuses a link that is
// still busy.
constexpr uint32_t kLinkError = 1u << 8, kLinkBusy = 3u << 16, kAnyLinkError = 0x30100;
constexpr int kKernelRestart = 512; // the kernel's "restart the call", seen by no data
constexpr unsigned long kRequestEventWait = 0x80087100;
constexpr int kBusyPolls = 1000;
constexpr auto kReplyWait = std::chrono::milliseconds(1000);

// Memory from aligned_alloc has to be released with free, not delete.
struct AlignedFree {
    void operator()(void *p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

// aligned_alloc expects a multiple of the alignment, so 5,000 becomes 8,192 and 0 becomes 4,096.
// The result is empty when memory runs out, which callers must test.
AlignedBuffer aligned(size_t size) {
    const size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    return AlignedBuffer(static_cast<uint8_t *>(std::aligned_alloc(kAlignment, std::max(rounded, kAlignment))));
}

// Start of the port's register block; port 2 begins at 8,192.
uint32_t linkBase(const VMELinkRecord &r) { return uint32_t(r.port) * 4096; }

bool readRegister(VMELinkRecord &r, uint32_t address, uint32_t *value) {
    DmaRecord *d = dmaRecordOf(r);
    if (d == nullptr)
        return false;
    // Bit 31 only chooses the device and is removed from the offset. A transfer of fewer than 4
    // bytes is a failure.
    const int fd = (address & kControlSpace) ? d->control : d->user;
    return pread(fd, value, 4, off_t(address & ~kControlSpace)) == 4;
}

bool writeRegister(VMELinkRecord &r, uint32_t address, uint32_t value) {
    DmaRecord *d = dmaRecordOf(r);
    if (d == nullptr)
        return false;
    const int fd = (address & kControlSpace) ? d->control : d->user;
    return pwrite(fd, &value, 4, off_t(address & ~kControlSpace)) == 4;
}

// Read, clear, set and write back as separate steps; nothing here guards against another writer in
// between.
bool updateRegister(VMELinkRecord &r, uint32_t address, uint32_t clear, uint32_t set) {
    uint32_t v = 0;
    return readRegister(r, address, &v) && writeRegister(r, address, (v & ~clear) | set);
}

// Brings the link to a known state on opening: wait until it is idle, pulse bit 0 of the control
// register twice, then require that neither error nor busy bits remain.
int resetLink(VMELinkRecord &r) {
    const uint32_t control = linkBase(r) + 8, status = linkBase(r) + 12;
    uint32_t v = 0;
    int polls = 0;
    do {
        // The limit keeps a link that stays busy from hanging the open: after 1,000 busy polls the
        // next one gives up.
        if (!readRegister(r, status, &v) || ++polls > kBusyPolls)
            return -1;
    } while (v & kLinkBusy);
    for (int i = 0; i < 2; ++i) {
        if (!updateRegister(r, control, 0, 1))
            return -1;
        waitMoreThan(3000, 10);
        if (!updateRegister(r, control, 1, 0))
            return -1;
        waitMoreThan(30000, 10);
    }
    return readRegister(r, status, &v) && !(v & kAnyLinkError) ? 0 : -1;
}

// Checks that the expected hardware answers before the link is reset. The first two words must lie
// in the range and have bit 15 set, so 0x1FC08000 passes and 0x1FC00000 does not.
bool identified(VMELinkRecord &r) {
    uint32_t a = 0, b = 0, c = 0;
    auto inRange = [](uint32_t v) { return (v & 0x8000) && v >= 0x1FC00000 && v <= 0x1FCFFFFF; };
    return readRegister(r, kControlSpace | 0, &a) && readRegister(r, kControlSpace | 0x1000, &b) &&
           readRegister(r, kControlSpace | 0x2004, &c) && inRange(a) && inRange(b) && (c & 0xF) == 0xF;
}

int openDevice(const std::string &prefix, const char *name, int flags) {
    const std::string path = prefix + name;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        logSystemError("open", path.c_str());
    return fd;
}

// Negative descriptors are skipped, so this also clears up after an open that failed halfway.
// Clearing transport lets open run again on the record.
int closeLink(VMELinkRecord &r) {
    DmaRecord *d = dmaRecordOf(r);
    if (d == nullptr)
        return -3;
    for (int fd : {d->control, d->user, d->hostToCard, d->cardToHost, d->interrupts})
        if (fd >= 0)
            ::close(fd);
    delete d;
    r.transport = nullptr;
    return 0;
}

int openDevices(VMELinkRecord &r, DmaRecord &d) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "/dev/ronbel%u_", unsigned(r.controller));
    const std::string base = systemPath(prefix);
    d.control = openDevice(base, "control", O_RDWR);
    d.user = openDevice(base, "user", O_RDWR);
    if (d.control < 0 || d.user < 0)
        return -1;
    // Board type 28 needs the register devices alone, so it has no streams and its link is not
    // reset here.
    if (r.boardType == 28)
        return 0;
    char name[32];
    std::snprintf(name, sizeof name, "h2c_%u", unsigned(r.port));
    d.hostToCard = openDevice(base, name, O_WRONLY);
    std::snprintf(name, sizeof name, "c2h_%u", unsigned(r.port));
    d.cardToHost = openDevice(base, name, O_RDONLY | O_TRUNC);
    // Event devices are numbered with eight nodes to a port: port 2, node 3 is 19.
    std::snprintf(name, sizeof name, "vme_events_%u", unsigned(r.node + r.port * 8));
    d.interrupts = openDevice(base, name, O_RDONLY);
    if (d.hostToCard < 0 || d.cardToHost < 0 || d.interrupts < 0 || !identified(r))
        return -1;
    return resetLink(r);
}

int open(VMELinkRecord &r) {
    if (r.transport != nullptr)
        return -1;
    auto *d = new (std::nothrow) DmaRecord;
    if (d == nullptr)
        return -1;
    // Must be set before openDevices, because identified and resetLink find the descriptors
    // through the record.
    r.transport = d;
    const int rc = openDevices(r, *d);
    if (rc != 0)
        closeLink(r);
    return rc;
}

// Copies the words into aligned memory chunk by chunk, as the caller's vector has no such
// alignment. A short write ends the transfer with false.
bool writeStream(int fd, const uint32_t *words, size_t count) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(words);
    const size_t total = count * 4;
    for (size_t at = 0; at < total;) {
        const size_t n = std::min(kWriteChunk, total - at);
        AlignedBuffer chunk = aligned(n);
        if (!chunk)
            return false;
        std::memcpy(chunk.get(), bytes + at, n);
        if (pwrite(fd, chunk.get(), n, off_t(at)) != ssize_t(n))
            return false;
        at += n;
    }
    return true;
}

// Clears a pending link error, sends the request and gathers reply packets until the reader
// reports the end. Returns the data bytes placed, or a negative code.
int transact(VMELinkRecord &r, const uint8_t *command, size_t length, uint8_t *reply, size_t capacity,
             uint16_t *status) {
    DmaRecord &d = *dmaRecordOf(r);
    const uint32_t control = linkBase(r) + 8, linkStatus = linkBase(r) + 12;
    uint32_t v = 0;
    if (!readRegister(r, linkStatus, &v))
        return -2;
    // An error left from earlier is cleared by pulsing the reset bit once. If the link still shows
    // an error or busy bits after the wait, nothing is sent.
    if (v & kLinkError) {
        if (!updateRegister(r, control, 0, 1) || !updateRegister(r, control, 1, 0))
            return -2;
        waitMoreThan(1000, 10);
        if (!readRegister(r, linkStatus, &v) || (v & kAnyLinkError))
            return -2;
    }
    const std::vector<uint32_t> request = requestWords(r.node, command, length);
    if (!writeStream(d.hostToCard, request.data(), request.size()))
        return -1;
    // Without room for a reply the call ends once the request is out, and *status is left as it
    // was.
    if (capacity == 0)
        return 0;
    AlignedBuffer batch = aligned(kReadBatch);
    if (!batch)
        return -2;
    PacketReader packets(reply, capacity, status);
    // Bytes of a word cut by a read wait for the rest of it.
    uint8_t partial[4];
    size_t partialBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Reads behind the space kept for the leftover bytes, which are copied in front afterwards
        // so that the words line up. After 10 bytes, two words are fed and 2 bytes wait for the
        // next read.
        const ssize_t got = ::read(d.cardToHost, batch.get() + partialBytes, kReadBatch - partialBytes);
        if (got < 0 && errno != kKernelRestart)
            return -2;
        if (got <= 0) {
            // The second runs from the start of the reply and is tested only when a read brought
            // nothing, so a reply that keeps arriving may take longer.
            if (std::chrono::steady_clock::now() - start > kReplyWait)
                return -5;
            continue;
        }
        std::memcpy(batch.get(), partial, partialBytes);
        const size_t bytes = partialBytes + size_t(got);
        std::vector<uint32_t> words(bytes / 4);
        std::memcpy(words.data(), batch.get(), words.size() * 4);
        partialBytes = bytes % 4;
        std::memcpy(partial, batch.get() + words.size() * 4, partialBytes);
        // A negative result is passed on and 1 means the reply is complete; otherwise more words
        // are needed.
        const int rc = packets.feed(words.data(), words.size());
        if (rc < 0)
            return rc;
        if (rc == 1)
            return int(packets.placed());
    }
}

int waitInterrupt(VMELinkRecord &r, uint32_t mask, uint32_t timeout) {
    DmaRecord *d = dmaRecordOf(r);
    if (d == nullptr)
        return -3;
    // The driver expects mask and timeout as two adjacent 32-bit words. A timeout gives -5, so
    // callers can tell it from a real failure, -3.
    uint32_t request[2] = {mask, timeout};
    if (ioctl(d->interrupts, kRequestEventWait, request) == 0)
        return 0;
    return errno == ETIMEDOUT ? -5 : -3;
}

} // namespace

// A record without a transport gives null here, which the register functions use to detect a link
// that is not open.
DmaRecord *dmaRecordOf(VMELinkRecord &record) { return static_cast<DmaRecord *>(record.transport); }

// begin and end are empty because the devices stay open from open to close, unlike the USB device
// file, which is opened for each access.
const LinkOps kDmaOps = {
    .open = open,
    .close = closeLink,
    .begin = nullptr,
    .end = nullptr,
    .transact = transact,
    .readRegister = readRegister,
    .writeRegister = writeRegister,
    .waitInterrupt = waitInterrupt,
};

} // namespace velkvme
