// Replay boards: a seeded simulated run recorded with dumping on replays
// through c_newFileDigitizer with the same events, then one end-of-run marker
// per enabled channel, then nothing; damaged recordings fail cleanly.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "DumpTestSupport.h"
#include "SimBoardSupport.h"
#include "TestSupport.h"
#include "VELKEvents.h"
#include "VELKROBuffDumper.h"

using namespace drivertest;
using namespace dumptest;

namespace {

constexpr uint32_t kLastEvent = 0x2000;
constexpr uint32_t kEndMarker = 0x2008;
// Fine times from extras words are dithered: the same seed, the same dither.
constexpr uint32_t kDitherSeed = 5;

struct Event {
    uint32_t channel;
    uint64_t time;
    uint16_t energy, shortEnergy;
    uint32_t flags;
    uint32_t samples;
    uint16_t firstSample;
    bool operator==(const Event &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Event &e) {
    return os << "ch " << e.channel << " t " << e.time << " e " << e.energy << "/" << e.shortEnergy
              << " f 0x" << std::hex << e.flags << std::dec << " n " << e.samples;
}

// Events of the last read; the last-event mark of a live stop is left out.
void collect(const DigitizerContext *ctx, std::vector<Event> &out) {
    for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c) {
        const ChannelRecord &ch = ctx->Channels[c];
        for (uint32_t e = 0; e < ch.NEvents; ++e) {
            const DppEvent &ev = ch.Events[e];
            const EventWaveforms *w = ev.WaveRecord;
            const bool samples = w != nullptr && w->NSamples > 0 && w->Analog[0].Data != nullptr;
            out.push_back(
                {c, ev.TimeTag, ev.Energy, ev.ShortEnergy, ev.Flags & ~kLastEvent,
                 w != nullptr ? w->NSamples : 0,
                 samples ? static_cast<const uint16_t *>(w->Analog[0].Data)[0] : uint16_t{0}});
        }
    }
}

uint32_t eventsInLastRead(const DigitizerContext *ctx) {
    uint32_t n = 0;
    for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c)
        n += ctx->Channels[c].NEvents;
    return n;
}

void setBoardParameter(DigitizerContext *ctx, int code, double value) {
    ParameterRecord *p = c_pfind(ctx, code);
    ASSERT_NE(p, nullptr) << code;
    ASSERT_EQ(c_pset(ctx, p, value), 0) << p->Name;
}

struct RecordCase {
    const char *name;
    Link link;
    bool waveforms;
};

std::ostream &operator<<(std::ostream &os, const RecordCase &c) {
    return os << c.name;
}

// A replay board, closed at the end of the test.
struct ReplayBoard {
    DigitizerContext ctx{};
    int result;
    explicit ReplayBoard(const std::string &path)
        : result(c_newFileDigitizer(&ctx, path.c_str())) {}
    ~ReplayBoard() {
        if (c_isDgtzOpened(&ctx))
            c_freeDgtz(&ctx);
    }
    ReplayBoard(const ReplayBoard &) = delete;
    ReplayBoard &operator=(const ReplayBoard &) = delete;
};

// Steps a test puts into a recording: once the dump is open, and before the
// board is closed (the result the close must give).
struct RecordHooks {
    std::function<void(DigitizerContext *)> opened = [](DigitizerContext *) {};
    std::function<int(DigitizerContext *)> closing = [](DigitizerContext *) { return 0; };
};

// Records a seeded run of the board on a link into dir, with channel 1
// disabled; returns its events, the dump's path and the enabled channels.
std::vector<Event> recordRun(const TempDir &dir, const RecordCase &rc, std::string *path,
                             uint32_t *enabled, const RecordHooks &hooks = {}) {
    std::vector<Event> events;
    OpenBoard board(rc.link);
    EXPECT_EQ(board.result(), 0);
    if (board.result() != 0)
        return events;
    DigitizerContext *ctx = board.get();
    c_pfind(ctx, DPPL_PARAM_MANUAL_FLUSH)->AcqOn = 1; // flushed while running
    setBoardParameter(ctx, DPPL_PARAM_WAVEFORMS, rc.waveforms ? 1 : 0);
    if (rc.waveforms) {
        setBoardParameter(ctx, DPPL_PARAM_RECLEN, recordLengthFor(ctx, 48));
        EXPECT_EQ(c_bfixedealloc(ctx, 4u << 20, 4096, 4096, 96), 0);
    }
    EXPECT_EQ(c_pset(ctx, c_pfindc(ctx, 1, DPPL_PARAM_CH_ENABLED), 0), 0);
    *enabled = 0;
    for (int c = 0; c < ctx->BrdDescr.ChannelCount; ++c)
        *enabled += c_isChannelEnabled(ctx, c);
    EXPECT_EQ(c_bdopenw(ctx, &ctx->DumpWriter, dir.file(rc.name).c_str(), DUMP_MODE_NEW, 1), 0);
    *path = ctx->DumpWriter.FileName;
    ctx->DumpEnabled = 1;
    hooks.opened(ctx);
    c_rand32_seed(kDitherSeed);
    EXPECT_EQ(c_bstarta(ctx), 0);
    for (int ms = 0; ms < 40; ++ms) {
        velksim_advance_clock_ns(1'000'000);
        EXPECT_EQ(c_getDPPEvents(ctx, nullptr), 0);
        collect(ctx, events);
    }
    ctx->LastDataTime = 0; // idle long enough: the partial aggregates are flushed
    EXPECT_EQ(c_getDPPEvents(ctx, nullptr), 0);
    collect(ctx, events);
    EXPECT_EQ(c_bstopa(ctx), 0);
    collect(ctx, events);
    const int closed = hooks.closing(ctx);
    EXPECT_EQ(c_freeDgtz(ctx), closed) << "closes the dump";
    return events;
}

// A manual clock and a fixed seed: every run of a board the same.
class SeededRun : public ::testing::TestWithParam<RecordCase> {
protected:
    void SetUp() override {
        velksim_set_seed(777);
        velksim_use_manual_clock(1);
    }
    void TearDown() override { velksim_use_manual_clock(0); }
    TempDir m_dir;
};

class ReplayRun : public SeededRun {};

// Reads a replay board to its end; the events before the end-of-run read.
std::vector<Event> replay(DigitizerContext *ctx, int *reads) {
    std::vector<Event> events;
    uint32_t bytes = 1;
    for (*reads = 0; bytes != 0 && *reads < 100000; ++*reads) {
        EXPECT_EQ(c_getDPPEvents(ctx, &bytes), 0);
        if (bytes != 0)
            collect(ctx, events);
    }
    return events;
}

// Replays a recording: the same events, then one end marker per enabled
// channel, then nothing; after a stop the same again from the start.
void checkReplay(const std::string &path, const std::vector<Event> &live, uint32_t enabled) {
    ReplayBoard board(path);
    ASSERT_EQ(board.result, 0);
    DigitizerContext *ctx = &board.ctx;
    EXPECT_EQ(ctx->IsFileDigitizer, 1);
    EXPECT_EQ(ctx->Handle, -1);
    c_rand32_seed(kDitherSeed);
    ASSERT_EQ(c_bstarta(ctx), 0);
    int reads = 0;
    const std::vector<Event> replayed = replay(ctx, &reads);
    ASSERT_EQ(replayed.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i)
        ASSERT_EQ(replayed[i], live[i]) << "event " << i;

    // The read that met the end of the file closed every enabled channel.
    EXPECT_EQ(eventsInLastRead(ctx), enabled);
    for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c) {
        const ChannelRecord &ch = ctx->Channels[c];
        ASSERT_EQ(ch.NEvents, c == 1 ? 0u : 1u) << c;
        if (ch.NEvents == 1) {
            EXPECT_EQ(ch.Events[0].Flags, kEndMarker);
        }
    }
    uint32_t bytes = 1;
    EXPECT_EQ(c_getDPPEvents(ctx, &bytes), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(eventsInLastRead(ctx), 0u);
    // Idle past the flush delay: a replay board has no board to flush.
    ctx->LastDataTime = 0;
    EXPECT_EQ(c_getDPPEvents(ctx, &bytes), 0);
    EXPECT_EQ(eventsInLastRead(ctx), 0u);

    // Stopping rewinds: the next run replays the file from its first record.
    ASSERT_EQ(c_bstopa(ctx), 0);
    c_rand32_seed(kDitherSeed);
    ASSERT_EQ(c_bstarta(ctx), 0);
    int again = 0;
    EXPECT_EQ(replay(ctx, &again), live);
}

TEST_P(ReplayRun, ReplaysTheRecordedEventsThenEndMarkersThenNothing) {
    std::string path;
    uint32_t enabled = 0;
    const std::vector<Event> live = recordRun(m_dir, GetParam(), &path, &enabled);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(live.size(), 20u);
    checkReplay(path, live, enabled);
}

TEST_P(ReplayRun, ReplayParametersKeepTheirRecordedValues) {
    const RecordCase &rc = GetParam();
    std::string path;
    uint32_t enabled = 0;
    recordRun(m_dir, rc, &path, &enabled);
    ReplayBoard board(path);
    ASSERT_EQ(board.result, 0);
    DigitizerContext *ctx = &board.ctx;
    ParameterRecord *enable = c_pfindc(ctx, 1, DPPL_PARAM_CH_ENABLED);
    ASSERT_NE(enable, nullptr);
    double value = -1;
    EXPECT_EQ(c_pget(ctx, enable, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(c_pset(ctx, enable, 1), DPPL_PARAMETER) << "another value is refused";
    EXPECT_EQ(c_pset(ctx, enable, 0), 0) << "the recorded value is accepted";
    EXPECT_EQ(c_pget(ctx, c_pfind(ctx, DPPL_PARAM_WAVEFORMS), &value), 0);
    EXPECT_EQ(value, rc.waveforms ? 1 : 0);
    uint32_t word = 0;
    EXPECT_EQ(c_rread(ctx, 0x8000, &word), DPPL_FILE_DIGITIZER);
}

// A disk that fills during the recording: the failure is kept for the stop
// and logged with the file's name, and the dump, cut inside a record,
// replays its whole records and then ends the run as usual.
TEST_F(SeededRun, AFullDiskCutsTheDumpWhichReplaysItsWholeRecords) {
    const RecordCase rc{"FullDisk", kTamselPSD, true};
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto restore = [&] { setrlimit(RLIMIT_FSIZE, &saved); };
    std::signal(SIGXFSZ, SIG_IGN);
    RecordHooks hooks;
    // The limit holds for every file the process writes: the dumper's log
    // starts empty so that its line fits below it.
    const char *logDir = std::getenv("VELK_LOG_DIR");
    const std::string log = std::string(logDir != nullptr ? logDir : ".") + "/VELKROBuffDumper.log";
    ASSERT_TRUE(truncate(log.c_str(), 0) == 0 || errno == ENOENT);
    hooks.opened = [&](DigitizerContext *ctx) {
        rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(ctx->DumpWriter.DataStart) + 20000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    };
    hooks.closing = [&](DigitizerContext *ctx) {
        EXPECT_EQ(ctx->DumpWriter.WriteFailed, 1);
        const int expected = c_bdclose(&ctx->DumpWriter) == 0 ? 0 : DPPL_CLOSE_DUMPER;
        restore();
        return expected;
    };
    std::string path;
    uint32_t enabled = 0;
    const std::vector<Event> live = recordRun(m_dir, rc, &path, &enabled, hooks);
    restore();
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(dppltest::logText("VELKROBuffDumper.log").find("to file " + path + "."),
              std::string::npos);

    ReplayBoard board(path);
    ASSERT_EQ(board.result, 0);
    ASSERT_EQ(c_bstarta(&board.ctx), 0);
    int reads = 0;
    const std::vector<Event> replayed = replay(&board.ctx, &reads);
    ASSERT_GT(replayed.size(), 0u);
    ASSERT_LT(replayed.size(), live.size());
    for (size_t i = 0; i < replayed.size(); ++i)
        ASSERT_EQ(replayed[i], live[i]) << "event " << i;
    EXPECT_EQ(eventsInLastRead(&board.ctx), enabled) << "every channel ends its run";
}

INSTANTIATE_TEST_SUITE_P(Formats, ReplayRun,
                         ::testing::Values(RecordCase{"TamselPSD", kTamselPSD, true},
                                           RecordCase{"TamselCI", kTamselCI, false},
                                           RecordCase{"BorvinPHA", kBorvinPHA, true},
                                           RecordCase{"EskvalPSD", kEskvalPSD, true},
                                           RecordCase{"DunmorQDC", kDunmorQDC, true},
                                           RecordCase{"CadrelPSD", kCadrelPSD, true},
                                           RecordCase{"CadrelPHA", kCadrelPHA, false}),
                         [](const ::testing::TestParamInfo<RecordCase> &info) {
                             return std::string(info.param.name);
                         });

// Boards of the waveform firmware, on a bench of their own for their suite.
constexpr const char *kScopeBench = R"(
[board]
link = 0
model = SIMT4SCOPE
serial = 41
family = 3
amc = 0.9
channels = 4
[board]
link = 1
model = SIMB4SCOPE
serial = 42
family = 0
amc = 0.9
channels = 4
sampling_ns = 10
[board]
link = 2
model = SIME4SCOPE
serial = 43
family = 5
amc = 0.9
channels = 4
sampling_ns = 1
[board]
link = 3
model = SIMC4SCOPE
serial = 44
family = 14
amc = 0.9
channels = 4
[channel *]
rate = 3000
)";

class ScopeReplayRun : public SeededRun {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(velksim_load_bench_text(kScopeBench), VELKSIM_OK) << velksim_last_error();
    }
    static void TearDownTestSuite() { velksim_load_bench_text(kBench); }
};

TEST_P(ScopeReplayRun, ReplaysTheRecordedTracesThenEndMarkersThenNothing) {
    const int link = GetParam().link;
    ASSERT_EQ(velksim_record_events(link, 1), VELKSIM_OK);
    std::string path;
    uint32_t enabled = 0;
    const std::vector<Event> live = recordRun(m_dir, GetParam(), &path, &enabled);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(live.size(), 20u);

    // Every channel of every simulated trigger, at the trigger's time tag.
    const long count = velksim_recorded_count(link);
    ASSERT_EQ(count, static_cast<long>(live.size()));
    const VelkSimEvent *record = velksim_recorded_events(link);
    constexpr double kSamplingNs[] = {4, 10, 1, 4};
    const double tickNs = link == 1 ? 10 : 8;
    std::vector<std::vector<uint64_t>> expected(4), decoded(4);
    for (long i = 0; i < count; ++i)
        expected[record[i].channel].push_back(
            static_cast<uint64_t>(static_cast<double>(record[i].timeSamples) * kSamplingNs[link] /
                                  tickNs) &
            0x7FFFFFFF);
    for (const Event &e : live) {
        EXPECT_EQ(e.energy, 0);
        EXPECT_EQ(e.samples, 48u) << e;
        decoded[e.channel].push_back(e.time / static_cast<uint64_t>(tickNs * 1000) & 0x7FFFFFFF);
    }
    EXPECT_TRUE(decoded[1].empty()) << "a disabled channel takes no part";
    EXPECT_EQ(decoded, expected);
    checkReplay(path, live, enabled);
}

// The waveform flag off: the firmware sends its traces all the same, and
// the readout takes them.
TEST_P(ScopeReplayRun, WaveformsOffStillReadsTheTraces) {
    OpenBoard board(GetParam().link);
    ASSERT_EQ(board.result(), 0);
    DigitizerContext *ctx = board.get();
    c_pfind(ctx, DPPL_PARAM_MANUAL_FLUSH)->AcqOn = 1;
    setBoardParameter(ctx, DPPL_PARAM_WAVEFORMS, 0);
    ASSERT_EQ(c_brealloc(ctx), 0);
    ASSERT_EQ(c_bstarta(ctx), 0);
    uint32_t events = 0;
    for (int ms = 0; ms < 20; ++ms) {
        velksim_advance_clock_ns(1'000'000);
        ASSERT_EQ(c_getDPPEvents(ctx, nullptr), 0) << ms;
        events += eventsInLastRead(ctx);
    }
    EXPECT_GT(events, 0u);
    EXPECT_EQ(c_bstopa(ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, ScopeReplayRun,
                         ::testing::Values(RecordCase{"TamselScope", static_cast<Link>(0), true},
                                           RecordCase{"BorvinScope", static_cast<Link>(1), true},
                                           RecordCase{"EskvalScope", static_cast<Link>(2), true},
                                           RecordCase{"CadrelScope", static_cast<Link>(3), true}),
                         [](const ::testing::TestParamInfo<RecordCase> &info) {
                             return std::string(info.param.name);
                         });

// Opens a damaged recording and reads it to its end (or its first error).
void openAndDrain(const std::string &path) {
    ReplayBoard board(path);
    if (board.result != 0) {
        EXPECT_FALSE(c_isDgtzOpened(&board.ctx));
        return;
    }
    c_bstarta(&board.ctx);
    uint32_t bytes = 1;
    for (int reads = 0; reads < 1000 && bytes != 0; ++reads)
        if (c_getDPPEvents(&board.ctx, &bytes) != 0)
            break;
}

TEST(ReplayDamage, TruncationsAndBitFlipsFailCleanly) {
    TempDir dir;
    std::string path;
    {
        velksim_set_seed(99);
        velksim_use_manual_clock(1);
        OpenBoard board(kTamselPSD);
        ASSERT_EQ(board.result(), 0);
        DigitizerContext *ctx = board.get();
        c_pfind(ctx, DPPL_PARAM_MANUAL_FLUSH)->AcqOn = 1;
        setBoardParameter(ctx, DPPL_PARAM_WAVEFORMS, 1);
        setBoardParameter(ctx, DPPL_PARAM_RECLEN, recordLengthFor(ctx, 16));
        ASSERT_EQ(c_bfixedealloc(ctx, 1u << 20, 512, 512, 16), 0);
        ASSERT_EQ(c_bdopenw(ctx, &ctx->DumpWriter, dir.file("good").c_str(), DUMP_MODE_NEW, 1), 0);
        path = ctx->DumpWriter.FileName;
        ctx->DumpEnabled = 1;
        ASSERT_EQ(c_bstarta(ctx), 0);
        for (int ms = 0; ms < 5; ++ms) {
            velksim_advance_clock_ns(1'000'000);
            ASSERT_EQ(c_getDPPEvents(ctx, nullptr), 0);
        }
        ASSERT_EQ(c_bstopa(ctx), 0);
        velksim_use_manual_clock(0);
    }
    const std::vector<uint8_t> good = readFile(path);
    const std::string bad = dir.file("bad.dat");
    std::mt19937 rng(5);
    ReplayBoard intact(path);
    ASSERT_EQ(intact.result, 0);
    const size_t headerBytes = static_cast<size_t>(intact.ctx.ReplayFile.DataStart);
    auto anywhere = std::uniform_int_distribution<size_t>(0, good.size() - 1);
    auto inHeader = std::uniform_int_distribution<size_t>(0, headerBytes - 1);
    for (int k = 0; k < 40; ++k) {
        const size_t cut = k < 25 ? inHeader(rng) : anywhere(rng);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        writeFile(bad, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)));
        openAndDrain(bad);
    }
    for (int k = 0; k < 60; ++k) {
        std::vector<uint8_t> flipped = good;
        const size_t byte = k < 30 ? inHeader(rng) : anywhere(rng);
        flipped[byte] ^= static_cast<uint8_t>(1u << (rng() % 8));
        SCOPED_TRACE("byte " + std::to_string(byte));
        writeFile(bad, flipped);
        openAndDrain(bad);
    }
    // The descriptor's counts beyond the context's capacities refuse the file.
    std::vector<uint8_t> wide = good;
    const size_t descriptor = 4 * (wordAt(good, 0) & 0x0FFFFFFFu);
    wide[descriptor + 201] = 65; // ChannelCount
    writeFile(bad, wide);
    ReplayBoard refused(bad);
    EXPECT_EQ(refused.result, DPPL_OPEN_DUMPER);
}

// Headers found by mutation: each is refused at open, or gives a board whose
// memory stays within what the file's records justify.
TEST(ReplayDamage, HostileHeadersAreRefusedOrBoundedAtOpen) {
    const std::string faults = DUMP_FAULTS_DIR;
    // 33 channels of waveform firmware, whose events carry a 32-bit mask.
    EXPECT_EQ(ReplayBoard(faults + "/scope_ch33.dat").result, DPPL_OPEN_DUMPER);
    // A sampling period of 1e300 ns.
    EXPECT_EQ(ReplayBoard(faults + "/sampling_1e300.dat").result, DPPL_OPEN_DUMPER);

    // 1 GiB of readout buffer and 43000 events of 1000 samples per channel
    // declared, no record to fill them.
    ReplayBoard amplified(faults + "/amplify.dat");
    ASSERT_EQ(amplified.result, 0);
    DigitizerContext *ctx = &amplified.ctx;
    EXPECT_LE(ctx->ROAllocSize, 4u);
    for (uint32_t c = 0; c < ctx->BrdDescr.ChannelCount; ++c)
        EXPECT_LE(ctx->Channels[c].EventsCapacity, 1u) << c;
    ASSERT_EQ(c_bstarta(ctx), 0);
    uint32_t bytes = 1;
    EXPECT_EQ(c_getDPPEvents(ctx, &bytes), 0);
    EXPECT_EQ(bytes, 0u);

    // A recording cut by a full disk inside a last record that declares
    // 16 MiB: the replay ends cleanly after the whole records.
    ReplayBoard cut(faults + "/replay_cut_large.dat");
    ASSERT_EQ(cut.result, 0);
    ASSERT_EQ(c_bstarta(&cut.ctx), 0);
    int reads = 0;
    for (bytes = 1; bytes != 0 && reads < 1000; ++reads)
        ASSERT_EQ(c_getDPPEvents(&cut.ctx, &bytes), 0) << "read " << reads;
    EXPECT_GT(reads, 1) << "the whole records are replayed";
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(c_bstopa(&cut.ctx), 0);

    // A channel time offset recorded as NaN or a huge value (a good file's
    // value blocks changed).
    const std::vector<uint8_t> good = readFile(faults + "/sampling_1e300.dat");
    const size_t descriptor = 4 * (wordAt(good, 0) & 0x0FFFFFFFu);
    std::vector<uint8_t> sane = good;
    const double period = 4.0;
    std::memcpy(sane.data() + descriptor + 184, &period, sizeof period);
    TempDir dir;
    writeFile(dir.file("sane.dat"), sane);
    size_t lastValue = 0; // the last double of the last value block
    {
        ReplayBoard repaired(dir.file("sane.dat"));
        ASSERT_EQ(repaired.result, 0) << "the repaired file opens";
        lastValue = static_cast<size_t>(repaired.ctx.ReplayFile.DataStart) - 8;
    }
    for (const double value : {std::nan(""), 1e300, -HUGE_VAL}) {
        std::vector<uint8_t> bad = sane;
        std::memcpy(bad.data() + lastValue, &value, sizeof value);
        writeFile(dir.file("bad.dat"), bad);
        EXPECT_EQ(ReplayBoard(dir.file("bad.dat")).result, DPPL_OPEN_DUMPER) << value;
    }
}

// A last record cut short by the end of the file, longer than any whole one: the
// replay ends before it, and the buffers are sized by the whole records alone.
TEST(ReplayDamage, ARecordCutShortSizesNoBuffer) {
    std::vector<uint8_t> file = readFile(std::string(DUMP_FAULTS_DIR) + "/replay_cut_large.dat");
    file.resize(file.size() + 60000, 0); // the 16 MiB record, still cut, now 60020 bytes long
    TempDir dir;
    writeFile(dir.file("cut.dat"), file);
    ReplayBoard cut(dir.file("cut.dat"));
    ASSERT_EQ(cut.result, 0);
    EXPECT_EQ(cut.ctx.ROAllocSize, 14584u) << "the largest whole record";
    ASSERT_EQ(c_bstarta(&cut.ctx), 0);
    int reads = 0;
    uint32_t bytes = 1;
    for (; bytes != 0 && reads < 1000; ++reads)
        ASSERT_EQ(c_getDPPEvents(&cut.ctx, &bytes), 0) << "read " << reads;
    EXPECT_GT(reads, 1) << "the whole records are replayed";
    EXPECT_EQ(c_bstopa(&cut.ctx), 0);
}

// Drops the last value of channel 0's value block (meaning 6, index 0).
std::vector<uint8_t> shortenChannel0Block(const std::vector<uint8_t> &file) {
    const uint32_t words = wordAt(file, 0) & 0x0FFFFFFFu;
    size_t offset = 4 * size_t{words};
    for (uint32_t w = 1; w < words; ++w) {
        const uint32_t word = wordAt(file, 4 * w);
        const uint32_t meaning = word >> 24;
        const bool indexed = meaning != 1 && meaning != 2 && meaning != 4 && meaning != 5;
        const uint32_t size = word & (indexed ? 0x3FFFFu : 0xFFFFFFu);
        if (meaning == 6 && (word >> 18 & 0x3F) == 0) {
            std::vector<uint8_t> out = file;
            const uint32_t shorter = word - 8;
            for (int b = 0; b < 4; ++b)
                out[4 * w + b] = static_cast<uint8_t>(shorter >> (8 * b));
            const auto end = out.begin() + static_cast<long>(offset + size);
            out.erase(end - 8, end);
            return out;
        }
        offset += size;
    }
    return {};
}

TEST(ReplayParameters, EmptyRecordingAndABlockShorterThanItsCodes) {
    TempDir dir;
    std::string path;
    {
        OpenBoard board(kTamselPSD);
        ASSERT_EQ(board.result(), 0);
        DigitizerContext *ctx = board.get();
        for (int c : {0, 2})
            ASSERT_EQ(c_pset(ctx, c_pfindc(ctx, c, DPPL_PARAM_CH_THRESHOLD), 777), 0);
        ASSERT_EQ(c_bdopenw(ctx, &ctx->DumpWriter, dir.file("thr").c_str(), DUMP_MODE_NEW, 1), 0);
        path = ctx->DumpWriter.FileName;
    }
    {
        // A recording without data: the first read ends every enabled channel.
        ReplayBoard empty(path);
        ASSERT_EQ(empty.result, 0);
        ASSERT_EQ(c_bstarta(&empty.ctx), 0);
        uint32_t bytes = 1;
        EXPECT_EQ(c_getDPPEvents(&empty.ctx, &bytes), 0);
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(eventsInLastRead(&empty.ctx), empty.ctx.BrdDescr.ChannelCount);
        EXPECT_EQ(empty.ctx.Channels[0].Events[0].Flags, kEndMarker);
    }
    auto threshold = [](DigitizerContext *ctx, int channel) {
        double value = -1;
        EXPECT_EQ(c_pget(ctx, c_pfindc(ctx, channel, DPPL_PARAM_CH_THRESHOLD), &value), 0);
        return value;
    };
    {
        ReplayBoard intact(path);
        ASSERT_EQ(intact.result, 0);
        EXPECT_EQ(threshold(&intact.ctx, 0), 777);
    }
    const std::vector<uint8_t> shortened = shortenChannel0Block(readFile(path));
    ASSERT_FALSE(shortened.empty());
    writeFile(dir.file("short.dat"), shortened);
    ReplayBoard board(dir.file("short.dat"));
    ASSERT_EQ(board.result, 0);
    EXPECT_EQ(threshold(&board.ctx, 0), 100) << "the document's default";
    EXPECT_EQ(threshold(&board.ctx, 2), 777) << "other channels keep what was recorded";
}

TEST(ReplayDamage, NotADumpFile) {
    TempDir dir;
    writeFile(dir.file("text.dat"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    ReplayBoard text(dir.file("text.dat"));
    EXPECT_EQ(text.result, DPPL_OPEN_DUMPER);
    ReplayBoard missing(dir.file("none.dat"));
    EXPECT_EQ(missing.result, DPPL_OPEN_DUMPER);
    EXPECT_FALSE(c_isDgtzOpened(&missing.ctx));
}

} // namespace
