/* TCP sockets over plain file descriptors (IPv4).
 *
 * A socket is the int descriptor, so callers may also use setsockopt and
 * friends on it. Sends never raise SIGPIPE: a vanished peer is an error.
 * Every failure is logged with errno in the utility log ("VELKUtilityLog.txt"),
 * and errno still tells the caller why.
 */
#ifndef VELK_SOCKET_H
#define VELK_SOCKET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Address used by listeners when none is given. */
#define C_SOCKET_DEFAULT_ADDRESS "127.0.0.1"

/* New TCP socket (close-on-exec), or -1. */
int c_tcp_socket(void);
/* Switch SO_REUSEADDR on and bind to address:port. address is a dotted IPv4
 * text ("0.0.0.0" for every address); null means C_SOCKET_DEFAULT_ADDRESS.
 * 0 or -1. */
int c_bind(int sock, const char *address, uint16_t port);
int c_listen(int sock, int backlog);
/* Accept one connection: its descriptor, or -1. */
int c_accept(int sock);
/* Connect to host (IPv4 text or host name) at port. 0 or -1. */
int c_connect(int sock, const char *host, uint16_t port);
/* Move exactly size bytes, retrying partial transfers and interrupts. The
 * bytes moved: size on success, fewer when the peer closed, an error or a
 * receive time-out (SO_RCVTIMEO) stopped it, -1 for bad arguments. */
int64_t c_recv(int sock, void *buffer, size_t size);
int64_t c_send(int sock, const void *buffer, size_t size);
/* Close the socket (negative descriptors are ignored). */
void c_socket_delete(int sock);

/* Listener: socket, SO_REUSEADDR, bind (address as for c_bind), listen with
 * SOMAXCONN. Its descriptor, or -1. */
int c_socket_server_init(const char *address, uint16_t port);
/* Accept one connection on a listener: 0 and *client, or a negative errno. */
int c_socket_server_accept(int listener, int *client);

#ifdef __cplusplus
}
#endif

#endif
