// Test support: the real server process on a free loopback port, with its
// log, PID and XML folders in a fresh temporary folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "velkcontroller/client.h"
#include "velktest/TempDir.h"

namespace srvtest {

using Env = std::map<std::string, std::string>;

using velktest::TempDir;

// A loopback port nothing listens on, kept from other processes until the
// test program ends (velktest/FreePort.h).
uint16_t freePort();
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);

// Lines of one kind in a log: those written one by one (`line`) and those
// counted by summaries (`summary` followed by the count).
struct LineCount {
    size_t written = 0;
    unsigned long long summarised = 0;
    unsigned long long all() const { return written + summarised; }
};
LineCount countLines(const std::string &log, const std::string &line, const std::string &summary);

// The installed server documents and library data of the source tree.
std::string serverDataDir();
std::string libraryDataDir();

class ServerProcess {
public:
    // Environment: logs and PID file in the temporary folder, the installed
    // documents; extraEnv adds or replaces variables.
    explicit ServerProcess(Env extraEnv = {});
    ~ServerProcess(); // kills a server still running

    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts the server with these arguments (the program name excluded).
    bool start(const std::vector<std::string> &args);
    // Starts on a free commands port (and a free dispatcher port) and waits
    // for "*"; false when it does not come within the time limit.
    bool startReady();
    // Waits for "*" on standard output.
    bool waitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for the process to end: its exit status, or nothing on time-out.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything written on standard output so far.
    std::string output();

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const TempDir &dir() const { return dir_; }
    std::string logFolder() const { return dir_.path() + "/logs/"; }
    std::string log(const std::string &name) const { return readFile(logFolder() + name); }
    std::string serverLog() const { return log("VELKDPPServerLog.txt"); }

    // A connected controller (with retries while the listener comes up).
    velk::controller::Client connect();

private:
    void drainOutput(int timeoutMs);

    TempDir dir_;
    std::map<std::string, std::string> env_;
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    std::string output_;
};

} // namespace srvtest
