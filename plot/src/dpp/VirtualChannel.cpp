/*
 * Fills the virtual channel's binning from Configuration once at construction and again on
 * request, whereas the name is put together from the current Configuration at each call.
 */
#include "VirtualChannel.h"

#include "dpp/Configuration.h"

VirtualChannel::VirtualChannel(unsigned index) : Channel(index, true) {
    copySettingsFromConfiguration();
}

// Without a Configuration the present values stay. Later changes to the settings reach this
// channel only when this is called again.
void VirtualChannel::copySettingsFromConfiguration() {
    const Configuration *config = Configuration::i();
    if (!config)
        return;
    energyBins = config->virtualChannelEbin;
    psdBins = config->virtualChannelPSDbin;
    tDistBins = config->virtualChannelTbin;
    tDiffBins = config->virtualChannelTOFbin;
    tDistX0 = config->virtualChannelTmin;
    tDistX1 = config->virtualChannelTmax;
    tDiffX0 = config->virtualChannelTOFmin;
    tDiffX1 = config->virtualChannelTOFmax;
    e2dBins = config->virtualChannelE2dbin;
    psd2dBins = config->virtualChannelPSD2dbin;
    tof2dBins = config->virtualChannelTOF2dbin;
}

QString VirtualChannel::GetName() const {
    const Configuration *config = Configuration::i();
    // Index 2 gives "2@AddBack" in ADDBACK mode and "2@" otherwise, also without a Configuration.
    const bool addBack = config && config->evtBldMode == ADDBACK;
    return QString::number(index) + QLatin1Char('@') +
           (addBack ? QStringLiteral("AddBack") : QString());
}
