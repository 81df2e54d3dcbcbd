/*
 * Receives a run's packets from a socket, decodes them and passes events to intake and counters to
 * Statistics. run() alternates between reading a header and reading its payload, which is decoded
 * at once. Both go through receive(), which hands out pointers into one inbox that stay good only
 * until its next call. The header, the payload pointer and a single reused event are members, so a
 * payload must be read right after its own header. The output objects have to be set before the
 * run starts, because InitRun() passes them on.
 */
#include "acquisition/DataAcquisitionThread.h"

#include "acquisition/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "dpp/EnergyDivisor.h"
#include "guiIO/Configuration.h"
#include "root/CTHisto.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Longest single wait for data, and so roughly the longest time a stop request goes unnoticed on a
// quiet socket.
constexpr int kWaitMs = 500;
// A running board the server holds sends statistics every second.
constexpr qint64 kSilentBoardMs = 3000;
constexpr std::size_t kFlushChunk = 1024;
// Many packets a read while the server streams.
constexpr std::size_t kInboxSize = 256 * 1024;
constexpr std::uint64_t kBlockEvents = 1000;
constexpr uint16_t kChannelEvents = 0xB5D1;
constexpr uint16_t kSortedEvents = 0xB5D2;
constexpr uint16_t kStatistics = 0xB5D3;
constexpr uint16_t kHasTime = 0x1;
constexpr uint16_t kHasEnergy = 0x2;
constexpr uint16_t kHasFlags = 0x4;
constexpr uint16_t kHasShortEnergy = 0x8;
constexpr uint16_t kHasWaveforms = 0x10;
constexpr uint16_t kHasLostCount = 0x20;
// Four 64-bit values, 32 bytes: the count now and before, then the two times that belong to them.
constexpr std::size_t kStatisticsRecord = 4 * sizeof(uint64_t);

void logError(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::ERROR, line, QStringLiteral(__FILE__), message);
}

template <typename T> T fromBigEndian(const uint8_t *bytes) {
    // Collected in the unsigned type so that the shifts never work on a negative number; the bytes
    // B5 D1 give 0xB5D1.
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<std::make_unsigned_t<T>>((value << 8) | bytes[i]);
    return static_cast<T>(value);
}

// Reads two bytes, so the caller must have both.
bool isPacketKind(const uint8_t *bytes) {
    const uint16_t kind = fromBigEndian<uint16_t>(bytes);
    return kind == kChannelEvents || kind == kSortedEvents || kind == kStatistics;
}

// Big-endian values taken from one packet payload; every take is checked
// against its end, and a failed take leaves the cursor failed.
class PayloadCursor {
public:
    PayloadCursor(const uint8_t *begin, std::size_t size) : at(begin), end(begin + size) {}

    bool failed() const { return broken; }
    bool skip(std::size_t n) {
        // Compares the bytes left with n instead of moving first, so the cursor never points past
        // the end, however large n is.
        if (broken || static_cast<std::size_t>(end - at) < n) {
            broken = true;
            return false;
        }
        at += n;
        return true;
    }
    template <typename T> T take() {
        // The position is kept before skip() moves it. A failed take gives zero, which lets
        // callers read a whole record and ask failed() once.
        const uint8_t *from = at;
        return skip(sizeof(T)) ? fromBigEndian<T>(from) : T{};
    }
    std::size_t remaining() const { return static_cast<std::size_t>(end - at); }

private:
    const uint8_t *at;
    const uint8_t *end;
    bool broken = false;
};

// A record's waveform block: the traces into the event when kept, else only
// walked over. Traces announced beyond the payload fail the cursor.
void readWaveformBlock(PayloadCursor &cursor, bool keep, DPPData &event) {
    const uint8_t descriptor = cursor.take<uint8_t>();
    const std::size_t n = cursor.take<uint32_t>();
    const std::size_t analog = descriptor >> 4;
    const std::size_t digital = descriptor & 0xF;
    // Each trace has one byte of probe code, then two bytes per analog or one per digital sample.
    // Descriptor 0x21 with 100 samples needs 2 * 201 + 101 = 503 bytes. The check comes before the
    // traces are created, so their memory is bounded by what the payload really holds.
    if (analog * (1 + 2 * n) + digital * (1 + n) > cursor.remaining()) {
        // More than any payload has left, so this skip fails on purpose and marks the cursor as
        // failed for the caller.
        cursor.skip(~std::size_t{0});
        return;
    }
    if (!keep || n == 0) {
        // Without samples each announced trace still carries its probe code.
        cursor.skip(analog * (1 + 2 * n) + digital * (1 + n));
        return;
    }
    event.hasWaveforms = true;
    const int samples = static_cast<int>(n);
    for (std::size_t t = 0; t < analog; ++t) {
        Waveforms trace(cursor.take<uint8_t>(), samples);
        for (int16_t &s : trace.samples)
            s = cursor.take<int16_t>();
        event.analogTraces.append(std::move(trace));
    }
    for (std::size_t t = 0; t < digital; ++t) {
        Waveforms trace(cursor.take<uint8_t>(), samples);
        // Digital samples are single bytes, widened here to the sample type that both trace kinds
        // share.
        for (int16_t &s : trace.samples)
            s = cursor.take<uint8_t>();
        event.digitalTraces.append(std::move(trace));
    }
}

ValuePrev takeSample(PayloadCursor &cursor) {
    ValuePrev sample;
    sample.now = cursor.take<uint64_t>();
    sample.prev = cursor.take<uint64_t>();
    const uint64_t tNow = cursor.take<uint64_t>();
    const uint64_t tPrev = cursor.take<uint64_t>();
    // The times are copied bit for bit, so no numeric conversion takes place whatever type the
    // fields have.
    std::memcpy(&sample.tNow, &tNow, sizeof tNow);
    std::memcpy(&sample.tPrev, &tPrev, sizeof tPrev);
    return sample;
}

} // namespace

DataAcquisitionThread::DataAcquisitionThread(QObject *parent, int socket)
    : RunThread(parent), dataSocket(socket),
      intake([this](int code) { emit signalErrorPopup(code); }) {
    setObjectName(QStringLiteral("DataAcquisitionThread"));
    // Board, channel and time start at their highest values until the first packet and record
    // replace them.
    event.board = 0xFFFF;
    event.channel = 0xFFFF;
    event.timeStamp = ~uint64_t{0};
    // One entry per configured channel. decodeEvents() refuses an index beyond this size, so the
    // vector is not resized during a run and references into it stay valid.
    divisors.resize(Configuration::i()->GetNumberOfDPPChannels());
    inbox.resize(kInboxSize);
    // Drops what is already waiting in the socket, so that decoding starts with bytes that arrive
    // later.
    FlushDataSocket();
}

void DataAcquisitionThread::setOutputObjects(CTTree *tree_, COutput *list_,
                                             DataSocketSender *socket) {
    tree = tree_;
    list = list_;
    socketSender = socket;
}

void DataAcquisitionThread::FlushDataSocket() {
    uint8_t scratch[kFlushChunk];
    for (;;) {
        pollfd p{dataSocket, POLLIN, 0};
        // A timeout of 0 only asks whether bytes are waiting; the flush ends as soon as there are
        // none.
        const int ready = ::poll(&p, 1, 0);
        if (ready == 0)
            return;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            logError(__LINE__, QStringLiteral("'select' failed flushing socket"));
            return;
        }
        if (::recv(dataSocket, scratch, sizeof scratch, 0) <= 0) {
            logError(__LINE__, QStringLiteral("'RECV' failed flushing socket"));
            return;
        }
    }
}

void DataAcquisitionThread::InitRun() {
    intake.beginRun(tree, list, socketSender);
    // Cleared per run, so a source that was reported in one run is reported again in the next.
    warnedPositions.reset();
    seenPositions.reset();
    silentBoardsChecked = false;
    runClock.start();
}

void DataAcquisitionThread::EndRun() {
    intake.endRun();
}

void DataAcquisitionThread::run() {
    InitRun();
    while (!stopRequested) {
        const int header = ReadHeaderFromSocket();
        // -1 means stopped or disconnected and ends the run; -2 means no usable header, and the
        // search goes on with the bytes that follow.
        if (header == -1)
            break;
        if (header == -2)
            continue;
        // An empty packet returns -2 here and does not end the run.
        if (ReadEventsFromSocket() == -1 || intake.allChannelsEnded())
            break;
        warnSilentBoards();
    }
    // Reached however the loop ends, so intake is closed before the end is signalled, also after a
    // lost connection.
    EndRun();
    emit analysisEnd();
}

DataAcquisitionThread::Wait DataAcquisitionThread::waitReadable() {
    for (;;) {
        if (stopRequested)
            return Wait::Stopped;
        pollfd p{dataSocket, POLLIN, 0};
        const int ready = ::poll(&p, 1, kWaitMs);
        if (ready > 0)
            return Wait::Readable;
        // Also called from here, because run() gets to its own call only after a packet, and a
        // server that sends nothing would go unreported.
        warnSilentBoards();
        if (ready < 0 && errno != EINTR)
            return Wait::Failed;
    }
}

// The run ends early: the controller and its user hear it.
const uint8_t *DataAcquisitionThread::connectionLost(const char *call, const char *what) {
    logError(__LINE__, QStringLiteral("%1 failed %2. Breaking data acquisition")
                           .arg(QLatin1String(call), QLatin1String(what)));
    // Returning null lets receive() pass this result straight on, and its callers turn it into -1.
    emit signalErrorPopup(kConnectionLostPopup);
    return nullptr;
}

// Gives the next size bytes in one piece, reading from the socket only when the inbox holds too
// few. The pointer is valid until the next call, which may move or reallocate the inbox.
const uint8_t *DataAcquisitionThread::receive(std::size_t size, const char *what) {
    while (inboxEnd - inboxBegin < size) {
        // With an inbox of 262144 bytes and the cursor at 262000, a request for 1000 finds room
        // for only 144, so the bytes kept move to the front.
        if (inbox.size() - inboxBegin < size) {
            // No room behind the bytes kept: they move to the front, and the
            // inbox grows to the largest packet once.
            std::memmove(inbox.data(), inbox.data() + inboxBegin, inboxEnd - inboxBegin);
            inboxEnd -= inboxBegin;
            inboxBegin = 0;
            if (inbox.size() < size)
                inbox.resize(size);
        }
        // Whatever has arrived, without waiting: the wait is only for an
        // empty socket.
        const ssize_t n =
            ::recv(dataSocket, inbox.data() + inboxEnd, inbox.size() - inboxEnd, MSG_DONTWAIT);
        if (n > 0) {
            inboxEnd += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait wait = waitReadable();
            if (wait == Wait::Stopped)
                return nullptr;
            if (wait == Wait::Failed)
                return connectionLost("'select'", what);
            continue;
        }
        // The steps above leave room for at least one byte, so a result of 0 means that the server
        // closed the connection; other errors end here too.
        return connectionLost("'RECV'", what);
    }
    const uint8_t *bytes = inbox.data() + inboxBegin;
    inboxBegin += size;
    // Starting again at the front saves moving bytes later. The pointer just returned stays good,
    // as nothing is written before the next call. decodeEvents() also takes equal cursors as the
    // sign that no more data is at hand.
    if (inboxBegin == inboxEnd)
        inboxBegin = inboxEnd = 0;
    return bytes;
}

// The server numbers only the active boards. With boards active, inactive, active, position 1 is
// index 2; a position beyond the last active board gives -1.
int DataAcquisitionThread::boardFromActivePosition(unsigned position) {
    const Configuration &configuration = *Configuration::i();
    unsigned seen = 0;
    for (unsigned i = 0; i < configuration.GetNumberOfBoards(); ++i) {
        if (!configuration.GetBoard(i)->active)
            continue;
        if (seen == position)
            return static_cast<int>(i);
        ++seen;
    }
    return -1;
}

// Completes the header behind the first kept bytes. It is gathered in its own buffer, so its bytes
// can be shifted during a search without touching the inbox.
bool DataAcquisitionThread::receiveHeaderBytes(std::size_t kept) {
    const uint8_t *more = receive(kHeaderSize - kept, "reading header");
    if (more == nullptr)
        return false;
    std::memcpy(headerBytes + kept, more, kHeaderSize - kept);
    return true;
}

int DataAcquisitionThread::ReadHeaderFromSocket() {
    if (!receiveHeaderBytes(0))
        return -1;
    // The stream is out of step: look for a packet kind further on in these bytes. If it is at
    // offset 3, three bytes are dropped, the rest move to the front and three more are read.
    if (!isPacketKind(headerBytes)) {
        std::size_t at = 1;
        // The bound keeps both bytes of the kind inside the header.
        while (at + 1 < kHeaderSize && !isPacketKind(headerBytes + at))
            ++at;
        if (at + 1 == kHeaderSize)
            return -2;
        std::memmove(headerBytes, headerBytes + at, kHeaderSize - at);
        if (!receiveHeaderBytes(kHeaderSize - at))
            return -1;
    }
    header.kind = fromBigEndian<uint16_t>(headerBytes);
    headerBoardPosition = headerBytes[2];
    header.channel = headerBytes[3];
    header.fieldMask = fromBigEndian<uint16_t>(headerBytes + 4);
    header.length = fromBigEndian<uint32_t>(headerBytes + 6);
    header.recordCount = fromBigEndian<uint32_t>(headerBytes + 10);
    // The length includes the header, so a smaller value would wrap around when the payload size
    // is computed. The upper limit also bounds how far the inbox can grow.
    if (header.length < kHeaderSize || header.length > kMaxPacketLength) {
        // No server packet looks like this: the kind was found in other bytes.
        return -2;
    }
    const int board = boardFromActivePosition(static_cast<unsigned>(headerBoardPosition));
    // 0xFF stands for no matching board; the packet is not refused yet, because its payload still
    // has to be taken from the stream.
    header.board = board < 0 ? 0xFF : static_cast<uint8_t>(board);
    seenPositions.set(static_cast<std::size_t>(headerBoardPosition));
    return 0;
}

void DataAcquisitionThread::warnSilentBoards() {
    if (silentBoardsChecked || runClock.elapsed() < kSilentBoardMs)
        return;
    // Set before the check, so it is made once per run, whatever it finds.
    silentBoardsChecked = true;
    const Configuration &configuration = *Configuration::i();
    // Counts active boards only, as boardFromActivePosition() does, so it can be compared with the
    // position in the headers.
    unsigned position = 0;
    for (unsigned i = 0; i < configuration.GetNumberOfBoards(); ++i) {
        const DPPBoard *board = configuration.GetBoard(i);
        if (!board->active)
            continue;
        if (!seenPositions.test(position))
            Logger::LogString(
                LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                QStringLiteral("No data from active board '%1' (server board %2) in the run's "
                               "first %3 s: the run ends only once it has sent its end-of-run "
                               "markers. The server's boards must be the active boards of the "
                               "settings, in order")
                    .arg(board->label)
                    .arg(position)
                    .arg(kSilentBoardMs / 1000));
        ++position;
    }
}

int DataAcquisitionThread::ReadEventsFromSocket() {
    event.board = header.board;
    event.channel = header.channel;
    const std::size_t size = header.length - kHeaderSize;
    // The payload is taken before any reason to ignore the packet is considered; otherwise the
    // next header would be read from the middle of it. Without a payload the old pointer stays,
    // but the cursors then get size 0 and read nothing.
    if (size > 0) {
        payload = receive(size, "reading payload");
        if (payload == nullptr)
            return -1;
    }
    if (header.recordCount == 0)
        return -2;
    if (header.board == 0xFF) {
        warnUnknownSource(QStringLiteral("no active board at that position in the settings"));
        return 0;
    }
    if (header.kind == kStatistics)
        decodeStatistics();
    else
        decodeEvents(!parseOnly);
    return 0;
}

void DataAcquisitionThread::warnUnknownSource(const QString &what) {
    // One warning per server board and run, whatever the channel or the reason, so a steady stream
    // of such packets does not fill the log.
    if (warnedPositions.test(static_cast<std::size_t>(headerBoardPosition)))
        return;
    warnedPositions.set(static_cast<std::size_t>(headerBoardPosition));
    Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                      QStringLiteral("Data of server board %1, channel %2: %3. The server's "
                                     "boards must be the active boards of the settings, in order")
                          .arg(headerBoardPosition)
                          .arg(int{header.channel})
                          .arg(what));
}

const DataAcquisitionThread::Divisor &DataAcquisitionThread::divisorFor(unsigned ch,
                                                                        int energyMaxBits,
                                                                        int energyBins) {
    Divisor &d = divisors[ch];
    // Worked out again only when the channel's bits or bins differ from the last call, so most
    // packets reuse the stored values.
    if (d.bits != energyMaxBits || d.bins != energyBins) {
        d.bits = energyMaxBits;
        d.bins = energyBins;
        d.value = energyDivisor(energyMaxBits, energyBins);
        const auto value = static_cast<unsigned>(d.value);
        // A divisor of 4 gives shift 2 and inverse 0.25; a divisor of 3 gives -1, which tells
        // setEnergies() to divide.
        d.shift = std::has_single_bit(value) ? std::countr_zero(value) : -1;
        d.inverse = 1.0 / d.value;
    }
    return d;
}

void DataAcquisitionThread::decodeEvents(bool analyse) {
    const DPPBoard *board = Configuration::i()->GetBoard(header.board);
    const DPPChannel *channel = board->getChildChannel(header.channel);
    if (channel == nullptr || static_cast<std::size_t>(channel->absoluteIndex) >= divisors.size()) {
        warnUnknownSource(QStringLiteral("the board of the settings has no such channel"));
        return;
    }
    const EventChannel where{channel, static_cast<unsigned>(channel->absoluteIndex),
                             board->firmwareType == DPP_PSD};
    const unsigned ch = where.index;
    const Divisor &d = divisorFor(ch, board->energyMaxBits, channel->energyBins);
    // Null when events are only parsed; it is used further down only after that case has been
    // left.
    const CTHisto *energyHisto = analyse ? DataProcess::i()->GetHisto(ch, ENERGY) : nullptr;
    const uint16_t mask = header.fieldMask;
    PayloadCursor cursor(payload, header.length - kHeaderSize);
    for (uint32_t r = 0; r < header.recordCount; ++r) {
        // The mask says which fields each record has, and they are read in the order they were
        // sent. Mask 0x7 means 8 + 2 + 4 = 14 bytes. Absent fields are set to 0, since the event
        // still holds the previous record's values.
        event.timeStamp = (mask & kHasTime) ? cursor.take<uint64_t>() : 0;
        const uint16_t energy = (mask & kHasEnergy) ? cursor.take<uint16_t>() : 0;
        event.flags = (mask & kHasFlags) ? cursor.take<uint32_t>() : 0;
        const uint16_t shortEnergy = (mask & kHasShortEnergy) ? cursor.take<uint16_t>() : 0;
        bool lostCount = false;
        event.hasWaveforms = false;
        // Such a record carries a count and no event: its 8 bytes are passed over to reach the
        // next record.
        if (mask & kHasLostCount) {
            cursor.skip(sizeof(uint64_t));
            lostCount = true;
        } else if (mask & kHasWaveforms) {
            readWaveformBlock(cursor, analyse, event);
        }
        // One check covers every take of this record; the records before it have already been
        // handled.
        if (cursor.failed()) {
            logError(__LINE__, QStringLiteral("Packet of board %1, channel %2 ends inside record "
                                              "%3 of %4: the rest of the packet is dropped")
                                   .arg(int{header.board})
                                   .arg(int{header.channel})
                                   .arg(r)
                                   .arg(header.recordCount));
            break;
        }
        if (lostCount)
            continue;
        if (!analyse) {
            // Only time, flags and source of the event are current here; energies and traces are
            // not filled in.
            intake.noteEndOfRun(event);
            continue;
        }
        setEnergies(energy, shortEnergy, d, *energyHisto);
        intake.analyse(event, where);
        // The event is reused and traces are appended, so the next record would otherwise also
        // carry these.
        event.analogTraces.clear();
        event.digitalTraces.clear();
    }
    // A block is the packets read together, up to kBlockEvents: their
    // histogram fills under one lock per plot, applied before any wait.
    eventsInBlock += header.recordCount;
    // Checked between packets only: with packets of 400 records the block ends after the third, at
    // 1200. Records that were skipped or dropped count as well.
    if (eventsInBlock >= kBlockEvents || inboxBegin == inboxEnd) {
        intake.endBlock();
        eventsInBlock = 0;
    }
    event.analogTraces.clear();
    event.digitalTraces.clear();
}

void DataAcquisitionThread::setEnergies(uint16_t energy, uint16_t shortEnergy,
                                        const Divisor &divisor, const CTHisto &energyHisto) {
    velk::root::Random &random = intake.randomGenerator();
    // With divisor 4 and energy 1003, the rebinned energy is 1003 >> 2 = 250. A random draw of 0.5
    // makes the value 1003.5, which is 250.875 on the rebinned scale.
    const bool powerOfTwo = divisor.shift >= 0;
    const auto rebinned = [&](uint16_t raw) {
        return static_cast<uint16_t>(powerOfTwo ? raw >> divisor.shift : raw / divisor.value);
    };
    event.energy = energy;
    event.energyRebinned = rebinned(energy);
    event.energyValue = energy + random.Rndm();
    // The axis's coefficients whether or not its calibration is shown.
    event.calibratedEnergy = energyHisto.getConvertedValue(event.energyRebinned, AXIS_X);
    // The inverse of a power of two is exact in binary, so the product equals the quotient. For
    // other divisors the inverse is rounded, hence the real division.
    const double dithered = powerOfTwo ? event.energyValue * divisor.inverse
                                       : event.energyValue / divisor.value;
    event.calibratedEnergyValue = energyHisto.getConvertedValue(dithered, AXIS_X);
    event.shortEnergy = shortEnergy;
    event.shortEnergyRebinned = rebinned(shortEnergy);
    event.shortEnergyValue = shortEnergy + random.Rndm();
}

void DataAcquisitionThread::decodeStatistics() {
    const DPPBoard *board = Configuration::i()->GetBoard(header.board);
    Statistics &statistics = *Statistics::i();
    const std::size_t size = header.length - kHeaderSize;
    PayloadCursor cursor(payload, size);
    const ValuePrev boardSample = takeSample(cursor);
    // A payload too short for the board's own sample changes no rates, and past this point size is
    // at least one record.
    if (cursor.failed())
        return;
    if (static_cast<std::size_t>(header.board) < statistics.boards.size())
        statistics.setDataThroughputRate(header.board, boardSample);
    // The first record belongs to the board, the others to its channels: 544 bytes are 17 records,
    // so 16 channels. The subtraction cannot wrap, as one record was just read.
    const std::size_t carried = size / kStatisticsRecord - 1;
    if (carried != board->channelCount)
        warnUnknownSource(
            QStringLiteral("its statistics carry %1 channels, board '%2' of the settings has %3")
                .arg(carried)
                .arg(board->label)
                .arg(board->channelCount));
    // Stops at the smaller of the two counts, so after a mismatch the channels both sides have
    // still get their rates.
    for (unsigned c = 0; c < board->channelCount && c < carried; ++c) {
        const ValuePrev sample = takeSample(cursor);
        const auto ch = static_cast<unsigned>(board->getChildChannel(c)->absoluteIndex);
        if (ch < statistics.channels.size())
            statistics.setThroughputRate(ch, sample);
    }
}
