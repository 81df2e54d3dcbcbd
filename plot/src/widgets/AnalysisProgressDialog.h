#pragma once

#include <QProgressDialog>

#include <functional>
#include <optional>

class QTimer;

// After the controller stops or pauses a run, shows how far the analysis
// of the events already received has got: 3 s after the stop, unless the
// analysis ended meanwhile, a non-modal progress whose maximum is the
// acquisition's wall-clock length and whose value the event time reached,
// both in whole seconds. "Break" cuts the analysis short.
class AnalysisProgressDialog : public QProgressDialog {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock; tests pass their own.
    using Clock = std::function<qint64()>;

    explicit AnalysisProgressDialog(QWidget *parent, Clock clock = {});

    const QTimer *showTimer() const { return showDelay; }
    const QTimer *refreshTimer() const { return refresh; }

public slots:
    void startAcqTimer();
    void readAcqTimer();
    void showProgress();
    void refreshProgress();
    void closeProgress();
    void abortedAnalysis();

private:
    Clock clock;
    std::optional<qint64> acquisitionStart; // none until a run was started
    QTimer *showDelay;
    QTimer *refresh;
    bool closed = false;
};
