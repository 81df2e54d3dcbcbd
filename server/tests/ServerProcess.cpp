/*
 * Runs the server program as a child process for tests and collects what it prints. The
 * constructor prepares folders and environment, start() spawns the child with its standard output
 * on a pipe, and drainOutput() moves pipe data into output_, which waitReady(), waitExit() and
 * output() share. connect() needs the port that startReady() stores, so a server launched through
 * start() alone leaves it at 0.
 */
#include "ServerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velktest/FreePort.h"

extern char **environ;

namespace srvtest {

uint16_t freePort() {
    return velktest::reservedPort();
}

LineCount countLines(const std::string &log, const std::string &line, const std::string &summary) {
    LineCount n;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++n.written;
    // The number is parsed straight after the summary text: with summary "lost: ", a log holding
    // "lost: 12" and "lost: 3" adds 15. Text without digits there adds 0.
    for (size_t at = log.find(summary); at != std::string::npos; at = log.find(summary, at + 1))
        n.summarised += std::strtoull(log.c_str() + at + summary.size(), nullptr, 10);
    return n;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string serverDataDir() { return VELK_SERVER_DATA_DIR; }
std::string libraryDataDir() { return VELK_DPPDIGITIZER_DATA_DIR; }

ServerProcess::ServerProcess(Env extraEnv) {
    std::filesystem::create_directories(dir_.path() + "/logs");
    std::filesystem::create_directories(dir_.path() + "/work");
    env_["DPPSERVER_LOGPATH"] = logFolder();
    env_["DPPSERVER_XMLPATH"] = serverDataDir();
    env_["VELKDPPDIGITIZERDIR"] = libraryDataDir();
    env_["VELK_LOG_DIR"] = logFolder();
    // Comes last so that the caller's values replace the defaults above.
    for (auto &[k, v] : extraEnv)
        env_[k] = v;
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaps the killed child, which would otherwise stay a zombie until the test program ends.
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

bool ServerProcess::start(const std::vector<std::string> &args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    std::map<std::string, std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The map holds one value per name, so these replace inherited variables instead of
    // duplicating them.
    for (auto &[k, v] : env_)
        env[k] = v;
    std::vector<std::string> envText, argText{VELK_SERVER_PATH};
    for (auto &[k, v] : env)
        envText.push_back(k + "=" + v);
    argText.insert(argText.end(), args.begin(), args.end());
    // Pointers are taken only once both string vectors are complete, since growing them could move
    // the strings. Both arrays must end in a null pointer.
    std::vector<char *> envp, argv;
    for (auto &s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto &s : argText)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string work = dir_.path() + "/work";
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    const int err = posix_spawn(&pid_, VELK_SERVER_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read() could never report end of file after the child
    // exits.
    close(pipeFds[1]);
    out_ = pipeFds[0];
    if (err != 0)
        pid_ = -1;
    return err == 0;
}

bool ServerProcess::startReady() {
    port_ = freePort();
    return start({std::to_string(port_), std::to_string(freePort())}) && waitReady();
}

// Waits up to timeoutMs for the first chunk only, then takes what is already there without
// waiting. End of file or a read error closes the pipe and sets out_ to -1, which also ends
// waitReady() early.
void ServerProcess::drainOutput(int timeoutMs) {
    pollfd p{out_, POLLIN, 0};
    while (out_ >= 0 && poll(&p, 1, timeoutMs) > 0) {
        char buf[256];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            close(out_);
            out_ = -1;
            return;
        }
        output_.append(buf, static_cast<size_t>(n));
        timeoutMs = 0;
    }
}

bool ServerProcess::waitReady(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find('*') == std::string::npos && out_ >= 0 &&
           std::chrono::steady_clock::now() < deadline)
        drainOutput(50);
    return output_.find('*') != std::string::npos;
}

std::optional<int> ServerProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // The pid may be reused once reaped, so the destructor must not signal it.
            pid_ = -1;
            // Picks up what the child wrote just before it ended.
            drainOutput(0);
            // An exit code is returned as is; death by signal 9 gives -1009, so the two cannot be
            // confused.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
        }
        // Keeps emptying the pipe, as a child blocked on a full one would never exit.
        drainOutput(20);
    }
    return std::nullopt;
}

std::string ServerProcess::output() {
    drainOutput(0);
    return output_;
}

velk::controller::Client ServerProcess::connect() {
    velk::controller::Client client;
    client.connect("127.0.0.1", port_, std::chrono::seconds(10));
    client.setReplyTimeout(std::chrono::seconds(30));
    return client;
}

} // namespace srvtest
