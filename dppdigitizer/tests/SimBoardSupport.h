// Simulated boards for the driver tests: one bench with a board of every
// pulse-processing firmware and the special cases, and a context that opens
// one of them and closes it again.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "VELKAcquisition.h"
#include "VELKBoard_GENERIC.h"
#include "VELKDPPLayer.h"
#include "VELKHighVoltageInternal.h"
#include "VELKParameters.h"
#include "TestSupport.h"
#include "velk_xml.h"
#include "velksim/control.h"

namespace drivertest {

// Links of the bench below.
enum Link {
    kTamselPSD = 0,
    kCadrelPHA = 1,
    kBorvinPHA = 2,
    kTamselCI = 3,
    kEskvalPSD = 4,
    kDunmorQDC = 5,
    kCadrelPSD = 6,
    kTamselHV = 7,
    kBorvinHV = 8,
    kBadMemoryCode = 9,
    kCadrelWrongFamily = 10,
    kFlashOrganisation2 = 11,
    kFlashOrganisation0 = 12,
    kBorvinHVBothKinds = 13,
    kNoLink = 40
};

inline constexpr const char *kBench = R"(
[board]
link = 0
model = SIMT8PSD
serial = 11
family = 3
amc = 131.12
channels = 8
[board]
link = 1
model = SIMC16PHA
serial = 12
family = 14
amc = 139.140
channels = 16
[board]
link = 2
model = SIMB8PHA
serial = 13
family = 0
amc = 128.70
channels = 8
[board]
link = 3
model = SIMT8CI
serial = 14
family = 3
amc = 130.5
channels = 8
[board]
link = 4
model = SIME8PSD
serial = 15
family = 5
amc = 132.3
channels = 8
[board]
link = 5
model = SIMD16QDC
serial = 16
family = 4
amc = 135.4
channels = 16
[board]
link = 6
model = SIMC8PSD
serial = 17
family = 11
amc = 136.2
channels = 8
[board]
link = 7
model = SIMT8HVN
serial = 18
family = 12
amc = 131.12
channels = 8
hv_channels = 2
[board]
link = 8
model = SIMB8SDM
serial = 19
family = 7
amc = 128.64
channels = 8
hv_channels = 2
hv_revision = 0
[board]
link = 9
model = SIMT8BAD
serial = 20
family = 3
amc = 131.12
channels = 8
memory_code = 4
[board]
link = 10
model = SIMC8BAD
serial = 21
family = 12
amc = 136.2
channels = 8
memory_code = 1
[board]
link = 11
model = SIMT8F2
serial = 22
family = 3
amc = 131.12
channels = 8
flash_organisation = 2
[board]
link = 12
model = SIMT8F0
serial = 23
family = 3
amc = 131.12
channels = 8
flash_organisation = 0
[board]
link = 13
model = SIMSCSDP
serial = 24
family = 7
amc = 128.70
channels = 8
hv_channels = 2
)";

inline void noWait(uint32_t) {}

// Loads the bench once for the whole program and makes the HV settle waits
// instant.
class SimBench : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(velksim_load_bench_text(kBench), VELKSIM_OK) << velksim_last_error();
        VELK_HV_SetWait(noWait);
    }
};

inline ::testing::Environment *const kSimBench = ::testing::AddGlobalTestEnvironment(new SimBench);

inline ConnectionParameters usbLink(uint32_t link) {
    ConnectionParameters conn{};
    conn.LinkType = 0;
    conn.LinkNum = link;
    return conn;
}

// A board opened with c_newDigitizer, closed when the test ends.
class OpenBoard {
public:
    explicit OpenBoard(uint32_t link) : m_link(link), m_ctx(std::make_unique<DigitizerContext>()) {
        std::memset(m_ctx.get(), 0, sizeof *m_ctx);
        const ConnectionParameters conn = usbLink(link);
        m_result = c_newDigitizer(m_ctx.get(), &conn);
    }
    ~OpenBoard() {
        if (c_isDgtzOpened(m_ctx.get()))
            c_freeDgtz(m_ctx.get());
    }
    OpenBoard(const OpenBoard &) = delete;
    OpenBoard &operator=(const OpenBoard &) = delete;

    int result() const { return m_result; }
    int link() const { return static_cast<int>(m_link); }
    DigitizerContext *get() { return m_ctx.get(); }
    DigitizerContext *operator->() { return m_ctx.get(); }

    uint32_t readRegister(uint32_t address) {
        uint32_t value = 0;
        EXPECT_EQ(c_rread(m_ctx.get(), address, &value), 0) << std::hex << address;
        return value;
    }

private:
    uint32_t m_link;
    std::unique_ptr<DigitizerContext> m_ctx;
    int m_result;
};

// Adds one channel parameter, given as a board-document Parameter element, to
// every channel's collection (for parameters our documents do not carry).
inline void addChannelParameter(DigitizerContext *ctx, const std::string &element) {
    dppltest::XmlDoc doc(dppltest::boardDocument("ChannelParameters", element));
    xmlNodePtr node =
        c_xml_getfirstnodefromxpathquery(doc.doc, "/BoardDef/ChannelParameters/Parameter");
    xmlNodePtr def = c_findDefinitionsNodeFromBoardNode(node);
    ASSERT_NE(def, nullptr);
    for (int c = 0; c < ctx->BrdDescr.ChannelCount; ++c) {
        ParameterRecord *param = c_pfromnode(&ctx->Channels[c], node, def, c);
        ASSERT_NE(param, nullptr);
        const int err = _pcinsert(ctx->Channels[c].Params, param, param->Code);
        if (err != 0)
            c_pdelete(param);
        ASSERT_EQ(err, 0);
    }
}

// Takes one parameter out of every channel's collection (to test a board
// whose document lacks it).
inline void removeChannelParameter(DigitizerContext *ctx, int code) {
    for (int c = 0; c < ctx->BrdDescr.ChannelCount; ++c) {
        ParameterCollection *params = ctx->Channels[c].Params;
        ParameterRecord *param = _pretrieve(params, code);
        ASSERT_NE(param, nullptr) << "channel " << c << " code " << code;
        params->Items[code - params->FirstCode] = nullptr;
        --params->Count;
        c_pdelete(param);
    }
}

// The record length parameter (ns) that gives traces of this many samples.
inline double recordLengthFor(const DigitizerContext *ctx, uint32_t samples) {
    return samples * ctx->BrdDescr.SamplingPeriod;
}

} // namespace drivertest
