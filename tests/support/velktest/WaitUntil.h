#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace velktest {

// Runs the Qt event loop until `done` holds; false after timeoutMs.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace velktest
