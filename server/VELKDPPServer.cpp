// VELKDPPServer: the acquisition server. Start-up, in order: PID file and
// single-instance guard, log mask, global data block, ports, working folder,
// definitions, global locks, the permanent threads, "*" on standard output,
// then the commands port for the rest of the program's life.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "SRVCommandLoop.h"
#include "SRVDispatcherThread.h"
#include "SRVLog.h"
#include "SRVParameter.h"
#include "SRVSingleInstance.h"
#include "SRVStatsThread.h"
#include "SRV_RingBuffer.h"
#include "VELKDPPLayer.h"
#include "VELKDPPServer.h"
#include "velk_socket.h"
#include "velk_sys.h"

// Runs as one straight sequence in main, where a fatal failure logs its reason, if logging is
// already up, and returns a negative exit code before the star is printed. The global block
// receives its ports, folder and definitions before the first permanent thread starts, so those
// threads find them set. Afterwards main's own thread serves the commands, and the result of that
// loop becomes the exit code.
#define MLOG(level, ...) SRV_LOG(srv::kLogServer, level, __VA_ARGS__)

namespace {

constexpr uint32_t kServerLogMask = 7;

// A port argument: decimal, truncated to 16 bits; 0 is refused.
uint16_t portOf(const char *text) {
    // The cast keeps the low 16 bits: 70000 becomes 4464 and is accepted, while 65536 becomes 0.
    // Text without a leading number also gives 0, so the callers' one test against 0 refuses it
    // too.
    return static_cast<uint16_t>(std::strtol(text, nullptr, 10));
}

// A pinning failure (a container may allow fewer CPUs) leaves the thread unpinned.
void pin(c_thread_t *thread, int cpu, const char *failure, const char *success) {
    // Both texts are format strings and must hold exactly one %d, which receives the CPU number.
    if (c_thread_setaffinity(thread, cpu) == 0)
        MLOG(C_LOG_INFO, success, cpu);
    else
        MLOG(C_LOG_WARNING, failure, cpu);
}

void loadDefinitions(ServerGlobals *g) {
    g->serverDefinitions = c_xml_newfile("$(DPPSERVER_XMLPATH)/ServerDefinitions.xml");
    // Not fatal: the failure is logged and start-up goes on, so the pointer handed to
    // setParameterDocuments may be null.
    if (g->serverDefinitions == nullptr)
        MLOG(C_LOG_ERROR, "Can't load server definitions from '%s'.",
             "$(DPPSERVER_XMLPATH)/ServerDefinitions.xml");
    g->libraryDefinitions = c_getLibraryDefinitions();
    setParameterDocuments(g->serverDefinitions, g->libraryDefinitions);
}

bool createGlobalLocks(ServerGlobals *g) {
    // Each slot carries its own position, which is also the board's handle.
    for (int i = 0; i < kMaxBoards; ++i)
        g->slots[i].index = static_cast<uint8_t>(i);
    return c_mutex_init(&g->globalFlagsLock) == 0 && initRings();
}

} // namespace

int main(int argc, char **argv) {
    // Writing to a socket whose peer has gone would otherwise end the whole process; ignored, the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    // The expanded path is freed with c_free on every return from main.
    std::unique_ptr<char, decltype(&c_free)> pidPath(
        c_getExpandedString("$(DPPSERVER_LOGPATH)VELKDPPServerPID"), c_free);
    if (pidPath == nullptr)
        return -1;
    c_lsetsm(kServerLogMask);
    replacePreviousInstance(pidPath.get());
    // The first log line fixes the log folder of bare log names (the utility
    // library anchors them there once), before any folder change.
    MLOG(C_LOG_INFO, "System Started.");
    c_rand32_seed(static_cast<uint32_t>(std::time(nullptr)));

    if (!allocateServerGlobals()) {
        MLOG(C_LOG_ERROR, "Can't allocate global data.");
        return -2;
    }
    ServerGlobals *g = serverGlobals();
    if (argc < 2) {
        MLOG(C_LOG_ERROR, "You need to specify a port number.");
        return -3;
    }
    const uint16_t commandsPort = portOf(argv[1]);
    if (commandsPort == 0) {
        MLOG(C_LOG_ERROR, "Invalid Commands port %s specified.", argv[1]);
        return -3;
    }
    MLOG(C_LOG_INFO, "Using Commands port %u.", static_cast<unsigned>(commandsPort));
    // The default holds only when the second argument is absent; one that is given but converts to
    // 0 ends the start instead of falling back.
    uint16_t dispatcherPort = kDefaultDispatcherPort;
    if (argc > 2) {
        dispatcherPort = portOf(argv[2]);
        if (dispatcherPort == 0) {
            MLOG(C_LOG_ERROR, "Invalid Dispatcher port %s specified.", argv[2]);
            return -3;
        }
    }
    MLOG(C_LOG_INFO, "Using Dispatcher's port %d.", static_cast<int>(dispatcherPort));

    if (c_getcwd(g->workingFolder, sizeof g->workingFolder) == nullptr) {
        MLOG(C_LOG_ERROR, "Can't get execution path.");
        g->workingFolder[0] = '\0';
    }
    g->commandsPort = commandsPort;
    g->dispatcherPort = dispatcherPort;
    g->sortingOn = 0;
    g->realTimeReplay = 0;
    loadDefinitions(g);
    if (c_mkdirp(g->workingFolder) != 0) {
        MLOG(C_LOG_ERROR, "Can't create folder '%s'.", g->workingFolder);
        return -1;
    }
    if (c_chdir(g->workingFolder) != 0) {
        MLOG(C_LOG_ERROR, "Can't 'cd' to folder '%s'.", g->workingFolder);
        return -36;
    }
    // Must precede the threads: initRings creates the semaphore the dispatcher waits on and the
    // mutexes guarding the rings.
    if (!createGlobalLocks(g)) {
        MLOG(C_LOG_ERROR, "Can't create the global locks.");
        return -1;
    }

    c_thread_t dispatcher, dispatcherServer, stats;
    if (startDispatcherThread(&dispatcher) != 0) {
        MLOG(C_LOG_ERROR, "Can't start the dispatcher thread.");
        return -1;
    }
    pin(&dispatcher, firstCPU(), "Can't set dispatcher thread affinity to CPU %d",
        "Dispatcher thread affinity set to CPU %d");
    if (startDispatcherServerThread(&dispatcherServer) != 0) {
        MLOG(C_LOG_ERROR, "Can't start the dispatcher server thread.");
        return -1;
    }
    pin(&dispatcherServer, startNextCPU(), "Can't set dispatcher server thread affinity to CPU %d",
        "Dispatcher Server thread affinity set to CPU %d");
    // Left unpinned here, unlike the two threads before it.
    if (startStatsThread(&stats) != 0) {
        MLOG(C_LOG_ERROR, "Can't start the statistics thread.");
        return -1;
    }

    std::fputs("*", stdout);
    // The star has no newline, so on a pipe it would stay in the buffer while cmdLoop runs.
    std::fflush(stdout);
    const int result = cmdLoop(serverListenAddress(), commandsPort);
    velk::logging::LogLineLimit::flushAll();
    return result;
}
