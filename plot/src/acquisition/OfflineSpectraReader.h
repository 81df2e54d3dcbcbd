#pragma once

#include "acquisition/SpectraReader.h"

// Reads a spectrum saved with a recorded run, as the offline settings of the
// configuration name it: project folder, "DAQ", the run, then the level's
// folder ("OTHER" for the count-rate graph).
class OfflineSpectraReader : public SpectraReader {
public:
    // Finds and opens the file; throws "Folder doesn't exist" or the open failure.
    OfflineSpectraReader();
};
