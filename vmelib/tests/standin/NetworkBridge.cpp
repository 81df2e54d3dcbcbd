/*
 * Plays the device end of a framed TCP protocol and lets a test break single replies. The
 * constructor binds the port and starts one accepting thread, which starts a serving thread for
 * each connection. A serving thread reads a frame, runs its commands on the shared model under the
 * lock, pads the result with padReply and sends it in frames, unless a pending fault changes that
 * step. Sockets stay in the connection list until the destructor, which stops accepting, wakes the
 * readers, joins them and only then closes.
 */
#include "NetworkBridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vmetest {
namespace {

constexpr uint8_t kMagic[4] = {0xAA, 0xAA, 0xB5, 0xD7};
// Payload sizes without the 8 header bytes. 136 * 61440 + 32772 = 8388612 bytes, so the frames of
// one reply hold 8 MiB and the four status bytes.
constexpr size_t kFullFrame = 61440, kLastFullFrame = 32772, kFrames = 137;

// TCP may deliver a frame in pieces, so this loops until n bytes are in. A closed peer or an error
// gives false; n = 0 succeeds without touching the socket.
bool readAll(int s, uint8_t *to, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(s, to, n, 0);
        if (got <= 0)
            return false;
        to += got;
        n -= size_t(got);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process. A short send counts as failure.
bool sendAll(int s, const uint8_t *from, size_t n) {
    return ::send(s, from, n, MSG_NOSIGNAL) == ssize_t(n);
}

// The length is big-endian and counts the header itself, so callers add 8 to their payload size.
std::vector<uint8_t> frameHeader(uint32_t length, const uint8_t *magic = kMagic) {
    return {magic[0], magic[1], magic[2], magic[3], uint8_t(length >> 24), uint8_t(length >> 16),
            uint8_t(length >> 8), uint8_t(length)};
}

// Puts one 16-bit value into a 32-bit slot, the upper half filled with 0xCC. Past the end of the
// plain data it pads with zeros and leaves the position alone.
void padItem(std::vector<uint8_t> &out, const std::vector<uint8_t> &plain, size_t &at) {
    for (int i = 0; i < 2; ++i)
        out.push_back(at < plain.size() ? plain[at++] : 0);
    out.push_back(0xCC);
    out.push_back(0xCC);
}

} // namespace

// Walks the command stream and the plain reply side by side, because only the commands tell which
// reply bytes are 16-bit items to pad and which are copied as they are.
std::vector<uint8_t> padReply(const uint8_t *command, size_t length, const Reply &reply) {
    const std::vector<uint8_t> &plain = reply.data;
    std::vector<uint8_t> out;
    size_t at = 0, c = 0;
    while (c + 2 <= length && at < plain.size()) {
        const uint16_t word = uint16_t(command[c] | command[c + 1] << 8);
        const bool last = word & 0x80, read = word & 0x4000;
        if (!(word & 0x8000)) {
            c += read ? 2 : 4;
            if (read)
                padItem(out, plain, at);
        } else {
            const int opcode = word & 0xF, size = (word >> 4) & 3;
            // These opcodes take all the plain data that is left, so the walk ends here. Sizes 2
            // and 3 go out unpadded, smaller ones item by item.
            if (opcode == 4 || opcode == 7 || opcode == 12 || opcode == 15) {
                if (size >= 2)
                    out.insert(out.end(), plain.begin() + long(at), plain.end());
                else
                    while (at < plain.size())
                        padItem(out, plain, at);
                at = plain.size();
                break;
            }
            const bool write = opcode == 1 && !read;
            // The step must cover the operand too, or the next command word is read from the wrong
            // place. Opcode 1 with bit 0x4000 clear takes 10 bytes at size 2 and 8 bytes at size
            // 1.
            c += 6 + ((opcode == 2 || write) ? (size == 2 ? 4 : 2) : 0);
            if (opcode == 2 || opcode == 8 || (opcode == 1 && read)) {
                if (size == 2) {
                    out.insert(out.end(), plain.begin() + long(at), plain.begin() + long(std::min(at + 4, plain.size())));
                    at += 4;
                } else {
                    padItem(out, plain, at);
                }
            }
        }
        // A command without bit 0x80 is followed by one more item. A register read of this kind
        // with plain data 01 02 03 04 gives 01 02 CC CC 03 04 CC CC.
        if (!last && at < plain.size())
            padItem(out, plain, at);
    }
    const uint32_t status = reply.status;
    const auto *s = reinterpret_cast<const uint8_t *>(&status);
    out.insert(out.end(), s, s + 4);
    return out;
}

// Any failure returns with listener_ still -1 and no thread started, so listening() is how a test
// learns of it.
NetworkBridge::NetworkBridge(const std::string &address, uint16_t port, Device &device, VmeBusState &bus)
    : device_(device), bus_(bus) {
    const bool v6 = address.find(':') != std::string::npos;
    sockaddr_storage a{};
    socklen_t length;
    if (v6) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(a);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) != 1)
            return;
        length = sizeof in6;
    } else {
        auto &in = reinterpret_cast<sockaddr_in &>(a);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1)
            return;
        length = sizeof in;
    }
    const int s = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(s, reinterpret_cast<sockaddr *>(&a), length) != 0 || listen(s, 16) != 0) {
        if (s >= 0)
            ::close(s);
        return;
    }
    listener_ = s;
    // Started last, since the thread uses listener_ at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

NetworkBridge::~NetworkBridge() {
    stopping_ = true;
    // Once the acceptor is gone, neither the connections nor the threads can grow, so the loops
    // below see the full lists.
    if (acceptor_.joinable())
        acceptor_.join();
    {
        // The shutdown wakes threads blocked in recv. The lock is released before the joins
        // because a thread in the middle of a request still needs it.
        std::lock_guard hold(lock_);
        for (int c : connections_)
            shutdown(c, SHUT_RDWR);
    }
    for (auto &t : threads_)
        t.join();
    // Closing waits for the joins; otherwise a descriptor number could be reused while a thread
    // still works on it.
    for (int c : connections_)
        ::close(c);
    if (listener_ >= 0)
        ::close(listener_);
}

std::vector<uint8_t> NetworkBridge::requests() {
    std::lock_guard hold(lock_);
    return requests_;
}

void NetworkBridge::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 20 ms timeout bounds how long the destructor waits for stopping_ to be noticed.
        if (poll(&p, 1, 20) != 1)
            continue;
        const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::lock_guard hold(lock_);
        connections_.push_back(c);
        threads_.emplace_back([this, c] { serve(c); });
    }
}

void NetworkBridge::serve(int c) {
    for (;;) {
        uint8_t header[8];
        if (!readAll(c, header, 8) || std::memcmp(header, kMagic, 4) != 0)
            return;
        const uint32_t length = uint32_t(header[4]) << 24 | header[5] << 16 | header[6] << 8 | header[7];
        // A length below 8 could not cover the header and would wrap around in the subtraction
        // that follows.
        if (length < 8)
            return;
        std::vector<uint8_t> command(length - 8);
        if (!readAll(c, command.data(), command.size()))
            return;
        // Unanswered requests are not waited for, so only answered ones count as in flight.
        const bool isAnswered = answered(command.data(), command.size());
        // The exchange returns true when another answered request is still in progress, which
        // means that two clients' requests overlapped.
        if (isAnswered && busy_.exchange(true))
            ++overlaps;
        // Taking the fault and resetting it in one step makes it hit a single request. A request
        // that gets no reply uses it up as well.
        const NetFault f = fault.exchange(NetFault::None);
        std::vector<uint8_t> wire;
        {
            // One lock covers the request log and the model, so requests from several connections
            // run one after another.
            std::lock_guard hold(lock_);
            requests_.insert(requests_.end(), header, header + 8);
            requests_.insert(requests_.end(), command.begin(), command.end());
            ++device_.writeCalls;
            // The log keeps what fits and drops the rest, while the commands still run in full.
            const size_t k = std::min(command.size(), kCommandLogRoom - device_.commandLogLength);
            std::memcpy(device_.commandLog + device_.commandLogLength, command.data(), k);
            device_.commandLogLength += uint32_t(k);
            wire = padReply(command.data(), command.size(), runCommands(device_, bus_, command.data(), command.size()));
        }
        // Marked idle before the reply leaves: the next locked request may follow at once.
        if (!isAnswered)
            continue;
        busy_ = false;
        switch (f) {
        // The commands have already run by now, so the faults affect only the reply, not the state
        // of the model.
        case NetFault::CloseOnRequest:
            shutdown(c, SHUT_RDWR);
            return;
        case NetFault::Silence:
            continue;
        case NetFault::BadMagic: {
            static const uint8_t bad[4] = {0xAA, 0xAA, 0xB5, 0xD8};
            const auto h = frameHeader(uint32_t(wire.size() + 8), bad);
            sendAll(c, h.data(), h.size());
            sendAll(c, wire.data(), wire.size());
            continue;
        }
        // A length of 4 is less than the header's own 8 bytes.
        case NetFault::ShortLength: {
            const auto h = frameHeader(4);
            sendAll(c, h.data(), h.size());
            continue;
        }
        // 0x900000 is 9437184 bytes, more than the frames of a regular reply can carry together;
        // no payload follows.
        case NetFault::Oversize: {
            const auto h = frameHeader(0x900000);
            sendAll(c, h.data(), h.size());
            continue;
        }
        // The header promises the whole reply, but only half of it arrives before the connection
        // ends.
        case NetFault::CloseMidFrame: {
            const auto h = frameHeader(uint32_t(wire.size() + 8));
            sendAll(c, h.data(), h.size());
            sendAll(c, wire.data(), wire.size() / 2);
            shutdown(c, SHUT_RDWR);
            return;
        }
        default:
            break;
        }
        size_t at = 0;
        // 61444 bytes go out as frames of 61440 and 4. Exactly 61440 bytes need a second frame
        // with a bare header.
        for (size_t index = 0; index < kFrames; ++index) {
            const size_t full = index + 1 < kFrames ? kFullFrame : kLastFullFrame;
            const size_t n = std::min(full, wire.size() - at);
            auto frame = frameHeader(uint32_t(n + 8));
            frame.insert(frame.end(), wire.begin() + long(at), wire.begin() + long(at + n));
            if (!sendAll(c, frame.data(), frame.size()))
                return;
            at += n;
            // A full frame says more follow; an empty one ends the reply.
            if (n < full)
                break;
        }
    }
}

} // namespace vmetest
