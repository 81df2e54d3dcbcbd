#pragma once

#include "common/Enumerations.h"
#include "dpp/DPPData.h"

#include <QVector>

#include <cstdint>
#include <vector>

class COutput;
class CTTree;
class DataSocketSender;
class EventBuildProcessor;
class FillBlock;

// The coincidence stage of one intake thread: decides which events reach
// the FILTERED level. SINGLES delivers every event; COUPLES and ONE2ALL
// only events with a partner within the window; ONEVETOALL and ONEBRDVETO
// every event no veto event comes close to. Events given up on count as
// singles of their channel. Runs in the intake thread only, one run per
// processor.
class CoincidenceProcessor {
public:
    CoincidenceProcessor() = default;

    // fills: the pipeline's block that delivered events and pairs fill.
    void initialize(std::vector<unsigned long> *prevTimetag, CTTree *tree, COutput *list,
                    DataSocketSender *socket, EventBuildProcessor *level2Builder,
                    FillBlock &fills);
    // Releases every held event uncounted (end of a live run).
    void clean();
    // An event of absolute channel ch, looked up by the caller.
    void ProcessEvent(const DPPData &event, unsigned ch);

    // SINGLES, and any mode without a name: every event is delivered as it
    // comes.
    static bool deliversEveryEvent(coincidenceMode_t mode);
    // For a caller that delivers such an event itself, at FILTERED together
    // with the other levels: counts it delivered (waveform view, output,
    // particle class). psd: the event's getPsd(), which the caller needs too.
    void countDeliveredSingle(const DPPData &event, unsigned ch, double psd);

    static double timeDifference(unsigned long a, unsigned long b);

private:
    void Process_None(const DPPData &event, unsigned ch);
    void Process_Couples(const DPPData &event, unsigned ch);
    void Process_One2All(const DPPData &event, unsigned ch);
    // ONEVETOALL and ONEBRDVETO: vetoBoard -1 makes referenceChannel the
    // veto channel, otherwise every DPP channel of that board is one.
    void Process_Veto(const DPPData &event, unsigned ch, int vetoBoard);

    // Waveform view, output and particle counts of a delivered event.
    void countDelivered(const DPPData &event, unsigned ch) {
        countDelivered(event, ch, event.getPsd());
    }
    void countDelivered(const DPPData &event, unsigned ch, double psd);
    void fillSpectraOutputs(const DPPData &event, unsigned ch);
    // Counted at once, delivered with the step's list.
    void acceptEvent(const DPPData &event, unsigned ch);
    // Delivers a reference event the first time one of its copies meets a
    // partner; later meetings only fill the partner's plots.
    void acceptReference(const DPPData &reference, unsigned referenceCh);
    void fillAcceptedEvents(const DPPData &event, unsigned ch);
    void sendAcceptedEvents();
    void deliver(const DPPData &event, unsigned ch);
    // Time difference and energies of a matched pair into the partner's plots.
    void fillPairPlots(unsigned partnerCh, const DPPData &partner, const DPPData &reference,
                       double dt);
    bool isVeto(unsigned ch, int vetoBoard) const;
    void releaseAll();
    // Held events follow the rules of the mode that held them: a new mode
    // starts empty.
    void enterMode(coincidenceMode_t mode);

    QVector<QVector<DPPData>> refQueues;
    QVector<QVector<DPPData>> chQueues;
    // The step's accepted events in time-stamp order; capacity kept between steps.
    struct Accepted {
        DPPData event;
        unsigned ch;
    };
    std::vector<Accepted> accepted;
    std::vector<unsigned long> *prevTimetag = nullptr;
    CTTree *tree = nullptr;
    COutput *list = nullptr;
    DataSocketSender *socket = nullptr;
    EventBuildProcessor *level2Builder = nullptr;
    FillBlock *fills = nullptr;
    struct ChannelInfo {
        int board = -1; // position in the configuration; -1 virtual
        bool psdBoard = false;
    };
    std::vector<ChannelInfo> channels; // by absolute channel
    int heldMode = -1;             // the mode the queues were filled under
};
