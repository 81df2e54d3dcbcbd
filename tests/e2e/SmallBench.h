// The simulator's built-in bench (one 8-channel PSD board on link 0, one
// 16-channel PHA board on link 1, as data/demo describes it), at rates that
// keep a test's run small.
#pragma once

namespace e2e {

inline constexpr const char *kBench = R"([board]
link = 0
model = SIMT8PSD
model_number = 5708
serial = 1001
family = 3
amc = 131.12
[channel *]
rate = 400

[board]
link = 1
model = SIMC16PHA
model_number = 5716
serial = 1002
family = 14
amc = 139.140
channels = 16
[channel *]
rate = 700
)";

} // namespace e2e
