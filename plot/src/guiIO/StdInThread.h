#pragma once

// The controller's command channel: reads command lines from standard input,
// one at a time, and turns each into a signal. The signals are emitted from
// this thread and reach their receivers in the GUI thread as queued calls, in
// the order of the lines. Owns nothing but its wake-up pipe; reads the two
// name tables, filled before the thread starts, and logs under the log lock.

#include "guiIO/ControllerKeys.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <unistd.h>

class StdInThread : public QThread {
    Q_OBJECT

public:
    // inputFd is the descriptor read (standard input unless a test feeds a pipe).
    explicit StdInThread(QObject *parent = nullptr, int inputFd = STDIN_FILENO);
    // Ends a read that still waits and joins the thread.
    ~StdInThread() override;

    // Wakes a blocked read and ends the thread without ioQuit: for shutdown
    // while the controller keeps standard input open. Any thread may call it.
    void requestStop();

    bool isQuitRequested() const { return quitRequested; }

    // One controller line as read; the last line of the input when it ended
    // without a line end. Any thread may call it: the signals then start
    // from the caller's thread (the fuzz target feeds lines here).
    void handleLine(const QString &line, bool atEndOfInput);

    void cmdChange(const QString &line);
    void cmdApplicationEvent(const QString &line);
    void cmdImportSpectrum(const QString &line);
    void cmdImportSpectraSum(const QString &line);
    void cmdImportList(const QString &line);

signals:
    void ioQuit();
    void show(bool visible);
    void rebin(const QString &board, int channel, int plotType, int binsX, int binsY);
    void changeBA(const QString &board, const QString &value);
    void changeBC(const QString &board, const QString &value);
    void changeLABEL(const QString &board, const QString &value);
    void changeCHLABEL(const QString &board, int channel, const QString &value);
    void changeRL(const QString &board, int value);
    void changeWD(const QString &board, const QString &value);
    void changeATFR(const QString &board, const QString &value);
    void changeDM(const QString &board, int channel, const QString &value);
    void changeTHO(const QString &board, int channel, unsigned int value);
    void changeTPZ(const QString &board, int channel, double value);
    void changeCE(const QString &board, int channel, const QString &value);
    void changeCTE(const QString &board, int channel, const QString &value);
    void changeCTL(const QString &board, int channel, double value);
    void changeCTH(const QString &board, int channel, double value);
    void changeCEE(const QString &board, int channel, const QString &value);
    void changeCEL(const QString &board, int channel, double value);
    void changeCEH(const QString &board, int channel, double value);
    void changeCPE(const QString &board, int channel, const QString &value);
    void changeCPL(const QString &board, int channel, double value);
    void changeCPH(const QString &board, int channel, double value);
    void changeRPUR(const QString &board, int channel, const QString &value);
    void changeRSAT(const QString &board, int channel, const QString &value);
    void changeTL(const QString &board, int channel, int plotType, double value);
    void changeTH(const QString &board, int channel, int plotType, double value);
    void changeECG(const QString &board, int channel, double value);
    void changeECAL(const QString &board, int channel, int coefficient, const QString &value);
    void saveDATA(int filterLevel, const QString &value);
    void sendDS(const QString &value);
    void changeSCD(const QString &value);
    void projectFOLDER(const QString &path);
    void outputPATH(const QString &path);
    void changeLFS(const QString &value);
    void changeFS(double value);
    void changeSOL(const QString &value);
    void changeLTS(const QString &value);
    void changeCM(const QString &value);
    void changeCW(double value);
    void changeRC(const QString &value);
    void changeRB(const QString &value);
    void changeEBM(const QString &value);
    void changeEBNC(int value);
    void changeEBC(int entry, const QString &value);
    void changeEBMAJ(int value);
    void changeEBTW(double value);
    void changePIDDISC(const QString &board, int channel, double value);
    void changePIDLB(const QString &board, int channel, const QString &value);
    void changePIDLA(const QString &board, int channel, const QString &value);
    void enableWV(const QString &value);
    void changeRUNID(const QString &value);
    void changeAIRUNID(const QString &value);
    void changeRSFNDT(const QString &value);
    void changePDFR(const QString &value);
    void changeCRF(const QString &value);
    void changeGDF(const QString &path);
    void changeLFF(const QString &value);
    void changeRSE(const QString &value);
    void changeSFF(int plotType, const QString &value);
    void changeSSE(const QString &value);
    void changeSPE(const QString &value);
    void changeSP(double value);
    void changeSST(int plotType, const QString &value);
    void startedAcq();
    void stoppedAcq();
    void pausedAcq();
    void restartedAcq();
    void systemConnected();
    void commitComplete();
    void startAbort();
    void loadConfigFileAbort();
    void applicationEvent(const QString &error, const QString &warning);
    void importSpectrum(const QString &kind, const QString &path);
    void importSpectraSum(const QString &folder, const QStringList &names);
    void importList(const QString &path);
    // The data source chosen without the data-source panel (a headless run).
    void changeRUNMODE(const QString &mode);

protected:
    void run() override;

private:
    void carryOut(command_t command, const QString &line);
    void applyParameter(parameter_t parameter, const QStringList &fields);
    void endReading();

    const int inputFd;
    int wakeReadFd = -1;
    int wakeWriteFd = -1;
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> stopRequested{false};
    QHash<QString, parameter_t> parameterTable;
    QHash<QString, command_t> commandTable;
};
