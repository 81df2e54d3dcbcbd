// Simulated second-generation boards for the front-end driver tests: a bench
// with a PHA and a PSD board, a context that opens one of them, and the
// board's write log.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VELKDPPLayer.h"
#include "velksim/control.h"
#include "velksim/frontend_control.h"

namespace ostratest {

// A link number appears three times: here, as "link" in kBench and at the end of the path. All
// three have to agree, or open() and the simulator's controls reach different boards.
inline constexpr int kPhaLink = 20;
inline constexpr int kPsdLink = 21;
inline constexpr int kVgaLink = 22;
inline constexpr const char *kPhaPath = "kor2://sim/usb/20";
inline constexpr const char *kPsdPath = "kor2://sim/usb/21";
inline constexpr const char *kVgaPath = "kor2://sim/usb/22"; // family 4391: four VGAs

// Each [channel *] section belongs to the board above it. The third board names neither firmware
// nor sampling and takes what the simulator provides.
inline constexpr const char *kBench = R"(
[board]
link = 20
path = kor2://sim/usb/20
model = SIMK4PHA
serial = 301
family = 4260
fw_type = DPP_PHA
channels = 4
sampling_ns = 8
adc_bits = 14
[channel *]
rate = 20000
[board]
link = 21
path = kor2://sim/usb/21
model = SIMK16PSD
serial = 302
family = 4113
fw_type = DPP_PSD
channels = 16
sampling_ns = 2
adc_bits = 16
[channel *]
rate = 10000
neutron_fraction = 0.2
[board]
link = 22
path = kor2://sim/usb/22
model = SIMK2PHA
serial = 303
family = 4391
channels = 2
)";

struct Write {
    std::string path, value;
};

// Copies the board's write log in order. Entries that cannot be fetched into the fixed buffers are
// left out, so the result can be shorter than the simulator's count.
inline std::vector<Write> writes(int link) {
    std::vector<Write> out;
    const long n = velksim_fe_write_count(link);
    for (long i = 0; i < n; ++i) {
        char path[256], value[512];
        if (velksim_fe_write_entry(link, i, path, sizeof path, value, sizeof value) == VELKSIM_OK)
            out.push_back({path, value});
    }
    return out;
}

// Value last written to path, or "" (commands have no value).
inline std::string lastWrite(int link, const std::string &path) {
    // This text remains when the path was not written, which keeps that case apart from a command
    // with an empty value.
    std::string v = "<none>";
    for (const Write &w : writes(link))
        if (w.path == path)
            v = w.value;
    return v;
}

class FrontEndBoard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(velksim_load_bench_text(kBench), VELKSIM_OK); }
    // The board is released while the bench still exists; unloading the bench comes second.
    void TearDown() override {
        if (opened_)
            c_freeDgtz(&ctx_);
        velksim_load_bench_text(nullptr);
    }
    int open(const char *path) {
        ConnectionParameters conn{};
        std::snprintf(conn.Path, sizeof conn.Path, "%s", path);
        // The context is wiped before each open, so a board still open in ctx_ must be freed
        // first. opened_ then follows the result, and TearDown frees after a success only.
        std::memset(&ctx_, 0, sizeof ctx_);
        const int rc = c_newDigitizer(&ctx_, &conn);
        opened_ = rc == 0;
        return rc;
    }
    ParameterRecord *board(int code) { return c_pfind(&ctx_, code); }
    ParameterRecord *channel(int c, int code) { return c_pfindc(&ctx_, c, code); }

    DigitizerContext ctx_{};
    bool opened_ = false;
};

} // namespace ostratest
