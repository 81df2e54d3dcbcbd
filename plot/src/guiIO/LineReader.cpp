/*
 * Bytes read from the input collect in a buffer, and next() cuts one line at a time off its front.
 * Only when the buffer holds no complete line does next() call fill(), which waits in poll() and
 * adds at most one chunk. Lines already buffered are therefore returned without looking at the
 * wake-up descriptor. Once the input has ended, what is left comes out as one last line and every
 * later call reports the end.
 */
#include "LineReader.h"

#include "common/Logger.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {
constexpr int chunkSize = 4096;
} // namespace

LineReader::LineReader(int inputFd, int wakeFd, int maxLineBytes)
    : inputFd(inputFd), wakeFd(wakeFd), maxLineBytes(maxLineBytes) {}

// The search position counts from the front of the buffer, so it must return to 0 whenever bytes
// are removed there.
void LineReader::dropPending(int bytes) {
    pending.remove(0, bytes);
    scanned = 0;
}

LineReader::Result LineReader::next(QByteArray &line) {
    for (;;) {
        const int newline = pending.indexOf('\n', scanned);
        // This "\n" ends the refused line, whose TooLong was already reported, so the search goes
        // on with the next line and nothing is returned.
        if (newline >= 0 && skipping) {
            skipping = false;
            dropPending(newline + 1);
            continue;
        }
        // The index of "\n" equals the line's length, so a line of exactly maxLineBytes still
        // passes.
        if (newline > maxLineBytes) {
            dropPending(newline + 1);
            return Result::TooLong;
        }
        if (newline >= 0) {
            line = pending.left(newline);
            dropPending(newline + 1);
            return Result::Line;
        }
        if (skipping) {
            dropPending(pending.size());
        } else if (pending.size() > maxLineBytes) {
            // The line is already too long though its end has not arrived. It is reported now, and
            // the flag makes later calls drop the rest without a second report.
            skipping = true;
            dropPending(pending.size());
            return Result::TooLong;
        }
        // After 4096 bytes without "\n", the next search starts at byte 4096, so a long line
        // arriving in pieces is not searched again from its start each time.
        scanned = pending.size();
        if (ended) {
            if (pending.isEmpty())
                return Result::End;
            // Clearing the buffer makes the call after this one return End.
            line = pending;
            pending.clear();
            scanned = 0;
            return Result::LastLine;
        }
        if (!fill())
            return Result::Woken;
    }
}

// Returns true also when nothing was added, as after an interrupted read; next() then finds no
// line and calls it again.
bool LineReader::fill() {
    pollfd fds[2] = {{inputFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Without a wake-up descriptor only the first entry is passed to poll(), so fds[1] must not be
    // looked at.
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
                              QStringLiteral("poll on standard input failed: ") +
                                  QString::fromLocal8Bit(std::strerror(errno)));
            ended = true;
            return true;
        }
        // Checked before the input, so a stop wins even when more data waits. The wake-up byte is
        // not read here, so the descriptor stays readable and later waits end at once too.
        if (count == 2 && fds[1].revents != 0)
            return false;
        // A hang-up or an error also sets revents, even though only POLLIN was asked for; read()
        // then reports the end or the failure.
        if (fds[0].revents == 0)
            continue;

        char buffer[chunkSize];
        const ssize_t got = ::read(inputFd, buffer, sizeof buffer);
        if (got > 0) {
            pending.append(buffer, static_cast<int>(got));
        } else if (got == 0) {
            ended = true;
        } else if (errno != EINTR && errno != EAGAIN) {
            // A failed read ends the input like its end does.
            Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
                              QStringLiteral("Reading standard input failed: ") +
                                  QString::fromLocal8Bit(std::strerror(errno)));
            ended = true;
        }
        return true;
    }
}
