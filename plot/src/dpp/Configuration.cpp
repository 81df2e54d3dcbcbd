/*
 * Keeps the run's boards and channels and translates between absolute indices, identifiers and
 * names. The constructor fills the text tables; AddBoardAndChannels then appends boards and
 * numbers their channels, and AddVirtualChannel numbers a virtual channel after the DPP channels
 * present at that moment. Boards therefore have to be added before virtual channels. The lookups
 * walk the same lists in the same order, and a failed text lookup logs a WARN line.
 */
#include "Configuration.h"

#include "common/Logger.h"
#include "dpp/DPPBoard.h"
#include "dpp/VirtualChannel.h"

namespace {

// The caller passes its own __LINE__, since one taken here would name this helper in every
// warning.
void warn(int line, const QString &message) {
    Logger::LogString(LoggerSeverity::WARN, line, QStringLiteral(__FILE__), message);
}

// The text tells of the fallback that GetAbsoluteChIdxFromStringIdentifier applies;
// findAbsoluteChIdx itself returns no index.
QString identifierWarning(const QString &identifier) {
    return QStringLiteral("Unable to find absolute channel ID for identifier '") + identifier +
           QStringLiteral("'. Using default chidx = 0");
}

} // namespace

// Construction does not register the object: i() returns it only after initialize_i. In
// filterLevelLetters the empty text is a real entry, so nameOf gives an empty result for
// UNFILTERED just as it does for a value that has no name.
Configuration::Configuration()
    : runningModeNames{{QStringLiteral("ONLINE"), ONLINE}, {QStringLiteral("OFFLINE"), OFFLINE}},
      offlineTypeNames{{QStringLiteral("BUFFERS"), OFFLINE_BUFFERS},
                       {QStringLiteral("LIST"), OFFLINE_LIST},
                       {QStringLiteral("SPECTRA"), OFFLINE_SPECTRA}},
      coincidenceModeNames{{QStringLiteral("SINGLES"), SINGLES},
                           {QStringLiteral("COUPLES"), COUPLES},
                           {QStringLiteral("ONE2ALL"), ONE2ALL},
                           {QStringLiteral("ONEVETOALL"), ONEVETOALL},
                           {QStringLiteral("ONEBRDVETO"), ONEBRDVETO}},
      trigTypeNames{{QStringLiteral("DISCR_MODE_LED"), DPPChannel::DISCR_MODE_LED},
                    {QStringLiteral("DISCR_MODE_CFD"), DPPChannel::DISCR_MODE_CFD}},
      waveDownsamplingNames{{QStringLiteral("WAVE_DOWNSAMPLING_X1"), 1u},
                            {QStringLiteral("WAVE_DOWNSAMPLING_X2"), 2u},
                            {QStringLiteral("WAVE_DOWNSAMPLING_X4"), 4u},
                            {QStringLiteral("WAVE_DOWNSAMPLING_X8"), 8u}},
      acquisitionModeNames{{QStringLiteral("WAVES"), true}, {QStringLiteral("LIST"), false}},
      eventBuildingModeNames{{QStringLiteral("NONE"), EVTBLD_NONE},
                             {QStringLiteral("ADDBACK"), ADDBACK}},
      filterLevelNames{{QStringLiteral("RAW"), RAW},
                       {QStringLiteral("UNFILTERED"), UNFILTERED},
                       {QStringLiteral("FILTERED"), FILTERED}},
      filterLevelLetters{
          {QStringLiteral("R"), RAW}, {QString(), UNFILTERED}, {QStringLiteral("F"), FILTERED}},
      listOutputTypeNames{{QStringLiteral("CSV"), LIST_CSV},
                          {QStringLiteral("BIN"), LIST_BIN},
                          {QStringLiteral("ROOT"), LIST_ROOT}},
      listOutputOptionNames{{QStringLiteral("SINGLEFILE"), SINGLEFILE},
                            {QStringLiteral("NCHFILES"), NCHFILES}},
      energyListSavingNames{{QStringLiteral("ADCCH"), ADCCH},
                            {QStringLiteral("CALIB"), CALIB},
                            {QStringLiteral("BOTH"), BOTH}},
      spectrumOutputTypeNames{
          {QStringLiteral("TXT"), SPECTRUM_TXT},   {QStringLiteral("N42"), SPECTRUM_N42},
          {QStringLiteral("TXT3"), SPECTRUM_TXT3}, {QStringLiteral("TKA"), SPECTRUM_TKA},
          {QStringLiteral("IEC"), SPECTRUM_IEC},   {QStringLiteral("SPE"), SPECTRUM_SPE},
          {QStringLiteral("CSV"), SPECTRUM_CSV},   {QStringLiteral("JSON"), SPECTRUM_JSON}},
      firmwareTypeNames{{QStringLiteral("DPP_PHA"), DPP_PHA},
                        {QStringLiteral("DPP_PSD"), DPP_PSD},
                        {QStringLiteral("DPP_QDC"), DPP_QDC}},
      plotTypeNames{{QStringLiteral("ENERGY"), ENERGY},
                    {QStringLiteral("PSD"), PSD},
                    {QStringLiteral("TIME_DISTRIBUTION"), TIME_DISTRIBUTION},
                    {QStringLiteral("DELTA_T"), DELTA_T},
                    {QStringLiteral("ENERGY_PSD"), ENERGY_PSD},
                    {QStringLiteral("ENERGY_ENERGY"), ENERGY_ENERGY},
                    {QStringLiteral("TOF_ENERGY"), TOF_ENERGY},
                    {QStringLiteral("MCS"), MCS}},
      plotTypeShortNames{{QStringLiteral("E"), ENERGY},
                         {QStringLiteral("PSD"), PSD},
                         {QStringLiteral("T"), TIME_DISTRIBUTION},
                         {QStringLiteral("TOF"), DELTA_T},
                         {QStringLiteral("PSD_E"), ENERGY_PSD},
                         {QStringLiteral("E_E"), ENERGY_ENERGY},
                         {QStringLiteral("TOF_E"), TOF_ENERGY},
                         {QStringLiteral("MCS"), MCS}},
      binCountNames{{QStringLiteral("BINS_256"), 256},     {QStringLiteral("BINS_512"), 512},
                    {QStringLiteral("BINS_1024"), 1024},   {QStringLiteral("BINS_2048"), 2048},
                    {QStringLiteral("BINS_4096"), 4096},   {QStringLiteral("BINS_8192"), 8192},
                    {QStringLiteral("BINS_16384"), 16384}, {QStringLiteral("BINS_32768"), 32768},
                    {QStringLiteral("BINS_65536"), 65536}},
      mcsTraceNames{{QStringLiteral("Input"), MCS_INPUT},
                    {QStringLiteral("Pile up"), MCS_PILEUP},
                    {QStringLiteral("Saturation"), MCS_SATURATION},
                    {QStringLiteral("E cut"), MCS_ENERGY_CUT},
                    {QStringLiteral("PSD cut"), MCS_PSD_CUT},
                    {QStringLiteral("T cut"), MCS_TIME_CUT},
                    {QStringLiteral("Singles"), MCS_SINGLES},
                    {QStringLiteral("Output"), MCS_OUTPUT},
                    {QStringLiteral("Particle0"), MCS_PARTICLE0},
                    {QStringLiteral("Particle1"), MCS_PARTICLE1}} {
    // The header only zero-initialises this array; the fill makes TXT the default of each plot
    // type whatever number that enumerator has.
    spectrumFileFormat.fill(SPECTRUM_TXT);
    spectrumTypeSavingEnabled.fill(false);
}

Configuration::~Configuration() {
    DeleteAllBoardAndChannels();
    // Destroying a Configuration that is not the registered one must leave the registered one
    // reachable.
    if (instance == this)
        instance = nullptr;
}

void Configuration::SetOfflineChannel(const QString &boardLabel, const QString &channelLabel) {
    offlineChannel = channelLabel + QLatin1Char('@') + boardLabel;
}

void Configuration::setEnergyListSaving(energyListSaving_t saving) {
    saveCalibratedEnergy = saving == CALIB || saving == BOTH;
    // Comparing against CALIB alone keeps at least one of the two flags true for any value: CALIB
    // sets the first, ADCCH the second, BOTH sets both.
    saveAdcEnergy = saving != CALIB;
}

// A DPP channel needs its board active as well, while a virtual channel has only its own flag. An
// active board with 3 enabled channels, an inactive one with 8 and one enabled virtual channel
// give 4.
unsigned Configuration::GetNoOfChActiveEnabled() const {
    unsigned count = 0;
    for (const DPPChannel *channel : dppChannels) {
        if (channel->enabled && channel->board->active)
            ++count;
    }
    for (const VirtualChannel *channel : virtualChannels) {
        if (channel->enabled)
            ++count;
    }
    return count;
}

DPPBoard *Configuration::GetBoard(unsigned i) const {
    // The index is unsigned, so a negative number converted by a caller becomes huge and fails
    // this same test.
    return i < GetNumberOfBoards() ? boards[static_cast<int>(i)] : nullptr;
}

DPPChannel *Configuration::GetDPPChannel(unsigned i) const {
    return i < GetNumberOfDPPChannels() ? dppChannels[static_cast<int>(i)] : nullptr;
}

VirtualChannel *Configuration::GetVirtualChannel(unsigned i) const {
    return i < GetNumberOfVirtualChannels() ? virtualChannels[static_cast<int>(i)] : nullptr;
}

Channel *Configuration::GetChannel(unsigned absoluteIndex) const {
    const unsigned dppCount = GetNumberOfDPPChannels();
    if (absoluteIndex < dppCount)
        return dppChannels[static_cast<int>(absoluteIndex)];
    // Cannot wrap, because smaller indices have returned above. With 16 DPP channels, index 17 is
    // position 1 in virtualChannels. This is a list position, so it matches the stored
    // absoluteIndex only while each virtual channel's index equals its place in the list.
    return GetVirtualChannel(absoluteIndex - dppCount);
}

int Configuration::GetAbsoluteChIdxFromStringIdentifier(const QStringList &parts) const {
    return static_cast<int>(findAbsoluteChIdx(parts).value_or(0));
}

std::optional<unsigned> Configuration::findAbsoluteChIdx(const QStringList &parts) const {
    if (parts.size() != 2) {
        warn(__LINE__, identifierWarning(parts.join(QString())));
        return std::nullopt;
    }
    const QString &channelText = parts[0];
    const QString &boardId = parts[1];
    // Sums the channel counts of the boards passed on the way. With boards of 16 and 8 channels,
    // channel 3 of the second gives 16 + 3 = 19. The sum agrees with the numbering of
    // AddBoardAndChannels only if channelCount equals the number of entries in the board's
    // channels.
    unsigned firstChannel = 0;
    for (const DPPBoard *board : boards) {
        if (board->univocalId != boardId) {
            firstChannel += board->channelCount;
            continue;
        }
        bool isNumber = false;
        // Empty text, a negative number or trailing letters clear isNumber. The range test then
        // refuses channel 8 on a board of 8 channels, which would otherwise land on the next
        // board's first channel.
        const unsigned channel = channelText.toUInt(&isNumber, 10);
        if (isNumber && channel < board->channelCount)
            return firstChannel + channel;
        // The board is known but the channel is not, so no later board is tried and the warning
        // below is reached.
        break;
    }
    warn(__LINE__, identifierWarning(channelText + QLatin1Char('@') + boardId));
    return std::nullopt;
}

// DPP channels are searched first, so a name that a virtual channel shares resolves to the DPP
// channel.
int Configuration::GetAbsoluteChIdxFromName(const QString &name) const {
    for (const DPPChannel *channel : dppChannels) {
        if (channel->GetName() == name)
            return channel->absoluteIndex;
    }
    for (const VirtualChannel *channel : virtualChannels) {
        if (channel->GetName() == name)
            return channel->absoluteIndex;
    }
    warn(__LINE__, QStringLiteral("Unable to find absolute channel ID for name '") + name +
                       QLatin1Char('\''));
    return -1;
}

bool Configuration::isPSDpresent() const {
    for (const DPPBoard *board : boards) {
        if (board->active && board->firmwareType == DPP_PSD)
            return true;
    }
    return false;
}

void Configuration::ReplaceEvtBld_Channel(int position, unsigned absoluteIndex) {
    if (position < 0 || position >= evtBldChannels.size()) {
        warn(__LINE__, QStringLiteral("Event-building entry %1 does not exist").arg(position));
        return;
    }
    // Overwrites in place, keeping the order and length of the list; the new index is not checked
    // against the existing channels.
    evtBldChannels[position] = absoluteIndex;
}

void Configuration::AddVirtualChannel(VirtualChannel *channel) {
    if (!channel)
        return;
    // Uses the DPP count of this moment: with 16 DPP channels, index 1 becomes 17. A board added
    // later renumbers DPP channels only, which is why virtual channels come last.
    channel->absoluteIndex = static_cast<int>(GetNumberOfDPPChannels() + channel->index);
    virtualChannels.append(channel);
}

void Configuration::RemoveVirtualChannel(int position) {
    if (position < 0 || position >= virtualChannels.size()) {
        warn(__LINE__, QStringLiteral("Virtual channel %1 does not exist").arg(position));
        return;
    }
    // takeAt unlinks the pointer before the delete, so the list never holds a freed channel.
    // Pointers to it kept elsewhere are invalid afterwards.
    delete virtualChannels.takeAt(position);
}

void Configuration::AddBoardAndChannels(DPPBoard *board) {
    // A board listed twice would be deleted twice by DeleteAllBoardAndChannels.
    if (!board || boards.contains(board))
        return;
    // A board built before the previous one was added would otherwise
    // carry a stale first index.
    board->firstAbsoluteChannel = static_cast<int>(GetNumberOfDPPChannels());
    boards.append(board);
    // Copies the pointers the board has now, so its channels must be created before it is added;
    // later ones would get no number here.
    dppChannels.append(board->channels);
    // New channels sit at the end, so this pass leaves the earlier numbers as they were. After a
    // board of 16, a board of 8 gets 16 to 23.
    for (int position = 0; position < dppChannels.size(); ++position)
        dppChannels[position]->absoluteIndex = position;
}

void Configuration::DeleteAllBoardAndChannels() {
    // Deleting the boards frees their DPP channels too, so dppChannels is only cleared; deleting
    // its entries as well would free them twice. The cleared lists make a second call, such as the
    // destructor's, do nothing.
    qDeleteAll(boards);
    boards.clear();
    dppChannels.clear();
    qDeleteAll(virtualChannels);
    virtualChannels.clear();
}
