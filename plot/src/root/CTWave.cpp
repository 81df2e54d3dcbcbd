/*
 * Keeps the latest captured waveform event and shows it as two analog and four digital traces, one
 * histogram per slot. setWaveEvent replaces the event under waveMutex; Draw holds the same mutex
 * while it checks each trace against its slot's probe, fills the histograms and draws the slots
 * that updateVisibility marked. Binning and axis records follow the displayed board and channel,
 * whereas sample scaling follows the board named in the event. Setting another board or channel
 * only stores the index, so the histograms keep their binning until updateRecordLength or one of
 * the recreate calls.
 */
#include "root/CTWave.h"

#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr short kFillStyle = 3001;
constexpr short kLineWidth = 2;
// Probes shown at their own scale; every other is brought to the ADC range.
constexpr Waveforms::virtualProbe_t kUnscaledProbes[] = {2, 3, 6};
// The first sample of a trace with one of these probes gives Draw the level its digital steps
// start from; the baseline is preferred to the input.
constexpr Waveforms::virtualProbe_t kProbeInput = 1;
constexpr Waveforms::virtualProbe_t kProbeSmoothedInput = 41;
constexpr Waveforms::virtualProbe_t kProbeBaseline = 5;

// The steady clock is not moved by changes to the system time, so differences stay correct; a
// single value means nothing as a time of day.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool offlineMode(const Configuration &config) {
    return config.runningMode == OFFLINE || config.runningMode == IMPORTED_LIST;
}

// ADC bit count with 0 read as 15, as the boards that report none have.
int adcBits(const DPPBoard &b) {
    return b.adcBitCount > 0 ? b.adcBitCount : 15;
}

} // namespace

// A 14-bit board gives a high of 16384 and a low of 0, or of -8192 with DPP_PHA firmware. adcBits
// returns at least 1, so the shift by bits - 1 is never negative.
void CTWave::amplitudeRange(const DPPBoard &b, double &low, double &high) {
    const int bits = adcBits(b);
    high = static_cast<double>(1LL << bits);
    low = b.firmwareType == DPP_PHA ? -static_cast<double>(1LL << (bits - 1)) : 0.0;
}

CTWave::Binning CTWave::binningOf(const DPPBoard *b) {
    if (b == nullptr)
        return {1, 1.0};
    const double length = b->recordLength;
    const double sample = b->waveDownsampling * b->getUm_nanos();
    // Length and sample spacing are both in ns: a record of 4000 with downsampling 2 and a 2 ns
    // unit has 4 ns per bin, hence 1000 bins. A fraction of a bin is cut off.
    const int bins = sample > 0.0 ? static_cast<int>(length / sample) : 0;
    // A board without samples still gets a drawable one-bin trace.
    return {std::max(bins, 1), length > 0.0 ? length : 1.0};
}

// The event starts with 0xFFFF as board and channel, so Draw finds no board and returns until
// setWaveEvent has delivered a real one.
CTWave::CTWave() : waveEvent(0xFFFF, 0xFFFF, ~std::uint64_t{0}, 0, 0, 0, 1) {
    const Configuration *config = Configuration::i();
    const QString xTitle = config != nullptr && config->runningMode == IMPORTED_LIST
                               ? QStringLiteral("samples")
                               : QStringLiteral("ns");
    if (config != nullptr) {
        // One record is appended per channel in the order of dppChannels.
        // getCurrentchAxisProperties indexes them by absolute channel number, so the two orders
        // must agree.
        for (const DPPChannel *ch : config->dppChannels) {
            const DPPBoard &b = *ch->board;
            double low = 0.0;
            double high = 0.0;
            amplitudeRange(b, low, high);
            axes.push_back(std::make_unique<CAxis>(0.0, b.recordLength, low, high, xTitle,
                                                   QStringLiteral("ADC channel"), 1.0f, 1.8f));
        }
    }
    // The axis records must be in place by now, because makeWave reads the titles from them. This
    // binning only feeds the log text; makeWave works out its own.
    const Binning binning = binningOf(displayedBoard());
    for (int slot = 0; slot < 2; ++slot)
        analogWaves[slot] = makeWave(QStringLiteral("AnalogWaveform_%1").arg(slot));
    for (int slot = 0; slot < 4; ++slot)
        digitalWaves[slot] = makeWave(QStringLiteral("DigitalWaveform_%1").arg(slot));
    forEachWave([&](velk::root::Histogram1I &h) {
        Logger::LogString(LoggerSeverity::DEBUG, __LINE__, QStringLiteral(__FILE__),
                          QStringLiteral("Created histogram %1, nbins = %2, range = 0 - %3")
                              .arg(QString::fromStdString(h.GetName()))
                              .arg(binning.bins)
                              .arg(binning.length));
    });
    // The stamp starts at 0, so without this call the first elapsed time would count from the
    // clock's own epoch. The style calls below need all six histograms to exist.
    restartTimer();
    setFillStyle(kFillStyle);
    setDefaultColors();
    setLineWidth(kLineWidth);
}

CTWave::~CTWave() = default;

// Each pointer is dereferenced unchecked, so all six slots must hold a histogram. The constructor
// fills them, and recreate replaces one without leaving it empty.
template <typename F> void CTWave::forEachWave(F &&f) {
    for (auto &h : analogWaves)
        f(*h);
    for (auto &h : digitalWaves)
        f(*h);
}

const DPPBoard *CTWave::displayedBoard() const {
    const Configuration *config = Configuration::i();
    // The sign is tested before the cast, as -1 would otherwise turn into a huge board number.
    return config != nullptr && board >= 0 ? config->GetBoard(static_cast<unsigned>(board))
                                           : nullptr;
}

CAxis *CTWave::getCurrentchAxisProperties() const {
    const DPPBoard *b = displayedBoard();
    if (b == nullptr || channel < 0 || static_cast<unsigned>(channel) >= b->channelCount)
        return nullptr;
    // With firstAbsoluteChannel 16, channel 3 of the board uses axes[19]. The record stays owned
    // by axes.
    const std::size_t index = static_cast<std::size_t>(b->firstAbsoluteChannel + channel);
    return index < axes.size() ? axes[index].get() : nullptr;
}

std::unique_ptr<velk::root::Histogram1I> CTWave::makeWave(const QString &histoName) const {
    const Binning binning = binningOf(displayedBoard());
    auto h = std::make_unique<velk::root::Histogram1I>(histoName.toStdString(), "", binning.bins,
                                                       0.0, binning.length);
    if (const CAxis *a = getCurrentchAxisProperties()) {
        h->GetXaxis().SetTitle(a->xTitle.toStdString());
        h->GetYaxis().SetTitle(a->yTitle.toStdString());
        h->GetYaxis().SetTitleOffset(a->yTitleOffset);
    }
    return h;
}

void CTWave::setWaveEvent(const DPPData &event) {
    // Draw holds this mutex for its whole run, so an event is never swapped halfway through a
    // drawing; in return the caller may wait for the drawing to finish.
    QMutexLocker lock(&waveMutex);
    waveEvent.copy(event);
}

qint64 CTWave::getElapsedTime() const {
    return nowMs() - captureStampMs.load(std::memory_order_relaxed);
}

void CTWave::restartTimer() {
    // Relaxed order is enough because the stamp stands alone: no other data is published through
    // it.
    captureStampMs.store(nowMs(), std::memory_order_relaxed);
}

void CTWave::updateVisibility(const Selectors &selectors) {
    // Selectors 0 and 1 belong to the analog slots, 2 to 5 to digital slots 0 to 3. A missing or
    // null selector hides its slot, as does probe 0.
    for (int s = 0; s < 6; ++s) {
        bool visible = false;
        if (s < selectors.size() && selectors[s] != nullptr) {
            const WaveTraceSelector &sel = *selectors[s];
            visible = sel.isShown() && sel.probeAt(sel.currentIndex()) != 0 && sel.isChecked();
        }
        if (s < 2)
            analogVisible[s] = visible;
        else
            digitalVisible[s - 2] = visible;
    }
}

void CTWave::setAnalogWave(int slot, const Waveforms &trace) {
    const Configuration *config = Configuration::i();
    const DPPBoard *b = config != nullptr ? config->GetBoard(waveEvent.board) : nullptr;
    int factor = 1;
    // With a 14-bit ADC and 12-bit traces the factor is 1 << 2 = 4, so a sample of 1000 is drawn
    // at 4000. The clamp keeps the shift from going negative when traces have more bits than the
    // ADC; the factor is then 1.
    if (b != nullptr && std::find(std::begin(kUnscaledProbes), std::end(kUnscaledProbes),
                                  trace.probe) == std::end(kUnscaledProbes))
        factor = 1 << std::clamp(b->adcBitCount - b->tracesBitCount, 0, 16);
    velk::root::Histogram1I &h = *analogWaves[slot];
    // Bin 0 is the underflow bin, so sample k belongs in bin k + 1.
    for (int k = 0; k < trace.samples.size(); ++k)
        h.SetBinContent(k + 1, static_cast<double>(trace.samples[k]) * factor);
}

void CTWave::setDigitalWave(int slot, const Waveforms &trace, unsigned offset, unsigned height) {
    velk::root::Histogram1I &h = *digitalWaves[slot];
    for (int k = 0; k < trace.samples.size(); ++k) {
        // A sample of 0 lands on offset and a 1 on offset + height: with offset 9024 and height
        // 2048 the trace switches between 9024 and 11072.
        const std::uint32_t level = static_cast<std::uint32_t>(trace.samples[k]) * height + offset;
        h.SetBinContent(k + 1, static_cast<double>(level));
    }
}

bool CTWave::matchProbe(const Selectors &selectors, DPPBoard &b, int slot, bool digital,
                        const Waveforms &trace) {
    const int selectorIndex = digital ? slot + 2 : slot;
    // Asks the board anew on each call, so the final comparison sees a probe that the loop below
    // has just switched to.
    auto displayed = [&] {
        return digital ? b.getDisplayedDigitalTrace(slot) : b.getDisplayedAnalogTrace(slot);
    };
    const int boardIndex = waveEvent.board;
    const int channelIndex = waveEvent.channel;
    // Draw has already found a board through the configuration before it calls this, hence no null
    // check.
    const Configuration &config = *Configuration::i();
    // Replayed data decide what the selectors show.
    if (offlineMode(config) && trace.probe != displayed() && selectorIndex < selectors.size() &&
        selectors[selectorIndex] != nullptr) {
        WaveTraceSelector &sel = *selectors[selectorIndex];
        const QString probeName = Waveforms::getStringValue(trace.probe, boardIndex, channelIndex);
        // Selector items are matched by the probe's display name. If none has it, the board's
        // choice stays as it was and the check after the loop fails.
        for (int item = 0; item < sel.count(); ++item) {
            if (sel.textAt(item) != probeName)
                continue;
            sel.setCurrentIndex(item);
            if (digital)
                b.setDisplayedDigitalTrace(slot, trace.probe);
            else
                b.setDisplayedAnalogTrace(slot, trace.probe);
            break;
        }
    }
    if (trace.probe == displayed())
        return true;
    Logger::LogString(
        LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
        QStringLiteral("Consistency check failed for %1 trace #%2: waveform probe '%3' differs "
                       "from requested probe '%4'. Skipping waveforms drawing")
            .arg(digital ? QStringLiteral("digital") : QStringLiteral("analog"))
            .arg(slot)
            .arg(Waveforms::getStringValue(trace.probe, boardIndex, channelIndex),
                 Waveforms::getStringValue(displayed(), boardIndex, channelIndex)));
    return false;
}

// All traces are checked and filled before the first one reaches the pad, so a probe mismatch
// returns without drawing anything, though earlier slots may already hold new samples.
void CTWave::Draw(const Selectors &selectors, velk::root::Pad &pad) {
    QMutexLocker lock(&waveMutex);
    const Configuration *config = Configuration::i();
    // Before the first capture the event names no board.
    DPPBoard *b = config != nullptr ? config->GetBoard(waveEvent.board) : nullptr;
    if (b == nullptr)
        return;
    // Slots beyond the plot's two analog and four digital are not shown.
    const int analogCount = std::min<int>(waveEvent.analogTraces.size(), 2);
    const int digitalCount = std::min<int>(waveEvent.digitalTraces.size(), 4);
    bool haveInput = false;
    bool haveBaseline = false;
    unsigned inputLevel = 0;
    unsigned baselineLevel = 0;
    for (int i = 0; i < analogCount; ++i) {
        const Waveforms &trace = waveEvent.analogTraces[i];
        if (!matchProbe(selectors, *b, i, false, trace))
            return;
        setAnalogWave(i, trace);
        if (trace.samples.isEmpty())
            continue;
        // Going through 16 bits prevents sign extension: -1 becomes 65535 rather than 4294967295.
        const unsigned first = static_cast<std::uint16_t>(trace.samples.front());
        if (!haveInput && (trace.probe == kProbeInput || trace.probe == kProbeSmoothedInput)) {
            haveInput = true;
            inputLevel = first;
        }
        if (!haveBaseline && trace.probe == kProbeBaseline) {
            haveBaseline = true;
            baselineLevel = first;
        }
    }
    // Digital traces stand as steps above the baseline, or below it when the
    // stack would leave the ADC range.
    unsigned base = 0;
    if (b->firmwareType != DPP_PHA && !waveEvent.analogTraces.isEmpty())
        base = haveBaseline ? baselineLevel : (haveInput ? inputLevel : 0);
    // At least 4 bits keeps both shifts below from going negative. For 14 bits the step is 1024
    // and the height 2048, so neighbouring traces overlap by half their height.
    const int bits = std::max(adcBits(*b), 4);
    const unsigned step = 1u << (bits - 4);
    const unsigned height = 1u << (bits - 3);
    // The sum is 64 bits wide so it cannot wrap. With 14 bits and four digital traces, base 8000
    // gives 8000 + 2048 + 4096 = 14144, which fits under 16384; base 12000 gives 18144, so the
    // traces go below.
    const std::uint64_t top = std::uint64_t{base} + height +
                              static_cast<std::uint64_t>(waveEvent.digitalTraces.size()) * step;
    const bool above = top <= (std::uint64_t{1} << bits);
    for (int k = 0; k < digitalCount; ++k) {
        const Waveforms &trace = waveEvent.digitalTraces[k];
        if (!matchProbe(selectors, *b, k, true, trace))
            return;
        // Counting from 1 keeps the first trace one step off the base. For base 8000 the fourth
        // starts at 12096 and its high level is 14144, exactly top.
        const unsigned shift = (static_cast<unsigned>(k) + 1u) * step;
        setDigitalWave(k, trace, above ? base + shift : base - shift, height);
    }
    bool first = true;
    auto draw = [&](const velk::root::Histogram1I &h) {
        // Whichever visible slot comes first is drawn without "same" and sets up the frame; the
        // others are laid over it.
        pad.Draw(&h, first ? "][" : "][same");
        first = false;
    };
    for (int i = 0; i < 2; ++i) {
        if (analogVisible[i])
            draw(*analogWaves[i]);
    }
    for (int k = 0; k < 4; ++k) {
        if (digitalVisible[k])
            draw(*digitalWaves[k]);
    }
}

void CTWave::singleAnalogDraw(int slot, velk::root::Pad &pad) const {
    if (slot >= 0 && slot < 2)
        pad.Draw(analogWaves[slot].get(), "");
}

void CTWave::resetWaves() {
    forEachWave([](velk::root::Histogram1I &h) { h.Reset(); });
}

void CTWave::setFillStyle(short style) {
    forEachWave([style](velk::root::Histogram1I &h) { h.Attributes().fillStyle = style; });
}

void CTWave::setLineWidth(short width) {
    forEachWave([width](velk::root::Histogram1I &h) { h.Attributes().lineWidth = width; });
}

void CTWave::setDefaultColors() {
    for (int i = 0; i < 2; ++i)
        analogWaves[i]->Attributes().lineColor = analogColors[i];
    for (int k = 0; k < 4; ++k)
        digitalWaves[k]->Attributes().lineColor = digitalColors[k];
}

void CTWave::recreate(std::unique_ptr<velk::root::Histogram1I> &wave) {
    // Copied by value because the assignment below destroys the old histogram. Only the three
    // attributes restored here survive; contents start empty, and binning and titles come from the
    // displayed board.
    const velk::root::DrawAttributes kept = wave->Attributes();
    const QString histoName = QString::fromStdString(wave->GetName());
    wave = makeWave(histoName);
    wave->Attributes().fillStyle = kept.fillStyle;
    wave->Attributes().lineColor = kept.lineColor;
    wave->Attributes().lineWidth = kept.lineWidth;
}

void CTWave::recreateAnalogWave(int slot) {
    if (slot >= 0 && slot < 2)
        recreate(analogWaves[slot]);
}

void CTWave::recreateDigitalWave(int slot) {
    if (slot >= 0 && slot < 4)
        recreate(digitalWaves[slot]);
}

// Resets the x range of every channel of the changed board, dropping any zoom kept there. The
// histograms are then rebinned for the displayed board, which may be a different one.
void CTWave::updateRecordLength(int boardIndex) {
    const Configuration *config = Configuration::i();
    const DPPBoard *changed = config != nullptr && boardIndex >= 0
                                  ? config->GetBoard(static_cast<unsigned>(boardIndex))
                                  : nullptr;
    if (changed != nullptr) {
        for (unsigned c = 0; c < changed->channelCount; ++c) {
            const std::size_t index = static_cast<std::size_t>(changed->firstAbsoluteChannel) + c;
            if (index < axes.size()) {
                axes[index]->x0 = 0.0;
                axes[index]->x1 = changed->recordLength;
            }
        }
    }
    const Binning binning = binningOf(displayedBoard());
    forEachWave([&](velk::root::Histogram1I &h) { h.SetBins(binning.bins, 0.0, binning.length); });
}

void CTWave::setXaxisRange() {
    const CAxis *a = getCurrentchAxisProperties();
    if (a == nullptr)
        return;
    forEachWave([a](velk::root::Histogram1I &h) { h.GetXaxis().SetRangeUser(a->x0, a->x1); });
}

void CTWave::setYaxisRange() {
    const CAxis *a = getCurrentchAxisProperties();
    if (a == nullptr)
        return;
    forEachWave([a](velk::root::Histogram1I &h) { h.SetYRangeUser(a->y0, a->y1); });
}

void CTWave::unzoomXaxis() {
    CAxis *a = getCurrentchAxisProperties();
    const DPPBoard *b = displayedBoard();
    if (a == nullptr || b == nullptr)
        return;
    // The record is reset along with the histograms; otherwise the next setXaxisRange would bring
    // the old zoom back.
    a->x0 = 0.0;
    a->x1 = b->recordLength;
    forEachWave([](velk::root::Histogram1I &h) { h.GetXaxis().UnZoom(); });
}

void CTWave::unzoomYaxis() {
    CAxis *a = getCurrentchAxisProperties();
    const DPPBoard *b = displayedBoard();
    if (a == nullptr || b == nullptr)
        return;
    // Writes the full range into the record first, since setYaxisRange takes its limits from
    // there.
    amplitudeRange(*b, a->y0, a->y1);
    setYaxisRange();
}
