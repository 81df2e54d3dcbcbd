// Test stand-in: a simulated bridge per device file, in memory shared
// between the test and the forked file-system server (plain data only).
// It parses the bridge command blocks, keeps registers on both maps, runs
// the classic and serial flash state machines, logs command bytes and
// register writes, and carries the faults a test injects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
    Faults faults;

    std::vector<RegisterWrite> registerWrites() const { return {writes, writes + writeCount}; }
    std::vector<uint8_t> commands() const { return {commandLog, commandLog + commandLogLength}; }
    void clearLogs() { writeCount = commandLogLength = writeCalls = readCount = 0; }
};

// A bridge's answer to one command block: data and status items, and the
// status of the block's last command.
struct Reply {
    std::vector<uint8_t> data;
    uint16_t status = 0;
};

void resetDevice(Device &d, uint16_t modelId);
Reply runCommands(Device &d, const uint8_t *command, size_t length);

uint32_t readControllerRegister(Device &d, uint32_t reg);
void writeControllerRegister(Device &d, uint32_t reg, uint32_t value);

// The register-56 value the tests give a newer-map bridge.
uint16_t newerModelId();

} // namespace vmetest
