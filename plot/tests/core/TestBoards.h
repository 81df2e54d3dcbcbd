#pragma once

#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"
#include "dpp/Configuration.h"

#include <QStringList>
#include <QVector>

// What tests vary on a board; everything else takes a plain value.
struct TestBoardSpec {
    QString id = QString();
    QString label = QString();
    unsigned channels = 8;
    firmwareType_t firmware = DPP_PHA;
    int family = 0;
    bool active = true;
    bool connected = true;
    DPPChannel::trigType_t trigType = DPPChannel::DISCR_MODE_LED;
    DPPBoard::AnalogProbeLists analogProbes{};
};

// A board whose channel c is labelled "ch<c>", enabled, with 4096 bins.
// Build it only after the boards before it were added to Configuration.
inline DPPBoard *makeTestBoard(const TestBoardSpec &spec) {
    const int n = static_cast<int>(spec.channels);
    QStringList labels;
    for (int c = 0; c < n; ++c)
        labels << QStringLiteral("ch%1").arg(c);
    return new DPPBoard(spec.connected, spec.active, 0, spec.channels, spec.label,
                        QStringLiteral("VK") + spec.label, QStringLiteral("100"), spec.id, 14, 14,
                        spec.analogProbes, {}, {-1, 0}, {-1, 0, 0, 0}, 1024, 1024, 1024, 0.0,
                        1000.0, -100.0, 100.0, 512, 512, 512, 1000, 1, false, 14, 2000, spec.family,
                        spec.firmware, 4, 22, 1, 136, 9, 0,
                        QVector<DPPChannel::trigType_t>(n, spec.trigType),
                        QVector<unsigned>(n, 500), QVector<double>(n, 0.0), QVector<bool>(n, true),
                        labels, QVector<int>(n, 4096), QStringList(), QStringList());
}

// Virtual channel 0 with plain binning and ranges, added to `config`.
inline void addTestVirtualChannel(Configuration &config) {
    config.virtualChannelEbin = 1024;
    config.virtualChannelPSDbin = 100;
    config.virtualChannelTbin = 100;
    config.virtualChannelTmax = 1000.0;
    config.virtualChannelTOFbin = 100;
    config.virtualChannelTOFmin = -100.0;
    config.virtualChannelTOFmax = 100.0;
    config.virtualChannelE2dbin = 256;
    config.virtualChannelPSD2dbin = 100;
    config.virtualChannelTOF2dbin = 100;
    config.AddVirtualChannel(new VirtualChannel(0));
}
