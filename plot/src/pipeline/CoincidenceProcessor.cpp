/*
 * Compares each event with events held from other channels and decides whether it is passed on,
 * held or counted as a single. ProcessEvent picks the algorithm from the configured mode; what
 * waits sits in refQueues and chQueues. Passing on has two halves: countDelivered updates the
 * counters, deliver feeds histograms, tree, list, socket and the level-2 builder. Couples and the
 * plain mode do both at once, while the one-to-all and veto modes collect in accepted and send it
 * at the end of the step. initialize must run before the first event, since it sizes the queues
 * and sets the pointers.
 */
#include "pipeline/CoincidenceProcessor.h"

#include "analysis/Statistics.h"
#include "analysis/DataProcess.h"
#include "pipeline/EventBuildProcessor.h"
#include "pipeline/EventChannel.h"
#include "analysis/FillBlock.h"
#include "output/COutput.h"
#include "output/CTTree.h"
#include "output/DataSocketSender.h"

#include <algorithm>
#include <cmath>

namespace {

// The configured window is in microseconds: 0.5 gives 500 ns. It is read again at each step, so a
// changed setting applies from the next event.
double windowNs() { return Configuration::i()->coincidenceWindow * 1e-6 / 1e-9; }

// Only for events whose channel exists: the -1 of an unknown channel would become the largest
// unsigned value and index far outside the tables.
unsigned channelOf(const DPPData &event) {
    return static_cast<unsigned>(absoluteChannelOf(*Configuration::i(), event));
}

// Converts before subtracting, so the order of the two events does not matter and an earlier a
// cannot wrap around.
double distanceNs(const DPPData &a, const DPPData &b) {
    return std::fabs(static_cast<double>(a.timeStamp) - static_cast<double>(b.timeStamp)) * 1e-12 /
           1e-9;
}

} // namespace

// tree, list, socket and level2Builder may be null and are then skipped; prevTimetag is used
// without a check and needs an entry for each channel that delivers.
void CoincidenceProcessor::initialize(std::vector<unsigned long> *prevTimetag_, CTTree *tree_,
                                      COutput *list_, DataSocketSender *socket_,
                                      EventBuildProcessor *level2Builder_, FillBlock &fills_) {
    const Configuration &config = *Configuration::i();
    const int n = static_cast<int>(config.GetTotalNumberOfChannels());
    refQueues.resize(n);
    chQueues.resize(n);
    // Entries the loop below does not reach keep board -1 and count as not PSD.
    channels.assign(static_cast<std::size_t>(n), ChannelInfo{});
    // By position in the configuration: the events' board field and the veto board.
    for (unsigned b = 0; b < config.GetNumberOfBoards(); ++b) {
        const DPPBoard &board = *config.GetBoard(b);
        for (unsigned c = 0; c < board.channelCount; ++c)
            channels[static_cast<std::size_t>(board.firstAbsoluteChannel) + c] =
                ChannelInfo{static_cast<int>(b), board.firmwareType == DPP_PSD};
    }
    fills = &fills_;
    // A starting capacity, not a limit: a veto step can accept several held events of one channel.
    accepted.reserve(static_cast<std::size_t>(n) + 1);
    prevTimetag = prevTimetag_;
    tree = tree_;
    list = list_;
    socket = socket_;
    level2Builder = level2Builder_;
    // No mode has been entered yet, so the first event makes enterMode empty the queues, including
    // events that resize kept from before.
    heldMode = -1;
}

// Empties the queues but keeps one per channel, so indexing by channel stays valid. Nothing is
// counted as a single.
void CoincidenceProcessor::releaseAll() {
    for (QVector<DPPData> &q : refQueues)
        q.clear();
    for (QVector<DPPData> &q : chQueues)
        q.clear();
}

// With the outer lists empty too, ProcessEvent turns every channel away until initialize has run
// again.
void CoincidenceProcessor::clean() {
    releaseAll();
    refQueues.clear();
    chQueues.clear();
}

// Signed a - b in ns. The smaller stamp is taken from the larger as integers, which avoids
// unsigned wrap-around and keeps small differences exact at large stamps: 1000 and 3000 ps give -2
// ns.
double CoincidenceProcessor::timeDifference(unsigned long a, unsigned long b) {
    const double ps = a >= b ? static_cast<double>(a - b) : -static_cast<double>(b - a);
    return ps * 1e-12 / 1e-9;
}

// Must name the same modes as the cases in ProcessEvent; a mode with its own case there but
// missing here would be reported as delivering everything.
bool CoincidenceProcessor::deliversEveryEvent(coincidenceMode_t mode) {
    return mode != COUPLES && mode != ONE2ALL && mode != ONEVETOALL && mode != ONEBRDVETO;
}

void CoincidenceProcessor::enterMode(coincidenceMode_t mode) {
    // ONE2ALL's copies share a counter the others lack.
    if (mode != heldMode) {
        // dropReferenceCopy reads through useCount and sharedFlag, so events queued under another
        // mode must not reach it.
        releaseAll();
        heldMode = mode;
    }
}

void CoincidenceProcessor::countDeliveredSingle(const DPPData &event, unsigned ch, double psd) {
    // These events bypass ProcessEvent, so the mode change is noted here. Otherwise a switch to
    // singles and back would find the old mode's events still held.
    enterMode(Configuration::i()->coincidenceMode);
    countDelivered(event, ch, psd);
}

void CoincidenceProcessor::ProcessEvent(const DPPData &event, unsigned c) {
    if (c >= static_cast<unsigned>(refQueues.size()))
        return;
    const coincidenceMode_t mode = Configuration::i()->coincidenceMode;
    enterMode(mode);
    switch (mode) {
    case COUPLES:
        Process_Couples(event, c);
        break;
    case ONE2ALL:
        Process_One2All(event, c);
        break;
    case ONEVETOALL:
        Process_Veto(event, c, -1);
        break;
    case ONEBRDVETO:
        Process_Veto(event, c, Configuration::i()->referenceBoard);
        break;
    default:
        Process_None(event, c);
        break;
    }
}

void CoincidenceProcessor::Process_None(const DPPData &event, unsigned ch) {
    fillSpectraOutputs(event, ch);
}

void CoincidenceProcessor::deliver(const DPPData &event, unsigned ch) {
    const bool psdBoard = channels[ch].psdBoard;
    // Needs the channel's previous time stamp, so it must run before the next line overwrites it.
    fills->addEvent(ch, levelBit(FILTERED), event, psdBoard, (*prevTimetag)[ch]);
    (*prevTimetag)[ch] = event.timeStamp;
    if (tree != nullptr)
        tree->Fill(levelBit(FILTERED), event, static_cast<int>(ch));
    if (list != nullptr)
        list->Fill(levelBit(FILTERED), event, ch, psdBoard);
    if (socket != nullptr)
        socket->SendBinaryEventToClient(event);
    if (level2Builder != nullptr)
        level2Builder->ProcessEvent(event, ch);
}

void CoincidenceProcessor::countDelivered(const DPPData &event, unsigned ch, double psd) {
    if (event.hasWaveforms)
        DataProcess::i()->UpdateWaveforms(event);
    Statistics &statistics = *Statistics::i();
    statistics.incrementOutEvt(ch);
    const double threshold = DataProcess::i()->channelRecords[ch].psdThreshold;
    // A PSD equal to the threshold counts as above.
    statistics.incrementParticleEvt(psd >= threshold ? PARTICLE_ABOVE : PARTICLE_BELOW, ch);
}

void CoincidenceProcessor::fillSpectraOutputs(const DPPData &event, unsigned ch) {
    countDelivered(event, ch);
    deliver(event, ch);
}

// The event leaves only with sendAcceptedEvents, so each algorithm that calls this must end with
// that call.
void CoincidenceProcessor::acceptEvent(const DPPData &event, unsigned ch) {
    countDelivered(event, ch);
    fillAcceptedEvents(event, ch);
}

void CoincidenceProcessor::fillAcceptedEvents(const DPPData &event, unsigned ch) {
    // upper_bound places an event behind those with the same stamp, so ties keep the order of
    // acceptance: a new 20 goes after 10, 20.
    const auto at = std::upper_bound(
        accepted.begin(), accepted.end(), event.timeStamp,
        [](std::uint64_t t, const Accepted &a) { return t < a.event.timeStamp; });
    // A plain copy: the list's events belong to no group.
    accepted.insert(at, Accepted{DPPData(event), ch});
}

void CoincidenceProcessor::sendAcceptedEvents() {
    for (const Accepted &a : accepted)
        deliver(a.event, a.ch);
    accepted.clear();
}

// dt is partner minus reference, positive when the partner came later. In couples mode the odd
// channel is the partner and the even one the reference.
void CoincidenceProcessor::fillPairPlots(unsigned partnerCh, const DPPData &partner,
                                         const DPPData &reference, double dt) {
    const LevelSet filtered = levelBit(FILTERED);
    fills->add(partnerCh, DELTA_T, filtered, dt);
    fills->add(partnerCh, ENERGY_ENERGY, filtered, partner.energyRebinned,
               reference.energyRebinned);
    fills->add(partnerCh, TOF_ENERGY, filtered, partner.energyRebinned, dt);
}

void CoincidenceProcessor::Process_Couples(const DPPData &event, unsigned ch) {
    // Pairs are 2k and 2k + 1, and both find the same odd number: 4 and 5 give 5. Under that index
    // refQueues holds the even channel's event and chQueues the odd one's; at most one of the two
    // is filled, with one event.
    const unsigned odd = ch | 1U;
    // An even channel without an odd partner never pairs.
    if (odd >= static_cast<unsigned>(refQueues.size())) {
        Statistics::i()->incrementSinglesEvt(ch);
        return;
    }
    const bool even = (ch & 1U) == 0;
    QVector<DPPData> &own = even ? refQueues[odd] : chQueues[odd];
    QVector<DPPData> &partner = even ? chQueues[odd] : refQueues[odd];
    // The same channel fired again before its partner did, so the older event stays unpaired.
    if (!own.isEmpty()) {
        Statistics::i()->incrementSinglesEvt(ch);
        own.clear();
    }
    if (partner.isEmpty()) {
        own.append(event);
        return;
    }
    const DPPData &p = partner.front();
    const DPPData &oddEvent = even ? p : event;
    const DPPData &evenEvent = even ? event : p;
    const double dt = timeDifference(oddEvent.timeStamp, evenEvent.timeStamp);
    // A difference equal to the window is no coincidence. With a 500 ns window, even at 1000 ns
    // and odd at 1400 ns pair with dt = 400.
    if (std::fabs(dt) < windowNs()) {
        fillSpectraOutputs(p, even ? odd : odd - 1);
        fillSpectraOutputs(event, ch);
        fillPairPlots(odd, oddEvent, evenEvent, dt);
        // p, oddEvent and evenEvent may refer into this queue, so it is cleared only after their
        // last use.
        partner.clear();
        return;
    }
    // Too far apart: the held event becomes a single and the new one takes over the waiting, since
    // it may still pair with the next.
    Statistics::i()->incrementSinglesEvt(even ? odd : odd - 1);
    partner.clear();
    own.append(event);
}

// The flag is shared by the copies of one reference event, so a reference that meets three
// partners is counted and delivered once.
void CoincidenceProcessor::acceptReference(const DPPData &reference, unsigned referenceCh) {
    if (*reference.sharedFlag)
        return;
    *reference.sharedFlag = true;
    acceptEvent(reference, referenceCh);
}

// For each other channel j, refQueues[j] holds a copy of the last reference waiting for j, or
// chQueues[j] the last event of j waiting for a reference, not both.
void CoincidenceProcessor::Process_One2All(const DPPData &event, unsigned ch) {
    const int r = Configuration::i()->referenceChannel;
    const double w = windowNs();
    Statistics &statistics = *Statistics::i();
    // A reference copy left pending for j: a single of the reference when it
    // is the last copy of an event no partner met.
    // Counted on the copy's own channel: the reference may have changed since.
    auto dropReferenceCopy = [&](QVector<DPPData> &q) {
        const DPPData &o = q.front();
        if (*o.useCount == 1 && !*o.sharedFlag)
            statistics.incrementSinglesEvt(channelOf(o));
        q.clear();
    };
    if (static_cast<int>(ch) == r) {
        // A new counter and flag for each reference event; the copies queued below share them.
        const DPPData reference(event, new unsigned(0), new bool(false));
        for (int j = 0; j < refQueues.size(); ++j) {
            if (j == r)
                continue;
            QVector<DPPData> &pendingRef = refQueues[j];
            QVector<DPPData> &pendingCh = chQueues[j];
            if (!pendingRef.isEmpty()) {
                dropReferenceCopy(pendingRef);
            } else if (!pendingCh.isEmpty()) {
                const DPPData &x = pendingCh.front();
                const double dt = timeDifference(x.timeStamp, reference.timeStamp);
                if (std::fabs(dt) < w) {
                    acceptReference(reference, ch);
                    acceptEvent(x, static_cast<unsigned>(j));
                    fillPairPlots(static_cast<unsigned>(j), x, reference, dt);
                    pendingCh.clear();
                    // No copy is queued for j, so one reference pairs with at most one event of
                    // each channel.
                    continue;
                }
                statistics.incrementSinglesEvt(static_cast<unsigned>(j));
                pendingCh.clear();
            }
            pendingRef.append(DPPData(reference, reference.useCount, reference.sharedFlag));
        }
    } else {
        QVector<DPPData> &pendingRef = refQueues[ch];
        QVector<DPPData> &pendingCh = chQueues[ch];
        if (!pendingRef.isEmpty()) {
            const DPPData &o = pendingRef.front();
            const double dt = timeDifference(event.timeStamp, o.timeStamp);
            if (std::fabs(dt) < w) {
                acceptReference(o, channelOf(o));
                acceptEvent(event, ch);
                fillPairPlots(ch, event, o, dt);
            } else {
                // Too far from the pending reference, so the event waits for the next one.
                pendingCh.append(event);
            }
            // Comes after the last use of o, which lies in this queue. After a match the flag is
            // set, so no single is counted.
            dropReferenceCopy(pendingRef);
        } else {
            if (!pendingCh.isEmpty()) {
                statistics.incrementSinglesEvt(ch);
                pendingCh.clear();
            }
            pendingCh.append(event);
        }
    }
    sendAcceptedEvents();
}

bool CoincidenceProcessor::isVeto(unsigned ch, int vetoBoard) const {
    if (vetoBoard < 0)
        return static_cast<int>(ch) == Configuration::i()->referenceChannel;
    return channels[ch].board == vetoBoard;
}

// refQueues[j] keeps the latest veto event for j, chQueues[j] the events of j that a coming veto
// could still reject. An event is delivered once a later one shows the window has passed: with 500
// ns, one held at 1000 ns stays at 1400 and goes at 1600.
void CoincidenceProcessor::Process_Veto(const DPPData &event, unsigned ch, int vetoBoard) {
    const double w = windowNs();
    Statistics &statistics = *Statistics::i();
    const auto n = static_cast<unsigned>(chQueues.size());
    // Held events of l that are more than the window before `now` are safe.
    auto releaseOlder = [&](unsigned l, const DPPData &now) {
        QVector<DPPData> &held = chQueues[l];
        for (int i = 0; i < held.size();) {
            if (distanceNs(held[i], now) > w) {
                acceptEvent(held[i], l);
                // Removal moves the next event to position i, so i advances only when an event is
                // kept.
                held.remove(i);
            } else {
                ++i;
            }
        }
    };
    if (isVeto(ch, vetoBoard)) {
        // Veto events are themselves delivered.
        acceptEvent(event, ch);
        for (unsigned j = 0; j < n; ++j) {
            if (isVeto(j, vetoBoard))
                continue;
            refQueues[j].clear();
            refQueues[j].append(event);
            for (const DPPData &h : chQueues[j]) {
                // A distance equal to the window still rejects, matching releaseOlder, which keeps
                // such an event held.
                if (distanceNs(h, event) <= w)
                    statistics.incrementSinglesEvt(j);
                else
                    acceptEvent(h, j);
            }
            chQueues[j].clear();
        }
    } else {
        QVector<DPPData> &veto = refQueues[ch];
        if (!veto.isEmpty()) {
            // The veto stays in place after a rejection, so one veto event can reject several
            // events of the channel.
            if (distanceNs(event, veto.front()) < w) {
                statistics.incrementSinglesEvt(ch);
            } else {
                // chQueues[ch] has nothing to release here: it was emptied when the veto arrived,
                // and nothing is held while a veto stands.
                veto.clear();
                chQueues[ch].append(event);
            }
        } else {
            releaseOlder(ch, event);
            chQueues[ch].append(event);
        }
        // Other channels' events move time on as well, so a quiet channel's held events do not
        // wait for its own next event.
        for (unsigned l = 0; l < n; ++l) {
            if (l != ch && !isVeto(l, vetoBoard))
                releaseOlder(l, event);
        }
    }
    sendAcceptedEvents();
}
