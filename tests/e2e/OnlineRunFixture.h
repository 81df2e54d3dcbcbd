// The online-run harness: the server on the simulated bench with velkctl as
// its controller, the plot program on a copy of the demo project with remote
// control on, and the test as the plot program's controller (standard input,
// and HTTP through HttpConnection).
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ChainProcesses.h"
#include "ChildProcess.h"
#include "FileText.h"
#include "SmallBench.h"
#include "velktest/FreePort.h"
#include "velktest/TempDir.h"

namespace e2e {

// One loopback connection to the plot program's remote control. Answers are
// read apart from requests, since start, stop and parameter sets are answered
// only once the controller confirmed them.
class HttpConnection {
public:
    explicit HttpConnection(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
        const timeval wait{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~HttpConnection() { ::close(fd_); }
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    // Sends "GET <target> HTTP/1.1" with its headers.
    bool request(const std::string &target) {
        const std::string text = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        return connected_ &&
               ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    // The next whole answer (status line, headers, body), waiting up to 20 s;
    // what arrived by then otherwise.
    std::string response() {
        size_t headerEnd = std::string::npos;
        size_t length = 0;
        for (;;) {
            if (headerEnd == std::string::npos &&
                (headerEnd = received_.find("\r\n\r\n")) != std::string::npos) {
                headerEnd += 4;
                const size_t at = received_.find("Content-Length: ");
                if (at < headerEnd)
                    length = std::stoul(received_.substr(at + 16));
            }
            if (headerEnd != std::string::npos && received_.size() >= headerEnd + length)
                break;
            if (!receive())
                return std::exchange(received_, {});
        }
        const std::string answer = received_.substr(0, headerEnd + length);
        received_.erase(0, answer.size());
        return answer;
    }

    std::string statusLine() {
        const std::string answer = response();
        return answer.substr(0, answer.find("\r\n"));
    }

    // True while no byte has come back: the request is still waiting.
    bool unanswered() {
        pollfd ready{fd_, POLLIN, 0};
        return received_.empty() && ::poll(&ready, 1, 0) == 0;
    }

private:
    bool receive() {
        char chunk[512];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        received_.append(chunk, size_t(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

class OnlineRun : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::copy(VELK_DEMO_PROJECT_DIR, dir_.file("project"), fs::copy_options::recursive);
        fs::create_directories(dir_.file("logs"));
        std::ofstream(dir_.file("bench.txt")) << kBench << extraBench();
        const uint16_t commandsPort = velktest::reservedPort();
        dispatcherPort_ = velktest::reservedPort();
        ASSERT_TRUE(server_.start(simulatedServer(dir_.path(), commandsPort, dispatcherPort_)));
        ASSERT_TRUE(server_.waitFor("*", std::chrono::seconds(20)))
            << "the server did not get ready";
        // The project's active boards, in the project's order.
        ChildProcess::Options c;
        c.args = {VELKCTL_PATH,      "--port",   std::to_string(commandsPort),
                  "--add-boards-of", settings(), "-"};
        ASSERT_TRUE(controller_.start(c));
        ASSERT_TRUE(command("12 i32:0 i32:1001 f64:0", "12 0"));
        ASSERT_TRUE(command("12 i32:1 i32:1001 f64:0", "12 0", 2));
        const std::string added = controller_.output();
        ASSERT_NE(added.find("4 0 u16:0 u16:8"), std::string::npos) << added;
        ASSERT_NE(added.find("4 0 u16:1 u16:16"), std::string::npos) << added;
    }

    std::string settings() const { return dir_.file("project/.merovix/settings.xml"); }
    std::string plotLog() const { return dir_.file("logs/MerovixPlotLog.txt"); }

    // Bench lines after the shared ones (they reach the last board).
    virtual std::string extraBench() const { return {}; }

    // A run's output folder with its level folders, as the controller makes it.
    std::filesystem::path makeRunFolder(const std::string &runId) const {
        const std::filesystem::path run = dir_.file("project/DAQ/" + runId);
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
            std::filesystem::create_directories(run / level);
        return run;
    }

    // Starts `program` (the plot program or a test entry built on it) with
    // the plot program's command line and `env`, and gives it the project
    // folder, the way the controller does.
    void startPlot(const std::string &program, const std::map<std::string, std::string> &env) {
        ChildProcess::Options o;
        o.args = {program, dir_.file("logs"), "127.0.0.1", std::to_string(dispatcherPort_)};
        o.env = env;
        o.cwd = dir_.path();
        ASSERT_TRUE(plot_.start(o));
        ASSERT_TRUE(plot_.waitFor("*", std::chrono::seconds(10))) << plot_.output();
        ASSERT_TRUE(plot_.writeLine("SET:::PROJECTFOLDER:" + dir_.file("project")));
        ASSERT_TRUE(fileGets(plotLog(), "Cuts and rejections loaded")) << readFile(plotLog());
    }

    // Starts the plot program with remote control on and leads it online
    // for run "run1" in run_, the way the controller does.
    void startPlotOnline() {
        startPlotOnline(makeRunFolder("run1"),
                        {"SET:::RUNID:run1", "SET:::OUTPUTDATAFOLDER:" + run_.string(),
                         "SET:::PDFREPORT:true"});
    }

    // The same into `run` (with its level folders made), the controller's
    // `lines` sent first.
    void startPlotOnline(const std::filesystem::path &run, const std::vector<std::string> &lines) {
        for (const char *level : {"RAW", "UNFILTERED", "FILTERED", "OTHER"})
            std::filesystem::create_directories(run / level);
        ASSERT_NO_FATAL_FAILURE(
            startPlot(MEROVIXPLOT_PATH, {{"MEROVIX_REMOTE_CONTROL", "1"},
                                         {"MEROVIX_HTTP_PORT", std::to_string(httpPort_)}}));
        for (const std::string &line : lines)
            ASSERT_TRUE(plot_.writeLine(line));
        ASSERT_TRUE(plot_.writeLine("SET:::RUNNINGMODE:ONLINE"));
        ASSERT_TRUE(plot_.waitFor("SETRUNMODE:ONLINE\n", std::chrono::seconds(10)))
            << plot_.output();
        ASSERT_TRUE(plot_.writeLine("CONNECTED"));
    }

    // A run of about 1.5 s started and stopped over HTTP, confirmed as the
    // controller does; then both programs end, the plot program told to quit
    // right after "END_ANALYSIS", which goes out before the run's files are
    // written: the quit must wait for them. A `report` asked for must then
    // be whole.
    void runOnceAndQuit(const std::filesystem::path &report = {}) {
        using namespace std::chrono_literals;
        std::unique_ptr<HttpConnection> start;
        ASSERT_NO_FATAL_FAILURE(requestOnceOnline(start, "/merovix/START", "START_ACQUISITION\n"));
        const auto startSent = std::chrono::steady_clock::now();
        ASSERT_TRUE(command("9 i32:-1 u32:0 i8:1 i8:0", "9 0"));
        const auto startAnswered = std::chrono::steady_clock::now();
        ASSERT_TRUE(plot_.writeLine("START_ACQUISITION"));
        EXPECT_EQ(start->statusLine(), "HTTP/1.1 200 OK");

        std::this_thread::sleep_for(1500ms); // the run itself
        HttpConnection stop(httpPort_);
        ASSERT_TRUE(stop.request("/merovix/STOP"));
        ASSERT_TRUE(plot_.waitFor("STOP_ACQUISITION\n", 10s)) << plot_.output();
        const auto stopSent = std::chrono::steady_clock::now();
        ASSERT_TRUE(command("10 i32:-1 u32:0", "10 0"));
        const auto stopAnswered = std::chrono::steady_clock::now();
        const auto seconds = [](auto duration) {
            return std::chrono::duration<double>(duration).count();
        };
        boardsRan_ = {seconds(stopSent - startAnswered), seconds(stopAnswered - startSent)};
        ASSERT_TRUE(plot_.writeLine("STOP_ACQUISITION"));
        ASSERT_TRUE(plot_.waitFor("END_ANALYSIS\n", 30s)) << plot_.output();
        ASSERT_TRUE(plot_.writeLine("QUIT"));
        EXPECT_EQ(plot_.waitExit(60s), std::optional<int>(0)) << plot_.output();
        if (!report.empty()) {
            const std::string pdf = readFile(report);
            EXPECT_TRUE(pdf.size() > 6 && pdf.compare(pdf.size() - 6, 6, "%%EOF\n") == 0)
                << report << " was cut short";
        }
        ASSERT_TRUE(controller_.writeLine("24"));
        EXPECT_TRUE(server_.waitExit(20s).has_value());
    }

    // A remote request sent anew until the program has gone online and
    // passes it on: `asked` on its output for the `times`-th time. Each
    // refusal before must be a 403. The connection waits for the answer.
    void requestOnceOnline(std::unique_ptr<HttpConnection> &connection, const std::string &target,
                           const std::string &asked, int times = 1) {
        for (int i = 0; i < 20; ++i) {
            connection = std::make_unique<HttpConnection>(httpPort_);
            ASSERT_TRUE(connection->request(target));
            if (waitForTimes(plot_, asked, times, std::chrono::seconds(3)))
                return;
            EXPECT_EQ(connection->statusLine(), "HTTP/1.1 403 Forbidden");
        }
        FAIL() << target << " was never passed on: " << plot_.output();
    }

    // Sends a server command and waits for its reply to appear `times` times.
    bool command(const std::string &line, const std::string &reply, int times = 1) {
        return commandAnswered(controller_, line, reply, times);
    }

    velktest::TempDir dir_;
    // How long the boards of the last run ran, in seconds: at least (from the
    // server's answer to the start to the stop) and at most (from the start
    // to the answer to the stop).
    std::pair<double, double> boardsRan_;
    uint16_t dispatcherPort_ = 0;
    const uint16_t httpPort_ = velktest::reservedPort();
    const std::filesystem::path run_ = dir_.file("project/DAQ/run1");
    ChildProcess server_;
    ChildProcess controller_;
    ChildProcess plot_;
};

} // namespace e2e
