/*
 * Replays a recorded list into the halves of the event buffer. run() computes the energy divisors,
 * opens a write half and starts the reader for the list type, which fills the shared record and
 * passes it to handOver(). That drops records without a DPP channel, changes halves when one is
 * full and lets copyEventIntoBuffer() derive the energies for the current configuration. The
 * presence flags, set from a header or from bound branches, tell which energies the list holds. A
 * stop is an atomic flag that the readers poll between records.
 */
#include "acquisition/ListReaderThread.h"

#include "analysis/DataProcess.h"
#include "pipeline/EventChannel.h"
#include "common/Logger.h"
#include "dpp/EnergyDivisor.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <cmath>

namespace {

// x rounded to the nearest integer, halves upward, of which the low 16 bits
// are kept; 0 when x is not a number.
std::uint16_t roundHalfUpLow16(double x) {
    // Infinities give 0 as well as NaN; fmod of either would be NaN, which must not reach the
    // integer casts.
    if (!std::isfinite(x))
        return 0;
    // Reduced first: the low 16 bits survive, the cast cannot overflow.
    const double reduced = std::fmod(x, 65536.0);
    std::int64_t rounded;
    if (reduced >= 0) {
        rounded = static_cast<std::int64_t>(reduced + 0.5);
    } else {
        // A cast truncates toward zero, so n is first taken at or below the value to keep the
        // remainder positive. For -2.5, n is -3 and the remainder 0.5 + 0.5 casts to 1, giving -2;
        // for -2.6 it casts to 0, giving -3.
        const auto n = static_cast<std::int64_t>(reduced - 1);
        rounded = n + static_cast<std::int64_t>(reduced - static_cast<double>(n) + 0.5);
    }
    return static_cast<std::uint16_t>(rounded & 0xFFFF);
}

// The raw energy whose calibrated value is e: the root of the quadratic.
std::uint16_t rawFromCalibrated(double e, const CalibrationCoefficient &calibration) {
    const double c0 = calibration.coefficients[0];
    const double c1 = calibration.coefficients[1];
    const double c2 = calibration.coefficients[2];
    const double f = e - c0;
    // With coefficients 1, 2 and 0.5, e = 17 gives f = 16 and (sqrt(32 + 4) - 2) / 1 = 4. A zero
    // c2 would divide by zero, so that case solves the straight line. A negative root argument or
    // a zero c1 yields NaN or infinity, which the rounding turns into 0.
    const double x = c2 != 0.0 ? (std::sqrt(4.0 * c2 * f + c1 * c1) - c1) / (2.0 * c2) : f / c1;
    return roundHalfUpLow16(x);
}

} // namespace

ListReaderThread::ListReaderThread(QObject *parent, EventBuffer &buffer_)
    : RunThread(parent), buffer(buffer_) {
    // Slots are counted once, here, so the configuration has to be loaded before the reader is
    // built.
    channelParts.resize(Configuration::i()->GetNoOfChActiveEnabled());
}

ListReaderThread::~ListReaderThread() = default;

void ListReaderThread::loadList() {
    if (listType == LIST_ROOT)
        loadROOTlist();
    else if (listType == LIST_CSV || listType == LIST_BIN)
        loadFilelist();
}

void ListReaderThread::run() {
    // Must precede reading: handOver() compares channels with the size of divisors and would drop
    // every record if it were still empty.
    computeDivisors();
    beginHandOver();
    switch (listType) {
    case LIST_CSV:
        readCSVlist();
        break;
    case LIST_BIN:
        readBINlist();
        break;
    case LIST_ROOT:
        readROOTlist();
        break;
    }
    endHandOver();
    // Cleared here, not on entry: a stop asked for between start() and the
    // first record (QUIT right after the start) must not be lost.
    breakFlag = false;
}

void ListReaderThread::computeDivisors() {
    const Configuration &config = *Configuration::i();
    divisors.assign(config.GetNumberOfDPPChannels(), 1);
    for (unsigned ch = 0; ch < config.GetNumberOfDPPChannels(); ++ch) {
        const Channel *channel = config.GetChannel(ch);
        divisors[ch] = replayEnergyDivisor(channel->recordedEnergyBins, channel->energyBins);
    }
}

void ListReaderThread::beginHandOver() {
    writeHalf = &buffer.begin_writing();
    // count is both the next slot to write and the number of events reported with the half, so it
    // restarts with each one.
    count = 0;
}

void ListReaderThread::handOver(std::span<const int16_t> traceSamples) {
    // Virtual-channel records (board 65535) and records of boards or
    // channels the configuration lacks have no DPP channel to replay into.
    const int ch = absoluteChannelOf(*Configuration::i(), record);
    // The sign is tested before the casts, and the two size checks cover the indexing of divisors
    // and channelRecords in copyEventIntoBuffer().
    if (ch < 0 || static_cast<std::size_t>(ch) >= divisors.size() ||
        static_cast<std::size_t>(ch) >= DataProcess::i()->channelRecords.size())
        return;
    // A full half is handed over only when another record arrives. A list that exactly fills a
    // half thus goes out once, tagged last, without an empty half behind it.
    if (count == buffer.size()) {
        buffer.end_writing({count, false});
        beginHandOver();
    }
    copyEventIntoBuffer((*writeHalf)[count], record, traceSamples);
    ++count;
}

void ListReaderThread::endHandOver() {
    // count may be 0, as for an empty list; the consumer then analyses nothing but still learns
    // that the replay is over.
    buffer.end_writing({count, true});
    writeHalf = nullptr;
}

void ListReaderThread::copyEventIntoBuffer(DPPData &slot, const DPPData &source,
                                           std::span<const int16_t> traceSamples) {
    // All changes below are made to the slot, so the shared record keeps the values as they were
    // read.
    slot.copy(source);
    slot.setWaveform(traceSamples, static_cast<Waveforms::virtualProbe_t>(probeCode));
    const auto ch = static_cast<unsigned>(absoluteChannelOf(*Configuration::i(), slot));
    const DataProcess &store = *DataProcess::i();
    const auto divisor = static_cast<unsigned>(divisors[ch]);
    // Only a list without raw energies needs them recovered. This has to come before the lines
    // below, which all derive from slot.energy.
    if (!energyPresent && calibratedPresent)
        slot.energy =
            rawFromCalibrated(slot.calibratedEnergy, store.channelRecords[ch].energyCalibration);
    // Integer division drops the remainder: energy 1003 with divisor 4 lands in 250.
    slot.energyRebinned = static_cast<uint16_t>(slot.energy / divisor);
    // The random addition keeps values from sitting on whole numbers. It is added before dividing,
    // so 1003.4 with divisor 4 gives 250.85 where the rebinned energy is 250.
    slot.energyValue = slot.energy + random.Rndm();
    const CTHisto *energyHisto = store.channelRecords[ch].histograms[ENERGY].get();
    // Calibrated energies are recomputed from the histogram's axis; without a histogram those
    // copied from the record stay.
    if (energyHisto != nullptr) {
        slot.calibratedEnergy = energyHisto->getConvertedValue(slot.energyRebinned, AXIS_X);
        slot.calibratedEnergyValue =
            energyHisto->getConvertedValue(slot.energyValue / divisor, AXIS_X);
    }
    // Uses the divisor of the long energy, which keeps both energies on the same scale.
    slot.shortEnergyRebinned = static_cast<uint16_t>(slot.shortEnergy / divisor);
    slot.shortEnergyValue = slot.shortEnergy + random.Rndm();
}

QStringList ListReaderThread::bindBranches(rootfile::RootChain &c) {
    using rootfile::RootValueType;
    QStringList bound;
    // The branch list below is taken from the first tree, which a chain without files does not
    // have.
    if (c.files() == 0)
        return bound;
    struct Target {
        const char *name;
        RootValueType type;
        void *address;
        bool *flag;
    };
    // The chain is given the addresses of this reader's own members, so loading an entry fills
    // record, probeCode and samples directly. A null flag marks a branch whose presence is not
    // tracked.
    const Target table[] = {
        {"Channel", RootValueType::UInt16, &record.channel, nullptr},
        {"Timestamp", RootValueType::UInt64, &record.timeStamp, nullptr},
        {"Board", RootValueType::UInt16, &record.board, nullptr},
        {"Energy", RootValueType::UInt16, &record.energy, &energyPresent},
        {"CalibEnergy", RootValueType::Double, &record.calibratedEnergy, &calibratedPresent},
        {"EnergyShort", RootValueType::UInt16, &record.shortEnergy, &shortPresent},
        {"Flags", RootValueType::UInt32, &record.flags, nullptr},
        {"Probe", RootValueType::Int32, &probeCode, nullptr},
        {"Samples", RootValueType::ShortArray, &samples, &tracesPresent},
    };
    for (const rootfile::RootBranchInfo &branch : c.tree(0)->branches()) {
        for (const Target &t : table) {
            if (branch.name != t.name)
                continue;
            const rootfile::RootStatus s = c.bind(t.name, t.type, t.address);
            if (!s) {
                Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                                  QStringLiteral("List branch %1 cannot be read (%2); taken as "
                                                 "missing")
                                      .arg(QLatin1String(t.name),
                                           QString::fromStdString(s.message)));
                continue;
            }
            bound.append(QLatin1String(t.name));
            if (t.flag != nullptr)
                *t.flag = true;
        }
    }
    return bound;
}
