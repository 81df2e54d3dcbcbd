// The digitizer and communication stand-ins over the simulator, as the
// digitizer access library drives them.
#include "VELKComm.h"
#include "VELKDigitizer.h"

#include "velksim/control.h"
#include "velksim/registers.h"

#include <gtest/gtest.h>

#include <vector>

namespace r = velksim::reg;

namespace {

// The simulator is shared by the whole process, so each test starts from the same bench, a manual
// clock and seed 3. Boards must be closed again between tests, because the bench cannot be
// reloaded while one is open.
class VelkStandins : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(velksim_load_bench_text(nullptr), VELKSIM_OK);
        velksim_use_manual_clock(1);
        velksim_set_seed(3);
    }
    void TearDown() override {
        // Runs even when an ASSERT ended the test early, so a failing test does not keep the next
        // SetUp from loading its bench.
        for (int h : opened)
            VELK_DGTZ_CloseDigitizer(h);
        velksim_use_manual_clock(0);
    }
    // Uses EXPECT because ASSERT needs a function returning void. A failed open therefore still
    // returns, with its handle in the list.
    int open(uint32_t link) {
        int handle = -1;
        EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(VELK_DGTZ_LINK_OPTICAL, &link, 0, 0, &handle), 0);
        opened.push_back(handle);
        return handle;
    }
    // Handles TearDown still has to close; a test that closes one itself must take it out.
    std::vector<int> opened;
};

} // namespace

// Checks that both libraries reach one set of registers: a value written through one handle is
// read back through the other.
TEST_F(VelkStandins, OpenReadInfoAndShareTheRegisterFile) {
    const int h = open(1);
    VELK_DGTZ_BoardInfo_t info;
    ASSERT_EQ(VELK_DGTZ_GetInfo(h, &info), 0);
    EXPECT_STREQ(info.ModelName, "SIMC16PHA");
    EXPECT_EQ(info.Channels, 16u);
    EXPECT_EQ(info.FamilyCode, 14u);
    EXPECT_STREQ(info.AMC_FirmwareRel, "139.140");
    EXPECT_EQ(info.SerialNumber, 1002u);
    EXPECT_EQ(info.ADC_NBits, 14u);
    const int comm = info.CommHandle;
    // The two handles differ, so each must go to its own library.
    EXPECT_NE(comm, h);

    uint32_t v = 0;
    ASSERT_EQ(VELK_DGTZ_WriteRegister(h, r::kAggregatesPerBlt, 7), 0);
    ASSERT_EQ(VELKComm_Read32(comm, r::kAggregatesPerBlt, &v), 0);
    EXPECT_EQ(v, 7u);
    // One broadcast write must reach the channel registers; channel 15, the last of the 16, is the
    // one read back.
    ASSERT_EQ(VELKComm_Write32(comm, r::kBroadcastRecordLength, 40), 0);
    ASSERT_EQ(VELK_DGTZ_ReadRegister(h, r::channelRegister(r::kChRecordLength, 15), &v), 0);
    EXPECT_EQ(v, 40u);

    char name[VELK_DGTZ_MAX_PROBE_NAME_LEN];
    EXPECT_EQ(VELK_DGTZ_GetDPP_VirtualProbeName(1, name), 0);
    EXPECT_STREQ(name, "Fast derivative");
    EXPECT_EQ(VELK_DGTZ_GetDPP_VirtualProbeName(-1, name), VELK_DGTZ_InvalidProbe);

    // The other board answers by its path too.
    int byPath = -1;
    // A writable array, because the address parameter is void * and a string literal would not
    // convert to it.
    char path[] = "sim:0";
    EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(VELK_DGTZ_LINK_PATH, path, 0, 0, &byPath), 0);
    opened.push_back(byPath);
}

TEST_F(VelkStandins, FailureCodesCallersTellApart) {
    int h = -1;
    // No board sits on link 9, so this fails as a communication error. Link 0 does have one, which
    // leaves the link type or base address as the reason for the refusals that follow.
    uint32_t link = 9;
    EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(VELK_DGTZ_LINK_USB, &link, 0, 0, &h), VELK_DGTZ_CommError);
    link = 0;
    EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(17, &link, 0, 0, &h), VELK_DGTZ_InvalidLinkType);
    EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(VELK_DGTZ_LINK_USB, &link, 0, 0x1234, &h),
              VELK_DGTZ_UnsupportedBaseAddress);
    EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(VELK_DGTZ_LINK_USB, &link, 0, 0x320000, &h),
              VELK_DGTZ_CommError); // no board at that base
    // Each injected code must come out of the open unchanged. An injection serves a single open,
    // since the plain open after the loop succeeds.
    for (int code : {-6, -7, -22, -23}) {
        velksim_fail_next_open(code);
        EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(VELK_DGTZ_LINK_USB, &link, 0, 0, &h), code);
    }
    h = open(0);
    int again = -1;
    // The first open used the optical link type and this one uses USB, yet the board counts as
    // already open: it is the board that is matched, not the way to it.
    EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(VELK_DGTZ_LINK_USB, &link, 0, 0, &again),
              VELK_DGTZ_DeviceAlreadyOpen);
    EXPECT_EQ(velksim_load_bench_text(nullptr), VELKSIM_ERR_BUSY);

    VELK_DGTZ_BoardInfo_t info;
    VELK_DGTZ_GetInfo(h, &info);
    std::vector<uint32_t> words(64);
    // Starts at -1 so that the 0 checked below proves the call wrote it.
    int n = -1;
    EXPECT_EQ(VELKComm_MBLTRead(info.CommHandle, 0, words.data(), 64, &n), VELKComm_Terminated);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(VELKComm_IRQWait(info.CommHandle, 100), VELKComm_Timeout);
    // The injected failure hits the communication library only; the same register still reads
    // through the digitizer library.
    ASSERT_EQ(velksim_fail_comm_call(0, 1, VELKComm_CommError), VELKSIM_OK);
    uint32_t v;
    EXPECT_EQ(VELKComm_Read32(info.CommHandle, r::kBoardConfig, &v), VELKComm_CommError);
    EXPECT_EQ(VELK_DGTZ_ReadRegister(h, r::kBoardConfig, &v), 0);

    char *buffer = nullptr;
    uint32_t bytes = 0;
    // Memory that did not come from VELK_DGTZ_MallocReadoutBuffer must be refused, even though it
    // is valid to write to.
    char foreign[64];
    EXPECT_EQ(VELK_DGTZ_ReadData(h, 0, foreign, &bytes), VELK_DGTZ_InvalidBuffer);
    EXPECT_EQ(VELK_DGTZ_FreeReadoutBuffer(&buffer), 0);

    ASSERT_EQ(VELK_DGTZ_CloseDigitizer(h), 0);
    // The handle is closed already, so TearDown must not see it.
    opened.clear();
    EXPECT_EQ(VELK_DGTZ_CloseDigitizer(h), VELK_DGTZ_InvalidHandle);
    EXPECT_EQ(VELK_DGTZ_GetInfo(h, &info), VELK_DGTZ_InvalidHandle);
    // Closing the device ends its communication handle as well.
    EXPECT_EQ(VELKComm_Read32(info.CommHandle, 0x8000, &v), VELKComm_InvalidHandle);
}

TEST_F(VelkStandins, AcquireFlushAndReadBuffersMatchingTheRecord) {
    const int h = open(0); // 8-channel PSD board, 2 kHz per channel
    VELK_DGTZ_BoardInfo_t info;
    VELK_DGTZ_GetInfo(h, &info);
    // At 2 kHz, 5 ms bring about 10 events per channel, far below 100. No aggregate fills, so the
    // first read finds nothing and the flush is what releases the data.
    ASSERT_EQ(VELK_DGTZ_WriteRegister(h, r::kBroadcastEventsPerAggregate, 100), 0);
    char *buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(VELK_DGTZ_MallocReadoutBuffer(h, &buffer, &size), 0);
    // Recording has to be on before the start; otherwise the record would miss events that the
    // buffer holds.
    ASSERT_EQ(velksim_record_events(0, 1), VELKSIM_OK);
    ASSERT_EQ(VELK_DGTZ_SWStartAcquisition(h), 0);
    velksim_advance_clock_ns(5'000'000); // ~10 events per channel

    // Starts nonzero so that the 0 below shows the call cleared it.
    uint32_t bytes = 1;
    ASSERT_EQ(VELK_DGTZ_ReadData(h, 0, buffer, &bytes), 0);
    EXPECT_EQ(bytes, 0u); // nothing before a manual flush
    ASSERT_EQ(VELKComm_Write32(info.CommHandle, r::kManualFlush, 1), 0);
    EXPECT_EQ(VELKComm_IRQWait(info.CommHandle, 100), VELKComm_Success);
    ASSERT_EQ(VELK_DGTZ_ReadData(h, 0, buffer, &bytes), 0);
    ASSERT_GT(bytes, 16u);
    ASSERT_LT(bytes, size);

    const uint32_t *w = reinterpret_cast<const uint32_t *>(buffer);
    EXPECT_EQ(w[0] & 0xA0000000u, 0xA0000000u);
    // The low 28 bits give the size in 32-bit words. Times 4 it equals the whole transfer, so the
    // buffer holds exactly one board aggregate.
    EXPECT_EQ((w[0] & 0x0FFFFFFF) * 4, bytes);
    EXPECT_EQ(w[1] & 0xFF, 0xFFu);
    const VelkSimEvent *record = velksim_recorded_events(0);
    ASSERT_NE(record, nullptr);
    long checked = 0;
    // Skips the four-word board header. From here q stands on the first word of a channel block.
    size_t q = 4;
    for (uint32_t ch = 0; ch < 8; ++ch) {
        // Words in this channel block, its two header words included; not the buffer size of the
        // same name outside the loop.
        const uint32_t size = w[q] & 0xFFFFFF;
        ASSERT_EQ(w[q] >> 31, 1u);
        // Events are pairs of words: the time, then the energy in the upper 16 bits and the short
        // energy in the low 15. A block of 22 words holds (22 - 2) / 2 = 10 events. The running
        // count checked also indexes the record, so the record must be in channel order too.
        for (size_t e = q + 2; e + 1 < q + size; e += 2, ++checked) {
            const VelkSimEvent &ev = record[checked];
            EXPECT_EQ(ev.channel, ch);
            EXPECT_EQ(w[e], static_cast<uint32_t>(ev.timeSamples));
            EXPECT_EQ(w[e + 1] >> 16, ev.energy);
            EXPECT_EQ(w[e + 1] & 0x7FFF, ev.shortEnergy);
        }
        q += size;
    }
    // Equal counts show that no recorded event is absent from the buffer. The lower bound keeps
    // the test from passing on hardly any data; about 80 are expected.
    EXPECT_EQ(checked, velksim_recorded_count(0));
    EXPECT_GT(checked, 40);

    // The block-transfer path hands out nothing more, then ends.
    int n = -1;
    EXPECT_EQ(VELKComm_MBLTRead(info.CommHandle, 0, buffer, static_cast<int>(size / 4), &n),
              VELKComm_Terminated);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(VELK_DGTZ_SWStopAcquisition(h), 0);
    EXPECT_EQ(VELK_DGTZ_FreeReadoutBuffer(&buffer), 0);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(VelkStandins, SameSeedGivesTheSameBlockTransfers) {
    // Seeds before the open and closes the board at the end, so every run starts from the same
    // state and only the seed differs.
    auto run = [&](uint64_t seed) {
        velksim_set_seed(seed);
        const int h = open(1);
        VELK_DGTZ_BoardInfo_t info;
        VELK_DGTZ_GetInfo(h, &info);
        char *buffer = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(VELK_DGTZ_MallocReadoutBuffer(h, &buffer, &size), 0);
        VELK_DGTZ_SWStartAcquisition(h);
        std::vector<uint32_t> all;
        for (int i = 0; i < 4; ++i) {
            velksim_advance_clock_ns(2'000'000);
            uint32_t total = 0;
            int n = 0;
            // total counts bytes while n and the limit passed in count words, hence the factors of
            // 4. Each transfer lands behind the previous one.
            while (VELKComm_MBLTRead(info.CommHandle, 0, buffer + total,
                                     static_cast<int>((size - total) / 4), &n) == 0)
                total += static_cast<uint32_t>(n) * 4;
            const uint32_t *w = reinterpret_cast<const uint32_t *>(buffer);
            // The next round writes from the start of the buffer again, so the words are copied
            // out first.
            all.insert(all.end(), w, w + total / 4);
        }
        VELK_DGTZ_FreeReadoutBuffer(&buffer);
        VELK_DGTZ_CloseDigitizer(h);
        // open() appended this handle last, so the last entry is the one just closed.
        opened.pop_back();
        return all;
    };
    const std::vector<uint32_t> first = run(5);
    // Guards the comparison below, which two empty results would pass. The run with seed 6 then
    // shows that the seed has an effect at all.
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, run(5));
    EXPECT_NE(first, run(6));
}

TEST_F(VelkStandins, InterruptWaitFollowsTheSteadyClock) {
    // Nothing here advances the clock by hand, so the wait needs time that runs by itself.
    velksim_use_manual_clock(0);
    const int h = open(1); // 16 channels at 5 kHz fill an aggregate in a few ms
    VELK_DGTZ_BoardInfo_t info;
    VELK_DGTZ_GetInfo(h, &info);
    EXPECT_EQ(VELKComm_IRQWait(info.CommHandle, 5), VELKComm_Timeout); // stopped
    ASSERT_EQ(VELK_DGTZ_SWStartAcquisition(h), 0);
    // The 2000 ms are only an upper limit, far above the few ms an aggregate needs.
    EXPECT_EQ(VELKComm_IRQWait(info.CommHandle, 2000), VELKComm_Success);
    uint32_t status = 0;
    ASSERT_EQ(VELKComm_Read32(info.CommHandle, r::kAcqStatus, &status), 0);
    EXPECT_EQ(status & (r::kAcqStatusRunning | r::kAcqStatusEventReady),
              r::kAcqStatusRunning | r::kAcqStatusEventReady);
}

namespace {

constexpr const char *kAnalyserBench = R"([board]
link = 0
model = VARNOK
model_number = 6871
family = 6871
amc = 142.5
form_factor = 4
channels = 2
sampling_ns = 10
[channel *]
rate = 50000
)";

} // namespace

// Analysers answer the communication library only: register and multi-reads
// with an error per word, block transfers that end with -13.
TEST_F(VelkStandins, AnalysersOpenThroughTheCommunicationLibraryOnly) {
    ASSERT_EQ(velksim_load_bench_text(kAnalyserBench), VELKSIM_OK) << velksim_last_error();
    uint32_t link = 0;
    int handle = -1;
    // The refusal must leave the board free, because the communication library opens it next.
    EXPECT_EQ(VELK_DGTZ_OpenDigitizer2(VELK_DGTZ_LINK_USB, &link, 0, 0, &handle), -7);
    // This handle is not in the opened list, so the test closes it itself; the reload at the end
    // needs that.
    int comm = -1;
    ASSERT_EQ(VELKComm_OpenDevice2(0, &link, 0, 0, &comm), 0);
    int again = -1;
    EXPECT_NE(VELKComm_OpenDevice2(0, &link, 0, 0, &again), 0) << "already open";
    uint32_t item = 0;
    EXPECT_EQ(VELKComm_GetInfo(comm, VELKComm_InfoDeviceId, &item), 0);
    EXPECT_NE(item, 0u);

    // The middle address is not a multiple of 4. The call as a whole still returns 0, so callers
    // have to look at the error of each word.
    const uint32_t addresses[3] = {0x8124, 0x10003, 0x1030};
    uint32_t data[3] = {};
    int errors[3] = {};
    ASSERT_EQ(VELKComm_MultiRead32(comm, addresses, data, 3, errors), 0);
    EXPECT_EQ(errors[0], 0);
    // The bench text gives amc = 142.5; its major part is expected in bits 8 to 15.
    EXPECT_EQ((data[0] >> 8) & 0xFF, 142u) << "firmware word: the DPP code";
    EXPECT_NE(errors[1], 0) << "a misaligned address fails alone";
    EXPECT_EQ(errors[2], 0);
    EXPECT_EQ(data[2] & 0x8, 0x8u) << "channel enabled";

    std::vector<uint32_t> buffer(1 << 16);
    int words = -1;
    EXPECT_EQ(VELKComm_BLTRead(comm, 0, buffer.data(), 1 << 16, &words), VELKComm_Terminated);
    EXPECT_EQ(words, 0) << "nothing before a start";
    // This write starts the acquisition: the transfer before it is empty, the one after it has
    // data.
    ASSERT_EQ(VELKComm_Write32(comm, 0x802C, 1), 0);
    velksim_advance_clock_ns(2000000);
    // The same code came with 0 words above and comes with data here. It marks the end of the
    // transfer, so only the word count tells whether anything arrived.
    ASSERT_EQ(VELKComm_BLTRead(comm, 0, buffer.data(), 1 << 16, &words), VELKComm_Terminated);
    ASSERT_GT(words, 4);
    EXPECT_EQ(buffer[0] >> 28, 0xAu) << "board aggregate header";
    EXPECT_EQ(buffer[0] & 0x0FFFFFFF, buffer[0] & 0xFFFF) << "sizes in words";
    // Word 4 follows the four-word board header. Bit 30 is set and bit 31 clear, unlike the
    // channel headers of the PSD board, which set bit 31.
    EXPECT_EQ(buffer[4] >> 30, 1u) << "channel aggregate header: bit 30";
    EXPECT_EQ(VELKComm_CloseDevice(comm), 0);
    EXPECT_EQ(VELKComm_CloseDevice(comm), VELKComm_InvalidHandle);
    ASSERT_EQ(velksim_load_bench_text(nullptr), VELKSIM_OK);
}
