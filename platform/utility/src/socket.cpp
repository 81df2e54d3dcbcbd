// TCP sockets (IPv4). Each failure is logged once, with errno, where it happens.
#include "utility_log.h"
#include "velk_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using velk::utility::kUtilityLog;

namespace {

// Keeps errno for the caller, whatever the log write does to it.
void logErrno(int line, const char *what, uint32_t level = C_LOG_ERROR) {
    const int saved = errno;
    c_lprintf(&kUtilityLog, level, line, "%s failed: %s", what, std::strerror(saved));
    errno = saved;
}

} // namespace

extern "C" {

int c_tcp_socket(void) {
    // Setting close-on-exec in the same call leaves no gap in which another thread's fork and exec
    // could inherit the descriptor.
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        logErrno(__LINE__, "socket()");
    }
    return sock;
}

int c_bind(int sock, const char *address, uint16_t port) {
    const char *text = address != nullptr ? address : C_SOCKET_DEFAULT_ADDRESS;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Takes dotted numbers only: a name such as "localhost" is refused here, though c_connect
    // would resolve it.
    if (inet_pton(AF_INET, text, &addr.sin_addr) != 1) {
        c_lprintf(&kUtilityLog, C_LOG_ERROR, __LINE__, "bind: '%s' is not an IPv4 address", text);
        // inet_pton sets no errno for malformed text, so it is set by hand, and after the log
        // call, which might change it.
        errno = EINVAL;
        return -1;
    }
    const int on = 1;
    // Must come before bind. It lets a restarted server take its port again while old connections
    // still linger in TIME_WAIT.
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        logErrno(__LINE__, "setsockopt(SO_REUSEADDR)");
        return -1;
    }
    if (bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int saved = errno;
        c_lprintf(&kUtilityLog, C_LOG_ERROR, __LINE__, "bind to %s:%u failed: %s", text,
                  static_cast<unsigned>(port), std::strerror(saved));
        errno = saved;
        return -1;
    }
    return 0;
}

int c_listen(int sock, int backlog) {
    if (listen(sock, backlog) != 0) {
        logErrno(__LINE__, "listen()");
        return -1;
    }
    return 0;
}

int c_accept(int sock) {
    int client = -1;
    // The listener's close-on-exec flag does not pass to accepted sockets, so it is asked for
    // again. An accept cut short by a signal is simply repeated.
    while ((client = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (client < 0) {
        logErrno(__LINE__, "accept()");
    }
    return client;
}

int c_connect(int sock, const char *host, uint16_t port) {
    if (host == nullptr) {
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // No service is given, so the result carries no port and it is filled in below. The AF_INET
    // hint is what makes the cast to sockaddr_in valid.
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        c_lprintf(&kUtilityLog, C_LOG_ERROR, __LINE__, "cannot resolve '%s': %s", host,
                  gai_strerror(rc));
        return -1;
    }
    // Copied out before the list is freed. Only the first address found is tried.
    sockaddr_in addr = *reinterpret_cast<const sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    addr.sin_port = htons(port);
    int result = 0;
    while ((result = connect(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr)) != 0 &&
           errno == EINTR) {
    }
    // A refused connect is normal while a peer starts up: detail level only.
    if (result != 0) {
        c_lprintf(&kUtilityLog, errno == ECONNREFUSED ? C_LOG_DETAIL : C_LOG_ERROR, __LINE__,
                  "connect to %s:%u failed: %s", host, static_cast<unsigned>(port),
                  std::strerror(errno));
        return -1;
    }
    return 0;
}

// Keeps reading until size bytes are in. A shorter count means the peer closed, a time-out or an
// error struck, so callers must compare it with size, as c_recv_packet_within does for its first
// byte.
int64_t c_recv(int sock, void *buffer, size_t size) {
    if (buffer == nullptr && size > 0) {
        return -1;
    }
    auto *p = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(sock, p + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Zero is an orderly close by the peer and is not logged.
            if (n < 0) {
                // A receive time-out is the caller's choice, not a fault.
                const bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
                logErrno(__LINE__, "recv()", timedOut ? C_LOG_DETAIL : C_LOG_ERROR);
            }
            break;
        }
    }
    return static_cast<int64_t>(done);
}

int64_t c_send(int sock, const void *buffer, size_t size) {
    if (buffer == nullptr && size > 0) {
        return -1;
    }
    const auto *p = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t n = send(sock, p + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            logErrno(__LINE__, "send()");
            break;
        }
    }
    // An error after part of the data still gives the part's size: 300 of 1000 bytes sent returns
    // 300, not -1.
    return static_cast<int64_t>(done);
}

void c_socket_delete(int sock) {
    // A negative descriptor is skipped, so the result of a failed c_tcp_socket or c_accept can be
    // passed in.
    if (sock >= 0) {
        close(sock);
    }
}

int c_socket_server_init(const char *address, uint16_t port) {
    const int sock = c_tcp_socket();
    if (sock < 0) {
        return -1;
    }
    if (c_bind(sock, address, port) != 0 || c_listen(sock, SOMAXCONN) != 0) {
        // close may overwrite errno, and the caller needs the reason bind or listen failed.
        const int saved = errno;
        close(sock);
        errno = saved;
        return -1;
    }
    return sock;
}

int c_socket_server_accept(int listener, int *client) {
    if (client == nullptr) {
        return -EINVAL;
    }
    *client = c_accept(listener);
    // Relies on logErrno restoring errno after c_accept has written its log line.
    return *client >= 0 ? 0 : -errno;
}

} // extern "C"
