// Test support: a small file system that is full, mounted over a folder, so
// that writes below it fail with ENOSPC as on a full disk. A tmpfs in the
// process's own mount namespace: it goes with the process, whatever ends it,
// and only this thread and the threads and processes it starts see it.
// Mounting needs root; skipReason() says why it could not be had.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace velktest {

class FullFileSystem {
public:
    // Mounts over folder (which must exist) and makes the sub-folders.
    FullFileSystem(const std::string &folder, const std::vector<std::string> &subFolders = {})
        : folder_(folder) {
        if (!privateMounts() ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            reason_ = "a small file system cannot be mounted here (" +
                      std::string(std::strerror(errno)) + "; it needs root)";
            return;
        }
        mounted_ = true;
        for (const std::string &sub : subFolders)
            ::mkdir((folder + "/" + sub).c_str(), 0755);
        // Fill every block: the next write anywhere below folder fails.
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())))
            filler.flush();
    }
    ~FullFileSystem() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem &) = delete;
    FullFileSystem &operator=(const FullFileSystem &) = delete;

    const std::string &skipReason() const { return reason_; }
    bool mounted() const { return mounted_; }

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

} // namespace velktest
