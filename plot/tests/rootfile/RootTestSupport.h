/*
 * Gives the file tests a temporary folder that lasts as long as its ScratchDir object, byte-wise
 * reading and writing of whole files, and a histogram record with predictable contents.
 */
#pragma once
// Shared pieces of the ROOT file tests: a scratch folder and sample records.

#include "RootRecords.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rootfile::test {

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "rootfile-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed clean-up from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline Th1dRecord sampleTh1d(const std::string &name, int bins) {
    Th1dRecord h;
    h.name = name;
    h.x.bins = bins;
    h.x.low = 0;
    h.x.high = bins;
    h.x.title = "ADC channel";
    h.y.title = "Counts";
    h.y.titleOffset = 1.8f;
    h.line.color = 602;
    h.fill.color = 595;
    // Two extra cells hold underflow and overflow: 10 bins need 12.
    h.contents.resize(static_cast<size_t>(bins) + 2);
    // The pattern is the square modulo 97, so cell 10 holds 100 % 97 = 3.
    for (size_t i = 0; i < h.contents.size(); ++i)
        h.contents[i] = static_cast<double>(i * i % 97);
    h.stats.entries = 1234;
    h.stats.tsumw = 1000.5;
    return h;
}

} // namespace rootfile::test
