// Inputs, outputs, the output register and the two pulsers on both
// register maps. The older map's sequences run under one locked access; the
// newer map's are separate steps (GenericSteps.h).
#include "VELKVMElib.h"

#include "BridgeRegisters.h"
#include "BusRecord.h"
#include "GenericSteps.h"
#include "LinkAccess.h"

#include <initializer_list>
#include <utility>

using namespace velkvme;

namespace {

// Older map.
constexpr uint16_t kOutputSet = 10, kInputMuxSet = 11, kOutputMuxSet = 12, kLedSet = 13;
// Each clear register lies six above its set register. A 1 written to either acts on that bit and
// a 0 leaves it alone, so a field is changed without reading it: its ones go to the set register
// and its zeros to the clear register.
constexpr uint16_t kOutputClear = 16, kInputMuxClear = 17, kOutputMuxClear = 18, kLedClear = 19;
// Newer map.
constexpr uint16_t kIoSettings = 8, kOutputSources = 9, kOutput3Source = 10, kOutputRegister = 12;

using Writes = std::initializer_list<std::pair<uint16_t, uint16_t>>;

// The writes go out in list order within one locked access. The first failure ends the list with
// -2, and writes already made stay in effect.
int writeAllLocked(VMELinkRecord &r, Writes writes) {
    return withLinkAccess(r, [&] {
        for (const auto &[reg, value] : writes)
            if (!writeBridgeRegister(r, reg, value))
                return -2;
        return 0;
    });
}

// Older-map output multiplexer codes by source, and back.
int olderOutputCode(int source) {
    // Two bits per output leave room for four sources only; another source gives -1, which the
    // caller turns into -4.
    switch (source) {
    case 0: return 3;
    case 3: return 1;
    case 4: return 0;
    case 6: return 2;
    default: return -1;
    }
}
int olderOutputSource(uint32_t code) {
    static const int sources[4] = {4, 3, 6, 0};
    // The mask lets callers pass the whole register shifted down to the output's field, without
    // cutting off the higher outputs.
    return sources[code & 3];
}

int newerOutputCode(int output, int source) {
    switch (source) {
    case 0: return 9;
    case 1: return 13;
    case 2: return 14;
    case 3: return 4;
    // Source 4 has a separate code for each output, equal to its number, so output 2 gets code 2.
    // The reverse function maps codes 0 to 3 back to source 4.
    case 4: return output;
    case 7: return 5;
    case 8: return 6;
    case 9: return 7;
    default: return -1;
    }
}
int newerOutputSource(uint32_t code) {
    switch (code) {
    case 0: case 1: case 2: case 3: return 4;
    case 4: return 3;
    case 5: return 7;
    case 6: return 8;
    case 7: return 9;
    case 13: return 1;
    case 14: return 2;
    // Code 9, which stands for source 0, lands here together with codes that have no source of
    // their own.
    default: return 0;
    }
}

// The source register and nibble shift of a newer-map output 0..3.
std::pair<uint16_t, unsigned> newerSourceField(int output) {
    // Outputs 0 to 2 share one register, four bits each, so output 2 uses bits 8 to 11. Output 3
    // has the lowest four bits of the next register.
    return output == 3 ? std::pair<uint16_t, unsigned>{kOutput3Source, 0}
                       : std::pair<uint16_t, unsigned>{kOutputSources, 4u * unsigned(output)};
}

// The map of a bus handle: 1 newer, 0 older, negative code; -4 for a
// controller type or a bad handle.
int busMap(int32_t handle) {
    // The record is looked up first, so a result of 0 or 1 proves that it exists. Callers rely on
    // that when they dereference busRecord without a test of their own.
    if (busRecord(handle) == nullptr)
        return -4;
    return usesNewerMap(handle);
}

// Newer-map pulser registers: control K, count, width, period.
struct NewerPulser {
    // The start and reset source registers are not listed because they follow control directly: 17
    // and 18 for pulser 0, 24 and 25 for pulser 1.
    uint16_t control, count, width, period;
};
constexpr NewerPulser kNewerPulsers[2] = {{16, 19, 20, 22}, {23, 26, 27, 29}};

// Older-map pulser registers and the bit base of its multiplexer fields.
struct OlderPulser {
    uint16_t timing, count;
    // The start source takes bits base+3 and base+4, and the reset switch bit base+5. Pulser 0
    // thus owns bits 3 to 5 and pulser 1 bits 6 to 8 of the shared input multiplexer.
    unsigned base;
};
constexpr OlderPulser kOlderPulsers[2] = {{22, 23, 0}, {25, 26, 3}};

int newerSourceCode(int source) {
    static const int codes[4] = {0, 4, 6, 8};
    // Source 0 means none and is valid; -1 marks a source outside 0 to 3.
    return source >= 0 && source <= 3 ? codes[source] : -1;
}
int newerSourceFromCode(uint32_t code) {
    switch (code) {
    case 4: return 1;
    case 6: return 2;
    case 8: return 3;
    default: return 0;
    }
}

int setOlderPulser(VMELinkRecord &r, int pulser, unsigned char period, unsigned char width, int unit,
                   unsigned char count, int start, int reset) {
    // Each pulser accepts a single reset source besides none: 1 for pulser 0, 2 for pulser 1. In
    // the register that is just one bit.
    const bool resetOk = reset == 0 || (pulser == 0 ? reset == 1 : reset == 2);
    if (start < 0 || start > 3 || !resetOk || unit < 0 || unit > 3)
        return -4;
    const OlderPulser &p = kOlderPulsers[pulser];
    // Pulser 1 with start 2 and reset 2 gives 0x180. The clear mask is then limited to its own
    // three bits, 0x1C0, leaving 0x40 to clear, so the other pulser and the input polarities keep
    // their settings.
    const uint16_t mux = uint16_t((reset ? 1 : 0) << (p.base + 5) | start << (p.base + 3));
    return writeAllLocked(r, {{p.timing, uint16_t(width << 8 | period)},
                              {p.count, uint16_t(count | unit << 8)},
                              {kInputMuxSet, mux},
                              {kInputMuxClear, uint16_t(~mux & (0x38 << p.base))}});
}

int setNewerPulser(int32_t handle, int pulser, unsigned char period, unsigned char width, int unit,
                   unsigned char count, int start, int reset) {
    const int startCode = newerSourceCode(start), resetCode = newerSourceCode(reset);
    // This map accepts only units 0 and 4, while the older one takes 0 to 3, so each setter checks
    // its own range.
    if (startCode < 0 || resetCode < 0 || (unit != 0 && unit != 4))
        return -4;
    const NewerPulser &p = kNewerPulsers[pulser];
    uint32_t k = 0;
    int rc = VELKVME_ReadRegister(handle, p.control, &k);
    if (rc == 0) {
        uint32_t control;
        // Bit 0 of control switches the start source on and bit 1 the reset source, and the other
        // bits are kept. From 0x10, start alone gives 0x11, reset alone 0x12, both 0x13 and
        // neither 0x10.
        if (startCode != 0)
            control = resetCode != 0 ? k | 3 : (k & ~2u) | 1;
        else
            control = resetCode != 0 ? (k & ~3u) + 2 : k & ~3u;
        rc |= VELKVME_WriteRegister(handle, p.control, uint16_t(control));
        // A source register is written only when its source is in use; otherwise the cleared
        // control bit is enough and the old code stays there.
        if (startCode != 0)
            rc |= VELKVME_WriteRegister(handle, uint16_t(p.control + 1), uint16_t(startCode));
        if (resetCode != 0)
            rc |= VELKVME_WriteRegister(handle, uint16_t(p.control + 2), uint16_t(resetCode));
    }
    // These three writes are tried even when the control step failed. The codes are ORed, so 0
    // means that every step worked, but a nonzero result need not be the exact code of one step.
    rc |= VELKVME_WriteRegister(handle, p.period, period);
    rc |= VELKVME_WriteRegister(handle, p.width, width);
    // Unit 4 is stored as bit 15 above the count, so a count of 10 becomes 0x800A.
    rc |= VELKVME_WriteRegister(handle, p.count, uint16_t(count + (unit == 4 ? 0x8000 : 0)));
    return rc;
}

int getNewerPulser(int32_t handle, int pulser, unsigned char *period, unsigned char *width, int *unit,
                   unsigned char *count, int *start, int *reset) {
    const NewerPulser &p = kNewerPulsers[pulser];
    uint32_t k = 0, startCode = 0, resetCode = 0, per = 0, wid = 0, cnt = 0;
    int rc = VELKVME_ReadRegister(handle, p.control, &k);
    // A source register counts only while its control bit is set; with the bit clear the source is
    // reported as 0 whatever the register still holds.
    if (rc == 0 && (k & 1))
        rc |= VELKVME_ReadRegister(handle, uint16_t(p.control + 1), &startCode);
    if (rc == 0 && (k & 2))
        rc |= VELKVME_ReadRegister(handle, uint16_t(p.control + 2), &resetCode);
    // Read even after an earlier failure, and the outputs are then filled from whatever arrived,
    // with 0 for the rest. Callers must check the result before using them.
    rc |= VELKVME_ReadRegister(handle, p.period, &per);
    rc |= VELKVME_ReadRegister(handle, p.width, &wid);
    rc |= VELKVME_ReadRegister(handle, p.count, &cnt);
    *start = (k & 1) ? newerSourceFromCode(startCode) : 0;
    *reset = (k & 2) ? newerSourceFromCode(resetCode) : 0;
    *period = (unsigned char)per;
    *width = (unsigned char)wid;
    *count = (unsigned char)(cnt & 0x7F);
    *unit = (cnt & 0x8000) ? 4 : 0;
    return rc;
}

int getOlderPulser(VMELinkRecord &r, int pulser, unsigned char *period, unsigned char *width, int *unit,
                   unsigned char *count, int *start, int *reset) {
    const OlderPulser &p = kOlderPulsers[pulser];
    uint32_t timing = 0, cnt = 0, mux = 0;
    // One locked access for all three registers keeps another user of the link from changing the
    // pulser between the reads. On failure none of the caller's outputs is touched.
    const int rc = withLinkAccess(r, [&] {
        const bool ok = readBridgeRegister(r, p.timing, &timing) && readBridgeRegister(r, p.count, &cnt) &&
                        readBridgeRegister(r, kInputMuxSet, &mux);
        return ok ? 0 : -2;
    });
    if (rc != 0)
        return rc;
    *period = (unsigned char)(timing & 0xFF);
    *width = (unsigned char)(timing >> 8);
    *count = (unsigned char)(cnt & 0xFF);
    *unit = int(cnt >> 8 & 3);
    // The single reset bit is turned back into the number that setOlderPulser accepts, 1 for
    // pulser 0 and 2 for pulser 1, so a configuration read here can be set again.
    if (pulser == 0)
        *reset = (mux & 1u << 5) ? 1 : 0;
    else
        *reset = (mux & 1u << 8) ? 2 : 0;
    *start = int(mux >> (p.base + 3) & 3);
    return 0;
}

// Starts or stops a pulser: the older map pulses an output bit, the newer
// sets bit 0 of the pulser's start or stop register.
int pulserCommand(int32_t handle, int pulser, const uint16_t olderMask[2], const uint16_t newerReg[2]) {
    const int map = busMap(handle);
    if (map < 0)
        return map;
    if (pulser != 0 && pulser != 1)
        return -4;
    // The older map has no command register for this, so the pulse on the output register acts as
    // the command.
    if (map == 0)
        return VELKVME_PulseOutputRegister(handle, olderMask[pulser]);
    VMELinkRecord &r = *busRecord(handle);
    // The read and the write share one locked access, because the register also holds the source
    // code written by setNewerPulser. Those codes, 4, 6 and 8, are even, which leaves bit 0 free
    // for the command. A failure here is -3, not the -2 used elsewhere in these functions.
    return withLinkAccess(r, [&] {
        uint32_t value = 0;
        const bool ok = readBridgeRegister(r, newerReg[pulser], &value) &&
                        writeBridgeRegister(r, newerReg[pulser], uint16_t(value | 1));
        return ok ? 0 : -3;
    });
}

} // namespace

extern "C" {

int VELKVME_SetOutputConf(int32_t Handle, int Output, int Polarity, int LedPolarity, int Source) {
    const int map = busMap(Handle);
    if (map < 0)
        return map;
    if (map == 0) {
        const int code = olderOutputCode(Source);
        if (Output < 0 || Output > 4 || code < 0)
            return -4;
        // The source code takes two bits per output from bit 0 and the polarity one bit from bit
        // 10. Output 1 with source 3 and polarity 1 gives 0x804; of its field 0x80C that leaves
        // 0x008 to clear.
        const uint16_t value = uint16_t(code << (2 * Output) | (Polarity & 1) << (10 + Output));
        const uint16_t clear = uint16_t((3 << (2 * Output) | 1 << (10 + Output)) & ~value);
        return writeAllLocked(*busRecord(Handle),
                              {{kOutputMuxSet, value}, {kOutputMuxClear, clear}, {LedPolarity == 1 ? kLedSet : kLedClear, clear}});
    }
    const int code = newerOutputCode(Output, Source);
    if (Output < 0 || Output > 3 || code < 0)
        return -4;
    const auto [reg, shift] = newerSourceField(Output);
    // Output 2 with source 1 replaces bits 8 to 11 with code 13, so mask 0xF00 takes value 0xD00.
    // The polarity step follows even if this one fails, each under its own locked access.
    int rc = replaceBits(Handle, reg, 0xFu << shift, uint32_t(code) << shift);
    rc |= replaceBits(Handle, kIoSettings, 1u << Output, uint32_t(Polarity & 1) << Output);
    return rc;
}

int VELKVME_GetOutputConf(int32_t Handle, int Output, int *Polarity, int *LedPolarity, int *Source) {
    const int map = busMap(Handle);
    if (map < 0)
        return map;
    // The newer map has outputs 0 to 3, the older one 0 to 4.
    if (Polarity == nullptr || LedPolarity == nullptr || Source == nullptr || Output < 0 || Output > (map ? 3 : 4))
        return -4;
    if (map == 0) {
        VMELinkRecord &r = *busRecord(Handle);
        uint32_t mux = 0, led = 0;
        const int rc = withLinkAccess(r, [&] {
            return readBridgeRegister(r, kOutputMuxSet, &mux) && readBridgeRegister(r, kLedSet, &led) ? 0 : -2;
        });
        if (rc != 0)
            return rc;
        *Polarity = int(mux >> (10 + Output) & 1);
        *Source = olderOutputSource(mux >> (2 * Output));
        *LedPolarity = int(led >> Output & 1);
        return 0;
    }
    // On this map *LedPolarity is left as the caller had it, and the other two outputs are stored
    // even when a read fails.
    uint32_t settingsValue = 0, sources = 0;
    const auto [reg, shift] = newerSourceField(Output);
    int rc = VELKVME_ReadRegister(Handle, kIoSettings, &settingsValue);
    rc |= VELKVME_ReadRegister(Handle, reg, &sources);
    *Polarity = int(settingsValue >> Output & 1);
    *Source = newerOutputSource(sources >> shift & 0xF);
    return rc;
}

int VELKVME_SetInputConf(int32_t Handle, int Input, int Polarity, int LedPolarity) {
    VMELinkRecord *r = openRecord(Handle);
    if (r == nullptr)
        return -4;
    const int map = usesNewerMap(Handle);
    if (map < 0)
        return map;
    if (Input != 0 && Input != 1)
        return -4;
    // The input polarities are bits 4 and 5, directly above the four output polarities in the same
    // register, so the masked update must leave the rest alone.
    if (map == 1)
        return replaceBits(Handle, kIoSettings, 1u << (Input + 4), uint32_t(Polarity & 1) << (Input + 4));
    // openRecord, unlike busMap, lets controller types through, so this branch has to refuse them
    // itself.
    if (isControllerType(r->boardType))
        return -4;
    const uint16_t value = uint16_t((Polarity & 1) << Input);
    return writeAllLocked(*r, {{kInputMuxSet, value},
                               {kInputMuxClear, uint16_t(value ^ 0xFFFF)},
                               {LedPolarity == 1 ? kLedSet : kLedClear, uint16_t(1 << (Input + 5))}});
}

int VELKVME_GetInputConf(int32_t Handle, int Input, int *Polarity, int *LedPolarity) {
    const int map = busMap(Handle);
    if (map < 0)
        return map;
    if (Polarity == nullptr || LedPolarity == nullptr || (Input != 0 && Input != 1))
        return -4;
    // Only *Polarity is stored on this map, and only after a good read.
    if (map == 1) {
        uint32_t value = 0;
        const int rc = VELKVME_ReadRegister(Handle, kIoSettings, &value);
        if (rc == 0)
            *Polarity = int(value >> (Input + 4) & 1);
        return rc;
    }
    VMELinkRecord &r = *busRecord(Handle);
    uint32_t mux = 0, led = 0;
    // The LED register has the five outputs in bits 0 to 4, so the inputs follow in bits 5 and 6.
    const int rc = withLinkAccess(r, [&] {
        return readBridgeRegister(r, kInputMuxSet, &mux) && readBridgeRegister(r, kLedSet, &led) ? 0 : -2;
    });
    if (rc == 0) {
        *Polarity = int(mux >> Input & 1);
        *LedPolarity = int(led >> (5 + Input) & 1);
    }
    return rc;
}

int VELKVME_SetOutputRegister(int32_t Handle, uint16_t Mask) {
    const int map = busMap(Handle);
    if (map < 0)
        return map;
    // With value equal to mask the update turns on the bits of Mask and keeps the others.
    if (map == 1)
        return replaceBits(Handle, kOutputRegister, Mask, Mask);
    return writeAllLocked(*busRecord(Handle), {{kOutputSet, Mask}, {kOutputClear, uint16_t(~Mask)}});
}

int VELKVME_ClearOutputRegister(int32_t Handle, uint16_t Mask) {
    const int map = busMap(Handle);
    if (map < 0)
        return map;
    // A value of 0 turns off just the bits of Mask.
    if (map == 1)
        return replaceBits(Handle, kOutputRegister, Mask, 0);
    return writeAllLocked(*busRecord(Handle), {{kOutputClear, Mask}});
}

int VELKVME_PulseOutputRegister(int32_t Handle, uint16_t Mask) {
    const int map = busMap(Handle);
    if (map < 0)
        return map;
    if (map == 1) {
        // Setting and clearing are separate locked steps here, so other accesses can fall inside
        // the pulse. If setting fails, clearing is not tried.
        const int rc = VELKVME_SetOutputRegister(Handle, Mask);
        return rc != 0 ? rc : VELKVME_ClearOutputRegister(Handle, Mask);
    }
    // Both writes share one locked access, so nobody else using the lock can act between the two
    // edges. pulserCommand depends on this call to start and stop older-map pulsers.
    return writeAllLocked(*busRecord(Handle), {{kOutputSet, Mask}, {kOutputClear, Mask}});
}

int VELKVME_SetPulserConf(int32_t Handle, int Pulser, unsigned char Period, unsigned char Width, int Unit,
                          unsigned char PulseNo, int Start, int Reset) {
    const int map = busMap(Handle);
    if (map < 0)
        return map;
    // Only the pulser number is common to both maps and is checked here, before it indexes the
    // register tables; units and sources are left to the two setters.
    if (Pulser != 0 && Pulser != 1)
        return -4;
    if (map == 1)
        return setNewerPulser(Handle, Pulser, Period, Width, Unit, PulseNo, Start, Reset);
    return setOlderPulser(*busRecord(Handle), Pulser, Period, Width, Unit, PulseNo, Start, Reset);
}

int VELKVME_GetPulserConf(int32_t Handle, int Pulser, unsigned char *Period, unsigned char *Width, int *Unit,
                          unsigned char *PulseNo, int *Start, int *Reset) {
    const int map = busMap(Handle);
    if (map < 0)
        return map;
    if ((Pulser != 0 && Pulser != 1) || !Period || !Width || !Unit || !PulseNo || !Start || !Reset)
        return -4;
    if (map == 1)
        return getNewerPulser(Handle, Pulser, Period, Width, Unit, PulseNo, Start, Reset);
    return getOlderPulser(*busRecord(Handle), Pulser, Period, Width, Unit, PulseNo, Start, Reset);
}

int VELKVME_StartPulser(int32_t Handle, int Pulser) {
    // Start commands are output bits 0 and 2 on the older map. On the newer one they go to the
    // start source registers, control plus 1.
    static const uint16_t olderMask[2] = {1, 4}, newerReg[2] = {17, 24};
    return pulserCommand(Handle, Pulser, olderMask, newerReg);
}

int VELKVME_StopPulser(int32_t Handle, int Pulser) {
    // Stop commands are the bits just above the start ones, 1 and 3, and on the newer map the
    // reset source registers, control plus 2.
    static const uint16_t olderMask[2] = {2, 8}, newerReg[2] = {18, 25};
    return pulserCommand(Handle, Pulser, olderMask, newerReg);
}

} // extern "C"
