// Time axes under the time-stamp resolution floor, and the building of a
// channel's histograms from its binning and range settings.

#include "analysis/DataProcess.h"

#include "analysis/PlotMemory.h"
#include "common/Logger.h"
#include "dpp/Channel.h"
#include "dpp/DPPBoard.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// arg() fills the lowest-numbered marker first, so the X templates take name, edge and channel in
// that order although %3 stands before %2 in the text. The Y templates name their plot themselves
// and take only edge and channel.
const QString kAdaptX =
    QStringLiteral("Adapting %1 histogram [ch%3] Xmax = %2 due to the constraint of bin width");
const QString kAdaptY = QStringLiteral(
    "Adapting TOF vs E histogram [ch%2] Ymax = %1 due to the constraint of bin width");
const QString kRecreateX = QStringLiteral(
    "Recreating %1 histogram [ch%3] with Xmax = %2 due to the constraint of bin width");
const QString kRecreateY = QStringLiteral(
    "Recreating TOF vs E histogram [ch%2] with Ymax = %1 due to the constraint of bin width");

// TOF_ENERGY is not listed because its time axis is Y; the Y setters test for it themselves.
bool isTimeX(plotType_t p) {
    return p == TIME_DISTRIBUTION || p == DELTA_T;
}

} // namespace

// The narrowest time bin the channel's board supports, in ps. The families listed have fixed
// values under the conditions shown; the rest use the sampling period. A result of 0 means that
// there is no floor.
unsigned int DataProcess::GetMinimumBinWidth_ps(unsigned int ch) const {
    const DPPChannel *channel = configuration.GetDPPChannel(ch);
    if (channel == nullptr) // a virtual channel
        return 1;
    const DPPBoard &board = *channel->board;
    switch (board.family) {
    case 5:
        if (board.channelCount > 32)
            return 45;
        break;
    case 11:
    case 14:
        if (board.firmwareType == DPP_PSD)
            return 15;
        break;
    case 4113:
    case 4260:
    case 4391:
        return 125;
    default:
        break;
    }
    // The period is converted from ns to ps and truncated, so one below 1 ps also ends as 0.
    const double period = board.getUm_nanos() * 1e-9 / 1e-12;
    return period > 0.0 ? static_cast<unsigned int>(period) : 0;
}

// Rounds the bin width up to a multiple of the minimum width and returns the upper edge that keeps
// the bin count. For 0 to 1000 ns in 300 bins and a 125 ps floor, the width of 3333.3 ps becomes
// 3375 ps and the edge 1012.5 ns. Other plot types and unknown channels give 0.
double DataProcess::GetConstrainedHMax(unsigned int ch, plotType_t p) const {
    const Channel *channel = configuration.GetChannel(ch);
    if (channel == nullptr)
        return 0.0;
    double x0 = 0.0;
    double x1 = 0.0;
    int n = 0;
    switch (p) {
    case TIME_DISTRIBUTION:
        x0 = channel->GetTDistx0();
        x1 = channel->GetTDistx1();
        n = channel->GetTDistbin();
        break;
    case DELTA_T:
        x0 = channel->GetTDiffx0();
        x1 = channel->GetTDiffx1();
        n = channel->GetTDiffbin();
        break;
    case TOF_ENERGY:
        // Uses the time range of DELTA_T with a bin count of its own, so the two plots can end at
        // different edges.
        x0 = channel->GetTDiffx0();
        x1 = channel->GetTDiffx1();
        n = channel->GetTOF2Dbin();
        break;
    default:
        return 0.0;
    }
    uint64_t w = GetMinimumBinWidth_ps(ch);
    const int reference = configuration.referenceChannel;
    // For DELTA_T against a reference channel the finer of the two floors applies: 125 ps here and
    // 15 ps at the reference give 15.
    if (p == DELTA_T && configuration.coincidenceMode == ONE2ALL && reference >= 0 &&
        static_cast<unsigned>(reference) < configuration.GetTotalNumberOfChannels())
        w = std::min<uint64_t>(w, GetMinimumBinWidth_ps(static_cast<unsigned>(reference)));

    // The division is in floating point, so zero bins give infinity or NaN, which the check below
    // turns into the configured edge.
    const double b = (x1 - x0) / n;
    const double ps = b * 1e-9 / 1e-12;
    // No floor (a sub-picosecond sampling period), no bins or no positive
    // width: nothing to round to, the configured edge stands.
    if (w == 0 || n <= 0 || !(ps >= 0.0) || !std::isfinite(ps))
        return x1;
    // Whole ps; 64-bit so that bins above 4.29 ms keep their width.
    const uint64_t k = ps < 18446744073709551616.0 ? static_cast<uint64_t>(ps) : UINT64_MAX;
    uint64_t q = (k / w) * w;
    // Compared with b and not with k, so that a dropped fraction of a ps also rounds up. A width
    // below w starts from q = 0 and becomes w.
    if (static_cast<double>(q) * 1e-12 / 1e-9 != b)
        q += w;
    return (static_cast<double>(q) * 1e-12 / 1e-9) * n + x0;
}

// Needs a configured channel and one of the three plot types with a time axis. Logs only when the
// rounding moves the edge.
double DataProcess::constrainedEdge(unsigned int ch, plotType_t p,
                                    const QString &messageTemplate) const {
    const double edge = GetConstrainedHMax(ch, p);
    const Channel *channel = configuration.GetChannel(ch);
    const double configured =
        p == TIME_DISTRIBUTION ? channel->GetTDistx1() : channel->GetTDiffx1();
    if (edge != configured) {
        const QString edgeText = QStringLiteral("%1").arg(edge, 4, 'f', 3, QLatin1Char('0'));
        const QString message =
            p == TOF_ENERGY
                ? messageTemplate.arg(edgeText).arg(ch)
                : messageTemplate.arg(Configuration::nameOf(configuration.plotTypeShortNames, p))
                      .arg(edgeText)
                      .arg(ch);
        Logger::LogString(LoggerSeverity::INFO, __LINE__, QStringLiteral(__FILE__), message);
    }
    return edge;
}

// The upper edge of a time axis is recomputed from the configuration, not from value, so the
// configuration must already hold the new range when this is called.
void DataProcess::SetHistoXmin(unsigned int ch, plotType_t p, double value) {
    QMutexLocker lock(plotMutex(ch, p));
    CTHisto &h = *channelRecords[ch].histograms[p];
    if (isTimeX(p))
        h.SetXmax(constrainedEdge(ch, p, kAdaptX));
    h.SetXmin(value);
}

void DataProcess::SetHistoXmax(unsigned int ch, plotType_t p, double value) {
    QMutexLocker lock(plotMutex(ch, p));
    // On a time axis the passed value is replaced by the edge derived from the configured range
    // and bins.
    if (isTimeX(p))
        value = constrainedEdge(ch, p, kAdaptX);
    channelRecords[ch].histograms[p]->SetXmax(value);
}

void DataProcess::RebinXHisto(unsigned int ch, plotType_t p, int bins) {
    QMutexLocker lock(plotMutex(ch, p));
    CTHisto &h = *channelRecords[ch].histograms[p];
    // The edge depends on the configured bin count, which therefore has to agree with bins before
    // the call.
    if (isTimeX(p))
        h.SetXmax(constrainedEdge(ch, p, kAdaptX));
    h.RebinX(bins);
}

// The Y setters mirror the X ones, with TOF_ENERGY as the only plot type whose Y axis is time.
void DataProcess::SetHistoYmin(unsigned int ch, plotType_t p, double value) {
    QMutexLocker lock(plotMutex(ch, p));
    CTHisto &h = *channelRecords[ch].histograms[p];
    if (p == TOF_ENERGY)
        h.SetYmax(constrainedEdge(ch, p, kAdaptY));
    h.SetYmin(value);
}

void DataProcess::SetHistoYmax(unsigned int ch, plotType_t p, double value) {
    QMutexLocker lock(plotMutex(ch, p));
    if (p == TOF_ENERGY)
        value = constrainedEdge(ch, p, kAdaptY);
    channelRecords[ch].histograms[p]->SetYmax(value);
}

void DataProcess::RebinYHisto(unsigned int ch, plotType_t p, int bins) {
    QMutexLocker lock(plotMutex(ch, p));
    CTHisto &h = *channelRecords[ch].histograms[p];
    if (p == TOF_ENERGY)
        h.SetYmax(constrainedEdge(ch, p, kAdaptY));
    h.RebinY(bins);
}

// Replaces the histogram with a new one built from the current settings; counts are not carried
// over. The lock is held until the new one is in its slot.
void DataProcess::RecreateHisto(unsigned int ch, plotType_t p) {
    QMutexLocker lock(plotMutex(ch, p));
    const QString title = plotName(ch, p);
    // Built aside: when memory runs out the old histogram stays in its slot.
    std::unique_ptr<CTHisto> slot;
    const Channel &c = *configuration.GetChannel(ch);
    const int energyBins = static_cast<int>(c.GetEx1()); // N - 1 bins of one ADC channel
    const Binning2D bins2D = plotmemory::binning(configuration, ch, p);
    const auto id = static_cast<int>(ch);
    switch (p) {
    case ENERGY:
        slot = std::make_unique<CTHisto>(id, p, title, energyBins, 0.0, c.GetEx1());
        break;
    case PSD:
        slot = std::make_unique<CTHisto>(id, p, title, c.GetPSDbin(), 0.0, 1.0);
        break;
    case TIME_DISTRIBUTION:
        slot = std::make_unique<CTHisto>(id, p, title, c.GetTDistbin(), c.GetTDistx0(),
                                         constrainedEdge(ch, p, kRecreateX));
        break;
    case DELTA_T:
        slot = std::make_unique<CTHisto>(id, p, title, c.GetTDiffbin(), c.GetTDiffx0(),
                                         constrainedEdge(ch, p, kRecreateX));
        break;
    case ENERGY_PSD:
        slot = std::make_unique<CTHisto>(id, p, title, bins2D.x, 0.0, c.GetEx1(), bins2D.y, 0.0,
                                         1.0);
        break;
    case ENERGY_ENERGY: {
        // The Y axis spans the partner channel's energy range, which may differ from this
        // channel's.
        const Channel &partner = *configuration.GetChannel(plotmemory::energyPartner(configuration, ch));
        slot = std::make_unique<CTHisto>(id, p, title, bins2D.x, 0.0, c.GetEx1(), bins2D.y, 0.0,
                                         partner.GetEx1());
        break;
    }
    case TOF_ENERGY:
        slot = std::make_unique<CTHisto>(id, p, title, bins2D.x, 0.0, c.GetEx1(), bins2D.y,
                                         c.GetTDiffx0(), constrainedEdge(ch, p, kRecreateY));
        break;
    default:
        break;
    }
    // An unknown plot type leaves slot null and the old histogram in place. Otherwise the move
    // deletes the old one, so pointers to it must not be kept beyond the lock.
    if (slot)
        channelRecords[ch].histograms[p] = std::move(slot);
}
