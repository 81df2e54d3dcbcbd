#pragma once

// The half buffer of list replay: a producer (a list reader) fills its write
// half without the lock while the consumer (the list processor) analyses the
// read half, then hands it over. Events are overwritten in place and never
// copied between halves.
//
// The halves form a ring, so the producer may run several halves ahead:
// with only two, every hand-over made one side wait for the other, and on a
// busy machine each of those waits cost a scheduling delay. A side that must
// wait spins briefly, then sleeps; the other side wakes it (the only system
// call) once half the ring is ready for it, or at the half tagged last, so a
// sleeper costs one wake-up per several halves. The lock guards only the
// sleeps.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velk {

// Tag is pair-like: its second member tells the half that ends the replay.
template <typename T, typename Tag, typename Duration> class ping_pong_buffer {
public:
    // Halves in the ring unless the constructor is told otherwise: 32 halves
    // of 100 events are about a millisecond of analysis, more than a woken
    // side usually takes to be scheduled again, and a wake-up every 16
    // halves costs the waking side little.
    static constexpr std::size_t kDefaultHalves = 32;

    // halfSize placeholders in each of `halves` halves (at least two); the
    // duration is kept, every wait is untimed.
    ping_pong_buffer(std::uint64_t halfSize, Duration duration, const T &placeholder = T(),
                     std::size_t halves = kDefaultHalves)
        : duration_(duration), halfSize_(halfSize), halves_(halves < 2 ? 2 : halves),
          wakeAt_(halves_.size() / 2) {
        for (Half &half : halves_)
            half.events.assign(halfSize, placeholder);
    }
    ping_pong_buffer(const ping_pong_buffer &) = delete;
    ping_pong_buffer &operator=(const ping_pong_buffer &) = delete;

    Duration duration() const { return duration_; }
    // Events per half: fixed at construction, so read without the lock.
    std::uint64_t size() const { return halfSize_; }

    // Producer: the write half is free (end_writing saw to it), so this
    // never waits.
    std::vector<T> &begin_writing() { return writeHalf().events; }

    // Producer: hands the write half over; returns once the next write half
    // is free (at once unless the ring is full of halves the consumer has
    // not released).
    void end_writing(const Tag &tag) {
        writeHalf().tag = tag;
        const std::uint64_t handed = handedOver_.load(std::memory_order_relaxed) + 1;
        handedOver_.store(handed, std::memory_order_seq_cst);
        if (consumerSleeps_.load(std::memory_order_seq_cst) &&
            (handed - released_.load(std::memory_order_acquire) >= wakeAt_ || tag.second))
            wake(consumerWake_);
        await(producerSleeps_, producerWake_, [this, handed] {
            return handed - released_.load(std::memory_order_seq_cst) < halves_.size();
        });
    }

    // Consumer: waits for a handed-over half; its events stay valid until
    // end_reading.
    const std::vector<T> &begin_reading(Tag &tag) {
        await(consumerSleeps_, consumerWake_, [this] { return read_ready(); });
        const Half &half = readHalf();
        tag = half.tag;
        return half.events;
    }

    // Consumer: whether begin_reading would return at once.
    bool read_ready() const {
        return handedOver_.load(std::memory_order_seq_cst) !=
               released_.load(std::memory_order_relaxed);
    }

    // Consumer: releases the read half to the producer.
    void end_reading() {
        const std::uint64_t released = released_.load(std::memory_order_relaxed) + 1;
        released_.store(released, std::memory_order_seq_cst);
        if (producerSleeps_.load(std::memory_order_seq_cst) &&
            halves_.size() - (handedOver_.load(std::memory_order_acquire) - released) >= wakeAt_)
            wake(producerWake_);
    }

private:
    struct Half {
        std::vector<T> events;
        Tag tag{};
    };

    // Each counter is written by one side only.
    Half &writeHalf() { return halves_[handedOver_.load(std::memory_order_relaxed) % halves_.size()]; }
    const Half &readHalf() const {
        return halves_[released_.load(std::memory_order_relaxed) % halves_.size()];
    }

    // Taking the lock orders the wake-up after the sleeper's last look at
    // the counters, so none is lost.
    void wake(std::condition_variable &sleeper) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        sleeper.notify_one();
    }

    // Until ready(): a short spin (a longer one takes the processor from
    // the other side on a busy machine), then a sleep announced by `sleeps`
    // before the last look.
    template <typename Ready>
    void await(std::atomic<bool> &sleeps, std::condition_variable &wakeUp, Ready ready) {
        constexpr int kSpins = 100;
        for (int i = 0; i < kSpins; ++i) {
            if (ready())
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::unique_lock<std::mutex> lock(mutex_);
        sleeps.store(true, std::memory_order_seq_cst);
        wakeUp.wait(lock, ready);
        sleeps.store(false, std::memory_order_relaxed);
    }

    Duration duration_;
    const std::uint64_t halfSize_;
    std::vector<Half> halves_;
    // A sleeping side is woken once this many halves wait for it.
    const std::uint64_t wakeAt_;
    // Halves handed over and released since construction: the producer
    // writes the half at handedOver_, the consumer reads the one at
    // released_ (both modulo the ring). Apart, as each side writes its own.
    alignas(64) std::atomic<std::uint64_t> handedOver_{0};
    alignas(64) std::atomic<std::uint64_t> released_{0};
    alignas(64) std::atomic<bool> producerSleeps_{false};
    std::atomic<bool> consumerSleeps_{false};
    std::mutex mutex_;
    std::condition_variable producerWake_;
    std::condition_variable consumerWake_;
};

} // namespace velk
