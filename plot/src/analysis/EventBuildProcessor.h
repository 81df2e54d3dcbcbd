#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPData.h"

#include <QVector>

#include <cstdint>
#include <optional>

class COutput;
class CTTree;
class DataSocketSender;

// The add-back builder of one filter level: events of the listed channels
// that fall within the building window become one event of virtual
// channel 0 (summed calibrated energy in its scale, mean time). Runs in the
// intake thread only. Each held slot keeps its event in place, so holding
// one copies it once and allocates nothing.
class EventBuildProcessor {
public:
    EventBuildProcessor() = default;
    void initialize(CTTree *tree, COutput *list, DataSocketSender *socket, filterLevel_t level);
    void ProcessEvent(const DPPData &event);

    int heldCount() const { return nHeld; }

private:
    void Process_AddBack(const DPPData &event);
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
};
