/*
 * Brings the server up inside the calling process in one pass: the port, the global data, the
 * working folder, the definition documents, the board slots, the lock and rings, and last the
 * threads. That order means the shared globals are filled before another thread runs. A step that
 * fails ends the process, so a caller that gets ports back knows every step succeeded.
 */
#include "ServerUnderFuzz.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "SRVDispatcherThread.h"
#include "SRVParameter.h"
#include "SRVStatsThread.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "velk_sync.h"
#include "velk_sys.h"
#include "velk_xml.h"
#include "velktest/FreePort.h"

namespace velkfuzz {
namespace {

ServerPorts g_ports;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz: cannot start the server: %s\n", what);
    std::exit(1);
}

ServerPorts start() {
    g_ports = {velktest::reservedPort()};
    if (g_ports.dispatcher == 0)
        fail("no free loopback port");
    if (!allocateServerGlobals())
        fail("global data");
    ServerGlobals *g = serverGlobals();
    g->dispatcherPort = g_ports.dispatcher;
    if (::getcwd(g->workingFolder, sizeof g->workingFolder) == nullptr)
        fail("working folder");
    g->serverDefinitions = c_xml_newfile("$(DPPSERVER_XMLPATH)/ServerDefinitions.xml");
    g->libraryDefinitions = c_getLibraryDefinitions();
    if (g->serverDefinitions == nullptr || g->libraryDefinitions == nullptr)
        fail("no definitions (DPPSERVER_XMLPATH and VELKDPPDIGITIZERDIR name them)");
    setParameterDocuments(g->serverDefinitions, g->libraryDefinitions);
    // Each slot stores its own position, counted from 0, in eight bits.
    for (int i = 0; i < kMaxBoards; ++i)
        g->slots[i].index = static_cast<uint8_t>(i);
    if (c_mutex_init(&g->globalFlagsLock) != 0 || !initRings())
        fail("global locks");
    // Static, so the handles outlive this function; nothing here joins the threads.
    static c_thread_t dispatcher, dispatcherServer, stats;
    if (startDispatcherThread(&dispatcher) != 0 ||
        startDispatcherServerThread(&dispatcherServer) != 0 || startStatsThread(&stats) != 0)
        fail("threads");
    return g_ports;
}

} // namespace

ServerPorts serverUnderFuzz() {
    // The language runs this initialiser once, even when several threads make the first call
    // together.
    static const ServerPorts ports = start();
    return ports;
}

} // namespace velkfuzz
