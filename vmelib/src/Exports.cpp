// The shared library is the static core, whole; exports.map keeps only the
// VELKVME_* interface visible.
#include "VELKVMElib.h"
