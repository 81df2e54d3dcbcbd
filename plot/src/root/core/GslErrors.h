// GSL's default error handler aborts the process; this project checks every
// GSL return code instead.
#pragma once

namespace velk::root {

// Turns GSL's abort-on-error handler off, once per process.
void useGslReturnCodes();

} // namespace velk::root
