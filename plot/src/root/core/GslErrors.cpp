/*
 * Switches off GSL's error handler once, through a thread-safe function-local static.
 */
#include "core/GslErrors.h"

#include <gsl/gsl_errno.h>

namespace velk::root {

void useGslReturnCodes() {
    static const bool installed = [] {
        gsl_set_error_handler_off();
        return true;
    }();
    (void)installed;
}

} // namespace velk::root
