#pragma once

// Reads a list file from its current position a block at a time and hands
// out the records' bytes from memory, so that a record costs no call into
// the file. A device opened unbuffered is read as asked, without read-ahead.

#include <QFile>

#include <cstddef>
#include <vector>

class BlockReader {
public:
    static constexpr std::size_t kBlockSize = 1 << 16;

    // From the file's current position; the file must outlive the reader.
    explicit BlockReader(QFile &file);

    // The next n bytes, valid until the next take; null when the file holds
    // fewer (the bytes that were left are consumed).
    const char *take(std::size_t n);
    // Bytes left from the cursor to the end of the file.
    qint64 remaining() const { return static_cast<qint64>(end_ - begin_) + unread_; }
    bool atEnd() const { return remaining() <= 0; }

private:
    bool fill(std::size_t n);

    QFile &file_;
    bool readAhead_;
    qint64 unread_; // bytes of the file not yet in the block
    std::vector<char> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};
