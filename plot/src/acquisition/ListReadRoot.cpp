// The ROOT list reader of ListReaderThread: one chain over a list's part
// files, or one chain per channel read row by row.

#include "acquisition/ListReaderThread.h"

#include "common/Logger.h"

#include <algorithm>

bool ListReaderThread::loadRootEntry(rootfile::RootChain &c, int64_t entry) {
    const rootfile::RootStatus s = c.loadEntry(entry);
    if (!s)
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
                          QStringLiteral("Error reading ROOT list entry %1 (%2). Aborting list "
                                         "reading")
                              .arg(entry)
                              .arg(QString::fromStdString(s.message)));
    return s.ok();
}

void ListReaderThread::readROOTlist() {
    if (listOption == SINGLEFILE) {
        if (!chain)
            return;
        const int64_t entries = chain->entries();
        for (int64_t e = 0; e < entries && !breakFlag; ++e) {
            if (!loadRootEntry(*chain, e))
                return;
            handOver(samples);
        }
        return;
    }
    if (listOption != NCHFILES)
        return;
    std::vector<rootfile::RootChain *> rotation;
    int64_t rows = 0;
    for (const auto &c : channelChains) {
        // A slot without a chain (fewer lists than channels) is not read.
        if (!c)
            continue;
        rotation.push_back(c.get());
        rows = std::max(rows, c->entries());
    }
    for (int64_t row = 0; row < rows && !breakFlag; ++row) {
        for (auto it = rotation.begin(); it != rotation.end();) {
            if ((*it)->entries() <= row) {
                it = rotation.erase(it);
                continue;
            }
            if (!loadRootEntry(**it, row))
                return;
            handOver(samples);
            ++it;
        }
    }
}
