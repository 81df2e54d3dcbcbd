#pragma once

#include <QStateMachine>

class JobState;
class QFinalState;

// Runs one job's state tree with pause, resume and stop, and reports a
// status and a progress percentage.
class JobsMachine : public QStateMachine {
    Q_OBJECT

public:
    enum Status { Running = 0, Paused = 1, Stopped = 2 };
    Q_ENUM(Status)

    explicit JobsMachine(QObject *parent = nullptr);

    // The machine takes the state over; the old root is deleted later.
    void setRootState(JobState *root);
    Status status() const { return currentStatus; }

signals:
    void interrupt();
    void resume();
    void terminate();
    void progressChanged(int percent);
    void statusChanged(JobsMachine::Status status);

private:
    void resetProgress();
    void emitProgressChanged();
    void onJobStateFinished();
    void setStatus(Status status);

    JobState *root = nullptr;
    QState *paused;
    QFinalState *final;
    int total = 0;
    int finished = 0;
    bool endless = false;
    Status currentStatus = Stopped;
};
