/*
 * Creates the worker threads of a run. List readers and the list processor all receive the
 * factory's one event buffer, through which a reader's events reach the processor, while the live
 * reader gets a data socket instead.
 */
#include "acquisition/IntakeThreadFactory.h"

#include "acquisition/DataAcquisitionThread.h"
#include "acquisition/ImportedListReaderThread.h"
#include "acquisition/ListProcessorThread.h"
#include "acquisition/OfflineListReaderThread.h"

#include <memory>

RunThread *IntakeThreadFactory::newLiveReader(QObject *parent, int dataSocket) {
    return new DataAcquisitionThread(parent, dataSocket);
}

RunThread *IntakeThreadFactory::newListReader(QObject *parent) {
    return new OfflineListReaderThread(parent, eventBuffer);
}

RunThread *IntakeThreadFactory::newListProcessor(QObject *parent) {
    return new ListProcessorThread(parent, eventBuffer);
}

RunThread *IntakeThreadFactory::newImportedListReader(QObject *parent, ImportedListInfo &info) {
    // Not parented until the probe succeeded: a refused file leaves nothing.
    auto reader = std::make_unique<ImportedListReaderThread>(nullptr, eventBuffer);
    reader->GetInfoFromFile(info);
    reader->setParent(parent);
    // The Qt parent set above now owns the thread, so the smart pointer gives it up instead of
    // deleting it.
    return reader.release();
}
