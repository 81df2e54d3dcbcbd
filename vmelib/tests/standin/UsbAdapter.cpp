/*
 * Defines the libusb functions itself, so code that calls libusb talks to adapters held in memory.
 * Device and handle pointers are both the adapter's own address. A bulk write to endpoint 0x01 is
 * decoded as a register access: bank 7 leads to the flash, other banks to the optical link, where
 * complete requests run on the bridge model and leave reply packets. The answer to each access is
 * queued as bytes, which bulk reads on other endpoints then drain, so a write has to come before
 * its read.
 */
#include "UsbAdapter.h"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace vmetest {

// The list owns the adapters. Its growth moves only the smart pointers, so device pointers already
// handed out stay valid until the adapter is removed.
std::vector<std::unique_ptr<UsbAdapter>> &usbAdapters() {
    static std::vector<std::unique_ptr<UsbAdapter>> all;
    return all;
}

namespace {

UsbAdapter *adapterOf(void *p) { return static_cast<UsbAdapter *>(p); }

// Words enter the inbound byte queue low byte first.
void queueWord(UsbAdapter &a, uint32_t w) {
    for (int i = 0; i < 4; ++i)
        a.in.push_back(uint8_t(w >> (8 * i)));
}

// The reply as packets of up to 100 items, the status as the last item.
void queueReply(UsbAdapter &a, const Reply &r) {
    std::vector<uint16_t> items;
    // An odd last byte becomes an item with a zero upper half.
    for (size_t i = 0; i < r.data.size(); i += 2)
        items.push_back(uint16_t(r.data[i] | (i + 1 < r.data.size() ? r.data[i + 1] << 8 : 0)));
    items.push_back(r.status);
    // One count is used up per reply, and all packets of that reply then carry the error bit.
    const bool error = a.errorPackets > 0 && a.errorPackets--;
    for (size_t at = 0; at < items.size(); at += 100) {
        const size_t n = std::min<size_t>(100, items.size() - at);
        const bool last = at + n == items.size();
        // 250 data bytes make 126 items with the status, sent as packets of 100 and 26 with the
        // headers 0x64 and 0x21A; bit 0x200 marks the last one.
        a.reply.push_back(uint32_t(n & 0xFF) | uint32_t(n >> 8 & 1) << 8 | (last ? 0x200u : 0) |
                          (error ? 0x08000000u : 0));
        // Two items share a word, the earlier one in the low half. An odd count leaves the last
        // upper half zero.
        for (size_t k = 0; k < n; k += 2)
            a.reply.push_back(items[at + k] | uint32_t(k + 1 < n ? items[at + k + 1] : 0) << 16);
    }
}

void linkRequestWords(UsbAdapter &a, const uint32_t *words, uint32_t count) {
    a.requestWords.insert(a.requestWords.end(), words, words + count);
    // The low half of the first word counts 16-bit units. A value of 3 means 6 bytes, so two more
    // words must be there, and the spare 2 bytes are ignored.
    const uint32_t length = (a.requestWords[0] & 0xFFFF) * 2;
    if ((a.requestWords.size() - 1) * 4 < length)
        return; // the rest comes in the next bank write
    const auto *bytes = reinterpret_cast<const uint8_t *>(a.requestWords.data() + 1);
    ++a.bridge->writeCalls;
    const size_t k = std::min<size_t>(length, kCommandLogRoom - a.bridge->commandLogLength);
    std::memcpy(a.bridge->commandLog + a.bridge->commandLogLength, bytes, k);
    a.bridge->commandLogLength += uint32_t(k);
    const Reply r = runCommands(*a.bridge, *a.bus, bytes, length);
    // The commands have run either way; only the reply is dropped. A request that would get no
    // reply also lowers the count.
    if (a.silentReplies > 0)
        --a.silentReplies;
    else if (answered(bytes, length))
        queueReply(a, r);
    a.lastRequest = a.requestWords;
    // Cleared last, since the bytes used above point into this vector.
    a.requestWords.clear();
}

// Acts on the words collected since the last clear, one byte per word, and does nothing when
// control value, word count and first word do not match. The page number comes from words 1 and 2.
void flashControl(UsbAdapter &a, uint32_t value) {
    const auto &w = a.flashWords;
    if (value == 0x6104 && w.size() == 260 && w[0] == 0x02)
        a.flash[int(w[1] << 8 | w[2])] = std::vector<uint8_t>(w.begin() + 4, w.end());
    // Erases the aligned group of 16 pages around the given one: page 0x123 clears 0x120 to 0x12F.
    if (value == 0x6004 && w.size() == 4 && w[0] == 0x20)
        for (int p = int(w[1] << 8 | w[2]) & ~15, e = p + 16; p < e; ++p)
            a.flash.erase(p);
    if (value == 0x8100 && w.size() == 4 && w[0] == 0x03) {
        const auto it = a.flash.find(int(w[1] << 8 | w[2]));
        // Pages that are not stored read as 0xFF, so erasing a page is just removing it from the
        // map.
        a.flashRead.assign(256, 0xFF);
        if (it != a.flash.end())
            std::copy(it->second.begin(), it->second.end(), a.flashRead.begin());
    }
}

// Needs at least one word. A flash command takes three steps in order: a write to register 16
// empties the buffer, writes to register 4 fill it, and a write to register 12 runs it.
void bankWrite(UsbAdapter &a, int bank, int reg, const uint32_t *words, uint32_t count) {
    if (bank == 7) {
        if (reg == 16)
            a.flashWords.clear();
        if (reg == 4)
            a.flashWords.insert(a.flashWords.end(), words, words + count);
        if (reg == 12)
            flashControl(a, words[0]);
        a.bank7[reg] = words[count - 1];
        return;
    }
    if (reg == 0) {
        linkRequestWords(a, words, count);
        return;
    }
    // Each word is logged on its own with its register, so a test can check the order of link
    // writes.
    for (uint32_t i = 0; i < count; ++i)
        a.linkWrites.emplace_back(reg, words[i]);
    if (reg == 164)
        a.linkStatus &= ~0x100u; // a link reset clears the link error
}

std::vector<uint32_t> bankRead(UsbAdapter &a, int bank, int reg, uint32_t count) {
    if (bank == 7) {
        if (reg == 12)
            return {1u << 16}; // the flash is always ready
        if (reg == 8 && count == 256)
            return a.flashRead;
        if (reg == 8)
            return {0x80};
        return {a.bank7[reg]};
    }
    if (reg == 12)
        return {a.linkStatus};
    if (reg == 4) {
        // Hands out what is queued, possibly fewer words than asked for or none. replyWordsPerRead
        // lowers the limit further, which makes the caller collect a reply over several reads;
        // zero means no such limit.
        uint32_t n = std::min<uint32_t>(count, uint32_t(a.reply.size()));
        if (a.replyWordsPerRead != 0)
            n = std::min(n, a.replyWordsPerRead);
        std::vector<uint32_t> out(a.reply.begin(), a.reply.begin() + n);
        a.reply.erase(a.reply.begin(), a.reply.begin() + n);
        return out;
    }
    return {0};
}

// The first word holds the register in bits 0 to 7, the word count in bits 8 to 27, the write flag
// in bit 28 and the bank above. 0x10000200 writes two words to register 0 of bank 0.
void transferOut(UsbAdapter &a, const uint8_t *data, int length) {
    std::vector<uint32_t> words(size_t(length) / 4);
    std::memcpy(words.data(), data, words.size() * 4);
    const uint32_t header = words[0];
    const int reg = int(header & 0xFF), bank = int(header >> 29);
    const uint32_t count = (header >> 8) & 0xFFFFF;
    if (header & (1u << 28)) {
        bankWrite(a, bank, reg, words.data() + 1, count);
        // A write is answered too, by a single word with the count from bit 8 up.
        queueWord(a, count << 8);
        return;
    }
    std::vector<uint32_t> out = bankRead(a, bank, reg, count);
    out.resize(std::min<size_t>(out.size(), count));
    for (uint32_t w : out)
        queueWord(a, w);
    // The trailer states how many words came before it. A bad trailer claims one too many while
    // the data stays correct.
    const uint32_t claimed = uint32_t(out.size()) + (a.badTrailers > 0 && a.badTrailers-- ? 1 : 0);
    queueWord(a, claimed << 8);
}

// Only its address is used, as a context pointer that is not null.
int dummyContext;

} // namespace
} // namespace vmetest

using vmetest::adapterOf;
using vmetest::usbAdapters;

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx) {
    *ctx = reinterpret_cast<libusb_context *>(&vmetest::dummyContext);
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context *) {}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list) {
    auto &all = usbAdapters();
    *list = new libusb_device *[all.size() + 1];
    // The array has one slot more than the returned count, for the null that ends a libusb device
    // list.
    for (size_t i = 0; i < all.size(); ++i)
        (*list)[i] = reinterpret_cast<libusb_device *>(all[i].get());
    (*list)[all.size()] = nullptr;
    return ssize_t(all.size());
}

// Frees just the array; the adapters belong to usbAdapters().
void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int) { delete[] list; }

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc) {
    const auto *a = adapterOf(dev);
    *desc = {};
    desc->idVendor = a->vendor;
    desc->idProduct = a->product;
    desc->bcdUSB = a->bcdUSB;
    return 0;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device *dev, struct libusb_config_descriptor **config) {
    auto *c = new libusb_config_descriptor{};
    auto *interfaces = new libusb_interface[2]{};
    // Both interfaces are built whatever number the adapter reports, and their settings share one
    // array. Freeing the config relies on this: interface 0 points to the start of that array.
    auto *alt = new libusb_interface_descriptor[2]{};
    alt[0].bInterfaceNumber = 0;
    alt[1].bInterfaceNumber = 1;
    interfaces[0].altsetting = &alt[0];
    interfaces[0].num_altsetting = 1;
    interfaces[1].altsetting = &alt[1];
    interfaces[1].num_altsetting = 1;
    c->bNumInterfaces = uint8_t(adapterOf(dev)->interfaces);
    c->interface = interfaces;
    *config = c;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config) {
    delete[] config->interface[0].altsetting;
    delete[] config->interface;
    delete config;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **handle) {
    *handle = reinterpret_cast<libusb_device_handle *>(dev);
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *) {}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *h, int) {
    ++adapterOf(h)->detaches;
    // In libusb this code means that no kernel driver was attached. The attempt is still counted.
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle *h, int) {
    ++adapterOf(h)->attaches;
    return 0;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *h, int) {
    auto *a = adapterOf(h);
    // Refuses the next claimFailures attempts as busy; those are not counted as claims.
    if (a->claimFailures > 0) {
        --a->claimFailures;
        return LIBUSB_ERROR_BUSY;
    }
    ++a->claims;
    return 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *h, int) {
    ++adapterOf(h)->releases;
    return 0;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *h, unsigned char endpoint, unsigned char *data, int length,
                                     int *transferred, unsigned int) {
    auto &a = *adapterOf(h);
    if (endpoint == 0x01) {
        vmetest::transferOut(a, data, length);
        *transferred = length;
        return 0;
    }
    // Returns at once instead of waiting, as nothing but a later bulk write can fill the queue.
    if (a.in.empty()) {
        *transferred = 0;
        return LIBUSB_ERROR_TIMEOUT;
    }
    // The queue keeps no transfer boundaries: a short read leaves the rest for the next call, and
    // a long one can take several answers together.
    const size_t n = std::min(a.in.size(), size_t(length));
    std::copy(a.in.begin(), a.in.begin() + long(n), data);
    a.in.erase(a.in.begin(), a.in.begin() + long(n));
    *transferred = int(n);
    return 0;
}

} // extern "C"
