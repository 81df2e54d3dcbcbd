// Test-only control interface (velksim/control.h).
#include "velksim/control.h"

#include "analyser.h"
#include "board.h"
#include "environment.h"
#include "velksim/simulator.h"

#include <fstream>
#include <sstream>
#include <string>

using velksim::Simulator;

namespace {
// Holds the copy whose pointer velksim_last_error hands out. Each thread has its own, so a
// caller's pointer stays good until that same thread asks again, whatever other threads do.
thread_local std::string lastErrorText;

// The action's own result is dropped: VELKSIM_OK says only that an analyser was found on this link
// and the action ran on it.
template <class Action> int withAnalyser(int link, Action action) {
    auto analyser = Simulator::instance().analyserByLink(link);
    if (!analyser)
        return VELKSIM_ERR_NO_BOARD;
    action(*analyser);
    return VELKSIM_OK;
}

// Calls that reach digitizers and analysers alike.
template <class Action> int withAny(int link, Action action) {
    // Digitizers are looked up first, so an analyser is reached only when no board answers to the
    // link. The action must compile for both types, which is why callers pass generic lambdas.
    if (auto board = Simulator::instance().byLink(link)) {
        action(*board);
        return VELKSIM_OK;
    }
    return withAnalyser(link, action);
}

template <class Action> int withBoard(int link, Action action) {
    auto board = Simulator::instance().byLink(link);
    if (!board)
        return VELKSIM_ERR_NO_BOARD;
    action(*board);
    return VELKSIM_OK;
}
} // namespace

extern "C" {

// A null text is passed on as it is; only the label changes, to the built-in bench.
int velksim_load_bench_text(const char *text) {
    return Simulator::instance().loadBench(text, text != nullptr ? "bench text" : "built-in bench");
}

int velksim_load_bench_file(const char *path) {
    if (path == nullptr)
        return VELKSIM_ERR_ARGUMENT;
    // Binary mode keeps the bytes as stored, without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return VELKSIM_ERR_BENCH;
    std::ostringstream s;
    s << in.rdbuf();
    // Passed as a C string, so a null byte in the file would end the text there. The path serves
    // as the label.
    return Simulator::instance().loadBench(s.str().c_str(), path);
}

const char *velksim_last_error(void) {
    lastErrorText = Simulator::instance().lastError();
    return lastErrorText.c_str();
}

void velksim_set_seed(uint64_t seed) {
    velksim::setSeed(seed);
}
void velksim_start_time_tags_near_wrap(int on) {
    velksim::startTimeTagsNearWrap(on != 0);
}
void velksim_use_manual_clock(int on) {
    velksim::useManualClock(on != 0);
}
void velksim_advance_clock_ns(uint64_t ns) {
    velksim::advanceManualClock(ns);
}
void velksim_fail_next_open(int code) {
    Simulator::instance().failNextOpen(code);
}

int velksim_fail_comm_call(int link, unsigned n, int code) {
    // In a CommFault, n = 1 fails the very next call, n = 3 lets two pass first, and n = 0
    // disarms.
    return withAny(link, [&](auto &b) { b.armFault(n, code); });
}

int velksim_set_status(int link, uint32_t status) {
    return withBoard(link, [&](velksim::Board &b) { b.setStatus(status); });
}

int velksim_set_over_temperature(int link, uint32_t channelMask) {
    return withBoard(link, [&](velksim::Board &b) { b.setOverTemperature(channelMask); });
}

int velksim_set_adc_config_byte(int link, uint32_t channel, uint32_t address, uint8_t value) {
    // Checked before the lookup, so a bad argument is reported even when the link has no board.
    // Both limits match the board's table of 16 channels by 256 bytes.
    if (channel >= velksim::Board::kAdcConfigChannels || address > 0xFF)
        return VELKSIM_ERR_ARGUMENT;
    return withBoard(link, [&](velksim::Board &b) { b.setAdcConfigByte(channel, address, value); });
}

int velksim_adc_config_byte(int link, uint32_t channel, uint32_t address) {
    if (channel >= velksim::Board::kAdcConfigChannels || address > 0xFF)
        return VELKSIM_ERR_ARGUMENT;
    int value = 0;
    // The byte, 0 to 255, shares the return value with the error codes, so it is handed back only
    // after the lookup succeeded.
    const int err =
        withBoard(link, [&](velksim::Board &b) { value = b.adcConfigByte(channel, address); });
    return err != VELKSIM_OK ? err : value;
}

int velksim_set_dc_offset_busy(int link, uint32_t channel, uint32_t reads) {
    if (channel >= velksim::Board::kDcOffsetBusyChannels)
        return VELKSIM_ERR_ARGUMENT;
    return withBoard(link, [&](velksim::Board &b) { b.setDcOffsetBusy(channel, reads); });
}

int velksim_inject_buffer(int link, const uint32_t *words, size_t count) {
    // A null pointer with count 0 is accepted and becomes an empty span.
    if (words == nullptr && count > 0)
        return VELKSIM_ERR_ARGUMENT;
    return withAny(link, [&](auto &b) { b.inject(std::span<const uint32_t>(words, count)); });
}

int velksim_write_flash(int link, uint32_t page, const uint8_t *bytes, size_t count) {
    if (bytes == nullptr && count > 0)
        return VELKSIM_ERR_ARGUMENT;
    return withBoard(link, [&](velksim::Board &b) { b.writeFlash(page, bytes, count); });
}

int velksim_record_events(int link, int on) {
    return withAny(link, [&](auto &b) { b.record(on != 0); });
}

long velksim_recorded_count(int link) {
    long count = 0;
    const int err = withAny(link, [&](auto &b) { count = b.recordedCount(); });
    return err != VELKSIM_OK ? err : count;
}

const VelkSimEvent *velksim_recorded_events(int link) {
    const VelkSimEvent *events = nullptr;
    // The lookup result is ignored, so null can mean an unknown link as well as an empty record.
    // An EventRecord hands out a pointer into its vector, which further events or a restarted
    // recording can invalidate.
    withAny(link, [&](auto &b) { events = b.recordedEvents(); });
    return events;
}

int velksim_analyser_write_flash(int link, uint32_t address, const uint8_t *bytes, size_t count) {
    if (bytes == nullptr && count > 0)
        return VELKSIM_ERR_ARGUMENT;
    return withAnalyser(link, [&](velksim::Analyser &a) { a.writeFlash(address, bytes, count); });
}

int velksim_analyser_flash_busy(int link, int on) {
    return withAnalyser(link, [&](velksim::Analyser &a) { a.setFlashBusy(on != 0); });
}

} // extern "C"
