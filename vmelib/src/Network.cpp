// Link kinds 2 and 3: one TCP connection per handle to a network bridge,
// framed requests and replies, and the reply re-packed into the layout the
// other transports deliver.
#include "CommandWord.h"
#include "DriverRequests.h"
#include "NetworkRepack.h"
#include "Settings.h"
#include "Transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace velkvme {
namespace {

constexpr uint8_t kMagic[4] = {0xAA, 0xAA, 0xB5, 0xD7};
// Four magic bytes, then the frame length in big-endian order, which counts these 8 bytes too.
constexpr size_t kHeader = 8;
constexpr size_t kMaxRequest = 0x800000;
constexpr size_t kReceiveRoom = 0x800000 + 4;
// The largest reply exactly fills 137 frames: 136 times 61440 plus 32772 is 8388612 bytes, which
// equals kReceiveRoom, the data plus a 4-byte status word.
constexpr size_t kFullFrame = 61440, kLastFullFrame = 32772;
constexpr int kFrames = 137;
constexpr int kConnectWaitMs = 4000;

struct NetworkBuffer {
    std::vector<uint8_t> received;
    std::vector<uint8_t> request; // frame header, then the payload
    int socket = -1;
};

NetworkBuffer *bufferOf(VMELinkRecord &r) { return static_cast<NetworkBuffer *>(r.transport); }

// Waits for the socket, restarting when interrupted: 1 ready, 0 time-out, -1 failure.
int waitFor(int socket, short events, int timeoutMs) {
    for (;;) {
        pollfd p{socket, events, 0};
        const int rc = poll(&p, 1, timeoutMs);
        // An error or hang-up on the socket also counts as ready; the recv or getsockopt that
        // follows then reports it.
        if (rc >= 0)
            return rc > 0 ? 1 : 0;
        // After an interruption the loop polls again with the full time-out, not with what was
        // left of it.
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

int connectCode(int error) {
    switch (error) {
    case EADDRNOTAVAIL: case ENETUNREACH: case ETIMEDOUT: case ECONNREFUSED:
        return -2;
    default:
        return -3;
    }
}

bool bridgeAddress(const VMELinkRecord &r, sockaddr_storage &address, socklen_t &length) {
    const std::string port = std::to_string(settings().bridgePort);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc;
    if (r.linkKind == 2) {
        char text[64];
        const uint32_t link = uint32_t(r.linkNumber);
        // The link number fills two 16-bit groups after the prefix: 0x12345 gives 1 and 2345.
        std::snprintf(text, sizeof text, "%s:%x:%x::1", settings().bridgePrefix.c_str(), link >> 16, link & 0xFFFF);
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_V4MAPPED;
        rc = getaddrinfo(text, port.c_str(), &hints, &found);
    } else {
        hints.ai_family = AF_INET;
        hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
        rc = getaddrinfo(nullptr, port.c_str(), &hints, &found);
    }
    if (rc != 0 || found == nullptr)
        return false;
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    freeaddrinfo(found);
    // For kind 3 the lookup supplied only the family and port. The link number holds the IPv4
    // address, with its bytes already in network order in memory.
    if (r.linkKind == 3)
        std::memcpy(&reinterpret_cast<sockaddr_in &>(address).sin_addr.s_addr, &r.linkNumber, 4);
    return true;
}

// Connects in non-blocking mode so that kConnectWaitMs bounds the wait, then restores the flags,
// because transact relies on a blocking send.
int connectSocket(int s, const sockaddr_storage &address, socklen_t length) {
    const int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)
        return -3;
    int error = 0;
    if (::connect(s, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // A writable socket only means that the attempt has finished; SO_ERROR tells whether
            // it succeeded.
            const int ready = waitFor(s, POLLOUT, kConnectWaitMs);
            socklen_t size = sizeof error;
            if (ready == 0)
                error = ETIMEDOUT;
            else if (ready < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
    }
    if (error != 0) {
        errno = error;
        logSystemError("connect", "network bridge");
        return connectCode(error);
    }
    return fcntl(s, F_SETFL, flags) == 0 ? 0 : -3;
}

// Copes with an open that stopped half-way: the buffer may be missing or may not have a socket
// yet.
int closeLink(VMELinkRecord &r) {
    NetworkBuffer *b = bufferOf(r);
    if (b != nullptr && b->socket >= 0) {
        shutdown(b->socket, SHUT_RDWR);
        ::close(b->socket);
    }
    delete b;
    r.transport = nullptr;
    return 0;
}

int open(VMELinkRecord &r) {
    auto *b = new (std::nothrow) NetworkBuffer;
    if (b == nullptr)
        return -3;
    // Stored before the later steps can fail, so after an error closeLink can still find and free
    // the buffer and the socket.
    r.transport = b;
    try {
        b->received.resize(kReceiveRoom);
        b->request.resize(kHeader + kMaxRequest);
    } catch (const std::bad_alloc &) {
        return -3;
    }
    b->socket = ::socket(r.linkKind == 2 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (b->socket < 0)
        return -3;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!bridgeAddress(r, address, length))
        return -3;
    return connectSocket(b->socket, address, length);
}

// Receives exactly n bytes: 0, -2 on failure or a closed connection, -5 on silence.
int receiveAll(int s, uint8_t *to, size_t n) {
    while (n > 0) {
        // The time-out starts anew for each piece, so it limits silence and not the whole
        // transfer.
        const int ready = waitFor(s, POLLIN, int(settings().networkWaitMs));
        if (ready == 0)
            return -5;
        if (ready < 0)
            return -2;
        const ssize_t got = ::recv(s, to, n, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return -2;
        }
        to += got;
        n -= size_t(got);
    }
    return 0;
}

// The reply's frames joined into the receive area: the bytes, or a code.
long receiveReply(NetworkBuffer &b) {
    size_t total = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        uint8_t header[kHeader];
        int rc = receiveAll(b.socket, header, kHeader);
        if (rc != 0)
            return rc;
        if (std::memcmp(header, kMagic, sizeof kMagic) != 0)
            return -2;
        const uint32_t length = uint32_t(header[4]) << 24 | header[5] << 16 | header[6] << 8 | header[7];
        // The first test keeps length - kHeader from wrapping. The second keeps the payload inside
        // the receive area, as total never exceeds its size. A length of 20 means 12 payload
        // bytes.
        if (length < kHeader || length - kHeader > b.received.size() - total)
            return -2;
        const size_t payload = length - kHeader;
        rc = receiveAll(b.socket, b.received.data() + total, payload);
        if (rc != 0)
            return rc;
        total += payload;
        // A frame below the full size ends the reply. A reply of exactly 61440 bytes therefore
        // needs one more frame after it, which may be empty.
        if (payload < (frame + 1 < kFrames ? kFullFrame : kLastFullFrame))
            break;
    }
    return long(total);
}

int transact(VMELinkRecord &r, const uint8_t *command, size_t length, uint8_t *reply, size_t capacity,
             uint16_t *status) {
    NetworkBuffer &b = *bufferOf(r);
    if (length > kMaxRequest)
        return -4;
    const uint32_t frameLength = uint32_t(length + kHeader);
    std::memcpy(b.request.data(), kMagic, sizeof kMagic);
    const uint8_t be[4] = {uint8_t(frameLength >> 24), uint8_t(frameLength >> 16), uint8_t(frameLength >> 8),
                           uint8_t(frameLength)};
    std::memcpy(b.request.data() + 4, be, 4);
    std::memcpy(b.request.data() + kHeader, command, length);
    // The socket blocks, so a short count is treated as a failed link. MSG_NOSIGNAL turns a closed
    // connection into an error return instead of SIGPIPE.
    if (::send(b.socket, b.request.data(), frameLength, MSG_NOSIGNAL) != ssize_t(frameLength))
        return -2;
    // Nothing is read in this case, so zero capacity suits only commands that get no reply; one
    // left in the stream would be taken for the next command's.
    if (capacity == 0)
        return 0;
    const long total = receiveReply(b);
    if (total < 0)
        return int(total);
    if (total < 4)
        return -3;
    uint32_t word = 0;
    // The last 4 bytes are the status word, of which the low 16 bits are passed on. A reply of 12
    // bytes thus carries 8 bytes of data.
    std::memcpy(&word, b.received.data() + total - 4, 4);
    if (status != nullptr)
        *status = uint16_t(word);
    return repackReply(command, length, b.received.data(), size_t(total) - 4, reply, capacity);
}

} // namespace

// The connection stays open between accesses, so there are no begin and end steps. The null
// register entries make the controller register calls report false.
const LinkOps kNetworkOps = {
    .open = open,
    .close = closeLink,
    .begin = nullptr,
    .end = nullptr,
    .transact = transact,
    .readRegister = nullptr,
    .writeRegister = nullptr,
    .waitInterrupt = nullptr,
};

} // namespace velkvme
