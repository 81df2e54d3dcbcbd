// A file's text as the test reads it, and the wait for a line in a file that
// a program writes from threads of its own, not in step with its output.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "velktest/WaitFor.h"

namespace e2e {

inline std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether the file comes to hold `text` within 10 s.
inline bool fileGets(const std::filesystem::path &path, const std::string &text) {
    return velktest::waitFor([&] { return readFile(path).find(text) != std::string::npos; });
}

} // namespace e2e
