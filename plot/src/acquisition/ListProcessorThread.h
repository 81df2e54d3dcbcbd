#pragma once

// The consumer of list replay: takes the halves the list reader hands over
// and runs every event through the live reader's intake step, until the
// half tagged last. It has no stop request of its own: stopping a replay
// goes through the reader, which then hands over its partial half tagged
// last. Its `finished` is the end of the replay's analysis. One object per
// replay; built in the GUI thread once the configuration is loaded.

#include "acquisition/EventBuffer.h"
#include "acquisition/EventIntake.h"
#include "acquisition/RunThread.h"

class ListProcessorThread : public RunThread {
    Q_OBJECT

public:
    ListProcessorThread(QObject *parent, EventBuffer &buffer);

    // Before start: the run's writers, any of them null.
    void setOutputObjects(CTTree *tree, COutput *list, DataSocketSender *socket) override;
    // The consumer ends after the reader's last half, never before.
    void breakLoop() override {}

protected:
    void run() override;

private:
    EventBuffer &buffer;
    EventIntake intake;
    CTTree *tree = nullptr;
    COutput *list = nullptr;
    DataSocketSender *socket = nullptr;
};
