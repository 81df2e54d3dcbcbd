#include "analysis/DataProcess.h"

#include "guiIO/Configuration.h"

DataProcess::DataProcess(Configuration &configuration) : configuration(configuration) {}

void DataProcess::DefineVectorsSize() {
    channelRecords.resize(configuration.GetTotalNumberOfChannels());
}
