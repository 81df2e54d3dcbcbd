// The chain's programs as child processes: the server on a simulated bench,
// and server commands through velkctl.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "ChildProcess.h"

namespace e2e {

// The server on its ports, logging into folder/logs, on the simulator's
// bench file folder/bench.txt, run in folder.
inline ChildProcess::Options simulatedServer(const std::string &folder, uint16_t commandsPort,
                                             uint16_t dispatcherPort) {
    ChildProcess::Options o;
    o.args = {VELK_SERVER_PATH, std::to_string(commandsPort), std::to_string(dispatcherPort)};
    o.env = {{"DPPSERVER_LOGPATH", folder + "/logs/"},
             {"DPPSERVER_XMLPATH", VELK_SERVER_DATA_DIR},
             {"VELKDPPDIGITIZERDIR", VELK_DPPDIGITIZER_DATA_DIR},
             {"VELKSIM_BENCH", folder + "/bench.txt"}};
    o.cwd = folder;
    return o;
}

// Waits until text is in the child's output `times` times.
inline bool waitForTimes(ChildProcess &child, const std::string &text, int times,
                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string out = child.output();
        int seen = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++seen;
        if (seen >= times)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends the command line and waits (up to 20 s) until its reply has
// appeared `times` times in the controller's output.
inline bool commandAnswered(ChildProcess &controller, const std::string &line,
                            const std::string &reply, int times = 1) {
    return controller.writeLine(line) &&
           waitForTimes(controller, reply, times, std::chrono::seconds(20));
}

} // namespace e2e
