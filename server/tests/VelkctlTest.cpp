// velkctl drives a real server: one connection for a run of commands, one
// stable line per reply.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "ServerProcess.h"

namespace srvtest {
namespace {

// The exit status and standard output of one run. The status is -1 if the pipe could not be opened
// or the command did not end by a normal exit.
struct CtlRun {
    int status;
    std::string out;
};

// Runs the tool through the shell, so args is shell text and needs shell quoting. Input comes from
// a file; when it is empty the tool meets end of file at once instead of reading the test's own
// input. Error output goes to a separate file to keep out down to the replies.
CtlRun velkctl(const std::string &args, const std::string &input = "") {
    TempDir dir;
    writeFile(dir.file("in"), input);
    const std::string command = std::string(VELKCTL_PATH) + " " + args + " < " + dir.file("in") +
                                " 2>" + dir.file("err");
    FILE *pipe = popen(command.c_str(), "r");
    CtlRun run{-1, ""};
    if (pipe == nullptr)
        return run;
    char buf[4096];
    // Reads up to end of file before pclose, so the tool cannot get stuck on a full pipe and no
    // reply is lost.
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        run.out.append(buf, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Velkctl, RunsCommandsOnOneConnectionAndPrintsReplies) {
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    const std::string port = "--port " + std::to_string(server.port());
    // The backslash hands the semicolon to velkctl as a separator; a bare one would end the shell
    // command.
    const CtlRun run = velkctl(port + " 4 i16:0 i16:1 i32:0 i16:0 u32:0 text249: \\; 6 i32:0 \\; "
                                   "14 i32:0 i32:1206 i32:0 \\; 3 \\; 34 i16:0 i16:0 i32:0 i16:0 "
                                   "u32:0 text249: \\; 27");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "4 0 u16:0 u16:16 u16:0");
    // The newline in front ties the match to the start of a line, so the digits cannot match
    // inside another reply.
    EXPECT_NE(run.out.find("\n6 0 text12:\"SIMC16PHA\" i32:5716 u16:16 "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n14 0 u16:0 u16:1 i32:2 f64[2]:0,1\n"), std::string::npos) << run.out;
    // Command 3 is answered with an error, yet the run goes on and its exit status is still 0.
    EXPECT_NE(run.out.find("\n3 -9\n"), std::string::npos);
    EXPECT_NE(run.out.find("\n34 0 u32:1001 text20:\"SIMT8PSD\" i32:131\n"), std::string::npos);
    EXPECT_NE(run.out.find("\n27 sent\n"), std::string::npos);
}

TEST(Velkctl, ReadsCommandsFromStandardInput) {
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    // The lone dash makes the tool read one command per line. The empty line in the input is
    // skipped and prints nothing.
    const CtlRun run = velkctl("--port " + std::to_string(server.port()) + " -",
                            "1 i8:1\n2\n\n29 i8:1\n24\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1 0\n2 0 i8:1\n29 0\n24 0\n");
    EXPECT_EQ(server.waitExit(), 0);
}

TEST(Velkctl, UsageAndConnectionFailures) {
    EXPECT_EQ(velkctl("6").status, 1) << "no port";
    // Status 1 instead of 2 shows that the bad value is found before a connection to port 1 is
    // tried.
    EXPECT_EQ(velkctl("--port 1 6 i32").status, 1) << "untyped value";
    EXPECT_EQ(velkctl("--port " + std::to_string(freePort()) + " --connect-timeout 200 2").status, 2);
}

} // namespace
} // namespace srvtest
