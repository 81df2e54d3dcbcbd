/*
 * Shows the times and event counters of the histogram window's current channel. A timer and the
 * three mode buttons both lead to updateStatisticsLabel, which reads the configuration and the
 * statistics anew on each call. The id of the checked button (0 counts, 1 instantaneous rates, 2
 * integral rates) picks the titles and the counter field to print. Spectra or lists read from
 * files can lack times or counters, and placeholders then stand in for the numbers. The title
 * tables, countersOf and the label arrays share one row index, so a new row needs the same
 * position in all of them.
 */
#include "widgets/StatisticsPlotWidget.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "common/CQTime.h"
#include "common/LoadWhole.h"
#include "dpp/DPPChannel.h"
#include "dpp/Configuration.h"
#include "canvas/HistoWindowView.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Indexed by row, in the order of countersOf. The particle rows never read this table or
// kRateTitles, because their titles are put together from the board channel's labels.
const std::array<const char *, StatisticsPlotWidget::RowCount> kCountTitles = {"Input counts",
                                                                               "Pile up counts",
                                                                               "Saturation counts",
                                                                               "E cut counts",
                                                                               "PSD cut counts",
                                                                               "T cut counts",
                                                                               "Singles",
                                                                               "Output counts",
                                                                               "",
                                                                               ""};
const std::array<const char *, StatisticsPlotWidget::RowCount> kRateTitles = {
    "Input rate (cps)",
    "Pile up rate (cps)",
    "Saturation rate (cps)",
    "E cut rate (cps)",
    "PSD cut rate (cps)",
    "T cut rate (cps)",
    "Singles rate (cps)",
    "Output rate (cps)",
    "",
    ""};
// Captions for the form as it is built. A particle row keeps its caption from here until an update
// finds a board channel with labels.
const std::array<const char *, StatisticsPlotWidget::RowCount> kFormTitles = {
    "Input counts",          "Pile up counts",       "Saturation counts", "Ecut counts",
    "PSDcut counts",         "Tcut counts",          "Singles",           "Output counts",
    "Particle below counts", "Particle above counts"};

// Returns pointers into the channel's record and copies no counter, so the array must not outlive
// the record. The order is the row order of the title tables.
std::array<const EvtAndRate *, StatisticsPlotWidget::RowCount> countersOf(const ChannelData &c) {
    return {&c.nEvtIcr,
            &c.rejEvt[REJ_PILEUP],
            &c.rejEvt[REJ_SATURATION],
            &c.cutEvt[0],
            &c.cutEvt[1],
            &c.cutEvt[2],
            &c.singlesEvt,
            &c.outEvt,
            &c.particleEvt[PARTICLE_BELOW],
            &c.particleEvt[PARTICLE_ABOVE]};
}

// The first spectrum format (TXT to SPE) whose name one of the texts ends
// with, ignoring case; TXT (0) when none does.
int formatOfName(const Configuration &config, const QStringList &texts) {
    // The formats form the outer loop, so the format that comes first in the enumeration wins,
    // even if a later one matches an earlier text.
    for (int v = SPECTRUM_TXT; v <= SPECTRUM_SPE; ++v) {
        const QString name = Configuration::nameOf(config.spectrumOutputTypeNames,
                                                   static_cast<spectrumOutputType_t>(v));
        for (const QString &text : texts) {
            // Every text ends with an empty string, so a format without a name would match
            // anything if it were not skipped.
            if (!name.isEmpty() && text.endsWith(name, Qt::CaseInsensitive))
                return v;
        }
    }
    return SPECTRUM_TXT;
}

QString timeText(double milliseconds, bool missing) {
    CQTime time;
    if (missing) {
        time.unset = true;
    } else {
        // Rounds to the nearest whole millisecond, 1234.5 to 1235 and 1234.4 to 1234. The argument
        // must not be negative, as the result is converted to an unsigned type.
        time.setMSecs(static_cast<uint64_t>(std::floor(milliseconds + 0.5)));
    }
    return time.toString();
}

QString rateText(double rate, double error) {
    return DataProcess::printMeasurementError({rate, error}, QString(), false, 0);
}

} // namespace

StatisticsPlotWidget::StatisticsPlotWidget(QWidget *parent, HistoWindowView *window)
    : QWidget(parent), modes(new QButtonGroup(this)), refresh(new QTimer(this)), window(window) {
    // The buttons must exist before they join the group below. Their ids there are the mode
    // numbers that updateStatisticsLabel gets from checkedId().
    buildForm();
    connect(refresh, &QTimer::timeout, this, &StatisticsPlotWidget::updateStatisticsLabel);
    refresh->setInterval(500);
    refresh->start();
    for (int id = 0; id < 3; ++id)
        modes->addButton(modeButtons[id], id);
    connect(modes, qOverload<QAbstractButton *, bool>(&QButtonGroup::buttonToggled), this,
            &StatisticsPlotWidget::statType_toggled);
    // Comes after the connection on purpose: checking the button fires statType_toggled, which
    // fills the labels without waiting for the first timer tick.
    modeButtons[0]->setChecked(true);
}

void StatisticsPlotWidget::buildForm() {
    setWindowTitle(QStringLiteral("Form"));
    resize(299, 702);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto box = [this] {
        auto *frame = new QFrame(this);
        frame->setFrameShape(QFrame::Box);
        frame->setFrameShadow(QFrame::Plain);
        return frame;
    };
    auto label = [](const QString &text, QWidget *parent, bool value) {
        auto *l = new QLabel(text, parent);
        // Labels are QFrames as well, so a border styled on a surrounding widget could reach them;
        // their own style sheet keeps it off.
        l->setStyleSheet(QStringLiteral("border: none"));
        if (value)
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };

    QFrame *times = box();
    auto *timeGrid = new QGridLayout(times);
    const QStringList timeNames = {tr("Real Time"), tr("Live Time"), tr("Dead Time")};
    const QStringList timeInitial = {"0:00:00.000", "0:00:00.000", "0.00 %"};
    for (int i = 0; i < 3; ++i) {
        timeTitles[i] = label(timeNames[i], times, false);
        timeValues[i] = label(timeInitial[i], times, true);
        timeGrid->addWidget(timeTitles[i], i, 0);
        timeGrid->addWidget(timeValues[i], i, 1);
    }

    QFrame *counters = box();
    auto *counterLayout = new QVBoxLayout(counters);
    auto *buttons = new QHBoxLayout;
    const QStringList modeNames = {tr("Counters"), tr("Instantaneous\nrates"),
                                   tr("Integral\nrates")};
    for (int id = 0; id < 3; ++id) {
        modeButtons[id] = new QRadioButton(modeNames[id], counters);
        modeButtons[id]->setStyleSheet(QStringLiteral("border: none"));
        buttons->addWidget(modeButtons[id]);
    }
    auto *rows = new QGridLayout;
    for (int r = 0; r < RowCount; ++r) {
        titles[r] = label(tr(kFormTitles[r]), counters, false);
        values[r] = label(QStringLiteral("0"), counters, true);
        rows->addWidget(titles[r], r, 0);
        rows->addWidget(values[r], r, 1);
    }
    rows->setColumnStretch(0, 1);
    rows->setColumnStretch(1, 2);
    counterLayout->addLayout(buttons, 1);
    counterLayout->addLayout(rows, 9);

    // The stretch factors share the height one to three between the times and the counters.
    layout->addWidget(times, 1);
    layout->addWidget(counters, 3);
}

// Appends to each widget's own style sheet instead of replacing it, which keeps the "border: none"
// from buildForm: with "color: red" the result is "border: none;color: red". The text must
// therefore be bare declarations. After repeated calls the later declarations win. The value
// labels are left out.
void StatisticsPlotWidget::setLabelFont(const QString &fontStyle) {
    QList<QWidget *> styled;
    for (QLabel *l : timeTitles)
        styled << l;
    for (QLabel *l : titles)
        styled << l;
    for (QRadioButton *b : modeButtons)
        styled << b;
    for (QWidget *w : styled)
        w->setStyleSheet(w->styleSheet() + QStringLiteral(";") + fontStyle);
}

// A switch in the exclusive group reports the button turned off as well as the one turned on; only
// the latter needs a redraw.
void StatisticsPlotWidget::statType_toggled(QAbstractButton *, bool checked) {
    if (checked)
        updateStatisticsLabel();
}

// Returns early, leaving the labels as they were, when there is no configuration, statistics or
// window, or when the window's index lies beyond the channels.
void StatisticsPlotWidget::updateStatisticsLabel() {
    const Configuration *config = Configuration::i();
    Statistics *statistics = Statistics::i();
    if (config == nullptr || statistics == nullptr || window == nullptr)
        return;
    const unsigned ch = window->getCurrentHistoIndex();
    if (ch >= statistics->channels.size())
        return;

    const bool offlineSpectra =
        config->runningMode == OFFLINE && config->offlineMode == OFFLINE_SPECTRA;
    const bool importedSpectra = config->runningMode == IMPORTED_SPECTRA;
    const bool importedList = config->runningMode == IMPORTED_LIST;
    const bool noCounters = offlineSpectra || importedSpectra;
    // Only the end of the file name tells the format. A name that matches none counts as TXT, and
    // the times are then shown as missing.
    const int offlineFormat = formatOfName(*config, {config->offlineSpectrumFile});
    QStringList importedNames = {config->importFilePath};
    // Either the import path or the first sum file may carry the format's name; the list is tested
    // because first() needs an element.
    if (!config->importSpectraSumFiles.isEmpty())
        importedNames << config->importSpectraSumFiles.first();
    const int importedFormat = formatOfName(*config, importedNames);
    const bool noTimes = (offlineSpectra && offlineFormat == SPECTRUM_TXT) ||
                         (importedSpectra && importedFormat == SPECTRUM_TXT);

    const double deadFraction = statistics->getDeadFraction(ch);
    const ChannelData &record = statistics->channels[ch];
    // Turns picoseconds into milliseconds. A time tag of 5e12 gives 5 s, so 5000 ms; with a dead
    // fraction of 0.1 the live time is 4500 ms and the dead time reads "10.00 %". An imported list
    // still shows its real time, but not the other two.
    const double realMs = static_cast<double>(loadWhole(record.timetagOut.now)) * 1e-12 / 0.001;
    timeValues[0]->setText(timeText(realMs, noTimes));
    timeValues[1]->setText(timeText(realMs * (1.0 - deadFraction), noTimes || importedList));
    timeValues[2]->setText(noTimes || importedList ? QStringLiteral("-.-- %")
                                                   : QString::number(100.0 * deadFraction, 'f', 2) +
                                                         QStringLiteral(" %"));

    const DPPChannel *boardChannel = config->GetDPPChannel(ch);
    const Channel *channel = config->GetChannel(ch);
    // The id is -1 while no button is checked, and the titles and values then stay untouched.
    const int mode = modes->checkedId();
    if (mode >= 0) {
        const auto counters = countersOf(record);
        for (int r = 0; r < RowCount; ++r) {
            const bool particle = r == ParticleBelow || r == ParticleAbove;
            // Without a board channel there are no particle labels to use, so those two titles
            // keep their last text.
            if (!particle)
                titles[r]->setText(tr(mode == 0 ? kCountTitles[r] : kRateTitles[r]));
            else if (boardChannel != nullptr)
                titles[r]->setText(
                    QStringLiteral("\t") +
                    (r == ParticleBelow ? boardChannel->particleBelowLabel
                                        : boardChannel->particleAboveLabel) +
                    (mode == 0 ? QStringLiteral(" counts") : QStringLiteral(" rate (cps)")));
            const EvtAndRate &counter = *counters[r];
            QString text;
            // The dash is decided before the mode: spectra from files have no counters in any row,
            // while an imported list lacks only the input counter.
            if (noCounters || (r == Input && importedList) ||
                (particle && mode == 0 && boardChannel == nullptr))
                text = QStringLiteral("-");
            else if (mode == 0)
                text = QString::number(loadWhole(counter.now));
            else if (mode == 1)
                text = rateText(loadWhole(counter.rate), loadWhole(counter.rateError));
            else
                text = rateText(loadWhole(counter.integral), loadWhole(counter.integralError));
            values[r]->setText(text);
        }
    }

    // Relies on the rows from pile up to singles being consecutive. They are greyed without a
    // board channel; the input and output rows lie outside the range and stay enabled.
    for (int r = PileUp; r <= Singles; ++r) {
        titles[r]->setEnabled(boardChannel != nullptr);
        values[r]->setEnabled(boardChannel != nullptr);
    }
    // The particle rows appear only for a channel with PSD that also has a board channel. They are
    // filled above even while hidden, so they are up to date when shown.
    const bool particles = boardChannel != nullptr && channel != nullptr && channel->hasPSD();
    for (int r : {ParticleBelow, ParticleAbove}) {
        titles[r]->setVisible(particles);
        values[r]->setVisible(particles);
    }
}
