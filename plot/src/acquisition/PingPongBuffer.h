#pragma once

// The two-half buffer of list replay: a producer (a list reader) fills the
// write half without the lock while the consumer (the list processor)
// analyses the read half, then the halves change places. Events are
// overwritten in place and never copied between halves; the lock guards only
// the filled flags and the exchange.
//
// A hand-over is cheap: whichever side finishes its half second makes the
// exchange itself, so the faster side never waits for the slower one to be
// scheduled; a side that must wait first spins for about a half's time, and the other side
// makes a system call (a wake-up) only when it really sleeps.

#include <atomic>
#include <chrono>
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

    // Events per half: fixed at construction, so read without the lock.
    std::uint64_t size() const { return halfSize_; }

    // Producer: hands the write half over; returns once the halves have
    // changed places (at once while the consumer waits for it, else when the
    // consumer releases its half).
    void end_writing(const Tag &tag) {
        write_.tag = tag;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!read_.filled) {
                exchange();
                return;
            }
            handedOver_.store(true, std::memory_order_relaxed);
        }
        await(handedOver_, false, producerSleeps_);
    }

    // Consumer: waits for a filled read half; its events stay valid until
    // end_reading.
    const std::vector<T> &begin_reading(Tag &tag) {
        await(readReady_, true, consumerSleeps_);
        tag = read_.tag;
        return read_.events;
    }

    // Consumer: whether begin_reading would return at once.
    bool read_ready() const { return readReady_.load(std::memory_order_acquire); }

    // Consumer: releases the read half, taking the producer's half at once
    // when it has been handed over.
    void end_reading() {
        std::lock_guard<std::mutex> lock(mutex_);
        read_.filled = false;
        readReady_.store(false, std::memory_order_relaxed);
        if (handedOver_.load(std::memory_order_relaxed))
            exchange();
    }

private:
    struct Half {
        std::vector<T> events;
        Tag tag{};
        bool filled = false;
    };

    // Under the lock: the producer's filled half becomes the read half, the
    // released one the producer's; a sleeping side is woken.
    void exchange() {
        std::swap(read_, write_);
        write_.filled = false;
        handedOver_.store(false, std::memory_order_release);
        readReady_.store(true, std::memory_order_release);
        if (producerSleeps_ || consumerSleeps_)
            changed_.notify_all();
    }

    // Until flag holds want: a spin as long as the other side takes for a
    // half or so, since a sleeper costs a wake-up and then a scheduling
    // delay that, on a busy machine, is many halves long; then a sleep
    // announced by `sleeps`. The spin is bounded in time, so a stalled side
    // costs its partner little.
    void await(const std::atomic<bool> &flag, bool want, bool &sleeps) {
        constexpr auto kSpinTime = std::chrono::microseconds(100);
        constexpr int kPausesPerClockRead = 32;
        const auto spinEnd = std::chrono::steady_clock::now() + kSpinTime;
        do {
            for (int i = 0; i < kPausesPerClockRead; ++i) {
                if (flag.load(std::memory_order_acquire) == want)
                    return;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        } while (std::chrono::steady_clock::now() < spinEnd);
        std::unique_lock<std::mutex> lock(mutex_);
        sleeps = true;
        changed_.wait(lock, [&] { return flag.load(std::memory_order_relaxed) == want; });
        sleeps = false;
    }

    Duration duration_;
    const std::uint64_t halfSize_;
    Half read_;
    Half write_;
    // Mirrors of the state, changed under the lock and read by the spins.
    std::atomic<bool> readReady_{false};  // the read half is filled
    std::atomic<bool> handedOver_{false}; // the write half waits for the exchange
    bool producerSleeps_ = false;
    bool consumerSleeps_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace velk
