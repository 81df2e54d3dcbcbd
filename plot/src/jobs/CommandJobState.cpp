#include "jobs/CommandJobState.h"

#include "common/Logger.h"
#include "jobs/JobState.h"

#include <QFinalState>
#include <QSignalTransition>

namespace {

// Old-style signal signature as SIGNAL() writes it.
QByteArray signalSignature(const QString &name) {
    return QByteArray::number(QSIGNAL_CODE) + name.toLatin1() + "()";
}

// A targetless transition of the running state: only the step that runs
// hears the hub's refusal.
class HubErrorTransition : public QSignalTransition {
public:
    HubErrorTransition(CommandHub *hub, const QString &signal, JobState *step, QState *source)
        : QSignalTransition(hub, signalSignature(signal).constData(), source), step(step),
          text(signal) {}

protected:
    void onTransition(QEvent *) override { step->throwErrorIfActive(text); }

private:
    JobState *step;
    QString text;
};

} // namespace

JobState *createCommandJobState(CommandHub *hub, const CommandStep &step, QState *parent) {
    auto *state = new JobState(parent);
    auto *running = new QState(state);
    auto *done = new QFinalState(state);
    state->setInitialState(running);

    // The call goes out from the event loop, behind the hub completion that
    // ended the previous step: the window's own run-state machine must
    // have moved on before the next command reaches the hub.
    auto call = step.call;
    QObject::connect(running, &QState::entered, running, [running, hub, call] {
        QMetaObject::invokeMethod(
            running,
            [running, hub, call] {
                if (running->active())
                    call(hub);
            },
            Qt::QueuedConnection);
    });
    for (const QString &failure : step.failures)
        new HubErrorTransition(hub, failure, state, running);
    running->addTransition(hub, signalSignature(step.completion).constData(), done);

    const QString format = step.logFormat;
    QObject::connect(state, &JobState::error, state, [format](const QString &text) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
                          format.arg(text));
    });
    return state;
}
