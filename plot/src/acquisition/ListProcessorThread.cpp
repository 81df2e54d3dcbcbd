#include "acquisition/ListProcessorThread.h"

ListProcessorThread::ListProcessorThread(QObject *parent, EventBuffer &buffer_)
    : RunThread(parent), buffer(buffer_),
      intake([this](int code) { emit signalErrorPopup(code); }) {}

void ListProcessorThread::setOutputObjects(CTTree *tree_, COutput *list_,
                                           DataSocketSender *socket_) {
    tree = tree_;
    list = list_;
    socket = socket_;
}

void ListProcessorThread::run() {
    intake.beginRun(tree, list, socket);
    for (bool last = false; !last;) {
        EventBufferTag tag;
        const std::vector<DPPData> &half = buffer.begin_reading(tag);
        for (std::uint64_t i = 0; i < tag.first; ++i)
            intake.analyse(half[i]);
        // A half is a block: its histogram fills under one lock per plot.
        intake.endBlock();
        buffer.end_reading();
        last = tag.second;
    }
}
