#pragma once

#include "core/Histogram1D.h"
#include "core/Pad.h"
#include "dpp/DPPData.h"
#include "root/CAxis.h"
#include "root/WaveTraceSelector.h"

#include <QMutex>
#include <QVector>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class DPPBoard;

// The oscilloscope view of one channel: the traces of the latest captured
// event of the displayed board and channel, two analog and four digital
// slots. The intake thread hands events in (setWaveEvent, restartTimer); the
// GUI thread chooses the source, fills and draws. waveMutex guards the
// captured event; the capture time is an atomic stamp.
class CTWave {
public:
    using Selectors = QVector<WaveTraceSelector *>;

    // Needs the configuration's boards: it shows board 0, channel 0.
    CTWave();
    ~CTWave();
    CTWave(const CTWave &) = delete;
    CTWave &operator=(const CTWave &) = delete;

    void setBoard(int index) { board = index; }
    int getBoard() const { return board; }
    void setChannel(int index) { channel = index; }
    int getChannel() const { return channel; }

    // Intake thread: shares the event's samples, copies nothing else large.
    void setWaveEvent(const DPPData &event);
    // Milliseconds since the last restartTimer.
    qint64 getElapsedTime() const;
    void restartTimer();

    void updateVisibility(const Selectors &selectors);
    void Draw(const Selectors &selectors, velk::root::Pad &pad);
    void setAnalogWave(int slot, const Waveforms &trace);
    void setDigitalWave(int slot, const Waveforms &trace, unsigned offset, unsigned height);
    void singleAnalogDraw(int slot, velk::root::Pad &pad) const;
    void resetWaves();
    void setFillStyle(short style);
    void setLineWidth(short width);
    void setDefaultColors();
    void recreateAnalogWave(int slot);
    void recreateDigitalWave(int slot);
    void updateRecordLength(int boardIndex);
    int getNBins() const { return analogWaves[0]->GetNbinsX(); }
    // Null when the displayed board and channel name no DPP channel.
    CAxis *getCurrentchAxisProperties() const;
    void setXaxisRange();
    void setYaxisRange();
    void unzoomXaxis();
    void unzoomYaxis();

    std::array<std::unique_ptr<velk::root::Histogram1I>, 2> analogWaves;
    std::array<bool, 2> analogVisible{};
    std::array<std::unique_ptr<velk::root::Histogram1I>, 4> digitalWaves;
    std::array<bool, 4> digitalVisible{};
    std::vector<std::unique_ptr<CAxis>> axes; // by absolute DPP channel index
    std::array<short, 2> analogColors{1, 600};
    std::array<short, 4> digitalColors{632, 416, 880, 800};
    // Set by the GUI thread, read by the intake thread to pick the events.
    std::atomic<int> board{0};
    std::atomic<int> channel{0};
    DPPData waveEvent;
    QMutex waveMutex;

private:
    struct Binning {
        int bins;
        double length; // ns
    };
    static Binning binningOf(const DPPBoard *b);
    static void amplitudeRange(const DPPBoard &b, double &low, double &high);
    const DPPBoard *displayedBoard() const;
    std::unique_ptr<velk::root::Histogram1I> makeWave(const QString &histoName) const;
    void recreate(std::unique_ptr<velk::root::Histogram1I> &wave);
    // False (logged) when a trace's probe is not the one its slot shows.
    bool matchProbe(const Selectors &selectors, DPPBoard &b, int slot, bool digital,
                    const Waveforms &trace);
    template <typename F> void forEachWave(F &&f);

    std::atomic<std::int64_t> captureStampMs{0};
};
