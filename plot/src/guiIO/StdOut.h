#pragma once

// The controller's report channel: every report of the plot program to the
// outside controller is one ":"-separated line on standard output. All
// operations are static; the one object, made by main right after the log,
// creates the output lock and writes the ready sign "*".
//
// Any thread may report: stdoutMtx keeps lines whole. It is innermost, and
// the line is logged ("tx: ") only after it is released.

#include "common/CBool.h"
#include "common/Enumerations.h"
#include "common/Logger.h"

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QVector>

#include <functional>

class CalibrationCoefficient;
class QRecursiveMutex;

class CommandSTDout {
public:
    // Writes bytes to the controller; false when the write failed.
    using Sink = std::function<bool(const QByteArray &bytes)>;

    CommandSTDout();
    ~CommandSTDout();
    CommandSTDout(const CommandSTDout &) = delete;
    CommandSTDout &operator=(const CommandSTDout &) = delete;

    // Replaces the writer of standard output (tests); an empty sink restores it.
    // Set it before any thread reports.
    static void setSink(Sink sink);

    // Writes the line and "\n" under stdoutMtx, then logs "tx: " + line.
    // CR and LF inside the line become blanks: a value must not forge a line.
    static void sendAndLog(const QString &line, LoggerSeverity severity);

    static void setTrace(int boardIndex, traceType_t slot, int probe);
    static void applyCut(cutVariable_t variable, int boardIndex, int channel, CBool enabled);
    static void defineCut(cutVariable_t variable, cutLevel_t level, int boardIndex, int channel,
                          double value);
    static void setCalibration(int boardIndex, int channel,
                               const CalibrationCoefficient &coefficients);
    static void setBinCount(plotType_t plotType, int boardIndex, int channel, int binCount);
    static void setCoincidenceMode(coincidenceMode_t mode);
    static void setEventBuildingMode(eventBuildingMode_t mode);
    static void setImportedSpectrumBinning(unsigned int binCount);
    static void setImportedSpectrumBinning(unsigned int binCountX, unsigned int binCountY);
    static void setDataSource(runningMode_t runningMode, offlineType_t offlineMode);
    static void setDataSource_Failure();
    static void setOfflineRunName(const QString &runName);
    static void setOfflineRealtime(bool realtime);
    static void setOfflineListLevel(const QString &level);
    static void setOfflineSpectrumType(const QString &type);
    static void setOfflineSpectrumBrdCh(const QString &boardLabel, const QString &channelLabel);
    static void startAcquisition();
    static void stopAcquisition();
    static void endAnalysis();
    static void endProcessing();
    static void forwardPopup(QMessageBox::Icon icon, const QString &localizationKey,
                             const QString &text);
    static void importedSpectrum(bool success);
    static void importedList(bool success);
    static void setImportedListInfo(unsigned int boardCount,
                                    const QVector<unsigned int> &channelCounts, bool waveforms,
                                    bool shortEnergies, const QVector<bool> &negativeSamples,
                                    const QVector<unsigned int> &sampleBits,
                                    const QVector<unsigned int> &energyBits);
    static void remoteSetParam(const QString &key, const QString &value);
    static void remoteLoadConfig(const QString &key, const QString &value);

    // Null before the reporter object exists and after it is gone.
    static QRecursiveMutex *stdoutMtx;
};
