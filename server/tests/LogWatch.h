// A log file of the tests' log folder (LOG_DIR), and what a test added to
// it: the files outlive test runs.
#pragma once

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace servertest {

class LogWatch {
public:
    explicit LogWatch(const char *name) : path_(std::string(LOG_DIR) + "/" + name) {
        from_ = text().size();
    }
    std::string added() const { return text().substr(std::min(from_, text().size())); }

private:
    std::string text() const {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string path_;
    size_t from_ = 0;
};

} // namespace servertest
