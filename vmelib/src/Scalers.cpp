// The bridge scalers: the first generation (register 28 and the input
// multiplexer, one locked access) and the second (registers 45-48, each
// step its own access).
#include "VELKVMElib.h"

#include "BridgeRegisters.h"
#include "BusRecord.h"
#include "GenericSteps.h"
#include "LinkAccess.h"

#include <initializer_list>

using namespace velkvme;

namespace {

constexpr uint16_t kFirstScaler = 28, kInputMuxSet = 11, kInputMuxClear = 17;
constexpr uint16_t kSources = 45, kMaxHits = 46, kDwellTime = 47, kScalerControl = 48;

constexpr uint16_t kGateBit = 16, kResetCountBit = 32;

// A handle of a first-generation scaler bridge: 0, or -4 / -8.
int firstGeneration(int32_t handle) {
    // The record is looked up before the board type is judged, so an unusable handle gives -4 and
    // a wrong board -8.
    VMELinkRecord *r = busRecord(handle);
    if (r == nullptr)
        return -4;
    switch (r->boardType) {
    case 0: case 1: case 5: case 6:
        return 0;
    default:
        return -8;
    }
}

// The same two codes for the second generation, with the record coming from openRecord. Types 12,
// 13 and 28 lie between the accepted ranges and give -8.
int secondGeneration(int32_t handle) {
    VMELinkRecord *r = openRecord(handle);
    if (r == nullptr)
        return -4;
    const int t = r->boardType;
    const bool has = (t >= 8 && t <= 11) || (t >= 14 && t <= 27) || (t >= 29 && t <= 32);
    return has ? 0 : -8;
}

bool oneOf(int value, std::initializer_list<int> accepted) {
    for (int a : accepted)
        if (value == a)
            return true;
    return false;
}

// Changes one field of a register and keeps its other bits. The value is not cut to the width, so
// callers must pass one that fits, or it would spill into the neighbouring field.
int setField(int32_t handle, uint16_t reg, unsigned shift, uint32_t width, int value) {
    const int rc = secondGeneration(handle);
    if (rc != 0)
        return rc;
    // Width 4 at shift 8 gives the mask 0xF00.
    const uint32_t mask = ((1u << width) - 1) << shift;
    return replaceBits(handle, reg, mask, uint32_t(value) << shift);
}

// Writes one of the 4-bit selectors packed into register 45. The handle is checked before the
// value, so a wrong board reports -8 even when the source is also unacceptable.
int setSource(int32_t handle, unsigned shift, int value, std::initializer_list<int> accepted) {
    const int rc = secondGeneration(handle);
    if (rc != 0)
        return rc;
    if (!oneOf(value, accepted))
        return -4;
    return setField(handle, kSources, shift, 4, value);
}

// Reads a register and extracts one field. The caller's variable is written only after a
// successful read; a null pointer gives -4, but only once the handle has passed.
int getField(int32_t handle, uint16_t reg, unsigned shift, uint32_t width, int *value) {
    int rc = secondGeneration(handle);
    if (rc != 0)
        return rc;
    if (value == nullptr)
        return -4;
    uint32_t v = 0;
    rc = VELKVME_ReadRegister(handle, reg, &v);
    // The shift binds tighter than the mask: from 0x0830, shift 4 and width 4 give 3.
    if (rc == 0)
        *value = int(v >> shift & ((1u << width) - 1));
    return rc;
}

int getWord(int32_t handle, uint16_t reg, uint16_t *value) {
    int v = 0;
    // A null pointer is passed on as null, so getField reports it in its usual order and the
    // assignment below is never reached with it.
    const int rc = getField(handle, reg, 0, 16, value != nullptr ? &v : nullptr);
    if (rc == 0)
        *value = uint16_t(v);
    return rc;
}

// Replaces the whole register, so unlike setField it needs no read first.
int setWord(int32_t handle, uint16_t reg, uint16_t value) {
    const int rc = secondGeneration(handle);
    return rc != 0 ? rc : VELKVME_WriteRegister(handle, reg, value);
}

int setControlBit(int32_t handle, unsigned bit, bool on) {
    return setField(handle, kScalerControl, bit, 1, on ? 1 : 0);
}

} // namespace

extern "C" {

// Arguments are checked before the link is touched, so a -4 means that no register has changed.
int VELKVME_SetScalerConf(int32_t Handle, int16_t Limit, int16_t AutoReset, int Hit, int Gate, int Reset) {
    const int rc = firstGeneration(Handle);
    if (rc != 0)
        return rc;
    if (Limit < 0 || Limit >= 1024 || !oneOf(Hit, {1, 3}) || !oneOf(Gate, {0, 2}) || !oneOf(Reset, {0, 2}))
        return -4;
    // One bit per two-way choice: Gate 2 with Hit 3 and Reset 0 gives 0x200 | 0x400 = 0x600.
    const uint16_t mux = uint16_t((Gate == 2) << 9 | (Hit == 3) << 10 | (Reset == 2) << 11);
    VMELinkRecord &r = *busRecord(Handle);
    // The three writes share one link access, so other users of the link lock cannot come between
    // them. The first failure skips the rest, and writes already made stay in effect.
    return withLinkAccess(r, [&] {
        // Limit fills bits 0 to 9, which is why it must stay below 1024, and the low six bits of
        // AutoReset sit above it: 100 and 1 give 100 + 1024 = 1124.
        const bool ok = writeBridgeRegister(r, kFirstScaler, uint16_t(Limit | (AutoReset & 0x3F) << 10)) &&
                        writeBridgeRegister(r, kInputMuxSet, mux) &&
                        writeBridgeRegister(r, kInputMuxClear, uint16_t(~mux));
        return ok ? 0 : -2;
    });
}

int VELKVME_GetScalerConf(int32_t Handle, int16_t *Limit, int16_t *AutoReset, int *Hit, int *Gate, int *Reset) {
    int rc = firstGeneration(Handle);
    if (rc != 0)
        return rc;
    if (!Limit || !AutoReset || !Hit || !Gate || !Reset)
        return -4;
    VMELinkRecord &r = *busRecord(Handle);
    uint32_t scaler = 0, mux = 0;
    // Both registers are read in one access so that they describe the same configuration. The
    // multiplexer state is read back from its set register, and the outputs are stored only if
    // both reads succeed.
    rc = withLinkAccess(r, [&] {
        return readBridgeRegister(r, kFirstScaler, &scaler) && readBridgeRegister(r, kInputMuxSet, &mux) ? 0 : -2;
    });
    if (rc != 0)
        return rc;
    *Limit = int16_t(scaler & 0x3FF);
    *AutoReset = int16_t(scaler & 0x400);
    *Gate = (mux & 1u << 9) ? 2 : 0;
    *Hit = (mux & 1u << 10) ? 3 : 1;
    *Reset = (mux & 1u << 11) ? 2 : 0;
    return 0;
}

// The gate is a level in the output register: it stays set until VELKVME_DisableScalerGate clears
// the same bit.
int VELKVME_EnableScalerGate(int32_t Handle) {
    const int rc = firstGeneration(Handle);
    return rc != 0 ? rc : VELKVME_SetOutputRegister(Handle, kGateBit);
}

int VELKVME_DisableScalerGate(int32_t Handle) {
    const int rc = firstGeneration(Handle);
    return rc != 0 ? rc : VELKVME_ClearOutputRegister(Handle, kGateBit);
}

int VELKVME_ResetScalerCount(int32_t Handle) {
    const int rc = firstGeneration(Handle);
    // Pulsed instead of set, so no second call is needed to end the reset.
    return rc != 0 ? rc : VELKVME_PulseOutputRegister(Handle, kResetCountBit);
}

// The input selector takes 0 to 15 except 8 and 9; those two give -4.
int VELKVME_SetScaler_InputSource(int32_t Handle, int Source) {
    return setSource(Handle, 0, Source, {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15});
}
int VELKVME_GetScaler_InputSource(int32_t Handle, int *Source) { return getField(Handle, kSources, 0, 3, Source); }
int VELKVME_SetScaler_GateSource(int32_t Handle, int Source) { return setSource(Handle, 4, Source, {2, 3, 8}); }
int VELKVME_GetScaler_GateSource(int32_t Handle, int *Source) { return getField(Handle, kSources, 4, 4, Source); }
// The selectors lie side by side, gate from bit 4, clear from bit 8 and start from bit 12, so
// clear source 9 is written as 0x900 and the others are kept.
int VELKVME_SetScaler_ClearSource(int32_t Handle, int Source) { return setSource(Handle, 8, Source, {2, 3, 8, 9}); }
int VELKVME_GetScaler_ClearSource(int32_t Handle, int *Source) { return getField(Handle, kSources, 8, 4, Source); }
int VELKVME_SetScaler_StartSource(int32_t Handle, int Source) { return setSource(Handle, 12, Source, {2, 3, 8, 9}); }
int VELKVME_GetScaler_StartSource(int32_t Handle, int *Source) { return getField(Handle, kSources, 12, 4, Source); }

int VELKVME_SetScaler_Mode(int32_t Handle, int Mode) {
    int rc = secondGeneration(Handle);
    if (rc != 0)
        return rc;
    uint32_t control = 0;
    rc = VELKVME_ReadRegister(Handle, kScalerControl, &control);
    if (rc != 0)
        return rc;
    return VELKVME_WriteRegister(Handle, kScalerControl, uint16_t((control & ~0x30u) + uint32_t(Mode) * 16));
}
int VELKVME_GetScaler_Mode(int32_t Handle, int *Mode) { return getField(Handle, kScalerControl, 4, 4, Mode); }

int VELKVME_SetScaler_ContinuousRun(int32_t Handle, int OnOff) {
    const int rc = secondGeneration(Handle);
    if (rc != 0)
        return rc;
    // Other non-zero values are refused, not treated as on.
    if (OnOff != 0 && OnOff != 1)
        return -4;
    return setControlBit(Handle, 3, OnOff == 1);
}
int VELKVME_GetScaler_ContinuousRun(int32_t Handle, int *OnOff) {
    return getField(Handle, kScalerControl, 3, 1, OnOff);
}

// Hits and dwell time each own a full 16-bit register, so every value of the argument type is
// accepted.
int VELKVME_SetScaler_MaxHits(int32_t Handle, uint16_t Value) { return setWord(Handle, kMaxHits, Value); }
int VELKVME_GetScaler_MaxHits(int32_t Handle, uint16_t *Value) { return getWord(Handle, kMaxHits, Value); }
int VELKVME_SetScaler_DWellTime(int32_t Handle, uint16_t Value) { return setWord(Handle, kDwellTime, Value); }
int VELKVME_GetScaler_DWellTime(int32_t Handle, uint16_t *Value) { return getWord(Handle, kDwellTime, Value); }

// Start and stop are the two states of control bit 2, as opening and closing the gate are of bit
// 0; the run mode and the remaining bits are kept.
int VELKVME_SetScaler_SWStart(int32_t Handle) { return setControlBit(Handle, 2, true); }
int VELKVME_SetScaler_SWStop(int32_t Handle) { return setControlBit(Handle, 2, false); }
int VELKVME_SetScaler_SWReset(int32_t Handle) { return setControlBit(Handle, 1, true); }
int VELKVME_SetScaler_SWOpenGate(int32_t Handle) { return setControlBit(Handle, 0, true); }
int VELKVME_SetScaler_SWCloseGate(int32_t Handle) { return setControlBit(Handle, 0, false); }

} // extern "C"
