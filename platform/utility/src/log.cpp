// Log lines: one file per log pair name, one line per call, one lock for all.
#include "expand.h"
#include "velk_log.h"
#include "velk_sys.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

std::atomic<uint32_t> g_mask{C_LOG_ERROR | C_LOG_WARNING | C_LOG_INFO};

class LogFiles {
public:
    LogFiles() : folder_(initialFolder()) {}

    // Appends one finished line under the one log lock.
    int write(const char *logFile, const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        FILE *f = open(logFile);
        if (f == nullptr) {
            return -2;
        }
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fflush(f) != 0) {
            return -3;
        }
        return 0;
    }

private:
    static std::string initialFolder() {
        if (const char *dir = std::getenv("VELK_LOG_DIR"); dir != nullptr && *dir != '\0') {
            return dir;
        }
        char cwd[4096];
        return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
    }

    // Called with the lock held; the path buffers keep their room between lines.
    FILE *open(const char *logFile) {
        expanded_.clear();
        if (!velk::utility::expandReferences(logFile, velk::utility::UnsetVariable::Drop, expanded_) ||
            expanded_.empty()) {
            return nullptr;
        }
        std::string &path = expanded_.front() == '/' ? expanded_ : absolute_;
        if (expanded_.front() != '/') {
            absolute_.assign(folder_).append(1, '/').append(expanded_);
        }
        auto it = files_.find(path);
        if (it != files_.end()) {
            return it->second;
        }
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            c_mkdirp(path.substr(0, slash).c_str());
        }
        FILE *f = std::fopen(path.c_str(), "ae");
        if (f == nullptr) {
            return nullptr;
        }
        files_.emplace(path, f);
        return f;
    }

    std::mutex mutex_;
    const std::string folder_;
    std::string expanded_;
    std::string absolute_;
    std::map<std::string, FILE *> files_; // open for the process's life
};

// Never destroyed: threads may still log while the process exits.
LogFiles &logFiles() {
    static LogFiles *files = new LogFiles;
    return *files;
}

// Created at load time, so the log folder is the one the process started in.
[[maybe_unused]] LogFiles &g_filesAtLoad = logFiles();

const char *levelName(uint32_t level) {
    if (level & C_LOG_ERROR) {
        return "ERROR  ";
    }
    if (level & C_LOG_WARNING) {
        return "WARNING";
    }
    if (level & C_LOG_INFO) {
        return "INFO   ";
    }
    if (level & C_LOG_DETAIL) {
        return "DETAIL ";
    }
    return "LEVEL  ";
}

// Local time to the millisecond; the date and time of day are worked out once
// a second and thread.
void appendTimeStamp(std::string &text) {
    thread_local time_t second = -1;
    thread_local char secondText[32] = "";
    thread_local size_t secondLength = 0;
    timeval now{};
    gettimeofday(&now, nullptr);
    if (now.tv_sec != second) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        const int length = std::snprintf(secondText, sizeof secondText, "%04d-%02d-%02d %02d:%02d:%02d",
                                         local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                         local.tm_hour, local.tm_min, local.tm_sec);
        secondLength = static_cast<size_t>(std::max(length, 0));
        second = now.tv_sec;
    }
    const auto ms = static_cast<int>(now.tv_usec / 1000);
    const char milliseconds[] = {'.', static_cast<char>('0' + ms / 100),
                                 static_cast<char>('0' + ms / 10 % 10), static_cast<char>('0' + ms % 10)};
    text.append(secondText, secondLength).append(milliseconds, sizeof milliseconds);
}

// Appends the formatted message; false when the format cannot be used.
bool appendMessage(std::string &text, const char *format, va_list args) {
    constexpr size_t kFirstTry = 256; // most lines fit: one pass
    const size_t at = text.size();
    if (std::strcmp(format, "%s") == 0) { // a message formatted by the caller
        va_list copy;
        va_copy(copy, args);
        const char *message = va_arg(copy, const char *);
        va_end(copy);
        text.append(message != nullptr ? message : "(null)");
    } else {
        text.resize(at + kFirstTry);
        va_list first;
        va_copy(first, args);
        const int length = std::vsnprintf(text.data() + at, kFirstTry, format, first);
        va_end(first);
        if (length < 0) {
            return false;
        }
        if (static_cast<size_t>(length) >= kFirstTry) {
            text.resize(at + static_cast<size_t>(length) + 1);
            std::vsnprintf(text.data() + at, static_cast<size_t>(length) + 1, format, args);
        }
        text.resize(at + static_cast<size_t>(length));
    }
    // One line each: trailing line ends go, inner ones become spaces.
    while (text.size() > at && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    for (size_t i = text.find_first_of("\n\r", at); i != std::string::npos;
         i = text.find_first_of("\n\r", i + 1)) {
        text[i] = ' ';
    }
    return true;
}

} // namespace

extern "C" int c_lvprintf(const c_logpair_t *pair, uint32_t level, int line, const char *format,
                          va_list args) {
    if (pair == nullptr || pair->logFile == nullptr || format == nullptr) {
        return -1;
    }
    if ((level & g_mask.load(std::memory_order_relaxed)) == 0) {
        return 0;
    }
    // Each thread builds its lines in a buffer of its own that keeps its room.
    thread_local std::string text;
    text.clear();
    appendTimeStamp(text);
    text += ' ';
    text += levelName(level);
    text += " [";
    text += pair->source != nullptr ? pair->source : "?";
    text += ':';
    char number[16];
    text.append(number, std::to_chars(number, number + sizeof number, line).ptr);
    text += "] ";
    if (!appendMessage(text, format, args)) {
        return -1;
    }
    text += '\n';
    return logFiles().write(pair->logFile, text);
}

extern "C" int c_lprintf(const c_logpair_t *pair, uint32_t level, int line, const char *format,
                         ...) {
    va_list args;
    va_start(args, format);
    const int result = c_lvprintf(pair, level, line, format, args);
    va_end(args);
    return result;
}

extern "C" int c_lsetsm(uint32_t mask) {
    g_mask.store(mask, std::memory_order_relaxed);
    return 0;
}

extern "C" int c_lgetsm(uint32_t *mask) {
    if (mask == nullptr) {
        return -1;
    }
    *mask = g_mask.load(std::memory_order_relaxed);
    return 0;
}
