// Test support: a small file system, or a full one, mounted over a folder, so
// that writes below it fail with ENOSPC as on a full disk. A tmpfs in the
// process's own mount namespace: it goes with the process, whatever ends it,
// and only this thread and the threads and processes it starts see it.
// Mounting needs root; skipReason() says why it could not be had.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace velktest {

class SmallFileSystem {
public:
    // Mounts `bytes` of room over folder (which must exist) and makes the
    // sub-folders.
    SmallFileSystem(const std::string &folder, std::size_t bytes,
                    const std::vector<std::string> &subFolders = {})
        : folder_(folder) {
        const std::string options = "size=" + std::to_string(bytes);
        if (!privateMounts() || ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                        options.c_str()) != 0) {
            reason_ = "a small file system cannot be mounted here (" +
                      std::string(std::strerror(errno)) + "; it needs root)";
            return;
        }
        mounted_ = true;
        for (const std::string &sub : subFolders)
            ::mkdir((folder + "/" + sub).c_str(), 0755);
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    const std::string &skipReason() const { return reason_; }
    bool mounted() const { return mounted_; }

protected:
    // Fills every block: the next write anywhere below folder fails.
    void fill() {
        if (!mounted_)
            return;
        std::ofstream filler(folder_ + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())))
            filler.flush();
    }

private:
    // Once per process: mounts made here stay out of the machine's view.
    static bool privateMounts() {
        static const bool done = ::unshare(CLONE_NEWNS) == 0 &&
                                 ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return done;
    }

    std::string folder_;
    std::string reason_;
    bool mounted_ = false;
};

// One that is full from the start.
class FullFileSystem : public SmallFileSystem {
public:
    FullFileSystem(const std::string &folder, const std::vector<std::string> &subFolders = {})
        : SmallFileSystem(folder, 64 * 1024, subFolders) {
        fill();
    }
};

} // namespace velktest
