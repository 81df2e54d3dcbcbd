// Link kinds 0 and 1: the device file is opened inside every access, under
// the link lock, and a transaction is one write and one chunked read.
#include "DeviceFile.h"

#include "DriverRequests.h"
#include "Settings.h"
#include "Transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace velkvme {
namespace {

constexpr size_t kReadPiece = 61440;
constexpr size_t kStatusBytes = 2;

std::string *pathOf(VMELinkRecord &record) { return static_cast<std::string *>(record.transport); }

// The path is built on first use and kept in record.transport until closeLink deletes it; the
// descriptor lives just from here to end.
bool begin(VMELinkRecord &record) {
    if (record.transport == nullptr) {
        char name[40];
        std::snprintf(name, sizeof name, "/dev/usb/pelkor_%u", unsigned(record.linkNumber));
        record.transport = new (std::nothrow) std::string(systemPath(name));
        if (record.transport == nullptr)
            return false;
    }
    record.fd = ::open(pathOf(record)->c_str(), O_RDWR | O_CLOEXEC);
    if (record.fd < 0) {
        logSystemError("open", pathOf(record)->c_str());
        return false;
    }
    return true;
}

// The descriptor is forgotten even if close reports an error, so that a number the system may hand
// out again is not used by mistake.
bool end(VMELinkRecord &record) {
    if (record.fd < 0)
        return false;
    const int rc = ::close(record.fd);
    record.fd = -1;
    return rc == 0;
}

int closeLink(VMELinkRecord &record) {
    delete pathOf(record);
    record.transport = nullptr;
    return 0;
}

// Runs between begin and end, as it needs record.fd open. It returns the number of data bytes, or
// -2 on failure.
int transact(VMELinkRecord &record, const uint8_t *command, size_t length, uint8_t *reply, size_t capacity,
             uint16_t *status) {
    if (!writeDevice(record, command, length))
        return -2;
    std::vector<uint8_t> in;
    try {
        // The device appends two status bytes to the data, so the buffer has room for both.
        in.resize(capacity + kStatusBytes);
    } catch (const std::bad_alloc &) {
        return -2;
    }
    const long got = readDeviceChunked(record, in.data(), in.size());
    if (got < long(kStatusBytes))
        return -2;
    // The status sits right behind the data that came, not at a fixed place: 10 bytes read are 8
    // of data and status in bytes 8 and 9.
    const size_t data = size_t(got) - kStatusBytes;
    if (data > capacity || (data > 0 && reply == nullptr))
        return -2;
    if (data > 0)
        std::memcpy(reply, in.data(), data);
    if (status != nullptr)
        *status = uint16_t(in[data] | in[data + 1] << 8);
    return int(data);
}

} // namespace

long readDeviceChunked(VMELinkRecord &record, uint8_t *buffer, size_t size) {
    if (size == 0)
        return -1;
    size_t total = 0;
    // A request for 100,000 bytes asks for 61,440 and then 38,560. Fewer bytes than asked for mark
    // the end of the reply, and reading on could wait for data that is not coming.
    while (total < size) {
        const size_t piece = std::min(kReadPiece, size - total);
        const ssize_t got = ::read(record.fd, buffer + total, piece);
        if (got < 0) {
            logSystemError("read", pathOf(record) ? pathOf(record)->c_str() : "");
            return got;
        }
        total += size_t(got);
        if (size_t(got) < piece)
            break;
    }
    return long(total);
}

// A partial write counts as failure but is not logged, since errno describes only a negative
// result.
bool writeDevice(VMELinkRecord &record, const uint8_t *data, size_t length) {
    const ssize_t put = ::write(record.fd, data, length);
    if (put < 0)
        logSystemError("write", pathOf(record) ? pathOf(record)->c_str() : "");
    return put == ssize_t(length);
}

const LinkOps kDeviceFileOps = {
    .open = nullptr,
    .close = closeLink,
    .begin = begin,
    .end = end,
    .transact = transact,
    .readRegister = nullptr,
    .writeRegister = nullptr,
    .waitInterrupt = nullptr,
};

} // namespace velkvme
