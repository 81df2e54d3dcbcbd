#pragma once

// What the command hub needs of the main window and its run-state machine:
// the Start and Stop actions, the two state queries and the run settings a
// remote start checks. The hub holds this view, never the window itself, so
// it builds and is tested without the window.

#include "dpp/Configuration.h"

#include <QAction>

class RemoteRunControl {
public:
    virtual ~RemoteRunControl() = default;

    virtual QAction *startAction() const = 0; // never null
    virtual QAction *stopAction() const = 0;  // never null
    virtual bool isOnline() const = 0;
    virtual bool isAcquiring() const = 0;
    virtual const Configuration &configuration() const = 0;
};

// The view over any window with getAcqStartAct/getAcqStopAct and any machine
// with is_online_state/is_acquisition_state.
template <typename Window, typename Machine> class RemoteRunControlOf : public RemoteRunControl {
public:
    RemoteRunControlOf(const Window &window, const Machine &machine, const Configuration &config)
        : window(window), machine(machine), config(config) {}

    QAction *startAction() const override { return window.getAcqStartAct(); }
    QAction *stopAction() const override { return window.getAcqStopAct(); }
    bool isOnline() const override { return machine.is_online_state(); }
    bool isAcquiring() const override { return machine.is_acquisition_state(); }
    const Configuration &configuration() const override { return config; }

private:
    const Window &window;
    const Machine &machine;
    const Configuration &config;
};
