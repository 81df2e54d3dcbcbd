/*
 * Switches GSL to return codes at construction and repaints modified canvases on each
 * processEvents call.
 */
#include "root/RootApplication.h"

#include "core/GslErrors.h"
#include "root/RootCanvas.h"

RootApplication::RootApplication() {
    velk::root::useGslReturnCodes();
}

RootApplication::~RootApplication() = default;

void RootApplication::processEvents() {
    RootCanvas::repaintModified();
}
