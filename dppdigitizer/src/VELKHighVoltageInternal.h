// Library-internal parts of the high-voltage module.
#pragma once

#include <cstdint>

// How the HV operations wait for the board to settle after a selector or
// monitor-mode write (c_sleep by default). Tests install a no-op so that
// loading an HV channel does not take a second; null restores the default.
using VelkHvWaitFcn = void (*)(uint32_t milliseconds);
void VELK_HV_SetWait(VelkHvWaitFcn wait);
