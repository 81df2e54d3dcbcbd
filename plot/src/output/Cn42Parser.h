#pragma once

#include "common/CalibrationCoefficient.h"
#include "common/CQTime.h"
#include "guiIO/ParameterXml.h"

#include <QDateTime>
#include <QString>
#include <QVector>

// Reads an N42 spectrum document into a flat list of element records, in
// document pre-order, and answers look-ups by element name. A missing or
// malformed file gives no records: every look-up then finds nothing.
class Cn42Parser {
public:
    explicit Cn42Parser(const QString &fileName);

    // Text of the first element of that name (exact case); null when none.
    QString getStringValue(const QString &name) const;
    // Text of child `child` of the index-th element named `parent`; null
    // when there is no such element or child.
    QString getStringValue(const QString &parent, const QString &child, int index) const;
    // Attribute of the first element of that name; null when either is missing.
    QString getStringAttribute(const QString &name, const QString &attribute) const;

    QDateTime getStartDateTime() const;
    // Throw LocalizedException on a duration that is no ISO 8601 duration.
    CQTime getRealtime() const;
    CQTime getLivetime() const;
    // Null unless the data is uncompressed ("None" or no compression code).
    QString getChanneldata() const;

    QVector<double> getStartEnergyValues() const;
    QVector<double> getEndEnergyValues() const;
    QVector<double> getGrossCounts() const;
    QVector<double> getSpectrumPeakEnergyValues() const;
    QVector<double> getSpectrumPeakExpectedEnergyValues() const;
    QVector<double> getSpectrumPeakFWHMValues() const;
    QVector<double> getSpectrumPeakNetAreaValues() const;
    QVector<double> getSpectrumPeakNetAreaUncertaintyValues() const;
    // (0, 1, 0) keV unless the coefficient text holds exactly three parts.
    CalibrationCoefficient getCalibrationcoefficient() const;

    const QVector<ParameterXml> &nodes() const { return nodeList; }

private:
    const ParameterXml *find(const QString &name) const;
    CQTime durationOf(const QString &name) const;
    QVector<double> peakValues(const QString &child) const;

    QVector<ParameterXml> nodeList;
};
