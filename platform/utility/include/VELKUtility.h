/* libVELKUtility: log, memory and text, numbers, time, files, XML, maps,
 * integer expressions, locks and threads, sockets and the commands-port
 * framing. One header per service; this one includes them all. */
#ifndef VELK_UTILITY_H
#define VELK_UTILITY_H

#include "velk_log.h"
#include "velk_sys.h"
#include "velk_xml.h"
#include "velk_map.h"
#include "velk_expr.h"
#include "velk_sync.h"
#include "velk_socket.h"
#include "velk_packet.h"

#endif
