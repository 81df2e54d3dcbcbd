// Log lines: one file per log pair name, one line per call, one lock for all.
#include "expand.h"
#include "velk_log.h"
#include "velk_sys.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

    FILE *open(const char *logFile) {
        std::string path;
        if (!velk::utility::expandReferences(logFile, velk::utility::UnsetVariable::Drop, path) ||
            path.empty()) {
            return nullptr;
        }
        if (path.front() != '/') {
            path = folder_ + "/" + path;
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

std::string timeStamp() {
    c_systemtime_t now{};
    c_GetSystemTime(&now);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.year, now.month,
                  now.day, now.hour, now.minute, now.second, now.milliseconds);
    return text;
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
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return -1;
    }
    std::string message(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, args);
    message.pop_back();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    for (char &c : message) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    std::string text = timeStamp();
    text += ' ';
    text += levelName(level);
    text += " [";
    text += pair->source != nullptr ? pair->source : "?";
    text += ':';
    text += std::to_string(line);
    text += "] ";
    text += message;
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
