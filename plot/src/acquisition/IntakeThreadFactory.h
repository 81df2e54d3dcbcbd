#pragma once

#include "windows/RunThread.h"

// The data intake's maker of the run-state machine's worker threads.
class IntakeThreadFactory : public RunThreadFactory {
public:
    RunThread *newLiveReader(QObject *parent, int dataSocket) override;
    RunThread *newListReader(QObject *parent) override;
    RunThread *newListProcessor(QObject *parent) override;
};
