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

TreeState *served = nullptr;
VmeBus *servedBus = nullptr;
uint64_t nextFile = 0;

enum class Node { None, Directory, Proc, Device };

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
    return Node::None;
}

Device *deviceOf(const char *path) { return findDevice(*served, path + 1); }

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
    case Node::Device: {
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
        fill(buf, "null", nullptr, 0, fuse_fill_dir_flags(0));
    } else if (!std::strcmp(path, "/proc") && served->procEntry != ProcEntry::Absent) {
        fill(buf, "ronvik", nullptr, 0, fuse_fill_dir_flags(0));
    }
    return 0;
}

int open(const char *path, fuse_file_info *fi) {
    const Node node = classify(path);
    if (node != Node::Proc && node != Node::Device)
        return -ENOENT;
    fi->direct_io = 1;
    fi->fh = ++nextFile;
    return 0;
}

int read(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *) {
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
    if (d->faults.failReads > 0) {
        --d->faults.failReads;
        return -EIO;
    }
    if (d->readCount < kReadLogRoom)
        d->readSizes[d->readCount++] = uint32_t(size);
    size_t n = std::min<size_t>(size, d->replyLength - d->replyPosition);
    std::memcpy(buf, d->reply + d->replyPosition, n);
    d->replyPosition += uint32_t(n);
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

void logCommand(Device &d, const uint8_t *bytes, size_t n) {
    const size_t k = std::min(n, kCommandLogRoom - d.commandLogLength);
    std::memcpy(d.commandLog + d.commandLogLength, bytes, k);
    d.commandLogLength += uint32_t(k);
}

int write(const char *path, const char *buf, size_t size, off_t, fuse_file_info *fi) {
    Device *d = deviceOf(path);
    if (d == nullptr)
        return -ENOENT;
    ++d->writeCalls;
    if (d->faults.failWrites > 0) {
        --d->faults.failWrites;
        return -EIO;
    }
    if (d->replyPosition < d->replyLength && d->replyOwner != 0 && d->replyOwner != fi->fh)
        ++d->overlaps;
    const auto *bytes = reinterpret_cast<const uint8_t *>(buf);
    logCommand(*d, bytes, size);
    Reply r = runCommands(*d, *servedBus, bytes, size);
    r.data.push_back(uint8_t(r.status));
    r.data.push_back(uint8_t(r.status >> 8));
    r.data.insert(r.data.end(), size_t(std::max(d->faults.lengthenNextReply, 0)), 0xEE);
    d->faults.lengthenNextReply = 0;
    keepReply(*d, r.data, fi->fh);
    return int(size);
}

int flush(const char *path, fuse_file_info *fi) {
    if (classify(path) == Node::Device)
        if (Device *d = deviceOf(path); d != nullptr && d->replyOwner == fi->fh)
            d->replyOwner = 0;
    return 0;
}

bool peek(pid_t pid, uint64_t address, void *to, size_t n) {
    iovec local{to, n}, remote{reinterpret_cast<void *>(address), n};
    return n == 0 || process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(n);
}

bool poke(pid_t pid, uint64_t address, const void *from, size_t n) {
    iovec local{const_cast<void *>(from), n}, remote{reinterpret_cast<void *>(address), n};
    return n == 0 || process_vm_writev(pid, &local, 1, &remote, 1, 0) == ssize_t(n);
}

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
    if (!poke(pid, record[2], r.data.data(), std::min(capacity, r.data.size())) ||
        (record[4] != 0 && !poke(pid, record[4], &r.status, sizeof r.status)))
        return -EFAULT;
    return int(r.data.size());
}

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
    const pid_t pid = d.asyncPid;
    d.asyncPid = 0;
    if (!poke(pid, d.asyncBuffer, r.data.data(), n))
        return -EFAULT;
    *status = r.status;
    return int(n);
}

int ioctl(const char *path, unsigned int cmd, void *, fuse_file_info *, unsigned int, void *data) {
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
        std::memcpy(data, d->versionText, sizeof d->versionText);
        return d->faults.versionAnswer;
    case kInterruptWait:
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

void *init(fuse_conn_info *, fuse_config *cfg) {
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

[[noreturn]] void serve(const std::string &dir, int ready) {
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
    const char mark = ok ? 1 : 0;
    (void)!::write(ready, &mark, 1);
    ::close(ready);
    if (ok) {
        fuse_loop(f);
        fuse_remove_signal_handlers(fuse_get_session(f));
        fuse_unmount(f);
    }
    if (f != nullptr)
        fuse_destroy(f);
    _exit(ok ? 0 : 1);
}

} // namespace

Device *findDevice(TreeState &state, const char *path) {
    for (Device &d : state.devices)
        if (__atomic_load_n(&d.claimed, __ATOMIC_ACQUIRE) == 2 && !std::strcmp(d.name, path))
            return &d;
    for (Device &d : state.devices) {
        int expected = 0;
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
    void *map = mmap(nullptr, sizeof(TreeState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return;
    state_ = static_cast<TreeState *>(map);
    std::strcpy(state_->procText, "0\n");
    resetBus(state_->bus);
    state_->procMode = 0444;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        served = state_;
        VmeBus bus(state_->bus);
        servedBus = &bus;
        serve(root_, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    char mark = 0;
    pollfd p{pipeFds[0], POLLIN, 0};
    const bool ready = pid > 0 && poll(&p, 1, 10000) == 1 && ::read(pipeFds[0], &mark, 1) == 1 && mark == 1;
    ::close(pipeFds[0]);
    helper_ = pid;
    if (!ready)
        stop();
}

FuseTree::~FuseTree() { stop(); }

void FuseTree::stop() {
    if (helper_ > 0) {
        kill(helper_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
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

Device &FuseTree::device(const std::string &path) { return *findDevice(*state_, path.c_str()); }

void FuseTree::listCounted(std::initializer_list<int> numbers) {
    state_->countedCount = 0;
    for (int n : numbers)
        if (state_->countedCount < kCountedRoom)
            state_->counted[state_->countedCount++] = n;
}

} // namespace vmetest
