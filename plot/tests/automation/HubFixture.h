/*
 * Gives each test a CommandsAPI hub with its surroundings under control. Tests set the state in
 * `control` and call the hub; what the hub does comes back through the sink into `reports`,
 * through its signals into `outcomes`, and through the two actions into `starts` and `stops`. The
 * sink is set through a static function, so the destructor has to remove it before the fixture
 * goes.
 */
#pragma once

// A command hub over real Start and Stop actions and a stub run-state
// machine; controller lines land in `reports`, the hub's signals in
// `outcomes` in the order they fired.

#include "LogCapture.h"

#include "automation/CommandsAPI.h"
#include "guiIO/StdOut.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

// Plain public fields replace the run state, so a test can change them between two commands. The
// actions have no parent and belong to this object, which deletes them.
class StubRunControl : public RemoteRunControl {
public:
    QAction *startAction() const override { return start; }
    QAction *stopAction() const override { return stop; }
    bool isOnline() const override { return online; }
    bool isAcquiring() const override { return acquiring; }
    const Configuration &configuration() const override { return config; }

    QAction *start = new QAction(QStringLiteral("&Start"));
    QAction *stop = new QAction(QStringLiteral("&Stop"));
    bool online = true;
    bool acquiring = false;
    Configuration config;

    ~StubRunControl() override {
        delete start;
        delete stop;
    }
};

class HubFixture : public ::testing::Test {
protected:
    HubFixture() {
        CommandSTDout::setSink([this](const QByteArray &bytes) {
            // One write may carry several lines: "a\nb\n" becomes two entries, without an empty
            // one for the final line feed.
            reports += QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return true;
        });
        // A fresh folder: a start would not overwrite anything.
        control.config.SetOutputPath(scratch.filePath(QStringLiteral("run")));
        // A new hub signal must be added here by hand to show up in `outcomes`; the element type
        // accepts only signals without arguments.
        const std::pair<void (CommandsAPI::*)(), const char *> hubSignals[] = {
            {&CommandsAPI::Forbidden, "Forbidden"},
            {&CommandsAPI::CannotOverwrite, "CannotOverwrite"},
            {&CommandsAPI::Success, "Success"},
            {&CommandsAPI::Abort, "Abort"},
            {&CommandsAPI::EndOfRun, "EndOfRun"},
            {&CommandsAPI::StartConfirmed, "StartConfirmed"},
            {&CommandsAPI::StartAborted, "StartAborted"},
            {&CommandsAPI::StopCompleted, "StopCompleted"},
            {&CommandsAPI::StopFailed, "StopFailed"},
            {&CommandsAPI::ParametersApplied, "ParametersApplied"},
            {&CommandsAPI::ParametersAborted, "ParametersAborted"},
        };
        // The name is captured as a copy, so the connection does not depend on the loop variable.
        for (const auto &[signal, name] : hubSignals)
            QObject::connect(&hub, signal,
                             [this, name = QString::fromLatin1(name)] { outcomes << name; });
        QObject::connect(control.start, &QAction::triggered, [this] { ++starts; });
        QObject::connect(control.stop, &QAction::triggered, [this] { ++stops; });
    }
    // The sink holds `this`; left in place, it would write into a destroyed fixture.
    ~HubFixture() override { CommandSTDout::setSink({}); }

    // The project folder, with a "CONFIG" folder holding `entries` (a name
    // ending in "/" is a folder).
    void openProject(const QStringList &entries, bool withConfig = true) {
        QDir root(scratch.path());
        root.mkpath(QStringLiteral("project"));
        control.config.projectFolder =
            std::make_unique<QDir>(root.filePath(QStringLiteral("project")));
        if (!withConfig)
            return;
        QDir config(root.filePath(QStringLiteral("project/CONFIG")));
        // Creates the CONFIG folder itself, so an empty `entries` still gives a folder.
        config.mkpath(QStringLiteral("."));
        for (const QString &entry : entries) {
            if (entry.endsWith(QLatin1Char('/'))) {
                config.mkpath(entry);
            } else {
                // Opening for writing is enough to create an empty file. It creates no folders, so
                // "sub/" must come before "sub/x.xml" in the list.
                QFile file(config.filePath(entry));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
    }

    // Declaration order matters: the log capture is there before the hub is built and outlasts it,
    // and `control` must exist before `hub`, which is given a reference to it.
    LogCapture log;
    QTemporaryDir scratch;
    StubRunControl control;
    CommandsAPI hub{nullptr, control};
    QStringList reports;
    QStringList outcomes;
    int starts = 0;
    int stops = 0;
};
