#pragma once

#include <QVector>

#include <cstdint>

class DPPData;

// Reads the fixed part of a binary list record (and, with W, the probe byte
// and the sample count) back into an event. The layout comes from the list's
// header word.
class BinDecoder {
public:
    BinDecoder(bool energy, bool calibrated, bool shortEnergy, bool trace);

    // Bytes a reader reads for one record before its samples.
    int eventSize() const;
    // Fields the record does not carry are left as they were; the sample
    // array is sized to the record's sample count (values not read). False,
    // with the array emptied, when that count would make a record longer
    // than any list file holds: the record is not to be trusted.
    // With W, the sample count a record announces (check it against the
    // bytes left before decoding); 0 without W.
    std::uint32_t sampleCount(const char *record) const;
    bool DecodeEvent(const char *record, DPPData &event, int &probe,
                     QVector<std::int16_t> &samples) const;

    bool energyPresent;
    bool calibratedPresent;
    bool shortEnergyPresent;
    bool tracePresent;
};
