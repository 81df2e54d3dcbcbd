/*
 * Carries out remote requests in two ways: start and stop trigger the window's actions, while
 * parameters go to the controller through CommandSTDout. A refusal is signalled before the command
 * returns; the outcome of an accepted start or stop arrives later through the On... slots.
 * CmdSetParameters keeps the set and sends one key, and each later SetNextParam call sends another
 * until the set is empty.
 */
#include "automation/CommandsAPI.h"

#include "automation/RemoteParameterRules.h"
#include "guiIO/StdOut.h"

namespace {

bool usable(const QAction *action) {
    return action->isVisible() && action->isEnabled();
}

} // namespace

CommandsAPI::CommandsAPI(QObject *parent, const RemoteRunControl &control)
    : QObject(parent), control(control) {}

CommandsAPI::~CommandsAPI() = default;

void CommandsAPI::CmdStart() {
    if (!usable(control.startAction()) || !control.isOnline()) {
        emit Forbidden();
        return;
    }
    const Configuration &config = control.configuration();
    if (config.outputPath.exists() && !config.autoIncrementRunId) {
        emit CannotOverwrite();
        return;
    }
    control.startAction()->trigger();
}

void CommandsAPI::CmdStop() {
    if (!usable(control.stopAction()) || !control.isAcquiring()) {
        emit Forbidden();
        return;
    }
    control.stopAction()->trigger();
}

void CommandsAPI::CmdSetParameters(QHash<QString, QString> parameters) {
    if (!control.isOnline()) {
        emit Forbidden();
        return;
    }
    const QDir *projectFolder = control.configuration().projectFolder.get();
    // The whole set is checked before it is stored, so one bad pair sends nothing and leaves an
    // older pending set in place.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        if (!remoteparameters::accepts(it.key(), it.value(), projectFolder)) {
            emit Forbidden();
            return;
        }
    }
    const bool replacing = pendingParameters != nullptr;
    pendingParameters = std::make_unique<QHash<QString, QString>>(std::move(parameters));
    // Announced before the new set moves, because an empty new set reports ParametersApplied at
    // once.
    if (replacing)
        emit ParametersAborted();
    SetNextParam();
}

void CommandsAPI::SetNextParam() {
    if (pendingParameters == nullptr)
        return;
    if (pendingParameters->isEmpty()) {
        // Two keys take three calls: two send a key, the third finds the set empty and reports.
        // The pointer is cleared before the signals, so a slot that sends a new set does not count
        // as replacing this one.
        pendingParameters.reset();
        emit Success();
        emit ParametersApplied();
        return;
    }
    const auto first = pendingParameters->begin();
    // Copied out, because the erase below invalidates the iterator.
    const QString key = first.key();
    const QString value = first.value();
    pendingParameters->erase(first);
    if (remoteparameters::isLoadConfigFileKey(key))
        CommandSTDout::remoteLoadConfig(key, value);
    else
        CommandSTDout::remoteSetParam(key, value);
}

void CommandsAPI::OnStartConfirmed() {
    emit Success();
    emit StartConfirmed();
}

void CommandsAPI::OnStartAborted() {
    emit Abort();
    emit StartAborted();
}

void CommandsAPI::OnRunClosed(bool outputsWritten) {
    if (!outputsWritten) {
        emit Abort();
        emit EndOfRun();
        emit StopFailed();
        return;
    }
    emit Success();
    emit EndOfRun();
    emit StopCompleted();
}

// The pending set stays: the next "COMMIT_COMPLETE" continues it.
void CommandsAPI::OnLoadConfigAborted() {
    emit Abort();
    if (pendingParameters != nullptr)
        emit ParametersAborted();
}
