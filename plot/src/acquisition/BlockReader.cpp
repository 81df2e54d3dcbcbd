/*
 * Serves consecutive byte ranges of a file from one reused block: take() moves a cursor through it
 * and calls fill() only when too few bytes are left.
 */
#include "acquisition/BlockReader.h"

#include <algorithm>
#include <cstring>

BlockReader::BlockReader(QFile &file)
    : file_(file), readAhead_(!(file.openMode() & QIODevice::Unbuffered)),
      unread_(std::max<qint64>(file.size() - file.pos(), 0)) {}

const char *BlockReader::take(std::size_t n) {
    if (end_ - begin_ < n && !fill(n)) {
        // Together with unread_ = 0 this makes atEnd() true after a failed take.
        begin_ = end_;
        unread_ = 0;
        return nullptr;
    }
    const char *bytes = block_.data() + begin_;
    begin_ += n;
    return bytes;
}

bool BlockReader::fill(std::size_t n) {
    const std::size_t kept = end_ - begin_;
    if (static_cast<qint64>(n - kept) > unread_)
        return false;
    if (kept > 0)
        std::memmove(block_.data(), block_.data() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    // Grows to the largest record once (traces), then reused.
    const std::size_t want = std::max(n, readAhead_ ? kBlockSize : n);
    if (block_.size() < want)
        block_.resize(want);
    const qint64 ask = std::min<qint64>(static_cast<qint64>(want - kept), unread_);
    const qint64 got = file_.read(block_.data() + kept, ask);
    if (got <= 0)
        return false;
    end_ += static_cast<std::size_t>(got);
    unread_ -= got;
    // A short read is repeated; every pass has added at least one byte, so unread_ shrinks and the
    // recursion ends.
    return end_ >= n || fill(n);
}
