/*
 * Subscribes to the dispatcher over short-lived TCP control connections and takes in the data
 * connection that the server opens back. The listener must be bound before the request goes out,
 * because the request carries its port number. The client ID from the 16-byte reply is kept, with
 * the server address and dispatcher port, so that a later unsubscribe can open a new control
 * connection and name the same client. Each public call computes one deadline and hands it to its
 * connects, polls and reads. Failures end as false or an empty optional, with the reason in
 * error_.
 */
#include "Subscription.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velk::sub {

namespace {

using dispatcher::kPrologue;
using dispatcher::kReplyVersion;
using dispatcher::kResultParameter;

// Big-endian, as the protocol sends it: bytes 0x01, 0x02 give 1 * 256 + 2 = 258.
uint16_t get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Clamped at zero because poll() takes a negative timeout as "wait forever"; an expired deadline
// thus becomes a single check without waiting.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// True also when poll() reports an error or hang-up, which it does unasked; the recv, accept or
// SO_ERROR query that follows finds out which. After a signal the remaining time is computed
// again, so interruptions do not lengthen the wait.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd, events, 0};
    int n = 0;
    do
        n = ::poll(&p, 1, remainingMs(deadline));
    while (n < 0 && errno == EINTR);
    return n > 0;
}

// Reads exactly size bytes before the deadline.
bool readAll(int fd, uint8_t *out, size_t size, std::chrono::steady_clock::time_point deadline) {
    size_t got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        // TCP may deliver the reply in pieces, so each read continues at out + got. A return of 0
        // means the peer closed early and is a failure, as a partial reply is of no use.
        const ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            return false;
        got += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return true;
}

bool sendAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, which exchange()
        // can report, where SIGPIPE would end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

int connectOnce(const sockaddr_in &to, std::chrono::steady_clock::time_point deadline) {
    // Non-blocking only for the connect, so that the deadline bounds it and not the kernel's much
    // longer connect timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (rc < 0 && errno == EINPROGRESS) {
        // Stays in place when the wait runs out, so that the caller then reads "timed out" from
        // errno.
        int soError = ETIMEDOUT;
        if (waitFor(fd, POLLOUT, deadline)) {
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        }
        rc = soError == 0 ? 0 : -1;
        errno = soError;
    }
    if (rc < 0) {
        // close() may overwrite errno, and connectTo() decides by it whether to retry.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // Back to blocking mode: sendAll() does not poll and would take EAGAIN for a failure.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Connects, retrying while nothing listens yet (the dispatcher port opens
// a moment after the server is ready).
int connectTo(const std::string &host, uint16_t port, std::chrono::steady_clock::time_point deadline,
              std::string &error) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
        error = "'" + host + "' is not a dotted IPv4 address";
        return -1;
    }
    for (;;) {
        const int fd = connectOnce(to, deadline);
        if (fd >= 0)
            return fd;
        // Only a refused connection is worth another try, since the port may open shortly; other
        // errors, a timeout among them, end the loop at once.
        if (errno != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline) {
            error = "connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string dotted(const in_addr &a) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

// Tests the fields in order and reports the first that does not fit; error is left alone on
// success. The length is four big-endian bytes, so 0, 0, 0, 16 reads as 16. The ID in r[2] is
// returned only once the rest has been checked.
std::optional<uint8_t> checkReply(const uint8_t (&r)[16], uint16_t command, std::string &error) {
    const uint32_t length =
        uint32_t{r[3]} << 24 | uint32_t{r[4]} << 16 | uint32_t{r[5]} << 8 | r[6];
    if (r[0] != kPrologue || r[1] != kReplyVersion)
        error = "reply has a wrong prologue";
    else if (get16(r + 7) != command)
        error = "reply is for command " + std::to_string(get16(r + 7));
    else if (r[9] != 1 || length != 16)
        error = "reply has a wrong parameter count or length";
    else if (get16(r + 10) != kResultParameter || get16(r + 12) != 1 || get16(r + 14) != 0)
        error = "reply does not confirm";
    else
        return r[2];
    return std::nullopt;
}

Subscriber::~Subscriber() {
    if (data_ >= 0)
        ::close(data_);
    if (listener_ >= 0)
        ::close(listener_);
}

bool Subscriber::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

// Leaves control open on every path; the caller closes it.
std::optional<uint8_t> Subscriber::exchange(int control, const std::vector<uint8_t> &request,
                                            uint16_t command,
                                            std::chrono::steady_clock::time_point deadline) {
    uint8_t reply[16];
    if (!sendAll(control, request))
        error_ = std::string("send: ") + std::strerror(errno);
    else if (!readAll(control, reply, sizeof reply, deadline))
        error_ = "no reply from the dispatcher (request refused or timed out)";
    else
        return checkReply(reply, command, error_);
    return std::nullopt;
}

bool Subscriber::listenBeside(int control, uint16_t dataPort) {
    // The control connection's local address is the one the server reaches us at.
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(control, reinterpret_cast<sockaddr *>(&local), &len);
    local.sin_port = htons(dataPort);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // The chain stops at the first call that fails, so errno belongs to that call. SO_REUSEADDR
    // lets a fixed data port be bound again while old connections on it are in TIME_WAIT.
    if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::listen(listener_, 1) != 0)
        return fail(std::string("data port: ") + std::strerror(errno));
    // With dataPort 0 the kernel has picked the port, and only getsockname() can tell which; port_
    // is what the request then announces.
    len = sizeof local;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&local), &len);
    port_ = ntohs(local.sin_port);
    return true;
}

bool Subscriber::subscribe(const std::string &server, uint16_t dispatcherPort, uint16_t dataPort,
                           std::chrono::milliseconds timeout) {
    server_ = server;
    dispatcherPort_ = dispatcherPort;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int control = connectTo(server_, dispatcherPort_, deadline, error_);
    if (control < 0)
        return false;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(control, reinterpret_cast<sockaddr *>(&peer), &len);
    // Stays empty if listening fails, so both outcomes pass the one close of control below.
    std::optional<uint8_t> id;
    if (listenBeside(control, dataPort))
        id = exchange(control, subscribeRequest(kNewClient, port_), kSubscribeAll, deadline);
    ::close(control);
    if (!id)
        return false;
    id_ = *id;
    // The server connected back before it replied: the connection waits in the backlog.
    if (!waitFor(listener_, POLLIN, deadline))
        return fail("the server did not connect back to the data port");
    sockaddr_in from{};
    len = sizeof from;
    data_ = ::accept4(listener_, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
    if (data_ < 0)
        return fail(std::string("accept: ") + std::strerror(errno));
    // Only the address is compared: the source port of the server's outgoing connection is not
    // known beforehand.
    if (from.sin_addr.s_addr != peer.sin_addr.s_addr) {
        ::close(data_);
        // Keeps the destructor from closing the same descriptor number a second time.
        data_ = -1;
        return fail("data connection from " + dotted(from.sin_addr) + ", not from the server " +
                    dotted(peer.sin_addr));
    }
    return true;
}

bool Subscriber::unsubscribe(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int control = connectTo(server_, dispatcherPort_, deadline, error_);
    if (control < 0)
        return false;
    const std::optional<uint8_t> id =
        exchange(control, unsubscribeRequest(id_), kUnsubscribeAll, deadline);
    ::close(control);
    if (!id)
        return false;
    // A well-formed reply can still name another client, which would not confirm that this one was
    // removed.
    if (*id != id_)
        return fail("unsubscribe reply names client " + std::to_string(*id));
    return true;
}

} // namespace velk::sub
