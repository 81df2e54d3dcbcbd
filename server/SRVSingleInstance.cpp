/*
 * Lets a new server take over from the one named in the PID file: that process is identified by
 * its /proc executable link, killed, waited for, and then replaced in the file.
 */
#include "SRVSingleInstance.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "SRVLog.h"
#include "velk_sys.h"

namespace {

std::string executableOf(const std::string &procEntry) {
    char target[4096];
    const ssize_t n = readlink(procEntry.c_str(), target, sizeof target - 1);
    // readlink writes no terminator, so its count sets the length. A failure gives "", which
    // runsThisServer never accepts as a match.
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The process id the file holds, or 0.
long previousPid(const char *pidPath) {
    FILE *file = std::fopen(pidPath, "r");
    if (file == nullptr)
        return 0;
    long pid = 0;
    if (std::fscanf(file, "%ld", &pid) != 1)
        pid = 0;
    std::fclose(file);
    return pid;
}

bool runsThisServer(long pid) {
    const std::string self = executableOf("/proc/self/exe");
    return !self.empty() && executableOf("/proc/" + std::to_string(pid) + "/exe") == self;
}

// A killed process releases its ports when it is gone; its executable link
// vanishes then (also while it waits as a zombie).
void waitUntilGone(long pid) {
    constexpr int kPolls = 200;
    // The wait is bounded: after 200 polls the start goes on even if the process is still there.
    for (int i = 0; i < kPolls && runsThisServer(pid); ++i)
        c_sleep(10);
}

} // namespace

void replacePreviousInstance(const char *pidPath) {
    const long pid = previousPid(pidPath);
    // Process ids are reused, so the executable is compared before the kill, and a file holding
    // this process's own id is ignored.
    if (pid > 0 && pid != static_cast<long>(c_getpid()) && runsThisServer(pid) &&
        kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
        SRV_LOG(srv::kLogServer, C_LOG_WARNING, "Previous running process successfully killed.");
        waitUntilGone(pid);
    }
    FILE *file = std::fopen(pidPath, "w");
    if (file == nullptr) {
        SRV_LOG(srv::kLogServer, C_LOG_WARNING, "Can't write the PID file '%s'.", pidPath);
        return;
    }
    std::fprintf(file, "%ld", static_cast<long>(c_getpid()));
    std::fclose(file);
}
