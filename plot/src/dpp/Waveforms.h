#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

// One probe trace of one event. Digital traces use the same type: each
// 8-bit sample of the stream is stored zero-extended.
class Waveforms {
public:
    using virtualProbe_t = int32_t;

    Waveforms() = default;
    Waveforms(virtualProbe_t probe, int sampleCount); // samples start at 0

    // Display name of a probe code. Code 7 depends on the board (position in
    // Configuration) and on the channel's discrimination mode; an unknown
    // board or channel gives the empty text for it.
    static QString getStringValue(virtualProbe_t probe, int board, int channel);

    virtualProbe_t probe = 0;
    QVector<int16_t> samples;
};
