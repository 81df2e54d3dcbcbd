#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPData.h"

#include <QVector>

#include <cstdint>
#include <optional>

class COutput;
class CTTree;
class DataSocketSender;
class FillBlock;

// The add-back builder of one filter level: events of the listed channels
// that fall within the building window become one event of virtual
// channel 0 (summed calibrated energy in its scale, mean time). Runs in the
// intake thread only. Each held slot keeps its event in place, so holding
// one copies it once and allocates nothing.
class EventBuildProcessor {
public:
    EventBuildProcessor() = default;
    // fills: the pipeline's block for the built events' histograms; without
    // one they are filled at once.
    void initialize(CTTree *tree, COutput *list, DataSocketSender *socket, filterLevel_t level,
                    FillBlock *fills = nullptr);
    void ProcessEvent(const DPPData &event);
    // The same for an event of absolute channel ch, looked up by the caller.
    void ProcessEvent(const DPPData &event, unsigned ch);

    int heldCount() const { return nHeld; }

private:
    void Process_AddBack(const DPPData &event, unsigned ch);
    void buildEvent();
    int abschToRelch(unsigned absoluteChannel) const;
    void release(int slot);

    QVector<std::optional<DPPData>> held; // by position in evtBldChannels
    int nHeld = 0;
    std::uint64_t earliestTimeStamp = 0; // ps
    double previousAverageTime = -1.0;   // ns of the previous built event; -1: none
    filterLevel_t level = UNFILTERED;
    CTTree *tree = nullptr;
    COutput *list = nullptr;
    DataSocketSender *socket = nullptr;
    FillBlock *fills = nullptr;
};
