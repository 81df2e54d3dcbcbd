#pragma once
// Reads a ROOT file: header, directories, keys and the objects of the stored classes,
// compressed or not. Every length and seek is checked against the file before use.

#include "RootKey.h"
#include "RootRecords.h"
#include "RootStatus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rootfile {

// The object bytes of one key, uncompressed; class tags count from the key start.
struct RootPayload {
    RootKey key;
    std::vector<uint8_t> extra; // bytes of the key header past its title (basket fields)
    std::vector<uint8_t> bytes;
};

class RootFileReader {
public:
    static RootStatus open(const std::string &path, std::unique_ptr<RootFileReader> &out);
    ~RootFileReader();
    RootFileReader(const RootFileReader &) = delete;
    RootFileReader &operator=(const RootFileReader &) = delete;

    // Keys of the top directory, in the order of its key list.
    const std::vector<RootKey> &keys() const { return keys_; }
    // Keys of the directory a TDirectory key stands for.
    RootStatus directoryKeys(const RootKey &directory, std::vector<RootKey> &out) const;
    // "name", "dir/name" or "dir/name;cycle"; without a cycle the highest one.
    RootStatus findKey(std::string_view path, RootKey &out) const;

    // The record at a key (or at any seek, as baskets are): header checked, payload
    // inflated.
    RootStatus readPayload(const RootKey &key, RootPayload &out) const;
    RootStatus readRecordAt(uint64_t seek, int32_t nbytes, RootPayload &out) const;

    RootStatus readTh1(const RootKey &key, Th1dRecord &out) const;
    RootStatus readTh2(const RootKey &key, Th2iRecord &out) const;
    RootStatus readGraph(const RootKey &key, GraphRecord &out) const;
    RootStatus readCalibrationPoint(const RootKey &key, CalibrationPointRecord &out) const;
    RootStatus readCalibrationCoefficient(const RootKey &key,
                                          CalibrationCoefficientRecord &out) const;
    RootStatus readRegionOfInterest(const RootKey &key, RegionOfInterestRecord &out) const;

    const std::string &path() const { return path_; }
    uint64_t size() const { return size_; }
    int32_t version() const { return version_; }
    int32_t compression() const { return compression_; }

private:
    RootFileReader(int fd, std::string path, uint64_t size);
    RootStatus readAt(uint64_t offset, size_t length, std::vector<uint8_t> &out) const;
    RootStatus readKeyList(uint64_t seek, int32_t nbytes, std::vector<RootKey> &out) const;
    RootStatus fail(RootError code, const std::string &what) const;
    template <typename Record, typename Read>
    RootStatus readObject(const RootKey &key, Record &out, Read &&read) const;

    int fd_ = -1;
    std::string path_;
    uint64_t size_ = 0;
    int32_t version_ = 0;
    int32_t compression_ = 0;
    std::vector<RootKey> keys_;
};

} // namespace rootfile
