// Holds back a flood of one kind of log line. A peer that connects and closes
// thousands of times a second would otherwise grow a log by gigabytes an hour
// on the disk the runs are written to.
//
// One LogLineLimit per source (a call site, or one kind of message): in each
// window (one second) the first few lines are written, the rest are only
// counted. A count goes out as one summary line, written by the source's own
// summary function, once its window has ended: before the source's next line,
// or at the next flushEnded(), whichever comes first. A program calls
// flushEnded() from a point that runs when the flood has stopped (its log
// layer does so at every line; a loop that sleeps can wake up at
// nextSummaryMs()), and flushAll() when it ends, so no count is lost.
//
// A program's sources are made once with new and never deleted, since its
// threads may still log while it exits; a destroyed source writes its count
// and leaves the list. Thread-safe; admitting or holding back a line
// allocates nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace velk::logging {

class LogLineLimit {
public:
    // Writes the summary of `heldBack` lines of this source.
    using Summary = void (*)(std::uint64_t heldBack);

    static constexpr std::uint32_t kLinesPerWindow = 5;
    static constexpr std::uint64_t kWindowMs = 1000;

    explicit LogLineLimit(Summary summary) : summary_(summary) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        next_ = registry().first;
        registry().first = this;
    }
    ~LogLineLimit() {
        flush(UINT64_MAX);
        std::lock_guard<std::mutex> lock(registry().mutex);
        for (LogLineLimit **at = &registry().first; *at != nullptr; at = &(*at)->next_) {
            if (*at == this) {
                *at = next_;
                break;
            }
        }
    }
    LogLineLimit(const LogLineLimit &) = delete;
    LogLineLimit &operator=(const LogLineLimit &) = delete;

    // Milliseconds of the steady clock, the time every call takes by default.
    static std::uint64_t nowMs() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }

    // Whether a line of this source at `now` may be written. The count of an
    // ended window is summarised first, so the summary comes before the line.
    bool admit(std::uint64_t now = nowMs()) {
        std::uint64_t ended = 0;
        bool write = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (now >= windowStart_ + kWindowMs || now < windowStart_) {
                ended = takeHeldBack();
                windowStart_ = now;
                written_ = 0;
            }
            if (written_ < kLinesPerWindow) {
                ++written_;
                write = true;
            } else if (heldBack_++ == 0) {
                registry().holding.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (ended != 0)
            summary_(ended);
        return write;
    }

    // Summarises every source whose window has ended by `now`. Runs nothing
    // when no source holds lines back; a summary that logs again on the same
    // thread does not flush again.
    static void flushEnded(std::uint64_t now = nowMs()) {
        if (registry().holding.load(std::memory_order_relaxed) == 0)
            return;
        thread_local bool flushing = false;
        if (flushing)
            return;
        flushing = true;
        {
            std::lock_guard<std::mutex> lock(registry().mutex);
            for (LogLineLimit *l = registry().first; l != nullptr; l = l->next_)
                l->flush(now);
        }
        flushing = false;
    }
    // Summarises every held count, ended or not: for a program that ends.
    static void flushAll() { flushEnded(UINT64_MAX); }

    // Summarises every held count and gives every source a fresh window, so
    // that what one test in a process logged does not hold back the next's.
    static void restartWindows() {
        flushAll();
        std::lock_guard<std::mutex> lock(registry().mutex);
        for (LogLineLimit *l = registry().first; l != nullptr; l = l->next_) {
            std::lock_guard<std::mutex> own(l->mutex_);
            l->windowStart_ = 0;
            l->written_ = 0;
        }
    }

    // When the first held count's window ends (UINT64_MAX: none is held).
    static std::uint64_t nextSummaryMs() {
        std::uint64_t next = UINT64_MAX;
        if (registry().holding.load(std::memory_order_relaxed) == 0)
            return next;
        std::lock_guard<std::mutex> lock(registry().mutex);
        for (const LogLineLimit *l = registry().first; l != nullptr; l = l->next_) {
            std::lock_guard<std::mutex> own(l->mutex_);
            if (l->heldBack_ != 0 && l->windowStart_ + kWindowMs < next)
                next = l->windowStart_ + kWindowMs;
        }
        return next;
    }

private:
    // Every source of the process: a list through the sources themselves,
    // so registering allocates nothing. Never destroyed, since threads may
    // still log while the process exits.
    struct Registry {
        std::mutex mutex;
        LogLineLimit *first = nullptr;
        std::atomic<int> holding{0}; // sources with lines held back
    };
    static Registry &registry() {
        static Registry *r = new Registry;
        return *r;
    }

    // The held count, taken; the own lock is held.
    std::uint64_t takeHeldBack() {
        const std::uint64_t n = heldBack_;
        if (n != 0)
            registry().holding.fetch_sub(1, std::memory_order_relaxed);
        heldBack_ = 0;
        return n;
    }

    void flush(std::uint64_t now) {
        std::uint64_t ended = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (heldBack_ != 0 && (now == UINT64_MAX || now >= windowStart_ + kWindowMs))
                ended = takeHeldBack();
        }
        if (ended != 0)
            summary_(ended);
    }

    const Summary summary_;
    LogLineLimit *next_ = nullptr; // guarded by the registry's lock
    mutable std::mutex mutex_;
    std::uint64_t windowStart_ = 0;
    std::uint32_t written_ = 0;
    std::uint64_t heldBack_ = 0;
};

} // namespace velk::logging
