#include "NetworkRepack.h"

#include <algorithm>
#include <cstring>

namespace velkvme {
namespace {

class Repacker {
public:
    Repacker(const uint8_t *wire, size_t wireLength, uint8_t *reply, size_t capacity)
        : wire_(wire), wireLength_(wireLength), reply_(reply), capacity_(capacity) {}

    // Keeps `keep` of the next `span` wire bytes (fewer when the wire ends);
    // false when they do not fit, unless clip cuts them at the capacity.
    bool take(size_t keep, size_t span, bool clip = false) {
        const size_t available = std::min(span, wireLength_ - at_);
        size_t n = std::min(keep, available);
        if (clip)
            n = std::min(n, capacity_ - placed_);
        if (placed_ + n > capacity_)
            return false;
        if (n > 0)
            std::memcpy(reply_ + placed_, wire_ + at_, n);
        placed_ += n;
        at_ += available;
        return true;
    }
    bool done() const { return at_ >= wireLength_; }
    size_t placed() const { return placed_; }
    size_t left() const { return wireLength_ - at_; }

private:
    const uint8_t *wire_;
    size_t wireLength_;
    uint8_t *reply_;
    size_t capacity_;
    size_t at_ = 0, placed_ = 0;
};

bool padded16(Repacker &p, bool clip = false) { return p.take(2, 4, clip); }

// How bytes beyond what the records describe are kept, by the request's
// first command word: D32 cycle reads 6 of every 8 bytes, D32 cycle writes
// and everything but D64 2 of every 4, D64 all.
struct Rule {
    size_t keep, span;
};

Rule firstCommandRule(const uint8_t *command, size_t length) {
    if (length < 2 || !(command[1] & 0x80))
        return {2, 4};
    const int size = (command[0] >> 4) & 3, opcode = command[0] & 0xF;
    if (size == 3)
        return {1, 1};
    if (size == 2)
        return opcode != 1 ? Rule{1, 1} : (command[1] & 0x40) ? Rule{6, 8} : Rule{2, 4};
    return {2, 4};
}

} // namespace

int repackReply(const uint8_t *command, size_t length, const uint8_t *wire, size_t wireLength, uint8_t *reply,
                size_t capacity) {
    Repacker p(wire, wireLength, reply, capacity);
    size_t at = 0;
    while (at + 2 <= length && !p.done()) {
        const uint16_t word = uint16_t(command[at] | command[at + 1] << 8);
        const bool last = word & 0x80, read = word & 0x4000;
        bool ok = true;
        if (!(word & 0x8000)) {
            // Register access: a read's data item, then a status item unless last.
            at += read ? 2 : 4;
            if (read)
                ok = padded16(p);
        } else {
            const int opcode = word & 0xF, size = (word >> 4) & 3;
            const bool block = opcode == 4 || opcode == 7 || opcode == 12 || opcode == 15;
            if (block) {
                // Block data or a write's transfer count: the rest of the reply.
                // The padding of an odd D8 block's last item is cut at the capacity.
                if (size >= 2)
                    ok = p.take(p.left(), p.left());
                while (ok && size < 2 && !p.done())
                    ok = padded16(p, read);
                return ok ? int(p.placed()) : -2;
            }
            at += 6;
            const bool hasData = opcode == 2 || opcode == 8 || (opcode == 1 && read);
            if (opcode == 2 || (opcode == 1 && !read))
                at += size == 2 ? 4 : 2;
            if (hasData)
                ok = size == 2 ? p.take(4, 4) : padded16(p);
        }
        if (ok && !last && !p.done())
            ok = padded16(p);
        if (!ok)
            return -2;
    }
    const Rule rule = firstCommandRule(command, length);
    while (!p.done())
        if (!p.take(rule.keep, rule.span))
            return -2;
    return int(p.placed());
}

} // namespace velkvme
