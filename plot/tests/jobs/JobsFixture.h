#pragma once

#include "jobs/JobItem.h"
#include "jobs/JobType.h"
#include "jobs/creators/JobCreatorFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <functional>
#include <initializer_list>

// A step of the given kind with its one setting (none for stop and set
// parameters) and children.
inline JobItem *step(JobType type, const QVariant &value = {},
                     std::initializer_list<JobItem *> children = {}) {
    auto *item = new JobItem(jobCreatorFactory(type));
    if (value.isValid())
        item->setData(value, JobDataRole);
    for (JobItem *child : children)
        item->appendChild(child);
    return item;
}

inline JobItem *job(std::initializer_list<JobItem *> steps) {
    return step(JobType::Sequential, QStringLiteral("job"), steps);
}

inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The command hub as the job steps see it. Each slot records its call and
// runs the scripted reaction, inside the slot as the real hub refuses.
class StubHub : public QObject {
    Q_OBJECT

public:
    QStringList calls;
    QList<QHash<QString, QString>> parameterSets;
    std::function<void()> onStart, onStop, onSet;

    // Behaves like the program's hub over a bench that is online: it
    // refuses commands the run state does not allow and completes the rest
    // from the event loop, telling the jobs before its own run state moves
    // on, as the window's wiring does.
    void actLikeBench() {
        onStart = [this] {
            if (inRun)
                return emit Forbidden();
            later([this] {
                emit Success();
                inRun = true;
            });
        };
        onStop = [this] {
            if (!inRun)
                return emit Forbidden();
            later([this] {
                emit Success();
                emit EndOfRun();
                inRun = false;
            });
        };
        onSet = [this] {
            if (inRun)
                return emit Forbidden();
            later([this] { emit Success(); });
        };
    }

signals:
    void Forbidden();
    void CannotOverwrite();
    void Success();
    void Abort();
    void EndOfRun();

public slots:
    void CmdStart() { record(QStringLiteral("CmdStart"), onStart); }
    void CmdStop() { record(QStringLiteral("CmdStop"), onStop); }
    void CmdSetParameters(QHash<QString, QString> parameters) {
        parameterSets.append(parameters);
        record(QStringLiteral("CmdSetParameters"), onSet);
    }

private:
    void record(const QString &call, const std::function<void()> &reaction) {
        calls.append(call);
        if (reaction)
            reaction();
    }
    void later(const std::function<void()> &outcome) {
        QMetaObject::invokeMethod(this, outcome, Qt::QueuedConnection);
    }

    bool inRun = false;
};
