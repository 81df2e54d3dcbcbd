#pragma once

#include <QByteArray>

// Reads "\n"-terminated lines from a descriptor, waiting with poll() on that
// descriptor and on a wake-up descriptor, so that another thread can end a
// blocked read by writing one byte to the wake-up pipe. A line longer than
// the bound is refused whole: its bytes are dropped as they come, up to and
// with its "\n", so memory stays bounded and the next line reads as usual.
class LineReader {
public:
    enum class Result {
        Line,     // a line that ended with "\n"
        LastLine, // the bytes before the end of input, without "\n"
        TooLong,  // a line past the bound: refused, the rest of it skipped
        End,      // end of input (or a failed read) and nothing left
        Woken,    // the wake-up descriptor became readable
    };

    static constexpr int kMaxLineBytes = 1 << 20;

    // Neither descriptor is owned; wakeFd may be -1 (no wake-up).
    LineReader(int inputFd, int wakeFd, int maxLineBytes = kMaxLineBytes);

    // The next line, without its "\n"; nothing else is removed ("\r" stays).
    Result next(QByteArray &line);

private:
    bool fill(); // false when woken
    void dropPending(int bytes);

    int inputFd;
    int wakeFd;
    int maxLineBytes;
    QByteArray pending;
    int scanned = 0;         // bytes of pending already searched for "\n"
    bool skipping = false;   // inside a refused line, until its "\n"
    bool ended = false;
};
