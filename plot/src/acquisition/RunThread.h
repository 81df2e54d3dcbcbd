#pragma once

// The per-run worker threads that the run-state machine creates, starts,
// stops and deletes: the live reader, the list readers and the list
// consumer. The machine knows them only through this base; the readers
// themselves come from the data intake, through a RunThreadFactory.

#include <QThread>

struct ImportedListInfo;
class COutput;
class CTTree;
class DataSocketSender;

class RunThread : public QThread {
    Q_OBJECT

public:
    using QThread::QThread;

    // Asks the loop to end soon (the list consumer ignores it: it ends
    // after its reader's last buffer half). Called from the GUI thread.
    virtual void breakLoop() = 0;
    // The live reader goes on reading without analysing.
    virtual void breakAnalysis() {}
    // The run's writers (any may be null), given by the machine just before
    // start by the threads that analyse: the live reader, the list consumer.
    virtual void setOutputObjects(CTTree *, COutput *, DataSocketSender *) {}

signals:
    // The live reader's last act of a run.
    void analysisEnd();
    // The live reader saw an alarm flag: 0 PLL lock loss, 1 ADC over
    // temperature, 2 ADC shutdown, 3 sorting memory limit; or it lost the
    // server's data connection in the middle of a run (kConnectionLostPopup).
    void signalErrorPopup(int code);

public:
    static constexpr int kConnectionLostPopup = 4;
};

// Makes the machine's worker threads; a maker returns null when it cannot
// build one (the machine then keeps Start disabled). The list readers throw
// LocalizedException when their lists cannot be opened.
class RunThreadFactory {
public:
    virtual ~RunThreadFactory() = default;
    virtual RunThread *newLiveReader(QObject *parent, int dataSocket) = 0;
    virtual RunThread *newListReader(QObject *parent) = 0;
    virtual RunThread *newListProcessor(QObject *parent) = 0;
    // Opens Configuration::importFilePath and probes the whole file into info.
    virtual RunThread *newImportedListReader(QObject *parent, ImportedListInfo &info) {
        (void)parent;
        (void)info;
        return nullptr;
    }
};
