#include "acquisition/IntakeThreadFactory.h"

#include "acquisition/DataAcquisitionThread.h"

RunThread *IntakeThreadFactory::newLiveReader(QObject *parent, int dataSocket) {
    return new DataAcquisitionThread(parent, dataSocket);
}

RunThread *IntakeThreadFactory::newListReader(QObject *) {
    return nullptr;
}

RunThread *IntakeThreadFactory::newListProcessor(QObject *) {
    return nullptr;
}
