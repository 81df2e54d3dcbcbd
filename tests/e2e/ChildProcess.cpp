/*
 * Starts a program with fork and exec, feeds its standard input through a pipe and collects its
 * standard output from a pipe or a file. start must succeed before the other calls mean anything.
 * In pipe mode the waiting calls also read the pipe, so the child does not block on a full one,
 * and the text gathers in output_. The exit status is kept once the child has been reaped, and
 * that decides whether the destructor still has something to kill.
 */
#include "ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {

ChildProcess::~ChildProcess() {
    closeInput();
    // A known status means that the child was already reaped, and its number may by now belong to
    // another process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

bool ChildProcess::start(const Options &o) {
    int in[2], out[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of programs started later. A stray copy of the
    // input's write end would stop the child from seeing end of file after closeInput. The copies
    // made by dup2 do not have the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || (o.outputFile.empty() && ::pipe2(out, O_CLOEXEC) != 0))
        return false;
    outputFile_ = o.outputFile;
    pid_ = ::fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        const int target = o.outputFile.empty()
                               ? out[1]
                               : ::open(o.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(target, STDOUT_FILENO);
        if (!o.errorFile.empty())
            ::dup2(::open(o.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        for (const auto &[name, value] : o.env)
            ::setenv(name.c_str(), value.c_str(), 1);
        // The folder changes after the output files are opened, so their relative paths start from
        // the test's folder, while a relative program path starts from the new one.
        if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0)
            ::_exit(126);
        std::vector<char *> argv;
        for (const std::string &a : o.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // The parent gives up its copies of the child's ends. End of file on the output pipe comes
    // only once no write end is left open.
    in_ = in[1];
    if (out[1] >= 0) {
        ::close(out[1]);
        out_ = out[0];
    }
    // True means that the fork worked. A program that could not be run shows up later as exit
    // status 127.
    return true;
}

bool ChildProcess::writeLine(const std::string &line) {
    const std::string text = line + "\n";
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::closeInput() {
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

// Waits up to timeoutMs for the first data, then takes what is already there without waiting
// again.
void ChildProcess::drain(int timeoutMs) {
    pollfd p{out_, POLLIN, 0};
    while (out_ >= 0 && ::poll(&p, 1, timeoutMs) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return;
        }
        output_.append(buffer, static_cast<size_t>(n));
        timeoutMs = 0;
    }
}

std::string ChildProcess::output() {
    if (outputFile_.empty()) {
        drain(0);
        return output_;
    }
    std::ifstream file(outputFile_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool ChildProcess::waitFor(const std::string &text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (outputFile_.empty())
            drain(20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (output().find(text) != std::string::npos)
            return true;
        // The text may have been written between the search and the exit, so the output is
        // searched once more before giving up.
        if (std::chrono::steady_clock::now() >= deadline || waitExit(std::chrono::milliseconds(0)))
            return output().find(text) != std::string::npos;
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        // Reading while waiting lets a child that is blocked on a full pipe finish; the time-out
        // of drain also paces the loop.
        if (outputFile_.empty())
            drain(10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

} // namespace e2e
