/*
 * Drives the optical link through a USB adapter with libusb. Every register access, command block
 * and flash step ends in bankWrite or bankRead, each a short exchange over two bulk endpoints. The
 * first begin searches for the adapter and stores a UsbRecord in the handle's record; later begins
 * claim the interface again, end releases it, and closeLink frees everything. The receive buffer
 * in that record is shared, so operations on one handle must not overlap, and transfers need the
 * interface claimed.
 */
#include "Usb.h"

#include "ReplyPackets.h"
#include "Settings.h"
#include "Transport.h"

#include <libusb.h>
#include <sched.h>

#include <chrono>
#include <cstring>
#include <new>
#include <vector>

namespace velkvme {
namespace {

constexpr unsigned char kOut = 0x01, kIn = 0x81;
constexpr unsigned kTransferMs = 1000;
constexpr uint32_t kMaxWords = 4094;
// One word more than kMaxWords: a full read of 4094 words is followed by its trailer word, 4095 in
// all.
constexpr size_t kReceiveWords = 16380 / 4;
constexpr int kAdapterBank = 7;
constexpr int kRequestRegister = 0, kReplyRegister = 4, kLinkStatus = 12, kResetA = 160, kResetB = 164;
// kAnyLinkError is the error bit and both busy bits together: 0x100 | 0x30000.
constexpr uint32_t kLinkError = 1u << 8, kLinkBusy = 3u << 16, kAnyLinkError = 0x30100;
constexpr int kTimeoutRetries = 5, kBusyPolls = 1000, kFlashPolls = 100;
constexpr auto kReplyWait = std::chrono::milliseconds(1000);

// Owned by the handle's transport pointer from a successful search until closeLink. The device
// stays open between operations while the interface is released.
struct UsbRecord {
    libusb_context *context = nullptr;
    libusb_device_handle *device = nullptr;
    int interface = -1;
    std::vector<uint32_t> receive = std::vector<uint32_t>(kReceiveWords);
};

UsbRecord *usbOf(VMELinkRecord &r) { return static_cast<UsbRecord *>(r.transport); }

using Clock = std::chrono::steady_clock;

// Tries at least once, then keeps trying until the limit has passed, because another user may hold
// the interface for the length of an operation.
bool claim(UsbRecord &u, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (libusb_claim_interface(u.device, u.interface) != 0) {
        if (Clock::now() > deadline)
            return false;
        sched_yield();
    }
    return true;
}

int bulk(UsbRecord &u, unsigned char endpoint, void *data, int length, int &moved) {
    moved = 0;
    return libusb_bulk_transfer(u.device, endpoint, static_cast<unsigned char *>(data), length, &moved, kTransferMs);
}

// These are the widths of the header's fields: 3 bits of bank, 8 of register, 20 of count. A
// larger value would run into the next field.
bool headerOk(int bank, int reg, uint32_t count) { return bank >= 0 && bank <= 7 && reg >= 0 && reg <= 255 && count <= 0xFFFFF; }

// Writing one word to register 12 of bank 7 gives 0xF000010C: register 0x0C, count 1 at bit 8, the
// write flag at bit 28 and the bank at bit 29.
uint32_t header(int bank, int reg, uint32_t count, bool write) {
    return uint32_t(reg) | count << 8 | uint32_t(write) << 28 | uint32_t(bank) << 29;
}

bool readWord(VMELinkRecord &r, int bank, int reg, uint32_t &value) { return bankRead(r, bank, reg, &value, 1) == 1; }
bool writeWord(VMELinkRecord &r, int bank, int reg, uint32_t value) { return bankWrite(r, bank, reg, &value, 1) == 1; }

// Waits for the busy bits to clear, then runs the two-step reset twice. The writes' results are
// not looked at; the status read at the end decides, and it must show neither error nor busy bits.
int resetLink(VMELinkRecord &r) {
    uint32_t status = 0;
    for (int poll = 0;; ++poll) {
        if (!readWord(r, r.port, kLinkStatus, status) || poll > kBusyPolls)
            return -1;
        if (!(status & kLinkBusy))
            break;
    }
    for (int i = 0; i < 2; ++i) {
        writeWord(r, r.port, kResetA, 1);
        waitMoreThan(3000, 10);
        writeWord(r, r.port, kResetB, 1);
        waitMoreThan(30000, 10);
    }
    return readWord(r, r.port, kLinkStatus, status) && !(status & kAnyLinkError) ? 0 : -1;
}

// Joins one byte per register, the first listed being the lowest. For {66, 65, 64} holding 0x3C,
// 0x1A and 0x07 the result is 0x071A3C. After a failed read ok stays false and no further register
// is read, so the value counts only while ok is true.
uint32_t joinBytes(VMELinkRecord &r, std::initializer_list<int> regs, bool &ok) {
    uint32_t value = 0;
    int shift = 0;
    for (int reg : regs) {
        uint32_t byte = 0;
        ok = ok && readWord(r, kAdapterBank, reg, byte);
        value |= (byte & 0xFF) << shift;
        shift += 8;
    }
    return value;
}

// The adapter carrying this handle's link number, claimed: 0, or -1.
int searchAdapter(VMELinkRecord &r) {
    auto *u = new (std::nothrow) UsbRecord;
    if (u == nullptr || libusb_init(&u->context) != 0) {
        delete u;
        return -1;
    }
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(u->context, &list);
    int rc = -1;
    // A set transport pointer means the adapter was found, and ends the loop.
    for (ssize_t i = 0; i < count && r.transport == nullptr; ++i) {
        libusb_device_descriptor desc{};
        libusb_config_descriptor *config = nullptr;
        if (libusb_get_device_descriptor(list[i], &desc) != 0 || desc.idVendor != settings().adapterVendor ||
            desc.idProduct != settings().adapterProduct || libusb_get_active_config_descriptor(list[i], &config) != 0)
            continue;
        const bool single = config->bNumInterfaces == 1 && config->interface[0].num_altsetting > 0;
        u->interface = single ? config->interface[0].altsetting[0].bInterfaceNumber : -1;
        libusb_free_config_descriptor(config);
        if (!single || libusb_open(list[i], &u->device) != 0)
            continue;
        // The result is ignored because there may be no kernel driver to detach; the claim below
        // decides.
        libusb_detach_kernel_driver(u->device, u->interface);
        if (!claim(*u, std::chrono::milliseconds(2000))) {
            libusb_close(u->device);
            continue;
        }
        // Set before the adapter is identified, since the register reads below reach the device
        // through this pointer. It has to be cleared again if the model or link number does not
        // match.
        r.transport = u;
        bool ok = true;
        const uint32_t model = joinBytes(r, {66, 65, 64}, ok);
        const uint32_t serial = joinBytes(r, {71, 70, 69, 68}, ok);
        if (!ok || model != settings().adapterModel || serial != uint32_t(r.linkNumber)) {
            r.transport = nullptr;
            libusb_release_interface(u->device, u->interface);
            libusb_attach_kernel_driver(u->device, u->interface);
            libusb_close(u->device);
            continue;
        }
        // Derived from the high byte of the USB version: 1 gives 1, 3 gives 4, and anything else
        // gives 2.
        const int speed = desc.bcdUSB >> 8 == 1 ? 1 : desc.bcdUSB >> 8 == 3 ? 4 : 2;
        writeWord(r, kAdapterBank, 0, uint32_t(speed));
        // A failed link reset leaves rc at -1, but the adapter stays attached to the handle.
        rc = r.boardType == 7 ? 0 : resetLink(r);
    }
    libusb_free_device_list(list, 1);
    if (r.transport == nullptr) {
        libusb_exit(u->context);
        delete u;
        return -1;
    }
    return rc;
}

// The search leaves the interface claimed, so the first call has nothing more to do. It succeeds
// once an adapter is attached, even if the link reset failed; transact looks at the link error
// itself.
bool begin(VMELinkRecord &r) {
    UsbRecord *u = usbOf(r);
    if (u == nullptr)
        return searchAdapter(r) == 0 || usbOf(r) != nullptr;
    libusb_detach_kernel_driver(u->device, u->interface);
    claim(*u, std::chrono::milliseconds(1000)); // a failed claim fails the transfers
    uint32_t status = 0;
    readWord(r, r.port, kLinkStatus, status);
    return true;
}

// Gives the interface up but keeps the device open, so the next begin needs no new search.
bool end(VMELinkRecord &r) {
    UsbRecord *u = usbOf(r);
    return u != nullptr && libusb_release_interface(u->device, u->interface) == 0;
}

// The kernel driver is re-attached while the device handle is still valid, and the context is left
// last. Clearing the pointer makes a second call return -3.
int closeLink(VMELinkRecord &r) {
    UsbRecord *u = usbOf(r);
    if (u == nullptr)
        return -3;
    libusb_attach_kernel_driver(u->device, u->interface);
    libusb_close(u->device);
    libusb_exit(u->context);
    delete u;
    r.transport = nullptr;
    return 0;
}

int transact(VMELinkRecord &r, const uint8_t *command, size_t length, uint8_t *reply, size_t capacity,
             uint16_t *status) {
    uint32_t link = 0;
    if (!readWord(r, r.port, kLinkStatus, link))
        return -2;
    // An error left on the link gets one reset round before anything is sent; if the bit remains,
    // the request is given up.
    if (link & kLinkError) {
        writeWord(r, r.port, kResetA, 1);
        waitMoreThan(1000, 10);
        writeWord(r, r.port, kResetB, 1);
        if (!readWord(r, r.port, kLinkStatus, link) || (link & kLinkError))
            return -2;
    }
    if (length > 0) {
        const std::vector<uint32_t> words = requestWords(r.node, command, length);
        // Requests longer than one bank write go out in several.
        for (size_t at = 0; at < words.size(); at += kMaxWords) {
            // A request of 10000 words goes out as 4094, 4094 and 1812, all to the same register.
            const uint32_t n = uint32_t(std::min<size_t>(kMaxWords, words.size() - at));
            if (bankWrite(r, r.port, kRequestRegister, words.data() + at, n) != int(n))
                return -2;
        }
    }
    // Without room for a reply none is read, and the status is left as the caller had it.
    if (capacity == 0)
        return int(length);
    PacketReader packets(reply, capacity, status);
    std::vector<uint32_t> words(kMaxWords);
    const auto start = Clock::now();
    for (;;) {
        const int n = bankRead(r, r.port, kReplyRegister, words.data(), kMaxWords);
        if (n < 0)
            return -2;
        if (n == 0) {
            // The clock starts after the request is sent and is looked at only when a read brings
            // no words, so a reply that keeps arriving is not cut off.
            if (Clock::now() - start > kReplyWait)
                return -5;
            continue;
        }
        // A batch may end inside a packet; the reader keeps the remainder, so the loop simply
        // reads on while it returns 0.
        const int rc = packets.feed(words.data(), size_t(n));
        if (rc < 0)
            return rc;
        if (rc == 1)
            return int(packets.placed());
    }
}

bool readRegister(VMELinkRecord &r, uint32_t reg, uint32_t *value) {
    // The bank sits above the low eight bits: 0x70C is register 12 of bank 7. Banks above 7 are
    // refused by headerOk.
    return readWord(r, int(reg >> 8), int(reg & 0xFF), *value);
}

bool writeRegister(VMELinkRecord &r, uint32_t reg, uint32_t value) {
    return writeWord(r, int(reg >> 8), int(reg & 0xFF), value);
}

// Adapter flash, all in bank 7.
constexpr int kFlashOut = 4, kFlashIn = 8, kFlashControl = 12, kFlashSelect = 16;

// Polls bit 16 of the flash control register, giving up after a thousand reads or at the first
// failed one.
bool flashReady(VMELinkRecord &r) {
    for (int poll = 0; poll < kBusyPolls; ++poll) {
        uint32_t v = 0;
        if (!readWord(r, kAdapterBank, kFlashControl, v))
            return false;
        if (v & (1u << 16))
            return true;
    }
    return false;
}

// Runs the steps in order and stops at the first failure. A negative register number is not
// written; it stands for a wait until the flash is ready, and its value is unused.
bool flashSteps(VMELinkRecord &r, std::initializer_list<std::pair<int, uint32_t>> steps) {
    for (const auto &[reg, value] : steps)
        if (reg < 0 ? !flashReady(r) : !writeWord(r, kAdapterBank, reg, value))
            return false;
    return true;
}
constexpr int kReady = -1;

bool prepare(VMELinkRecord &r) {
    return flashSteps(r, {{kFlashSelect, 1}, {kFlashOut, 6}, {kReady, 0}, {kFlashControl, 0x6001}});
}

// The return value tells whether the exchange worked; bit 7 of the byte read goes into ready.
// Keeping them apart lets pollFlag stop on a failure and go on waiting otherwise.
bool flagReady(VMELinkRecord &r, bool &ready) {
    uint32_t flag = 0;
    if (!flashSteps(r, {{kFlashSelect, 2}, {kFlashOut, 0x70}, {kReady, 0}, {kFlashControl, 0x6001}, {kReady, 0},
                        {kFlashControl, 0x8001}}) ||
        !readWord(r, kAdapterBank, kFlashIn, flag))
        return false;
    ready = flag & 0x80;
    return true;
}

// Looks up to 100 times, more than 3 ms apart at the default divisor; a transfer failure and
// running out of polls both give -1.
int pollFlag(VMELinkRecord &r) {
    for (int poll = 0; poll < kFlashPolls; ++poll) {
        bool ready = false;
        if (!flagReady(r, ready))
            return -1;
        if (ready)
            return 0;
        waitMoreThan(3000, 10);
    }
    return -1;
}

bool writeFlashWords(VMELinkRecord &r, const std::vector<uint32_t> &words) {
    return bankWrite(r, kAdapterBank, kFlashOut, words.data(), uint32_t(words.size())) == int(words.size());
}

} // namespace

// Sends header and words in one transfer, then reads a one-word acknowledgement with the count in
// the header's position. A failed or short transfer gives -1, a differing count -2.
int bankWrite(VMELinkRecord &r, int bank, int reg, const uint32_t *words, uint32_t count) {
    UsbRecord *u = usbOf(r);
    if (u == nullptr || !headerOk(bank, reg, count) || count > kMaxWords)
        return -1;
    std::vector<uint32_t> out(count + 1);
    out[0] = header(bank, reg, count, true);
    std::memcpy(out.data() + 1, words, 4 * size_t(count));
    int moved = 0;
    if (bulk(*u, kOut, out.data(), int(4 * out.size()), moved) != 0 || moved != int(4 * out.size()))
        return -1;
    uint32_t ack = 0;
    if (bulk(*u, kIn, &ack, 4, moved) != 0 || moved != 4)
        return -1;
    return ((ack >> 8) & 0xFFFFF) == count ? int(count) : -2;
}

// Returns how many words arrived, which may be fewer than asked for or zero; callers needing an
// exact number must compare.
int bankRead(VMELinkRecord &r, int bank, int reg, uint32_t *words, uint32_t count) {
    UsbRecord *u = usbOf(r);
    if (u == nullptr || !headerOk(bank, reg, count) || count > kMaxWords)
        return -1;
    uint32_t head = header(bank, reg, count, false);
    int moved = 0;
    if (bulk(*u, kOut, &head, 4, moved) != 0 || moved != 4)
        return -1;
    int rc = 0;
    // Only time-outs are repeated, up to six receives in all, and the request itself is not sent
    // again.
    for (int attempt = 0; attempt <= kTimeoutRetries; ++attempt) {
        rc = bulk(*u, kIn, u->receive.data(), int(4 * count + 4), moved);
        if (rc != LIBUSB_ERROR_TIMEOUT)
            break;
    }
    if (rc != 0 || moved < 4)
        return -1;
    const size_t received = size_t(moved) / 4;
    // The last word received is a trailer with the data count: of three words received, at most
    // two are data.
    const uint32_t m = (u->receive[received - 1] >> 8) & 0xFFFFF;
    // The trailer's count stays within the words received and asked for.
    if (m > received - 1 || m > count)
        return -1;
    std::memcpy(words, u->receive.data(), 4 * size_t(m));
    return int(m);
}

int adapterFlashWrite(VMELinkRecord &r, const uint8_t *data, int page) {
    // Pages are 256 bytes, so the page number forms the upper two address bytes and the third is
    // zero: page 0x1234 is address 0x123400.
    const uint32_t high = uint32_t(page >> 8) & 0xFF, low = uint32_t(page) & 0xFF;
    // Every sixteenth page first runs an extra sequence with its own prepare, and its flag must be
    // ready before the page data is sent.
    if ((page & 15) == 0) {
        if (!prepare(r))
            return -1;
        if (!flashSteps(r, {{kFlashSelect, 4}}) || !writeFlashWords(r, {0x20, high, low, 0}) ||
            !flashSteps(r, {{kReady, 0}, {kFlashControl, 0x6004}}) || pollFlag(r) != 0)
            return -1;
    }
    if (!prepare(r))
        return -3;
    std::vector<uint32_t> words = {0x02, high, low, 0};
    // Each data byte occupies a word of its own, so a page makes 4 + 256 = 260 words.
    words.insert(words.end(), data, data + 256);
    if (!flashSteps(r, {{kFlashSelect, 0x104}}) || !writeFlashWords(r, words) ||
        !flashSteps(r, {{kReady, 0}, {kFlashControl, 0x6104}}))
        return -1;
    return pollFlag(r);
}

int adapterFlashRead(VMELinkRecord &r, uint8_t *data, int page) {
    const uint32_t high = uint32_t(page >> 8) & 0xFF, low = uint32_t(page) & 0xFF;
    if (!flashSteps(r, {{kFlashSelect, 0x104}}) || !writeFlashWords(r, {0x03, high, low, 0}) ||
        !flashSteps(r, {{kReady, 0}, {kFlashControl, 0x6004}, {kReady, 0}, {kFlashControl, 0x8100}, {kReady, 0}}))
        return -1;
    std::vector<uint32_t> words(256);
    // Also one byte per word; a short read fails before the caller's buffer is touched.
    if (bankRead(r, kAdapterBank, kFlashIn, words.data(), 256) != 256)
        return -1;
    for (size_t i = 0; i < 256; ++i)
        data[i] = uint8_t(words[i]);
    return 0;
}

// With no open operation, the adapter search happens in the first begin.
const LinkOps kUsbOps = {
    .open = nullptr,
    .close = closeLink,
    .begin = begin,
    .end = end,
    .transact = transact,
    .readRegister = readRegister,
    .writeRegister = writeRegister,
    .waitInterrupt = nullptr,
};

} // namespace velkvme
