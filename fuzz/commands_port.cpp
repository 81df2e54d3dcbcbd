// Fuzz target: the server's commands port. One input is what one controller connection
// sends: a run of framed requests (simulated boards answer the board commands), after
// which the connection ends and the server closes every board, as before the next
// controller. The connection is a socket pair in this process: the controller's side is
// served by one helper thread for the process's life, the server's side by the fuzzer's
// thread, through the loop's own connection routine.
#include "LoopbackExchange.h"
#include "ServerUnderFuzz.h"

#include "SRVBoardClose.h"
#include "SRVCommandLoop.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The controller's side of each input's connection: sends the input and reads every
// reply until the server's side closes.
class Controller {
public:
    Controller() : thread_([this] { run(); }) { thread_.detach(); }

    void begin(int sock, const uint8_t *data, size_t size) {
        std::lock_guard lock(mutex_);
        sock_ = sock;
        data_ = data;
        size_ = size;
        changed_.notify_all();
    }

    // Waits until the input's exchange has ended.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return sock_ < 0; });
    }

private:
    [[noreturn]] void run() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return sock_ >= 0; });
            const int sock = sock_;
            lock.unlock();
            velkfuzz::converse(sock, data_, size_);
            ::close(sock);
            lock.lock();
            sock_ = -1;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int sock_ = -1;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    std::thread thread_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    velkfuzz::serverUnderFuzz();
    // Never destroyed: its thread waits on it for the process's life.
    static Controller &controller = *new Controller;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        std::perror("fuzz: socketpair");
        std::exit(1);
    }
    controller.begin(ends[1], data, size);
    serveControllerConnection(ends[0]);
    ::close(ends[0]);
    controller.finish();
    closeAllBoards();
    return 0;
}
