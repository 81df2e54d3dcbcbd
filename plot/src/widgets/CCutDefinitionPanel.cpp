/*
 * Turns the store's cut edges into the two label texts of the panel. setCutxLxH picks one or two
 * cut variables by plot type and asks edgeTexts for their calibrated edges; a part that has none
 * is left out of the text. Energy cuts are looked up on the energy spectrum, whichever plot is on
 * display, and an energy-energy plot adds the partner channel's cut after a slash. Nothing is
 * cached, so the caller refreshes the text after a cut, channel or plot change.
 */
#include "widgets/CCutDefinitionPanel.h"

#include "analysis/DataProcess.h"
#include "dpp/Configuration.h"
#include "root/CTHisto.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

struct EdgeTexts {
    QString low;
    QString high;
};

enum class UnitForm { Long, Short };

// Takes a signed channel so that the partner -1 of channel 0 is refused here instead of wrapping
// to a huge index. A plot without a histogram counts as absent too.
bool inStore(const DataProcess &store, long long channel, plotType_t plot) {
    return channel >= 0 && static_cast<std::size_t>(channel) < store.channelRecords.size() &&
           store.channelRecords[channel].histograms[plot] != nullptr;
}

// Expects a channel that passed inStore for ENERGY, as it dereferences that histogram. A
// calibrated axis shows the channel's own unit in red; otherwise the form picks the long or the
// short ADC wording.
QString energyUnit(const DataProcess &store, unsigned channel, UnitForm form) {
    const DataProcessCh &record = store.channelRecords[channel];
    if (record.histograms[ENERGY]->isCalibrated(AXIS_X))
        return QStringLiteral("<font color = \"red\">") + record.energyCalibration.unit +
               QStringLiteral("</font>");
    return form == UnitForm::Long ? QStringLiteral("ADC channel") : QStringLiteral("ADC Ch");
}

// The two edge texts of one cut variable, read under the plot's lock; none
// while either edge is undefined or the channel is not in the store.
std::optional<EdgeTexts> edgeTexts(const DataProcess &store, long long channel, plotType_t plot,
                                   cutVariable_t variable, std::optional<UnitForm> energyForm,
                                   const QString &plainUnit, char format, int precision) {
    // ENERGY is required besides the plot itself, because energyUnit reads that spectrum's
    // calibration.
    if (!inStore(store, channel, plot) || !inStore(store, channel, ENERGY))
        return std::nullopt;
    const unsigned ch = static_cast<unsigned>(channel);
    const Cut &cut = store.channelRecords[ch].cuts[variable];
    if (!cut.lowDefined || !cut.highDefined)
        return std::nullopt;
    double low = 0.0;
    double high = 0.0;
    {
        // One lock spans both reads, so no other holder of it can change one edge between them.
        const QMutexLocker lock = store.LockerPlot(ch, plot);
        low = store.GetCalibratedCutValue(ch, plot, variable, CUT_LOW);
        high = store.GetCalibratedCutValue(ch, plot, variable, CUT_HIGH);
    }
    // A set energyForm selects the energy unit, otherwise plainUnit is used: 12.5 with ns becomes
    // "12.5 ns", and 0.15 with an empty unit becomes "0.15 ".
    const QString unit = energyForm ? energyUnit(store, ch, *energyForm) : plainUnit;
    auto text = [&](double v) {
        return QStringLiteral("%1 ").arg(QString::number(v, format, precision)) + unit;
    };
    return EdgeTexts{text(low), text(high)};
}

// The partner whose energy the Y axis of an energy-energy plot shows; none
// in modes without one.
std::optional<long long> energyPartner(unsigned channel) {
    const Configuration *config = Configuration::i();
    if (config == nullptr)
        return std::nullopt;
    // In pairs the partner is the channel before: 5 gives 4. Channel 0 gives -1, which inStore
    // later rejects, so only the first half of the text remains.
    if (config->coincidenceMode == COUPLES)
        return static_cast<long long>(channel) - 1;
    if (config->coincidenceMode == ONE2ALL)
        return config->referenceChannel;
    return std::nullopt;
}

} // namespace

CCutDefinitionPanel::CCutDefinitionPanel(QWidget *parent, const QString &styleSheet)
    : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    cutLabel = new QLabel(tr("    "), this);
    cutLabel->setMaximumWidth(30);
    cutLabel->setStyleSheet(QStringLiteral("border: none;") + styleSheet);
    auto *container = new QWidget(this);
    container->setMaximumWidth(250);
    container->setStyleSheet(QStringLiteral("border: none"));
    auto *edges = new QVBoxLayout(container);
    edges->setContentsMargins(0, 0, 0, 0);
    edges->setSpacing(0);
    lowLabel = new QLabel(container);
    highLabel = new QLabel(container);
    for (QLabel *label : {lowLabel, highLabel}) {
        label->setContentsMargins(0, 0, 0, 0);
        label->setStyleSheet(styleSheet);
        edges->addWidget(label);
    }
    layout->addWidget(cutLabel);
    layout->addWidget(container);
    setMaximumWidth(280);
}

void CCutDefinitionPanel::setCutText(plotType_t plot) {
    const bool two = plot == ENERGY_PSD || plot == ENERGY_ENERGY;
    const QString text = two ? QStringLiteral("CUTS->") : QStringLiteral("CUT->");
    cutLabel->setText(text);
    // 30 px clips "CUTS->" in most fonts: the label grows to its text.
    cutLabel->setMaximumWidth(std::max(30, cutLabel->fontMetrics().horizontalAdvance(text) + 4));
}

void CCutDefinitionPanel::setCutxLxH(plotType_t plot, unsigned int channel) {
    const DataProcess *store = DataProcess::i();
    // The switch expects a plot type from ENERGY to TOF_ENERGY; anything else, or a missing store,
    // blanks both labels.
    if (store == nullptr || plot < ENERGY || plot > TOF_ENERGY) {
        resetCutxLxH();
        return;
    }
    std::optional<EdgeTexts> first;
    std::optional<EdgeTexts> second;
    switch (plot) {
    case ENERGY:
    case TOF_ENERGY:
        first = edgeTexts(*store, channel, ENERGY, CUT_ENERGY, UnitForm::Long, QString(), 'g', 6);
        break;
    case PSD:
        first = edgeTexts(*store, channel, PSD, CUT_PSD, std::nullopt, QString(), 'g', 6);
        break;
    case TIME_DISTRIBUTION:
    case DELTA_T: {
        // These two plots are cut on their own axis, so the variable follows from the plot type;
        // the edges are in nanoseconds.
        const auto variable = static_cast<cutVariable_t>(plotType2cutVariable(plot));
        first =
            edgeTexts(*store, channel, plot, variable, std::nullopt, QStringLiteral("ns"), 'g', 6);
        break;
    }
    case ENERGY_PSD:
        first = edgeTexts(*store, channel, ENERGY, CUT_ENERGY, UnitForm::Short, QString(), 'g', 6);
        second = edgeTexts(*store, channel, PSD, CUT_PSD, std::nullopt, QString(), 'g', 6);
        break;
    case ENERGY_ENERGY: {
        const std::optional<long long> partner = energyPartner(channel);
        if (!partner)
            return;
        first = edgeTexts(*store, channel, ENERGY, CUT_ENERGY, UnitForm::Short, QString(), 'f', 3);
        second =
            edgeTexts(*store, *partner, ENERGY, CUT_ENERGY, UnitForm::Short, QString(), 'f', 3);
        break;
    }
    default:
        break;
    }
    // With both parts defined a low text reads "Low: 120 ADC Ch  /  0.15 "; with neither, just
    // "Low: " remains.
    QString low = QStringLiteral("Low: ");
    QString high = QStringLiteral("High: ");
    if (first) {
        low += first->low;
        high += first->high;
    }
    if (first && second) {
        low += QStringLiteral("  /  ");
        high += QStringLiteral("  /  ");
    }
    if (second) {
        low += second->low;
        high += second->high;
    }
    lowLabel->setText(low);
    highLabel->setText(high);
}

// Clears even the Low and High captions, which stay in place for a channel whose cut is undefined.
void CCutDefinitionPanel::resetCutxLxH() {
    lowLabel->setText(QString());
    highLabel->setText(QString());
}

QString CCutDefinitionPanel::cutText() const {
    return cutLabel->text();
}

QString CCutDefinitionPanel::lowText() const {
    return lowLabel->text();
}

QString CCutDefinitionPanel::highText() const {
    return highLabel->text();
}
