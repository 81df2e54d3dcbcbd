// Events per second through the analysis pipeline's real stages (histogram
// fills at the three levels, cuts, add-back, coincidence, list writers,
// trees, data socket) over one reproducible synthetic stream: two boards of
// eight channels, Poisson-like arrivals, spectrum-like energies. The plain
// pass over the same events is the reference. List and tree files are
// symbolic links to /dev/null: the writers' formatting and buffering is
// measured, not the disk. SinglesBinListsRealFiles writes the same lists as
// SinglesBinLists to real files in a temporary folder of each repetition
// (TMPDIR, else /tmp), removed after it. One event counts as one fill.
//
// ReplayBinList replays a recorded BIN list of 10^7 of these events through
// the list reader, the two-half buffer and the list consumer (histograms at
// every level, no writers): compare its items_per_second with
// SinglesHistogramsOnly's, which runs the same stages without the replay.

#include "FillBenchSupport.h"
#include "acquisition/EventBuffer.h"
#include "acquisition/ListProcessorThread.h"
#include "acquisition/OfflineListReaderThread.h"
#include "TestBoards.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "pipeline/EventChannel.h"
#include "pipeline/EventPipeline.h"
#include "dpp/DPPData.h"
#include "dpp/Configuration.h"
#include "output/BinDecoder.h"
#include "output/BinEncoder.h"
#include "output/COutput.h"
#include "output/CTTree.h"
#include "output/DataSocketSender.h"
#include "root/CTHisto.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {
using namespace fillbench;

// The folders a list writer writes its levels into.
bool makeLevelFolders(const QString &folder) {
    for (const char *level : {"RAW", "UNFILTERED", "FILTERED"})
        if (!QDir(folder).mkpath(QString::fromLatin1(level)))
            return false;
    return true;
}

struct Bench {
    Bench() {
        Configuration::initialize_i(&config);
        Statistics::initialize_i(&statistics);
        DataProcess::initialize_i(&store);
        config.AddBoardAndChannels(makeTestBoard({.id = "A", .label = "A"}));
        config.AddBoardAndChannels(makeTestBoard({.id = "B", .label = "B", .firmware = DPP_PSD}));
        addTestVirtualChannel(config);
        config.coincidenceWindow = 0.2; // us
        config.evtBldChannels = {0, 1, 2, 3};
        config.evtBldNCh = 4;
        config.evtBldMajority = 2;
        config.evtBldTimeWindow = 100.0;
        config.virtualChannelCoarseGain = 1.0;
        config.setEnergyListSaving(BOTH);
        config.saveRaw = config.saveUnfiltered = config.saveFiltered = true;
        config.outputPath = QDir(folder.path());
        makeLevelFolders(folder.path());
        for (const char *name : {"RAW/DataR_b.BIN", "UNFILTERED/Data_b.BIN", "FILTERED/DataF_b.BIN",
                                 "RAW/DataR_b.CSV", "UNFILTERED/Data_b.CSV", "FILTERED/DataF_b.CSV",
                                 "RAW/DataR_b.root", "UNFILTERED/Data_b.root",
                                 "FILTERED/DataF_b.root"})
            QFile::link(QStringLiteral("/dev/null"), folder.filePath(QString::fromLatin1(name)));
        rebuild();
        // 16 channels at 1 MHz each: about 62.5 ns between events in all.
        std::mt19937 rng(7);
        std::exponential_distribution<double> gap(1.0 / 62.5);
        std::uniform_int_distribution<int> channel(0, 15);
        const std::vector<double> &energies = values(4000.0, 11);
        double t = 0.0;
        for (std::size_t i = 0; i < kValues; ++i) {
            t += gap(rng);
            const int ch = channel(rng);
            const auto e = static_cast<uint16_t>(std::clamp(energies[i], 1.0, 4000.0));
            DPPData ev(static_cast<uint16_t>(ch / 8), static_cast<uint16_t>(ch % 8),
                       static_cast<uint64_t>(t * 1000.0), e, static_cast<uint16_t>(e / 3), 0, 1);
            ev.calibratedEnergy = e * 0.5;
            events.push_back(ev);
        }
    }
    ~Bench() {
        store.EmptyVectors();
        DataProcess::initialize_i(nullptr);
        Statistics::initialize_i(nullptr);
        Configuration::initialize_i(nullptr);
    }
    // The pair plots exist only for the mode the records were built under.
    void rebuild() {
        store.EmptyVectors();
        store.DefineVectorsSize();
        for (unsigned ch = 0; ch < config.GetTotalNumberOfChannels(); ++ch)
            store.InitializeChannel(ch);
        statistics.clear();
    }

    Configuration config;
    Statistics statistics{config};
    DataProcess store{config};
    QTemporaryDir folder;
    std::vector<DPPData> events;
};

Bench &bench() {
    static Bench b;
    return b;
}

// Events per block: the pipeline fills the histograms once per block, as
// the live reader's packets and the replay's halves bring them.
constexpr std::size_t kBlockEvents = 1024;

// Whether the BIN lists of the run "b" hold what was written: every event in
// the RAW list, some in the others. A full disk leaves them short.
bool holdsWrittenLists(const QString &folder, std::uint64_t events) {
    const auto size = [&](const char *name) {
        return QFileInfo(QDir(folder).filePath(QString::fromLatin1(name))).size();
    };
    const RecordLayout layout = RecordLayout::fromConfiguration();
    const BinDecoder record(layout.energy, layout.calibrated, layout.shortEnergy, layout.trace);
    return size("RAW/DataR_b.BIN") == qint64(2 + events * std::uint64_t(record.eventSize())) &&
           size("UNFILTERED/Data_b.BIN") > 2 && size("FILTERED/DataF_b.BIN") > 2;
}

struct Setup {
    coincidenceMode_t mode = SINGLES;
    listOutputType_t list = LIST_CSV;
    bool lists = false;
    bool addBack = false;
    bool socket = false;
    bool cloner = false;
    bool realFiles = false; // lists written to a temporary folder, not /dev/null
};

// A loopback client that reads and discards whatever the data socket sends.
class SocketClient {
public:
    explicit SocketClient(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        reader_ = std::thread([this] {
            char buffer[65536];
            while (::recv(fd_, buffer, sizeof buffer, 0) > 0)
                received_ += 1;
        });
    }
    ~SocketClient() {
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_ = -1;
    std::thread reader_;
    std::atomic<long> received_{0};
};

void runPipeline(benchmark::State &state, const Setup &s) {
    Bench &b = bench();
    b.config.coincidenceMode = s.mode;
    b.config.referenceChannel = 0;
    b.config.evtBldMode = s.addBack ? ADDBACK : EVTBLD_NONE;
    b.config.fileFormatList = s.list;
    b.rebuild();
    const int channels = static_cast<int>(b.config.GetTotalNumberOfChannels());
    // Declared before the writer: the files are closed before it goes.
    std::optional<QTemporaryDir> realFolder;
    if (s.realFiles) {
        realFolder.emplace();
        if (!realFolder->isValid() || !makeLevelFolders(realFolder->path())) {
            state.SkipWithError("no temporary folder for the list files");
            return;
        }
    }
    const QString listFolder = realFolder ? realFolder->path() : b.folder.path();
    std::unique_ptr<COutput> list;
    std::unique_ptr<CTTree> tree;
    if (s.lists && s.list != LIST_ROOT)
        list = std::make_unique<COutput>(listFolder, QStringLiteral("b"), s.list, channels);
    if (s.lists && s.list == LIST_ROOT)
        tree = std::make_unique<CTTree>(b.folder.path(), QStringLiteral("b"), LIST_ROOT);
    std::unique_ptr<DataSocketSender> sender;
    std::unique_ptr<SocketClient> client;
    if (s.socket) {
        sender = std::make_unique<DataSocketSender>(nullptr, quint16{0});
        client = std::make_unique<SocketClient>(sender->serverPort());
        // Accepted in this (the GUI) thread's event loop.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::atomic<bool> stop{false};
    std::thread cloner;
    if (s.cloner)
        cloner = std::thread([&] {
            while (!stop) {
                for (int ch = 0; ch < channels; ++ch)
                    delete b.store.CloneHisto(static_cast<unsigned>(ch), ENERGY);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    EventPipeline pipeline;
    pipeline.initialize(tree.get(), list.get(), sender.get());
    run(state, [&] {
        // As the intake drives it: the channel looked up once per event,
        // the histograms filled once per block.
        std::size_t inBlock = 0;
        for (const DPPData &ev : b.events) {
            if (const std::optional<EventChannel> where = eventChannelOf(b.config, ev))
                pipeline.processInBlock(ev, *where, true);
            if (++inBlock == kBlockEvents) {
                pipeline.endBlock();
                inBlock = 0;
            }
        }
        pipeline.endBlock();
    });
    stop = true;
    if (cloner.joinable())
        cloner.join();
    if (tree)
        tree->Write();
    // Records the data socket's client did not take in time (the pipeline
    // never waits for it), over the events handed to it.
    if (sender)
        state.counters["socket_lost"] = static_cast<double>(sender->recordsLost()) /
                                        static_cast<double>(state.iterations() * kValues);
    list.reset();
    if (realFolder && !holdsWrittenLists(realFolder->path(), state.iterations() * kValues))
        state.SkipWithError("the list files were not written whole (a full disk?)");
    state.counters["ns_per_event"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kValues),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PlainPass(benchmark::State &state) {
    Bench &b = bench();
    run(state, [&] {
        uint64_t sum = 0;
        for (const DPPData &ev : b.events)
            sum += ev.timeStamp + ev.energyRebinned + ev.channel;
        benchmark::DoNotOptimize(sum);
    });
}

// The recorded run "replay" of the project folder: a RAW BIN list of
// kReplayEvents events, written once.
constexpr std::uint64_t kReplayEvents = 10000000;

void recordReplayList(Bench &b) {
    static bool written = false;
    if (written)
        return;
    written = true;
    const QString run = b.folder.filePath(QStringLiteral("DAQ/replay"));
    QDir().mkpath(run + QStringLiteral("/RAW"));
    b.config.setEnergyListSaving(ADCCH);
    b.config.saveUnfiltered = b.config.saveFiltered = false;
    b.config.savingOptionList = SINGLEFILE;
    {
        COutput list(run, QStringLiteral("replay"), LIST_BIN,
                     static_cast<int>(b.config.GetTotalNumberOfChannels()));
        uint64_t offset = 0;
        for (std::uint64_t n = 0; n < kReplayEvents;) {
            for (std::size_t i = 0; i < b.events.size() && n < kReplayEvents; ++i, ++n) {
                DPPData ev = b.events[i];
                ev.timeStamp += offset;
                list.Fill(RAW, ev);
            }
            offset = b.events.back().timeStamp + offset + 1000;
        }
    }
    b.config.setEnergyListSaving(BOTH);
    b.config.saveUnfiltered = b.config.saveFiltered = true;
    b.config.projectFolder = std::make_unique<QDir>(b.folder.path());
    b.config.offlineRunName = QStringLiteral("replay");
    b.config.offlineFilterLevel = RAW;
    for (unsigned ch = 0; ch < b.config.GetNumberOfDPPChannels(); ++ch)
        b.config.GetChannel(ch)->recordedEnergyBins = b.config.GetChannel(ch)->energyBins;
}

void ReplayBinList(benchmark::State &state) {
    Bench &b = bench();
    b.config.coincidenceMode = SINGLES;
    b.config.evtBldMode = EVTBLD_NONE;
    recordReplayList(b);
    b.rebuild();
    EventBuffer buffer(kEventBufferHalfSize, kEventBufferDurationMs, placeholderEvent());
    for (auto _ : state) {
        OfflineListReaderThread reader(nullptr, buffer);
        ListProcessorThread consumer(nullptr, buffer);
        consumer.start();
        reader.start();
        reader.wait();
        consumer.wait();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kReplayEvents));
}

void SinglesHistogramsOnly(benchmark::State &state) { runPipeline(state, {}); }
void SinglesBinLists(benchmark::State &state) {
    runPipeline(state, {.list = LIST_BIN, .lists = true});
}
void SinglesBinListsRealFiles(benchmark::State &state) {
    runPipeline(state, {.list = LIST_BIN, .lists = true, .realFiles = true});
}
void SinglesCsvLists(benchmark::State &state) {
    runPipeline(state, {.list = LIST_CSV, .lists = true});
}
void SinglesRootTrees(benchmark::State &state) {
    runPipeline(state, {.list = LIST_ROOT, .lists = true});
}
void Couples(benchmark::State &state) { runPipeline(state, {.mode = COUPLES}); }
void One2All(benchmark::State &state) { runPipeline(state, {.mode = ONE2ALL}); }
void OneVetoAll(benchmark::State &state) { runPipeline(state, {.mode = ONEVETOALL}); }
void SinglesAddBack(benchmark::State &state) { runPipeline(state, {.addBack = true}); }
void SinglesBinListsSocket(benchmark::State &state) {
    runPipeline(state, {.list = LIST_BIN, .lists = true, .socket = true});
}
void SinglesBinListsCloner(benchmark::State &state) {
    runPipeline(state, {.list = LIST_BIN, .lists = true, .cloner = true});
}

BENCHMARK(PlainPass)->Repetitions(kRepetitions);
BENCHMARK(SinglesHistogramsOnly)->Repetitions(kRepetitions);
BENCHMARK(SinglesBinLists)->Repetitions(kRepetitions);
BENCHMARK(SinglesBinListsRealFiles)->Repetitions(kRepetitions);
BENCHMARK(SinglesCsvLists)->Repetitions(kRepetitions);
BENCHMARK(SinglesRootTrees)->Repetitions(kRepetitions);
BENCHMARK(Couples)->Repetitions(kRepetitions);
BENCHMARK(One2All)->Repetitions(kRepetitions);
BENCHMARK(OneVetoAll)->Repetitions(kRepetitions);
BENCHMARK(SinglesAddBack)->Repetitions(kRepetitions);
BENCHMARK(SinglesBinListsSocket)->Repetitions(kRepetitions);
BENCHMARK(SinglesBinListsCloner)->Repetitions(kRepetitions);
BENCHMARK(ReplayBinList)->Iterations(1)->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    return runWithRatios(
        argc, argv,
        {{"SinglesBinLists", "PlainPass"}, {"SinglesBinListsRealFiles", "SinglesBinLists"}});
}
