#pragma once

#include "analysis/DataProcessCh.h"

#include <vector>

class Configuration;

// The process-wide histogram store: one record per absolute channel (DPP
// channels board after board, then the virtual channels). Owned by the main
// window, reached everywhere through i().
class DataProcess {
public:
    explicit DataProcess(Configuration &configuration);
    DataProcess(const DataProcess &) = delete;
    DataProcess &operator=(const DataProcess &) = delete;

    static DataProcess *i() { return instance; }
    static void initialize_i(DataProcess *store) { instance = store; }

    // One record per channel of the configuration: new records are fresh,
    // surplus ones at the end are destroyed. Only while no intake thread
    // processes events.
    void DefineVectorsSize();

    Configuration &configuration;
    std::vector<DataProcessCh> channelRecords;
    int mcsViewMode = 0; // count-rate graphs: 0 "cps vs time", 1 "cps histogram"

private:
    static inline DataProcess *instance = nullptr;
};
