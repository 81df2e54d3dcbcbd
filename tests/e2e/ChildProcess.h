// A program of the chain run as a child process: its standard input is a
// pipe the test writes lines to; its standard output goes to a pipe the test
// reads, or to a file for programs that write a lot.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args;          // program first
        std::map<std::string, std::string> env; // added to the test's own
        std::string cwd;                        // empty: the test's
        std::string outputFile;                 // empty: a pipe (output())
        std::string errorFile;                  // empty: the test's own
    };

    ChildProcess() = default;
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const Options &options);
    bool writeLine(const std::string &line);
    void closeInput();
    // Waits until the output holds text; false on time-out or exit.
    bool waitFor(const std::string &text, std::chrono::milliseconds timeout);
    // Exit status, or nothing when it still runs after the time-out.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // Standard output so far (the pipe, or the file).
    std::string output();
    pid_t pid() const { return pid_; }

private:
    void drain(int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string outputFile_;
    std::string output_;
    std::optional<int> status_;
};

} // namespace e2e
