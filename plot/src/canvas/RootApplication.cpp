/*
 * Constructing the object sets GSL's error handling; processEvents replots the canvases marked
 * since the last call.
 */
#include "canvas/RootApplication.h"

#include "core/GslErrors.h"
#include "canvas/RootCanvas.h"

RootApplication::RootApplication() {
    velk::root::useGslReturnCodes();
}

RootApplication::~RootApplication() = default;

void RootApplication::processEvents() {
    RootCanvas::repaintModified();
}
