// Serves a small FUSE file system whose files behave like the driver's device nodes, from a forked
// child process. The FuseTree constructor maps a TreeState shared by both processes, forks, and
// waits for the child's ready byte; after that the test changes the state while the child's
// callbacks read it. A request is sorted by its path, its command bytes go through runCommands,
// and the reply is kept for a later read, copied into the caller's memory, or framed into a DMA
// stream. Slot claims in findDevice are atomic, but the rest of the shared state has no lock, so a
// test should set it up before the library call that uses it.
#define FUSE_USE_VERSION 35
#include "FuseTree.h"

#include <fuse.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vmetest {
namespace {

constexpr unsigned long kTransaction = 0xC0283801, kWriteRegister = 0x40083802, kReadRegister = 0xC0083803;
constexpr unsigned long kControllerVersion = 0xC0143807, kControllerReset = 0x3800, kSlaveReset = 0x380D;
constexpr unsigned long kUsbVersion = 0xC0145501;
constexpr unsigned long kInterruptWait = 0x40083804, kAsyncStart = 0xC0283805, kAsyncWait = 0xC0043806;
constexpr int kTimedOut = 110;
constexpr unsigned long kEventWait = 0x80087100;

// Both pointers are set in the child just after the fork and stay null in the test's process, so
// the callbacks below can run only in the child.
TreeState *served = nullptr;
VmeBus *servedBus = nullptr;
// Counts up before use, so the first open file gets 1 and 0 stays free to mean "no owner" in
// Device::replyOwner.
uint64_t nextFile = 0;

enum class Node { None, Directory, Proc, Device, Dma };

enum class DmaFile { None, Control, User, HostToCard, CardToHost, Events };

struct DmaPath {
    DmaFile file = DmaFile::None;
    unsigned number = 0; // port, or node + port x 8 for the events
};

// The trailing %c in the patterns catches leftovers: "h2c_0" converts one item and is accepted,
// "h2c_0x" converts two and is refused. Controllers other than number 0 do not exist here.
DmaPath dmaPath(const char *path) {
    unsigned controller = 0, n = 0;
    char rest[32] = {};
    DmaPath p;
    if (std::sscanf(path, "/dev/ronbel%u_%31s", &controller, rest) != 2 || controller != 0)
        return p;
    char extra = 0;
    if (!std::strcmp(rest, "control"))
        p.file = DmaFile::Control;
    else if (!std::strcmp(rest, "user"))
        p.file = DmaFile::User;
    else if (std::sscanf(rest, "h2c_%u%c", &n, &extra) == 1 && n < kDmaPorts)
        p.file = DmaFile::HostToCard;
    else if (std::sscanf(rest, "c2h_%u%c", &n, &extra) == 1 && n < kDmaPorts)
        p.file = DmaFile::CardToHost;
    else if (std::sscanf(rest, "vme_events_%u%c", &n, &extra) == 1 && n < 8 * kDmaPorts)
        p.file = DmaFile::Events;
    p.number = n;
    return p;
}

// At least one digit must follow the prefix; the bare prefix is refused.
bool numbered(const char *path, const char *prefix) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(path, prefix, n) != 0 || path[n] == '\0')
        return false;
    return std::all_of(path + n, path + std::strlen(path), [](char c) { return c >= '0' && c <= '9'; });
}

Node classify(const char *path) {
    if (!std::strcmp(path, "/") || !std::strcmp(path, "/dev") || !std::strcmp(path, "/dev/usb") ||
        !std::strcmp(path, "/proc"))
        return Node::Directory;
    if (!std::strcmp(path, "/proc/ronvik"))
        return Node::Proc;
    if (numbered(path, "/dev/usb/pelkor_") || numbered(path, "/dev/ronvik_") || numbered(path, "/dev/ronsel_"))
        return Node::Device;
    if (dmaPath(path).file != DmaFile::None)
        return Node::Dma;
    return Node::None;
}

// Skipping the leading slash makes "/dev/usb/pelkor_0" match the name "dev/usb/pelkor_0" that
// tests pass to FuseTree::device.
Device *deviceOf(const char *path) { return findDevice(*served, path + 1); }

void logCommand(Device &d, const uint8_t *bytes, size_t n);

int dmaRead(const DmaPath &p, char *buf, size_t size, off_t offset) {
    DmaState &dma = served->dma;
    if (p.file == DmaFile::Control || p.file == DmaFile::User) {
        // On the register files the offset selects the register, and an access must be exactly
        // four bytes.
        if (size != 4)
            return -EINVAL;
        const uint32_t v = dmaRegister(dma, p.file == DmaFile::Control, uint32_t(offset));
        std::memcpy(buf, &v, 4);
        return 4;
    }
    if (p.file != DmaFile::CardToHost)
        return -EINVAL;
    // A stream ignores the file offset and continues at its own position, kept per port. A read
    // returns 0 once the reply is used up, and a non-zero readLimit caps each read, which spreads
    // one reply over several reads.
    uint32_t &position = dma.streamPosition[p.number];
    size_t n = std::min<size_t>(size, dma.streamLength[p.number] - position);
    if (dma.readLimit != 0)
        n = std::min<size_t>(n, dma.readLimit);
    std::memcpy(buf, dma.stream[p.number] + position, n);
    position += uint32_t(n);
    return int(n);
}

void putWord(std::vector<uint8_t> &out, uint32_t w) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(w >> (8 * i)));
}

// The reply as packets of at most packetItems items; the status is the last item.
std::vector<uint8_t> packets(const Reply &r, DmaState &dma) {
    std::vector<uint16_t> items;
    // Reply bytes are paired into 16-bit items; an odd last byte gets a zero upper half. With the
    // status added after them, even an empty reply yields one packet.
    for (size_t i = 0; i < r.data.size(); i += 2)
        items.push_back(uint16_t(r.data[i] | (i + 1 < r.data.size() ? r.data[i + 1] << 8 : 0)));
    items.push_back(r.status);
    const size_t per = dma.packetItems ? dma.packetItems : 100;
    // Each of these counters drops by one per reply, not per packet, and marks all packets of that
    // reply. The test before the decrement keeps it from going below zero.
    const bool error = dma.errorPackets > 0 && dma.errorPackets--;
    const bool oversize = dma.oversizePackets > 0 && dma.oversizePackets--;
    std::vector<uint8_t> out;
    for (size_t at = 0; at < items.size(); at += per) {
        const size_t n = std::min(per, items.size() - at);
        const bool last = at + n == items.size();
        // An oversize packet claims 257 items in its header while carrying the real number.
        const uint32_t count = oversize ? 257 : uint32_t(n);
        // The count takes the low nine bits and 0x200 marks the last packet, so a final packet of
        // 3 items starts with 0x203. Two items share a word and the odd one is padded: that packet
        // is the header plus two words, 12 bytes.
        putWord(out, (count & 0xFF) | (count >> 8 & 1) << 8 | (last ? 0x200u : 0) | (error ? 0x08000000u : 0));
        for (size_t k = 0; k < n; k += 2)
            putWord(out, items[at + k] | uint32_t(k + 1 < n ? items[at + k + 1] : 0) << 16);
    }
    return out;
}

int dmaWrite(const DmaPath &p, const uint8_t *bytes, size_t size, off_t offset) {
    DmaState &dma = served->dma;
    if (p.file == DmaFile::Control || p.file == DmaFile::User) {
        if (size != 4)
            return -EINVAL;
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        setDmaRegister(dma, p.file == DmaFile::Control, uint32_t(offset), v);
        if (p.file == DmaFile::User && dma.userWriteCount < 256)
            dma.userWrites[dma.userWriteCount++] = RegisterWrite{uint32_t(offset), v, true};
        // A link reset clears the link's error bits.
        if (p.file == DmaFile::User && offset % 4096 == 8 && (v & 1)) {
            // The link's status register sits four bytes after its reset register, in the same
            // 4096-byte page.
            const uint32_t status = uint32_t(offset) + 4;
            setDmaRegister(dma, false, status, dmaRegister(dma, false, status) & ~0x100u);
        }
        return 4;
    }
    if (p.file != DmaFile::HostToCard || size < 4)
        return -EINVAL;
    if (dma.failStreamWrites > 0) {
        --dma.failStreamWrites;
        return -EIO;
    }
    uint32_t header;
    std::memcpy(&header, bytes, 4);
    // The low half of the header counts 16-bit halves and the next byte is the node: 0x00020003
    // announces 6 command bytes for node 2. Limiting the length by the bytes received keeps a
    // false count from reading past the buffer.
    const size_t length = std::min<size_t>((header & 0xFFFF) * 2, size - 4);
    char name[32];
    std::snprintf(name, sizeof name, "dma/%u/%u", p.number, (header >> 16) & 0xFF);
    Device *d = findDevice(*served, name);
    if (d == nullptr)
        return -EIO;
    ++d->writeCalls;
    logCommand(*d, bytes + 4, length);
    const Reply r = runCommands(*d, *servedBus, bytes + 4, length);
    // The command has already run and been logged by now; only its reply is withheld, so the
    // caller sees a successful write and then waits in vain.
    if (dma.silentReplies > 0) {
        --dma.silentReplies;
        return int(size);
    }
    const auto words = packets(r, dma);
    const size_t n = std::min(words.size(), kDmaStreamRoom);
    std::memcpy(dma.stream[p.number], words.data(), n);
    // A new reply replaces the port's stream, including anything still unread from the previous
    // one.
    dma.streamLength[p.number] = uint32_t(n);
    dma.streamPosition[p.number] = 0;
    (void)offset;
    return int(size);
}

int getattr(const char *path, struct stat *st, fuse_file_info *) {
    *st = {};
    switch (classify(path)) {
    case Node::Directory:
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    case Node::Proc:
        if (served->procEntry == ProcEntry::Absent)
            return -ENOENT;
        st->st_mode = served->procEntry == ProcEntry::Directory ? S_IFDIR | 0555 : S_IFREG | served->procMode;
        st->st_uid = served->procUid;
        st->st_nlink = 1;
        st->st_size = off_t(std::strlen(served->procText));
        return 0;
    case Node::Dma:
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        return 0;
    case Node::Device: {
        // Looking a device up creates it, so any numbered device path exists from its first stat
        // on, unless the test has marked it absent or no slot is free.
        const Device *d = deviceOf(path);
        if (d == nullptr || d->absent)
            return -ENOENT;
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        return 0;
    }
    case Node::None:
        break;
    }
    return -ENOENT;
}

// Device files can be opened by name without being listed; only the counted controllers appear
// under /dev. The zero offset passed to fill lets libfuse take the whole listing in one call.
int readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags) {
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    if (!std::strcmp(path, "/")) {
        fill(buf, "dev", nullptr, 0, fuse_fill_dir_flags(0));
        fill(buf, "proc", nullptr, 0, fuse_fill_dir_flags(0));
    } else if (!std::strcmp(path, "/dev")) {
        fill(buf, "usb", nullptr, 0, fuse_fill_dir_flags(0));
        // Counted controllers show as character devices; opening one is
        // still served here as a plain file.
        struct stat st {};
        st.st_mode = S_IFCHR | 0666;
        for (uint32_t i = 0; i < served->countedCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "ronsel_%d", served->counted[i]);
            fill(buf, name, &st, 0, fuse_fill_dir_flags(0));
        }
    } else if (!std::strcmp(path, "/proc") && served->procEntry != ProcEntry::Absent) {
        fill(buf, "ronvik", nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int open(const char *path, fuse_file_info *fi) {
    const Node node = classify(path);
    if (node == Node::None || node == Node::Directory)
        return -ENOENT;
    // direct_io passes reads and writes to the server without the page cache. Device files report
    // size 0, so a cached read would end before it got here, and the logged read sizes would not
    // be the caller's.
    fi->direct_io = 1;
    fi->fh = ++nextFile;
    return 0;
}

int read(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *) {
    if (classify(path) == Node::Dma)
        return dmaRead(dmaPath(path), buf, size, offset);
    if (classify(path) == Node::Proc) {
        const size_t n = std::strlen(served->procText);
        if (size_t(offset) >= n)
            return 0;
        const size_t k = std::min(size, n - size_t(offset));
        std::memcpy(buf, served->procText + offset, k);
        return int(k);
    }
    Device *d = deviceOf(path);
    if (d == nullptr)
        return -ENOENT;
    // An injected failure comes before the log and the reply, so a failed read is not recorded and
    // consumes no reply bytes.
    if (d->faults.failReads > 0) {
        --d->faults.failReads;
        return -EIO;
    }
    if (d->readCount < kReadLogRoom)
        d->readSizes[d->readCount++] = uint32_t(size);
    size_t n = std::min<size_t>(size, d->replyLength - d->replyPosition);
    std::memcpy(buf, d->reply + d->replyPosition, n);
    d->replyPosition += uint32_t(n);
    // The position has already moved past the full amount, so the cut bytes are lost and not
    // delivered later: of a 10-byte reply shortened by 2, the caller gets 8 and its next read gets
    // 0.
    if (d->faults.shortenNextReply > 0) {
        n -= std::min<size_t>(n, size_t(d->faults.shortenNextReply));
        d->faults.shortenNextReply = 0;
    }
    return int(n);
}

void keepReply(Device &d, const std::vector<uint8_t> &bytes, uint64_t owner) {
    const size_t n = std::min(bytes.size(), kReplyRoom);
    std::memcpy(d.reply, bytes.data(), n);
    d.replyLength = uint32_t(n);
    d.replyPosition = 0;
    d.replyOwner = owner;
}

// Once the log is full, further bytes are left out of it; the commands themselves still run.
void logCommand(Device &d, const uint8_t *bytes, size_t n) {
    const size_t k = std::min(n, kCommandLogRoom - d.commandLogLength);
    std::memcpy(d.commandLog + d.commandLogLength, bytes, k);
    d.commandLogLength += uint32_t(k);
}

int write(const char *path, const char *buf, size_t size, off_t offset, fuse_file_info *fi) {
    if (classify(path) == Node::Dma)
        return dmaWrite(dmaPath(path), reinterpret_cast<const uint8_t *>(buf), size, offset);
    Device *d = deviceOf(path);
    if (d == nullptr)
        return -ENOENT;
    ++d->writeCalls;
    // The call is counted first, but a write made to fail runs no command and leaves the previous
    // reply in place.
    if (d->faults.failWrites > 0) {
        --d->faults.failWrites;
        return -EIO;
    }
    // Counts a write that arrives while another open file still has reply bytes to fetch, since
    // keepReply is about to overwrite them. Owner 0 means that file has been closed.
    if (d->replyPosition < d->replyLength && d->replyOwner != 0 && d->replyOwner != fi->fh)
        ++d->overlaps;
    const auto *bytes = reinterpret_cast<const uint8_t *>(buf);
    logCommand(*d, bytes, size);
    Reply r = runCommands(*d, *servedBus, bytes, size);
    // On this path the status travels as the last two reply bytes; transaction and asyncWait
    // return it separately. Bytes added by lengthenNextReply come after it. Clamping at zero
    // matters, as a negative value would become a huge size_t.
    r.data.push_back(uint8_t(r.status));
    r.data.push_back(uint8_t(r.status >> 8));
    r.data.insert(r.data.end(), size_t(std::max(d->faults.lengthenNextReply, 0)), 0xEE);
    d->faults.lengthenNextReply = 0;
    keepReply(*d, r.data, fi->fh);
    return int(size);
}

// Runs when a descriptor is closed. Clearing the owner keeps a reply abandoned by a closed file
// from counting as an overlap in write.
int flush(const char *path, fuse_file_info *fi) {
    if (classify(path) == Node::Device)
        if (Device *d = deviceOf(path); d != nullptr && d->replyOwner == fi->fh)
            d->replyOwner = 0;
    return 0;
}

// The request records hold addresses in the calling process, which FUSE does not translate, so the
// data is fetched straight from that process. A length of 0 succeeds without touching the address,
// and a partial copy counts as failure.
bool peek(pid_t pid, uint64_t address, void *to, size_t n) {
    iovec local{to, n}, remote{reinterpret_cast<void *>(address), n};
    return n == 0 || process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(n);
}

bool poke(pid_t pid, uint64_t address, const void *from, size_t n) {
    iovec local{const_cast<void *>(from), n}, remote{reinterpret_cast<void *>(address), n};
    return n == 0 || process_vm_writev(pid, &local, 1, &remote, 1, 0) == ssize_t(n);
}

// The record holds the command address and length, the reply address and capacity, and an address
// for the status, which may be 0. Lengths are taken from the low 32 bits of their fields.
int transaction(Device &d, pid_t pid, const uint64_t *record) {
    std::vector<uint8_t> command(record[1] & 0xFFFFFFFF);
    if (!peek(pid, record[0], command.data(), command.size()))
        return -EFAULT;
    logCommand(d, command.data(), command.size());
    Reply r = runCommands(d, *servedBus, command.data(), command.size());
    r.data.insert(r.data.end(), size_t(std::max(d.faults.lengthenNextReply, 0)), 0xEE);
    d.faults.lengthenNextReply = 0;
    if (d.faults.shortenNextReply > 0) {
        r.data.resize(r.data.size() - std::min(r.data.size(), size_t(d.faults.shortenNextReply)));
        d.faults.shortenNextReply = 0;
    }
    const size_t capacity = record[3] & 0xFFFFFFFF;
    // The copy stops at the caller's capacity, but the returned length is that of the whole reply,
    // so a reply that is too long shows as a result above the capacity.
    if (!poke(pid, record[2], r.data.data(), std::min(capacity, r.data.size())) ||
        (record[4] != 0 && !poke(pid, record[4], &r.status, sizeof r.status)))
        return -EFAULT;
    return int(r.data.size());
}

// Just copies the records and notes where the reply should go; the commands run in asyncWait. A
// second start before the wait replaces the first.
int asyncStart(Device &d, pid_t pid, const uint64_t *record) {
    const size_t length = record[1] & 0xFFFFFFFF;
    if (length > sizeof d.asyncRecords || !peek(pid, record[0], d.asyncRecords, length))
        return -EINVAL;
    d.asyncLength = uint32_t(length);
    d.asyncBuffer = record[2];
    d.asyncCapacity = uint32_t(record[3]);
    d.asyncPid = pid;
    return 0;
}

int asyncWait(Device &d, uint32_t *status) {
    if (d.asyncPid == 0)
        return -EINVAL;
    logCommand(d, d.asyncRecords, d.asyncLength);
    const Reply r = runCommands(d, *servedBus, d.asyncRecords, d.asyncLength);
    const size_t n = std::min<size_t>(d.asyncCapacity, r.data.size());
    // The pid is kept from the start request because asyncBuffer is an address in that process. It
    // is cleared before the copy, so a failed copy also ends the request and another wait gets
    // EINVAL.
    const pid_t pid = d.asyncPid;
    d.asyncPid = 0;
    if (!poke(pid, d.asyncBuffer, r.data.data(), n))
        return -EFAULT;
    *status = r.status;
    return int(n);
}

int ioctl(const char *path, unsigned int cmd, void *, fuse_file_info *, unsigned int, void *data) {
    if (classify(path) == Node::Dma) {
        const DmaPath p = dmaPath(path);
        if (p.file != DmaFile::Events || cmd != kEventWait)
            return -ENOTTY;
        char name[32];
        // Event file 3 belongs to port 0, node 3, and looks at device "dma/0/3". The answer comes
        // at once from register 5: success if a bit is set, a timeout otherwise, with no actual
        // waiting.
        std::snprintf(name, sizeof name, "dma/%u/%u", p.number / 8, p.number % 8);
        const Device *d = findDevice(*served, name);
        return d != nullptr && d->reg[5] != 0 ? 0 : -ETIMEDOUT;
    }
    Device *d = deviceOf(path);
    if (d == nullptr)
        return -ENOENT;
    if (d->faults.failRequests > 0) {
        --d->faults.failRequests;
        return -EIO;
    }
    auto *words = static_cast<uint32_t *>(data);
    switch (cmd) {
    case kTransaction:
        ++d->writeCalls;
        return transaction(*d, fuse_get_context()->pid, static_cast<const uint64_t *>(data));
    case kWriteRegister:
        writeControllerRegister(*d, words[0], words[1]);
        return 0;
    case kReadRegister:
        words[1] = readControllerRegister(*d, words[0]);
        return 0;
    case kControllerVersion:
    case kUsbVersion:
        // The size field in both request numbers is 0x14, 20 bytes, the size of versionText. The
        // two must agree, because libfuse provides a buffer of just that size.
        std::memcpy(data, d->versionText, sizeof d->versionText);
        return d->faults.versionAnswer;
    case kInterruptWait:
        // The timeout is a positive result of the ioctl, not an errno. With register 5 at 0x04,
        // mask 0x06 returns 0 and mask 0x02 returns 110.
        return (d->reg[5] & words[0]) ? 0 : kTimedOut;
    case kAsyncStart:
        return asyncStart(*d, fuse_get_context()->pid, static_cast<const uint64_t *>(data));
    case kAsyncWait:
        return asyncWait(*d, words);
    case kControllerReset:
        ++d->resets;
        return 0;
    case kSlaveReset:
        ++d->slaveResets;
        return 0;
    default:
        return -ENOTTY;
    }
}

// With zero timeouts the kernel asks again on each lookup. Tests change entries such as absent and
// procEntry behind its back, and a cached answer, positive or negative, would hide the change.
void *init(fuse_conn_info *, fuse_config *cfg) {
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

[[noreturn]] void serve(const std::string &dir, int ready) {
    // If the test process dies, the child gets SIGTERM, which libfuse's handlers turn into a
    // normal end of fuse_loop, so the mount does not stay behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    fuse_operations ops{};
    ops.init = init;
    ops.getattr = getattr;
    ops.readdir = readdir;
    ops.open = open;
    ops.read = read;
    ops.write = write;
    ops.flush = flush;
    ops.ioctl = ioctl;
    char name[] = "velkvmetest";
    char *argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse *f = fuse_new(&args, &ops, sizeof ops, nullptr);
    const bool ok = f != nullptr && fuse_mount(f, dir.c_str()) == 0 && fuse_set_signal_handlers(fuse_get_session(f)) == 0;
    // Sent only after the mount attempt, so a parent that reads 1 can use the paths straight away.
    const char mark = ok ? 1 : 0;
    (void)!::write(ready, &mark, 1);
    ::close(ready);
    if (ok) {
        // fuse_loop handles one request at a time, so the callbacks need no locking among
        // themselves.
        fuse_loop(f);
        fuse_remove_signal_handlers(fuse_get_session(f));
        fuse_unmount(f);
    }
    if (f != nullptr)
        fuse_destroy(f);
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be written twice.
    _exit(ok ? 0 : 1);
}

} // namespace

uint32_t dmaRegister(const DmaState &dma, bool control, uint32_t offset) {
    const auto *table = control ? dma.control : dma.user;
    const uint32_t count = control ? dma.controlCount : dma.userCount;
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].offset == offset)
            return table[i].value;
    return 0;
}

// Updates an existing entry or adds one. When the table is full a new offset is dropped and goes
// on reading as 0.
void setDmaRegister(DmaState &dma, bool control, uint32_t offset, uint32_t value) {
    auto *table = control ? dma.control : dma.user;
    uint32_t &count = control ? dma.controlCount : dma.userCount;
    const uint32_t room = control ? 16 : 64;
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].offset == offset) {
            table[i].value = value;
            return;
        }
    if (count < room)
        table[count++] = {offset, value};
}

// Returns the device with this name, or claims a free slot for it; null when all slots are taken.
// claimed goes from 0 (free) through 1 (being filled) to 2 (ready).
Device *findDevice(TreeState &state, const char *path) {
    for (Device &d : state.devices)
        if (__atomic_load_n(&d.claimed, __ATOMIC_ACQUIRE) == 2 && !std::strcmp(d.name, path))
            return &d;
    for (Device &d : state.devices) {
        int expected = 0;
        // The exchange lets just one process win a free slot. The release store of 2 comes after
        // the name and the reset, so whoever sees 2 also sees a finished device.
        if (__atomic_compare_exchange_n(&d.claimed, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            std::snprintf(d.name, sizeof d.name, "%s", path);
            resetDevice(d, 0);
            __atomic_store_n(&d.claimed, 2, __ATOMIC_RELEASE);
            return &d;
        }
    }
    return nullptr;
}

FuseTree::FuseTree() {
    char pattern[] = "/tmp/velkvmeXXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    dir_ = pattern;
    root_ = dir_ + "/root";
    if (mkdir(root_.c_str(), 0755) != 0)
        return;
    // The shared mapping is what lets the test and the forked child see each other's changes. It
    // starts zero-filled, which leaves every device slot free and every counter at 0.
    void *map = mmap(nullptr, sizeof(TreeState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return;
    state_ = static_cast<TreeState *>(map);
    std::strcpy(state_->procText, "0\n");
    resetBus(state_->bus);
    // An identifiable DMA controller.
    setDmaRegister(state_->dma, true, 0, 0x1FC08000);
    setDmaRegister(state_->dma, true, 0x1000, 0x1FC18000);
    setDmaRegister(state_->dma, true, 0x2004, 0xF);
    state_->procMode = 0444;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        served = state_;
        // The bus object is created after the fork, so the simulated boards live in the child; the
        // test reaches them only through the shared state. serve does not return.
        VmeBus bus(state_->bus);
        servedBus = &bus;
        serve(root_, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    char mark = 0;
    pollfd p{pipeFds[0], POLLIN, 0};
    // The parent's write end is already closed, so a child that dies early shows up as end of file
    // and a failed read instead of using up the ten seconds.
    const bool ready = pid > 0 && poll(&p, 1, 10000) == 1 && ::read(pipeFds[0], &mark, 1) == 1 && mark == 1;
    ::close(pipeFds[0]);
    helper_ = pid;
    if (!ready)
        stop();
}

FuseTree::~FuseTree() { stop(); }

// Also cleans up after a constructor that gave up halfway: each step checks whether its resource
// exists, and a second call from the destructor finds nothing left to release.
void FuseTree::stop() {
    if (helper_ > 0) {
        kill(helper_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // SIGTERM gives the child the chance to unmount by itself; after three seconds it is
        // killed and reaped.
        while (waitpid(helper_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(helper_, SIGKILL);
                waitpid(helper_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        helper_ = -1;
    }
    // Detaches a mount that a killed child left behind. This must come before remove_all, which
    // would otherwise walk into the mounted tree.
    if (!root_.empty())
        umount2(root_.c_str(), MNT_DETACH);
    if (state_ != nullptr) {
        munmap(state_, sizeof(TreeState));
        state_ = nullptr;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

// The reference points into the shared mapping: changes made through it reach the child without a
// further call, and it becomes invalid once stop has unmapped the state.
Device &FuseTree::device(const std::string &path) { return *findDevice(*state_, path.c_str()); }

// Replaces the previous list; numbers beyond kCountedRoom are dropped.
void FuseTree::listCounted(std::initializer_list<int> numbers) {
    state_->countedCount = 0;
    for (int n : numbers)
        if (state_->countedCount < kCountedRoom)
            state_->counted[state_->countedCount++] = n;
}

} // namespace vmetest
