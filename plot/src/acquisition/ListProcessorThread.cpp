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

namespace {

// Events whose histogram fills are applied together, under one lock per
// plot: several halves, since one half gives a plot only a few fills.
constexpr std::uint64_t kBlockEvents = 1000;

} // namespace

void ListProcessorThread::run() {
    intake.beginRun(tree, list, socket);
    std::uint64_t inBlock = 0;
    for (bool last = false; !last;) {
        // A block never waits for the reader: what is read so far is shown.
        if (inBlock > 0 && !buffer.read_ready()) {
            intake.endBlock();
            inBlock = 0;
        }
        EventBufferTag tag;
        const std::vector<DPPData> &half = buffer.begin_reading(tag);
        for (std::uint64_t i = 0; i < tag.first; ++i)
            intake.analyse(half[i]);
        // The block keeps the fills' values, not the events.
        buffer.end_reading();
        inBlock += tag.first;
        last = tag.second;
        if (inBlock >= kBlockEvents || last) {
            intake.endBlock();
            inBlock = 0;
        }
    }
}
