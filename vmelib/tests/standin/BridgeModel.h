// Test stand-in: a simulated bridge per device file, in memory shared
// between the test and the forked file-system server (plain data only).
// It parses the bridge command blocks, keeps registers on both maps, runs
// the classic and serial flash state machines, logs command bytes and
// register writes, and carries the faults a test injects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velksim {
class Board;
}

namespace vmetest {

constexpr size_t kFlashPages = 32;
constexpr size_t kReplyRoom = 1u << 20;
constexpr size_t kCommandLogRoom = 1u << 18;
constexpr size_t kWriteLogRoom = 8192;
constexpr size_t kControllerRegisters = 64;
constexpr size_t kReadLogRoom = 64;

struct RegisterWrite {
    uint32_t reg;
    uint32_t value;
    bool controller;
    bool operator==(const RegisterWrite &) const = default;
};

// Where the classic flash's enable and data registers are.
struct FlashPorts {
    bool controller; // controller registers (driver requests) instead of bridge registers
    uint32_t enable;
    uint32_t data;
};

struct ClassicFlashState {
    bool enabled;
    uint8_t command[300];
    uint32_t length;
    int32_t readPage;
    uint32_t readIndex;
};

struct SerialFlashState {
    uint32_t select;
    uint8_t bytes[8];
    uint32_t count;
    uint32_t readIndex;
};

struct Faults {
    int failWrites;           // next writes fail with EIO
    int failReads;            // next reads fail with EIO
    int failRequests;         // next driver requests fail with EIO
    int shortenNextReply;     // bytes dropped from the next reply read
    int lengthenNextReply;    // bytes added to the next reply
    int busyFlashPolls;       // serial-flash status polls answered "busy"
    int versionAnswer;        // the version request's positive answer (38: no text)
};

struct Device {
    int claimed;
    char name[48];
    bool absent;
    uint16_t reg[64];
    struct { uint32_t reg, value; } controllerReg[kControllerRegisters];
    uint32_t controllerRegCount;
    FlashPorts classicPorts;
    ClassicFlashState classic;
    SerialFlashState serial;
    uint8_t classicFlash[kFlashPages][264];
    uint8_t serialFlash[kFlashPages][256];
    uint32_t serialErases;
    // Reply bytes not read yet and the open file they belong to.
    uint8_t reply[kReplyRoom];
    uint32_t replyLength, replyPosition;
    uint64_t replyOwner;
    uint8_t commandLog[kCommandLogRoom];
    uint32_t commandLogLength;
    RegisterWrite writes[kWriteLogRoom];
    uint32_t writeCount;
    uint32_t writeCalls;    // device writes and transaction requests
    uint32_t readSizes[kReadLogRoom]; // sizes the device reads asked for
    uint32_t readCount;
    uint32_t resets, slaveResets;
    uint32_t overlaps;      // a write while another open file's reply was unread
    char versionText[20];
    // A started asynchronous block read, run when the caller waits for it.
    uint8_t asyncRecords[4096];
    uint32_t asyncLength;
    uint64_t asyncBuffer;
    uint32_t asyncCapacity;
    int32_t asyncPid;
    Faults faults;

    std::vector<RegisterWrite> registerWrites() const { return {writes, writes + writeCount}; }
    std::vector<uint8_t> commands() const { return {commandLog, commandLog + commandLogLength}; }
    void clearLogs() { writeCount = commandLogLength = writeCalls = readCount = 0; }
};

// The VME crate behind every bridge of a test: a memory window answering
// to a set of modifiers, bus-error ranges, interrupt vectors, and simulated
// digitizers (a bench text) at their VME base addresses.
struct VmeBusState {
    uint32_t memoryBase;
    uint32_t memorySize;
    uint64_t memoryModifiers; // bit m: modifier m accepted
    uint8_t memory[1u << 16];
    uint64_t boardModifiers;
    struct { uint32_t first, last; } errors[4];
    uint32_t errorCount;
    uint32_t iackVector[8]; // by level
    char bench[1024];
};

void resetBus(VmeBusState &bus);

// The process that serves a bridge reaches the crate through this; the
// simulated digitizers live in that process.
class VmeBus {
public:
    explicit VmeBus(VmeBusState &state);
    ~VmeBus();
    VmeBusState &state() { return state_; }
    // One transfer of 1, 2, 4 or 8 bytes; false is a bus error.
    bool read(int modifier, uint32_t address, int bytes, uint64_t &value);
    bool write(int modifier, uint32_t address, int bytes, uint64_t value);
    // A block of count transfers into out; false when a bus error ended it.
    bool readBlock(int modifier, uint32_t address, int bytes, uint32_t count, bool fifo, std::vector<uint8_t> &out);

private:
    enum class Target { None, Memory, Board };
    // What answers a transfer: a bus error, the memory window (offset set) or a board's range.
    Target target(int modifier, uint32_t address, int bytes, uint32_t &offset);
    velksim::Board *boardAt(uint32_t address);

    VmeBusState &state_;
    std::vector<std::unique_ptr<velksim::Board>> boards_;
    bool built_ = false;
};

// A bridge's answer to one command block: data and status items, and the
// status of the block's last command.
struct Reply {
    std::vector<uint8_t> data;
    uint16_t status = 0;
};

void resetDevice(Device &d, uint16_t modelId);

// Whether the bridges that frame their replies (network, USB adapter, as
// modelled here) answer a request: requests of register writes alone are
// not answered, and the library reads no reply to them.
bool answered(const uint8_t *command, size_t length);
Reply runCommands(Device &d, VmeBus &bus, const uint8_t *command, size_t length);

uint32_t readControllerRegister(Device &d, uint32_t reg);
void writeControllerRegister(Device &d, uint32_t reg, uint32_t value);

// The register-56 value the tests give a newer-map bridge.
uint16_t newerModelId();

} // namespace vmetest
