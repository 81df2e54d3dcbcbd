#pragma once

// The one road from remote requests (HTTP, job steps) to the plot program:
// start a run, stop it, or send a parameter set to the controller, one key
// per "COMMIT_COMPLETE". The hub changes no setting itself; it triggers the
// window's own Start and Stop actions and reports outcomes as signals.
//
// Success, Abort and EndOfRun fire for every confirmed start, abort and end
// of a run, whoever asked; a run whose outputs failed ends with Abort. The signals after them name what the outcome
// answers, so that an HTTP request hears only its own. Everything runs in the
// GUI thread.

#include "automation/RemoteRunControl.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class CommandsAPI : public QObject {
    Q_OBJECT

public:
    CommandsAPI(QObject *parent, const RemoteRunControl &control);
    ~CommandsAPI() override;

signals:
    void Forbidden();
    void CannotOverwrite();
    void Success();
    void Abort();
    void EndOfRun();

    void StartConfirmed();    // after Success
    void StartAborted();      // after Abort
    void StopCompleted();     // after EndOfRun
    void StopFailed();        // after EndOfRun: the run's outputs are not whole
    void ParametersApplied(); // after Success: the pending set has gone out whole
    // The pending set was refused by the controller (after Abort) or
    // replaced by a newer set.
    void ParametersAborted();

public slots:
    void CmdStart();
    void CmdStop();
    void CmdSetParameters(QHash<QString, QString> parameters);
    void SetNextParam(); // on "COMMIT_COMPLETE"

    // The window's wiring: confirmed start or restart, "START_ABORT", a run
    // closed once its outputs are written, "LOADCONFIGFILE_ABORT".
    void OnStartConfirmed();
    void OnStartAborted();
    void OnRunClosed(bool outputsWritten);
    void OnLoadConfigAborted();

private:
    const RemoteRunControl &control;
    // Keys not sent yet; null while no set is pending.
    std::unique_ptr<QHash<QString, QString>> pendingParameters;
};
