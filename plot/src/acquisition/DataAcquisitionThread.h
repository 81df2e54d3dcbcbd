#pragma once

// The live stream reader: one object per visit of the online (or board
// buffer replay) state, reading the server's data connection for one run.
// It resynchronises on packet headers, decodes event records into one
// reused DPPData, runs each through the intake step and hands statistics
// packets to Statistics. It ends when every enabled channel has sent its
// end-of-run marker, on a stop request (seen within 0.5 s) or on a socket
// failure, and then emits analysisEnd. The constructor, setOutputObjects
// and the break methods run in the GUI thread, run() in the reader's own.

#include "acquisition/EventIntake.h"
#include "dpp/DPPData.h"
#include "dpp/DPPHeader.h"
#include "windows/RunThread.h"

#include <QElapsedTimer>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <vector>

class COutput;
class CTHisto;
class CTTree;
class DataSocketSender;

class DataAcquisitionThread : public RunThread {
    Q_OBJECT

public:
    static constexpr std::size_t kHeaderSize = 14;
    // Above any packet the server sends (its rings hold far less); a larger
    // length is taken for garbage and resynchronised over.
    static constexpr uint32_t kMaxPacketLength = 64u << 20;

    // Drops what the previous run left in the socket; the descriptor stays
    // owned by the main window.
    DataAcquisitionThread(QObject *parent, int dataSocket);
    ~DataAcquisitionThread() override = default;

    void setOutputObjects(CTTree *tree, COutput *list, DataSocketSender *socket) override;
    void breakLoop() override { breakEventsLoop(); }
    void breakEventsLoop() { stopRequested = true; }
    void breakAnalysis() override { parseOnly = true; }

    // 0 header read, -1 stop or socket failure, -2 no packet kind found.
    int ReadHeaderFromSocket();
    // 0 packet handled, -1 stop or socket failure, -2 packet without records.
    int ReadEventsFromSocket();

protected:
    void run() override;

private:
    // Per DPP channel: the energy divisor, recomputed only when the board's
    // bit count or the channel's bin count changed (a rebin during the run).
    struct Divisor {
        int bits = -1;
        int bins = -1;
        int value = 1;
        // For a power of two (the usual case) the divisions of every event
        // are a shift and a product, with the same results: log2 of value
        // and 1 / value; shift -1 otherwise.
        int shift = 0;
        double inverse = 1.0;
    };
    enum class Wait { Readable, Stopped, Failed };

    void FlushDataSocket();
    void InitRun();
    void EndRun();
    Wait waitReadable();
    // The stream's next size bytes, valid until the next receive: the socket
    // is read into the inbox as far as data have arrived, and waited for
    // (0.5 s waits) only when empty. Null after logging on a failure (what
    // names the read in the message), or on a stop request.
    const uint8_t *receive(std::size_t size, const char *what);
    // The header bytes from `kept` on.
    bool receiveHeaderBytes(std::size_t kept);
    // Logs the failed call, raises the lost-connection pop-up; null.
    const uint8_t *connectionLost(const char *call, const char *what);
    // Board index of the n-th active board; -1 past the last one.
    static int boardFromActivePosition(unsigned position);
    void decodeEvents(bool analyse);
    // The raw, rebinned, dithered and calibrated energies of the current event.
    void setEnergies(uint16_t energy, uint16_t shortEnergy, const Divisor &divisor,
                     const CTHisto &energyHisto);
    void decodeStatistics();
    const Divisor &divisorFor(unsigned ch, int energyMaxBits, int energyBins);
    // A mismatch between the stream's board and channel numbers and the
    // settings, logged once per board position and run.
    void warnUnknownSource(const QString &what);
    void warnSilentBoards();

    int dataSocket;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> parseOnly{false};
    EventIntake intake;
    DPPData event;
    DPPHeader header;
    uint8_t headerBytes[kHeaderSize] = {};
    int headerBoardPosition = -1; // the board byte as sent
    std::vector<uint8_t> inbox;
    std::size_t inboxBegin = 0; // the bytes received and not yet taken
    std::size_t inboxEnd = 0;
    const uint8_t *payload = nullptr; // the current packet's, in the inbox
    std::uint64_t eventsInBlock = 0;  // analysed, fills not yet applied
    std::vector<Divisor> divisors;
    std::bitset<256> warnedPositions;
    // Board positions heard from in this run; an active board silent past
    // the first seconds is warned once (the server may not hold it).
    std::bitset<256> seenPositions;
    bool silentBoardsChecked = false;
    QElapsedTimer runClock;
    CTTree *tree = nullptr;
    COutput *list = nullptr;
    DataSocketSender *socketSender = nullptr;
};
