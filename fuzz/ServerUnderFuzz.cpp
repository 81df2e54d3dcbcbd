#include "ServerUnderFuzz.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "SRVCommandLoop.h"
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

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz: cannot start the server: %s\n", what);
    std::exit(1);
}

// The commands port for the process's life: command 24 ends one loop, the next input
// gets the next.
void *serveCommandsPort(void *port) {
    for (;;)
        if (cmdLoop(serverListenAddress(), *static_cast<const uint16_t *>(port)) != 0)
            c_sleep(10);
    return nullptr;
}

ServerPorts start() {
    // Installation data from the source tree and the log in the working folder, unless
    // the caller names others.
    ::setenv("DPPSERVER_XMLPATH", VELK_SERVER_DATA_DIR, 0);
    ::setenv("VELKDPPDIGITIZERDIR", VELK_DPPDIGITIZER_DATA_DIR, 0);
    ::setenv("DPPSERVER_LOGPATH", "./", 0);
    static ServerPorts ports{velktest::reservedPort(), velktest::reservedPort()};
    if (ports.commands == 0 || ports.dispatcher == 0)
        fail("no free loopback port");
    if (!allocateServerGlobals())
        fail("global data");
    ServerGlobals *g = serverGlobals();
    g->dispatcherPort = ports.dispatcher;
    if (::getcwd(g->workingFolder, sizeof g->workingFolder) == nullptr)
        fail("working folder");
    g->serverDefinitions = c_xml_newfile("$(DPPSERVER_XMLPATH)/ServerDefinitions.xml");
    g->libraryDefinitions = c_getLibraryDefinitions();
    if (g->serverDefinitions == nullptr || g->libraryDefinitions == nullptr)
        fail("definitions");
    setParameterDocuments(g->serverDefinitions, g->libraryDefinitions);
    for (int i = 0; i < kMaxBoards; ++i)
        g->slots[i].index = static_cast<uint8_t>(i);
    if (c_mutex_init(&g->globalFlagsLock) != 0 || !initRings())
        fail("global locks");
    static c_thread_t dispatcher, dispatcherServer, stats, commands;
    if (startDispatcherThread(&dispatcher) != 0 ||
        startDispatcherServerThread(&dispatcherServer) != 0 || startStatsThread(&stats) != 0 ||
        c_thread_create(&commands, serveCommandsPort, &ports.commands) != 0)
        fail("threads");
    return ports;
}

} // namespace

ServerPorts serverUnderFuzz() {
    static const ServerPorts ports = start();
    return ports;
}

} // namespace velkfuzz
