#pragma once

// The two-half buffer of list replay: a producer (a list reader) fills the
// write half without the lock while the consumer (the list processor)
// analyses the read half, then the halves change places. Events are
// overwritten in place and never copied between halves; the lock guards only
// the filled flags and the exchange.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace velk {

template <typename T, typename Tag, typename Duration> class ping_pong_buffer {
public:
    // halfSize placeholders per half; the duration is kept, every wait is untimed.
    ping_pong_buffer(std::uint64_t halfSize, Duration duration, const T &placeholder = T())
        : duration_(duration), halfSize_(halfSize) {
        read_.events.assign(halfSize, placeholder);
        write_.events.assign(halfSize, placeholder);
    }
    ping_pong_buffer(const ping_pong_buffer &) = delete;
    ping_pong_buffer &operator=(const ping_pong_buffer &) = delete;

    Duration duration() const { return duration_; }

    // Producer: the write half belongs to it, so this never waits.
    std::vector<T> &begin_writing() {
        write_.filled = true;
        return write_.events;
    }

    // Producer: events per half.
    std::uint64_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return halfSize_;
    }

    // Producer: hands the write half over once the consumer has released
    // the other one.
    void end_writing(const Tag &tag) {
        write_.tag = tag;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !read_.filled; });
        std::swap(read_, write_);
        write_.filled = false;
        lock.unlock();
        changed_.notify_all();
    }

    // Consumer: waits for a filled read half; its events stay valid until
    // end_reading.
    const std::vector<T> &begin_reading(Tag &tag) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return read_.filled; });
        tag = read_.tag;
        return read_.events;
    }

    // Consumer: releases the read half.
    void end_reading() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            read_.filled = false;
        }
        changed_.notify_all();
    }

private:
    struct Half {
        std::vector<T> events;
        Tag tag{};
        bool filled = false;
    };

    Duration duration_;
    std::uint64_t halfSize_;
    Half read_;
    Half write_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace velk
