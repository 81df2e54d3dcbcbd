/*
 * Measures how long an acquisition ran and then shows how much of that time the analysis has
 * worked through. startAcqTimer notes the start; readAcqTimer turns the length into the maximum
 * and arms the delayed display, after which a one-second timer compares the event time with it.
 * closeProgress can end the cycle at any stage, even before readAcqTimer, through the closed flag
 * that the next start clears.
 */
#include "widgets/AnalysisProgressDialog.h"

#include "analysis/Statistics.h"
#include "common/LoadWhole.h"
#include "dpp/Configuration.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>

#include <algorithm>

namespace {

// Counts from its own first call, so only the difference between two results means anything.
qint64 monotonicMs() {
    static const QElapsedTimer since = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return since.elapsed();
}

} // namespace

AnalysisProgressDialog::AnalysisProgressDialog(QWidget *parent, Clock clock)
    : QProgressDialog(parent), clock(clock ? std::move(clock) : Clock(monotonicMs)),
      showDelay(new QTimer(this)), refresh(new QTimer(this)) {
    setWindowIcon(QIcon(QStringLiteral(":gui/src/main/resources/images/icon32x32.png")));
    setLabelText(tr("Waiting for data analysis to be completed"));
    setCancelButtonText(tr("Break"));
    setWindowModality(Qt::NonModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint);
    setMinimumDuration(3000);
    // A completed progress: reaching the maximum resets the dialog, which
    // also stops the timer that would otherwise show it by itself.
    setRange(0, 1);
    setValue(1);
    showDelay->setSingleShot(true);
    connect(this, &QProgressDialog::canceled, this, &AnalysisProgressDialog::abortedAnalysis);
    connect(showDelay, &QTimer::timeout, this, &AnalysisProgressDialog::showProgress);
    connect(refresh, &QTimer::timeout, this, &AnalysisProgressDialog::refreshProgress);
}

void AnalysisProgressDialog::startAcqTimer() {
    acquisitionStart = clock();
    closed = false;
}

void AnalysisProgressDialog::readAcqTimer() {
    // A stop without a start measured nothing.
    if (!acquisitionStart) {
        setMaximum(0);
        return;
    }
    // Whole seconds, rounded down: 7900 ms give a maximum of 7.
    setMaximum(static_cast<int>((clock() - *acquisitionStart) / 1000));
    if (!closed)
        showDelay->start(3000);
}

void AnalysisProgressDialog::showProgress() {
    show();
    activateWindow();
    raise();
    refresh->start(1000);
}

void AnalysisProgressDialog::refreshProgress() {
    const Statistics *statistics = Statistics::i();
    const Configuration *config = Configuration::i();
    if (statistics == nullptr || config == nullptr)
        return;
    uint64_t latest = 0;
    const std::size_t channels =
        std::min<std::size_t>(config->GetTotalNumberOfChannels(), statistics->channels.size());
    for (std::size_t ch = 0; ch < channels; ++ch)
        latest = std::max(latest, loadWhole(statistics->channels[ch].timetagOut.now));
    // Picoseconds to whole seconds: 2.5e12 gives 2. The value is kept below the maximum, since
    // reaching it would reset and hide the dialog while the analysis still runs.
    const int reached = static_cast<int>(static_cast<double>(latest) * 1e-12);
    if (reached < maximum())
        setValue(reached);
}

void AnalysisProgressDialog::closeProgress() {
    showDelay->stop();
    closed = true;
    // An active refresh means the dialog was shown and not cancelled; setting the maximum then
    // resets and hides it.
    if (refresh->isActive()) {
        refresh->stop();
        setValue(maximum());
    }
}

void AnalysisProgressDialog::abortedAnalysis() {
    refresh->stop();
}
