// What every simulated device's bus calls share: the result codes, the
// fault the test interface arms, and the register-address check.
#pragma once

#include <cstdint>

namespace velksim {

// Results of device calls, as VELKComm codes.
inline constexpr int kOk = 0;
inline constexpr int kBusError = -1;
inline constexpr int kInvalidParam = -4;
inline constexpr int kTimeout = -7;
inline constexpr int kTransferEnded = -13;

// The n-th register or block call from the arming on fails with a code.
class CommFault {
public:
    void arm(unsigned nthCall, int code) {
        countdown_ = nthCall;
        code_ = code;
    }
    // The code of this call: the armed one when its turn has come, else 0.
    int next() {
        if (countdown_ > 0 && --countdown_ == 0)
            return code_;
        return kOk;
    }

private:
    unsigned countdown_ = 0;
    int code_ = 0;
};

// A register call: the armed fault, then the address check (aligned, inside
// 0x0000..0xFFFC), then the access itself.
template <class Access> int registerCall(CommFault &fault, uint32_t address, Access access) {
    if (int f = fault.next())
        return f;
    if (address > 0xFFFC || (address & 3) != 0)
        return kBusError;
    access();
    return kOk;
}

} // namespace velksim
