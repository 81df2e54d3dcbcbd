// Byte rings between the packet writers and the dispatcher thread.
//
// Producers (readout threads, board closing, the run stop, later the sorter
// and the statistics thread) reserve room, write a packet in place and
// commit it; the dispatcher thread is the only consumer: it takes what is
// committed, sends the pieces as they lie in storage and releases them.
//
// Locks: a writer holds its kind's packing mutex from reservation to commit;
// under it a ring's ringLock, under that its signalLock (server lock order,
// see SRV_Common.h). The locks, flags and semaphores of every ring live for
// the process; only the storage comes and goes with runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "velk_sync.h"

inline constexpr int kRingBoards = 20;
inline constexpr int kRingChannels = 64;

// At most two pieces: the second starts at the beginning of storage.
struct RingPieces {
    uint8_t *first = nullptr;
    uint32_t firstLength = 0;
    uint8_t *second = nullptr;
    uint32_t secondLength = 0;

    uint32_t total() const { return firstLength + secondLength; }
};

struct RingBuffer {
    uint8_t *storage;
    uint32_t readPosition;
    uint32_t writePosition;
    uint32_t capacity; // 0 when not allocated
    uint8_t writerWaiting;
    uint8_t readerHolding; // the consumer holds taken pieces
    c_mutex_t ringLock;
    c_mutex_t signalLock;
    uint8_t dataSignalled;
    c_semaphore_t *dataSemaphore;
    c_semaphore_t *spaceSemaphore;
    std::atomic<uint64_t> lostEvents; // events of packets that found no room
};

// Set-up of every ring's control part, the shared semaphores and the three
// packing mutexes, once at start-up; false when one cannot be created.
bool initRings();

RingBuffer *channelRing(int board, int channel);
RingBuffer *statisticsRing(int board);
RingBuffer *sortedRing();
// Posted by every commit (and by a waiting writer); the dispatcher waits on it.
c_semaphore_t *ringDataSemaphore();

enum class PacketKind { Channel, Sorted, Statistics };
// Held by a writer from reservation to commit: one packet of a kind at a time.
c_mutex_t *packingMutex(PacketKind kind);

// Storage of capacity zeroed bytes, both positions at its start; false when
// memory runs out or capacity is 0. Storage held before is freed first
// (ringFree).
bool ringAllocate(RingBuffer *ring, PacketKind kind, uint32_t capacity);
// Frees the storage once no writer and no reader holds pieces of it.
void ringFree(RingBuffer *ring, PacketKind kind);

// Bytes a reservation can get at most (one byte always stays free).
uint32_t ringMaxPacket(const RingBuffer *ring);

enum class ReserveResult { Reserved, NoRoom, TooLarge };
// Room for n bytes. A full ring wakes the consumer and waits (bounded) until
// its releases made the room, giving up on a wake that freed nothing; a
// packet larger than the ring can ever hold is refused at once.
ReserveResult ringReserve(RingBuffer *ring, uint32_t n, RingPieces *pieces);
void ringCommit(RingBuffer *ring, const RingPieces &pieces);
// Committed data not yet taken (read under signalLock).
bool ringSignalled(RingBuffer *ring);
// Committed bytes as pieces (none when empty); the caller must release them.
RingPieces ringTake(RingBuffer *ring);
void ringRelease(RingBuffer *ring, const RingPieces &pieces);

// Writers waiting for ring room now, and waits begun since start-up: the
// dispatcher tells a client that holds the producers back from one that
// only holds it, and the packet writers tell a wait behind another writer.
uint32_t ringWritersWaiting();
uint64_t ringWaitsBegun();

// Wakes a writer that waits for room in one of the board's channel rings
// (it then gives up unless room was made).
void ringWakeBoardWriters(int board);

// Board close: lets the dispatcher take what the board's channel and
// statistics rings still hold (bounded wait), then frees their storage.
void releaseBoardRings(int board);

// Free room of a ring with these positions.
uint32_t ringFreeRoom(uint32_t capacity, uint32_t readPosition, uint32_t writePosition);
