#pragma once

#include <QByteArray>

// Reads "\n"-terminated lines from a descriptor, waiting with poll() on that
// descriptor and on a wake-up descriptor, so that another thread can end a
// blocked read by writing one byte to the wake-up pipe.
class LineReader {
public:
    enum class Result {
        Line,     // a line that ended with "\n"
        LastLine, // the bytes before the end of input, without "\n"
        End,      // end of input (or a failed read) and nothing left
        Woken,    // the wake-up descriptor became readable
    };

    // Neither descriptor is owned; wakeFd may be -1 (no wake-up).
    LineReader(int inputFd, int wakeFd);

    // The next line, without its "\n"; nothing else is removed ("\r" stays).
    Result next(QByteArray &line);

private:
    bool fill(); // false when woken

    int inputFd;
    int wakeFd;
    QByteArray pending;
    int scanned = 0; // bytes of pending already searched for "\n"
    bool ended = false;
};
