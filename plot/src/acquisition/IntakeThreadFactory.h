#pragma once

#include "acquisition/EventBuffer.h"
#include "acquisition/RunThread.h"

// The data intake's maker of the run-state machine's worker threads. It
// holds the replay buffer that every list reader and list consumer it makes
// shares; the machine owns the maker for its whole life and deletes every
// thread before it.
class IntakeThreadFactory : public RunThreadFactory {
public:
    RunThread *newLiveReader(QObject *parent, int dataSocket) override;
    RunThread *newListReader(QObject *parent) override;
    RunThread *newListProcessor(QObject *parent) override;
    RunThread *newImportedListReader(QObject *parent, ImportedListInfo &info) override;

private:
    EventBuffer eventBuffer{kEventBufferHalfSize, kEventBufferDurationMs, placeholderEvent()};
};
