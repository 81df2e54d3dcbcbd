// The server's end-of-run counts on its standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace e2e {

using ChannelKey = std::pair<unsigned, unsigned>; // server board slot, channel

// "STAT:<board>:<channel>:totNevt:<n>" lines of the server.
inline std::map<ChannelKey, uint64_t> statLines(const std::string &output) {
    std::map<ChannelKey, uint64_t> counts;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("STAT:");
        unsigned board = 0, channel = 0;
        unsigned long n = 0;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "STAT:%u:%u:totNevt:%lu", &board, &channel, &n) == 3)
            counts[{board, channel}] = n;
    }
    return counts;
}

} // namespace e2e
