#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPChannel.h"
#include "dpp/Waveforms.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

// One digitizer board of the project's settings. It builds its channels
// in its constructor and deletes them in its destructor.
class DPPBoard {
public:
    using ProbeList = QVector<Waveforms::virtualProbe_t>;
    using AnalogProbeLists = std::array<ProbeList, ANALOG_TRACE_SLOTS>;
    using DigitalProbeLists = std::array<ProbeList, DIGITAL_TRACE_SLOTS>;
    using AnalogProbes = std::array<Waveforms::virtualProbe_t, ANALOG_TRACE_SLOTS>;
    using DigitalProbes = std::array<Waveforms::virtualProbe_t, DIGITAL_TRACE_SLOTS>;

    // Identifier of the pseudo board of virtual channels and imported data.
    static inline const QString PSEUDO_BOARD_ID = QStringLiteral("-1--1--1");

    // The last eight lists give channel c element c; a list shorter than
    // channelCount gives the missing channels 0, false or the empty text.
    // firstAbsoluteChannel is Configuration's DPP channel count right now.
    DPPBoard(bool connected, bool active, int boardIndex, unsigned channelCount,
             const QString &label, const QString &modelName, const QString &serialNumber,
             const QString &univocalId, int adcBitCount, int tracesBitCount,
             const AnalogProbeLists &availableAnalogTraces,
             const DigitalProbeLists &availableDigitalTraces,
             const AnalogProbes &displayedAnalogTraces, const DigitalProbes &displayedDigitalTraces,
             int psdBins, int tDistBins, int tDiffBins, double tDistX0, double tDistX1,
             double tDiffX0, double tDiffX1, int e2dBins, int psd2dBins, int tof2dBins,
             int recordLength, unsigned waveDownsampling, bool analogTracesFineRes,
             int energyMaxBits, int sampleTime, int family, firmwareType_t firmwareType,
             unsigned rocFirmwareMajor, unsigned rocFirmwareMinor, unsigned rocFirmwareBuild,
             unsigned amcFirmwareMajor, unsigned amcFirmwareMinor, unsigned amcFirmwareBuild,
             const QVector<DPPChannel::trigType_t> &trigTypes,
             const QVector<unsigned> &triggerHoldOffs, const QVector<double> &poleZeros,
             const QVector<bool> &enabled, const QStringList &labels,
             const QVector<int> &energyBins, const QStringList &particleBelowLabels,
             const QStringList &particleAboveLabels);
    ~DPPBoard();
    DPPBoard(const DPPBoard &) = delete;
    DPPBoard &operator=(const DPPBoard &) = delete;

    // 0 connected and active, 1 connected and not active, 2 not connected.
    int getStatus() const;
    static QString textStatus(bool connected, bool active);
    QString getTextStatus() const { return textStatus(connected, active); }
    QString getAbsDescription() const; // model "[" serial "]"

    // Position of a trace slot among the traces the board shows: analog
    // slots as they are, digital slot d after the analog slots that have
    // probes; -1 for a slot outside 0 to 5.
    int getTraceIndexFromTraceType(traceType_t trace) const;
    // Slots outside the board's range give an empty list or probe 0, and
    // setting one changes nothing.
    ProbeList getAvailableAnalogTraces(int slot) const;
    ProbeList getAvailableDigitalTraces(int slot) const;
    Waveforms::virtualProbe_t getDisplayedAnalogTrace(int slot) const;
    Waveforms::virtualProbe_t getDisplayedDigitalTrace(int slot) const;
    void setDisplayedAnalogTrace(int slot, Waveforms::virtualProbe_t probe);
    void setDisplayedDigitalTrace(int slot, Waveforms::virtualProbe_t probe);

    double getUm_nanos() const { return sampleTime * 0.001; }
    DPPChannel *getChildChannel(unsigned i) const; // null from channelCount on

    // Position in Configuration's boards; -1 for the pseudo board; -2 and a
    // WARN line for any other unknown id.
    static int findBoardUnivocalCode(const QString &id);
    // The id of the first board with that label; the pseudo id when none.
    static QString getUnivocalCodeFromLabel(const QString &label);

    bool active;
    bool connected;
    QString label;
    QString modelName;
    QString serialNumber;
    QString univocalId;
    firmwareType_t firmwareType;
    unsigned rocFirmwareMajor;
    unsigned rocFirmwareMinor;
    unsigned rocFirmwareBuild;
    unsigned amcFirmwareMajor;
    unsigned amcFirmwareMinor;
    unsigned amcFirmwareBuild;
    int family; // family number, or the model number of second-generation boards
    int adcBitCount;
    int tracesBitCount;
    int boardIndex; // position in the settings file
    unsigned channelCount;
    int firstAbsoluteChannel; // absolute index of channel 0
    int psdBins;
    int tDistBins;
    int tDiffBins;
    double tDistX0;
    double tDistX1;
    double tDiffX0;
    double tDiffX1;
    int e2dBins;
    int psd2dBins;
    int tof2dBins;
    int energyMaxBits;
    int sampleTime; // ps
    int recordLength;
    unsigned waveDownsampling; // 1, 2, 4 or 8
    bool analogTracesFineRes;
    QVector<DPPChannel *> channels; // owned
    AnalogProbeLists availableAnalogTraces;
    DigitalProbeLists availableDigitalTraces;
    AnalogProbes displayedAnalogTraces;
    DigitalProbes displayedDigitalTraces;
};
