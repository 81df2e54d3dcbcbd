// Bridge register functions: the register writes each one produces on the
// older and the newer register map, their read-backs and refusals.
#include "VmeFixture.h"

#include "LinkRecord.h"

#include <functional>

using vmetest::RegisterWrite;

namespace {

// Checks the register functions by what they leave in an emulated bridge's registers. A table row
// names a board type and a register map, the values to preset, the call to make and the register
// writes expected from it; one test runs through all rows. The other tests preset registers or
// call setters and then check getters, refusals, failing driver requests and the decoding of the
// display registers. The map in use follows from register 56 of the device, which the tests change
// through useMap().
struct Case {
    const char *name;
    int32_t boardType;
    bool newer;
    std::vector<std::pair<int, uint16_t>> preset;
    std::function<int(int32_t)> call;
    std::vector<RegisterWrite> writes;
};

RegisterWrite w(uint32_t reg, uint32_t value) { return {reg, value, false}; }

// Rows with a preset show which bits a call must leave alone: bus request level 3 goes to bits 4
// and 5, so 0x02 becomes 0x32. On the older map, setting outputs writes the mask to register 10
// and its 16-bit complement to register 16, 0x0005 and 0xFFFA, while the newer map changes
// register 12 by read and write back, 0x10 to 0x15.
const std::vector<Case> &cases() {
    // Packed fields can be followed by hand. In "older pulser B conf" width 0x20 and period 0x10
    // share register 25 as 0x2010, and unit 2 and count 5 share register 26 as 0x0205. In "second
    // scaler gate source" only bits 4 to 7 change, 0x1234 to 0x1284. Two writes to the same
    // register, as in "system reset", are a bit set and then cleared again: 0x90, then 0x10.
    static const std::vector<Case> all = {
        {"arbiter", 1, false, {{1, 0}}, [](int32_t h) { return VELKVME_SetArbiterType(h, 1); }, {w(1, 0x02)}},
        {"bus request level keeps arbiter", 1, false, {{1, 0x02}},
         [](int32_t h) { return VELKVME_SetBusReqLevel(h, 3); }, {w(1, 0x32)}},
        {"fifo mode", 1, false, {{1, 0}}, [](int32_t h) { return VELKVME_SetFIFOMode(h, 1); }, {w(1, 0x200)}},
        {"timeout off", 1, false, {{1, 0x1FF}}, [](int32_t h) { return VELKVME_SetTimeout(h, 0); }, {w(1, 0x0FF)}},
        {"system reset", 1, false, {{1, 0x10}}, [](int32_t h) { return VELKVME_SystemReset(h); },
         {w(1, 0x90), w(1, 0x10)}},
        {"location monitor", 1, false, {},
         [](int32_t h) { return VELKVME_SetLocationMonitor(h, 0x12345678, 0x39, 1, 0, 1); },
         {w(40, 0x5678), w(41, 0x1234), w(44, 0x179)}},
        {"older output conf", 1, false, {}, [](int32_t h) { return VELKVME_SetOutputConf(h, 2, 1, 1, 3); },
         {w(12, 0x1010), w(18, 0x0020), w(13, 0x0020)}},
        {"older input conf", 1, false, {}, [](int32_t h) { return VELKVME_SetInputConf(h, 1, 1, 0); },
         {w(11, 0x0002), w(17, 0xFFFD), w(19, 0x0040)}},
        {"older set output register", 1, false, {}, [](int32_t h) { return VELKVME_SetOutputRegister(h, 0x5); },
         {w(10, 0x0005), w(16, 0xFFFA)}},
        {"older clear output register", 1, false, {},
         [](int32_t h) { return VELKVME_ClearOutputRegister(h, 0x5); }, {w(16, 0x0005)}},
        {"older pulse output register", 1, false, {},
         [](int32_t h) { return VELKVME_PulseOutputRegister(h, 0x3); }, {w(10, 3), w(16, 3)}},
        {"older start pulser B", 1, false, {}, [](int32_t h) { return VELKVME_StartPulser(h, 1); },
         {w(10, 4), w(16, 4)}},
        {"older stop pulser A", 1, false, {}, [](int32_t h) { return VELKVME_StopPulser(h, 0); },
         {w(10, 2), w(16, 2)}},
        {"older pulser B conf", 1, false, {},
         [](int32_t h) { return VELKVME_SetPulserConf(h, 1, 0x10, 0x20, 2, 5, 3, 2); },
         {w(25, 0x2010), w(26, 0x0205), w(11, 0x01C0), w(17, 0x0000)}},
        {"older pulser A conf", 1, false, {},
         [](int32_t h) { return VELKVME_SetPulserConf(h, 0, 1, 2, 0, 3, 1, 0); },
         {w(22, 0x0201), w(23, 0x0003), w(11, 0x0008), w(17, 0x0030)}},
        {"first scaler conf", 1, false, {},
         [](int32_t h) { return VELKVME_SetScalerConf(h, 1000, 5, 3, 2, 0); },
         {w(28, 0x17E8), w(11, 0x0600), w(17, 0xF9FF)}},
        {"enable scaler gate", 1, false, {}, [](int32_t h) { return VELKVME_EnableScalerGate(h); },
         {w(10, 16), w(16, 0xFFEF)}},
        {"disable scaler gate", 1, false, {}, [](int32_t h) { return VELKVME_DisableScalerGate(h); },
         {w(16, 16)}},
        {"reset scaler count", 1, false, {}, [](int32_t h) { return VELKVME_ResetScalerCount(h); },
         {w(10, 32), w(16, 32)}},
        {"newer output conf", 1, true, {{9, 0x0FFF}, {8, 0}},
         [](int32_t h) { return VELKVME_SetOutputConf(h, 1, 1, 0, 7); }, {w(9, 0x0F5F), w(8, 0x0002)}},
        {"newer output 3 conf", 1, true, {{10, 0xAB}, {8, 0xF}},
         [](int32_t h) { return VELKVME_SetOutputConf(h, 3, 0, 0, 4); }, {w(10, 0xA3), w(8, 0x7)}},
        {"newer input conf", 1, true, {{8, 0}}, [](int32_t h) { return VELKVME_SetInputConf(h, 0, 1, 0); },
         {w(8, 0x10)}},
        {"newer set output register", 1, true, {{12, 0x10}},
         [](int32_t h) { return VELKVME_SetOutputRegister(h, 0x5); }, {w(12, 0x15)}},
        {"newer clear output register", 1, true, {{12, 0x15}},
         [](int32_t h) { return VELKVME_ClearOutputRegister(h, 0x4); }, {w(12, 0x11)}},
        {"newer pulse output register", 1, true, {{12, 0}},
         [](int32_t h) { return VELKVME_PulseOutputRegister(h, 0x2); }, {w(12, 2), w(12, 0)}},
        {"newer start pulser A", 1, true, {{17, 0x10}}, [](int32_t h) { return VELKVME_StartPulser(h, 0); },
         {w(17, 0x11)}},
        {"newer stop pulser B", 1, true, {{25, 0}}, [](int32_t h) { return VELKVME_StopPulser(h, 1); },
         {w(25, 1)}},
        {"newer pulser A conf", 1, true, {{16, 0}},
         [](int32_t h) { return VELKVME_SetPulserConf(h, 0, 7, 9, 4, 3, 2, 1); },
         {w(16, 3), w(17, 6), w(18, 4), w(22, 7), w(20, 9), w(19, 0x8003)}},
        {"newer pulser B conf without sources", 1, true, {{23, 0xF}},
         [](int32_t h) { return VELKVME_SetPulserConf(h, 1, 1, 2, 0, 3, 0, 0); },
         {w(23, 0xC), w(29, 1), w(27, 2), w(26, 3)}},
        {"newer pulser B reset only", 1, true, {{23, 0x1}},
         [](int32_t h) { return VELKVME_SetPulserConf(h, 1, 1, 2, 0, 3, 0, 3); },
         {w(23, 0x2), w(25, 8), w(29, 1), w(27, 2), w(26, 3)}},
        {"second scaler gate source", 15, false, {{45, 0x1234}},
         [](int32_t h) { return VELKVME_SetScaler_GateSource(h, 8); }, {w(45, 0x1284)}},
        {"second scaler mode", 15, false, {{48, 0x3F}}, [](int32_t h) { return VELKVME_SetScaler_Mode(h, 2); },
         {w(48, 0x2F)}},
        {"second scaler start", 15, false, {{48, 0}}, [](int32_t h) { return VELKVME_SetScaler_SWStart(h); },
         {w(48, 4)}},
        {"second scaler reset", 15, false, {{48, 0x1}}, [](int32_t h) { return VELKVME_SetScaler_SWReset(h); },
         {w(48, 3)}},
        {"second scaler max hits", 15, false, {},
         [](int32_t h) { return VELKVME_SetScaler_MaxHits(h, 500); }, {w(46, 500)}},
    };
    return all;
}

} // namespace

class RegistersTest : public VmeTest {
protected:
    void SetUp() override {
        VmeTest::SetUp();
        // Must be the same identifier that useMap() puts into register 56, or the rows marked
        // newer would run on the older map.
        velkvme::settings().newerModelId = vmetest::newerModelId();
        tree.listCounted({0});
    }
    vmetest::Device &bridge() { return tree.device("dev/ronsel_0"); }
    // Changes the device, not the handle, so it can also switch the map while a handle is open.
    void useMap(bool newer) { bridge().reg[56] = newer ? vmetest::newerModelId() : 0x0100; }
};

TEST_F(RegistersTest, WritesOfEveryRegisterFunction) {
    for (const Case &c : cases()) {
        useMap(c.newer);
        const int32_t h = open(c.boardType, 0);
        // Presets go straight into the device after the open, so they are what the call finds and
        // they do not count as register writes.
        for (auto [reg, value] : c.preset)
            bridge().reg[reg] = value;
        // Drops what the open itself logged; the comparison below is exact, so one extra, missing
        // or reordered write would fail the row.
        bridge().clearLogs();
        EXPECT_EQ(c.call(h), 0) << c.name;
        EXPECT_EQ(bridge().registerWrites(), c.writes) << c.name;
        VELKVME_End(h);
    }
}

TEST_F(RegistersTest, ControlRegisterReadBack) {
    const int32_t h = open(1, 0);
    // 0x32A is 0x200 + 0x100 + 0x20 + 0x08 + 0x02: FIFO mode, timeout 1, request level 2 in bits 4
    // and 5, release type 1 and arbiter 1. The requester type reads as 0.
    bridge().reg[1] = 0x32A;
    int value = -1;
    int16_t fifo = 0;
    EXPECT_EQ(VELKVME_GetArbiterType(h, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(VELKVME_GetRequesterType(h, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(VELKVME_GetReleaseType(h, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(VELKVME_GetBusReqLevel(h, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(VELKVME_GetTimeout(h, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(VELKVME_GetFIFOMode(h, &fifo), 0);
    // A set FIFO bit is reported as -1, not 1, and the open record holds the same value after the
    // call.
    EXPECT_EQ(fifo, -1);
    EXPECT_EQ(velkvme::openRecord(h)->fifoMode, -1);
    EXPECT_EQ(VELKVME_GetTimeout(h, nullptr), -4);
    EXPECT_EQ(VELKVME_SetArbiterType(h, 2), -4);
    // The level has two bits, so 3 is the highest.
    EXPECT_EQ(VELKVME_SetBusReqLevel(h, 4), -4);
}

TEST_F(RegistersTest, ConfigurationsReadBackOnBothMaps) {
    for (bool newer : {false, true}) {
        useMap(newer);
        const int32_t h = open(1, 0);
        int polarity = -1, led = -1, source = -1, unit = -1, start = -1, reset = -1;
        unsigned char period = 0, width = 0, count = 0;
        ASSERT_EQ(VELKVME_SetOutputConf(h, 2, 1, 0, 3), 0);
        ASSERT_EQ(VELKVME_GetOutputConf(h, 2, &polarity, &led, &source), 0);
        EXPECT_EQ(polarity, 1);
        EXPECT_EQ(source, 3);
        ASSERT_EQ(VELKVME_SetInputConf(h, 1, 1, 0), 0);
        ASSERT_EQ(VELKVME_GetInputConf(h, 1, &polarity, &led), 0);
        EXPECT_EQ(polarity, 1);
        // The maps accept different codes: unit 2 is good on the older one but refused on the
        // newer one, as Refusals shows, so each map gets its own values.
        const int u = newer ? 4 : 2, s = 2, rs = newer ? 1 : 0;
        ASSERT_EQ(VELKVME_SetPulserConf(h, 0, 11, 22, u, 33, s, rs), 0);
        ASSERT_EQ(VELKVME_GetPulserConf(h, 0, &period, &width, &unit, &count, &start, &reset), 0);
        // Period 11, width 22 and count 33 all differ, so two swapped fields would show.
        EXPECT_EQ(std::vector<int>({period, width, unit, count, start, reset}), std::vector<int>({11, 22, u, 33, s, rs}))
            << (newer ? "newer" : "older");
        VELKVME_End(h);
    }
}

TEST_F(RegistersTest, Refusals) {
    // Three board types are open at once because the same call may be refused with different
    // codes: -4 for one, -8 for another.
    const int32_t bridgeHandle = open(1, 0);
    const int32_t second = open(15, 0);
    const int32_t pci = open(2, 0);
    EXPECT_EQ(VELKVME_SetScaler_GateSource(second, 4), -4);
    EXPECT_EQ(VELKVME_SetScaler_InputSource(second, 8), -4);
    EXPECT_EQ(VELKVME_SetScaler_ContinuousRun(second, 2), -4);
    // The hit limit shares its register with the next argument and has ten bits, so 1023 is the
    // highest. In the table 1000 and 5 give 5 << 10 | 0x3E8 = 0x17E8.
    EXPECT_EQ(VELKVME_SetScalerConf(bridgeHandle, 1024, 0, 1, 0, 0), -4);
    // The accepted sources have a gap: 2 is refused here although the table uses 3.
    EXPECT_EQ(VELKVME_SetScalerConf(bridgeHandle, 10, 0, 2, 0, 0), -4);
    // Each board type has its own scaler functions: the first scaler's call on the type 15 board
    // gives -8, and so does the second scaler's call on the type 1 board.
    EXPECT_EQ(VELKVME_SetScalerConf(second, 10, 0, 1, 0, 0), -8);
    EXPECT_EQ(VELKVME_SetScaler_Mode(bridgeHandle, 1), -8);
    int mode = 0;
    EXPECT_EQ(VELKVME_GetScaler_Mode(pci, &mode), -8);
    // For the bridge setters this board gives -4, not the -8 of the scaler call above.
    EXPECT_EQ(VELKVME_SetArbiterType(pci, 1), -4);
    EXPECT_EQ(VELKVME_SetOutputRegister(pci, 1), -4);
    EXPECT_EQ(VELKVME_SetOutputConf(bridgeHandle, 5, 0, 0, 0), -4);
    EXPECT_EQ(VELKVME_SetOutputConf(bridgeHandle, 0, 0, 0, 1), -4);
    EXPECT_EQ(VELKVME_SetPulserConf(bridgeHandle, 2, 0, 0, 0, 0, 0, 0), -4);
    // Reset source 2 is refused for pulser 0, while the table sets it for pulser 1 on this same
    // map.
    EXPECT_EQ(VELKVME_SetPulserConf(bridgeHandle, 0, 0, 0, 0, 0, 0, 2), -4);
    EXPECT_EQ(VELKVME_StartPulser(bridgeHandle, 2), -4);
    // The handles stay open, so these refusals depend on the map being looked up at the call and
    // not remembered from the open.
    useMap(true);
    EXPECT_EQ(VELKVME_SetOutputConf(bridgeHandle, 4, 0, 0, 0), -4);
    EXPECT_EQ(VELKVME_SetPulserConf(bridgeHandle, 0, 0, 0, 2, 0, 0, 0), -4);
    EXPECT_EQ(VELKVME_ReadRegister(pci, 56, nullptr), -4);
}

TEST_F(RegistersTest, FailedStepsGiveTheirCodes) {
    const int32_t h = open(1, 0);
    // The setter has to read register 1 before it can change one bit, and a failing request must
    // come back as -2.
    bridge().faults.failRequests = 1;
    EXPECT_EQ(VELKVME_SetArbiterType(h, 1), -2);
    useMap(true);
    // When the map cannot be determined the call must fail instead of assuming one of the two.
    bridge().faults.failRequests = 1; // the map test itself
    EXPECT_EQ(VELKVME_SetOutputRegister(h, 1), -2);
}

TEST_F(RegistersTest, DisplayDecodesTheLastCycle) {
    const int32_t h = open(1, 0);
    // Address and data come as 16-bit halves, the low one first: 0x5678 and 0x1234 give
    // 0x12345678.
    const uint16_t regs[6] = {0x5678, 0x1234, 0xBEEF, 0xDEAD, 0x0A79, 0x0D85};
    for (int i = 0; i < 6; ++i)
        bridge().reg[32 + i] = regs[i];
    VELKVME_Display_t d{};
    ASSERT_EQ(VELKVME_ReadDisplay(h, &d), 0);
    EXPECT_EQ(d.Address, 0x12345678u);
    EXPECT_EQ(d.Data, 0xDEADBEEFu);
    // The low six bits of 0x0A79: 0x79 & 0x3F is 0x39. The IRQ field is the low seven bits of
    // 0x0D85, which leave 0x05.
    EXPECT_EQ(d.AM, 0x39u);
    EXPECT_EQ(d.IRQ, 0x05u);
    // 0x0A79: bits 6, 9, 11; 0x0D85: bits 7, 8, 10, 11.
    EXPECT_EQ(std::vector<int>({d.DS0, d.DS1, d.AS, d.IACK, d.WRITE, d.LWORD}),
              std::vector<int>({-1, 0, 0, -1, 0, -1}));
    // Set flags are -1 here too; the single 0 matches bit 9, the one clear bit between 7 and 11.
    EXPECT_EQ(std::vector<int>({d.DTACK, d.BERR, d.SYSRES, d.BR, d.BG}), std::vector<int>({-1, -1, 0, -1, -1}));
    EXPECT_EQ(VELKVME_ReadDisplay(h, nullptr), -4);
}
