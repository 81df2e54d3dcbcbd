// The simulator behind the digitizer and communication stand-ins: the
// bench's boards and the table of open handles. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velksim {

class Board;
class FrontEndRegistry;
class Analyser;

class Simulator {
public:
    static Simulator &instance();

    // VELK_DGTZ_OpenDigitizer2 semantics and codes.
    int open(int linkType, const void *address, int chainNode, uint32_t vmeBase, int &handle);
    int close(int handle);

    // The open board of a digitizer or communication handle, or null.
    std::shared_ptr<Board> byHandle(int handle);
    std::shared_ptr<Board> byCommHandle(int commHandle);
    static int commHandleOf(int handle) { return handle + kCommHandleBase; }

    // Second-generation boards of the front-end library stand-in.
    FrontEndRegistry &frontEnd();
    // The analysers, opened through the communication stand-in
    // (VELKComm_OpenDevice2 semantics and VELKComm codes).
    int openAnalyser(int linkType, const void *linkArg, int node, uint32_t base, int &handle);
    int closeAnalyser(int handle);
    std::shared_ptr<Analyser> byAnalyserHandle(int handle);
    std::shared_ptr<Analyser> analyserByLink(int link);

    // Test control (control.h).
    std::shared_ptr<Board> byLink(int link);
    int loadBench(const char *text, const char *origin);
    std::string lastError();
    void failNextOpen(int code);

    static constexpr int kMaxOpen = 32;

private:
    Simulator();
    static constexpr int kCommHandleBase = 0x100;
    static constexpr int kAnalyserHandleBase = 0x200;
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace velksim
