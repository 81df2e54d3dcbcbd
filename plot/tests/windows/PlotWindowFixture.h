// A main window built against a fake dispatcher, fed controller lines
// through a pipe, with its report lines captured and its run threads made
// by a fake data intake.
#pragma once

#include "common/Logger.h"
#include "guiIO/StdOut.h"
#include "windows/MerovixPlot.h"
#include "acquisition/RunThread.h"

#include "velktest/FakeDispatcher.h"
#include "velktest/TempDir.h"
#include "velktest/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Runs until told to stop; the live reader ends its run with analysisEnd,
// the list threads may also end by themselves after lifetimeMs.
class FakeRunThread : public RunThread {
public:
    FakeRunThread(QObject *parent, bool liveReader, int lifetimeMs)
        : RunThread(parent), liveReader(liveReader), lifetimeMs(lifetimeMs) {}
    void breakLoop() override { stop = true; }

protected:
    void run() override {
        QElapsedTimer clock;
        clock.start();
        while (!stop && (lifetimeMs < 0 || clock.elapsed() < lifetimeMs))
            msleep(5);
        if (liveReader)
            emit analysisEnd();
    }

private:
    const bool liveReader;
    const int lifetimeMs;
    std::atomic<bool> stop{false};
};

struct FakeIntake : RunThreadFactory {
    // lifetimes: -1 runs until stopped
    int listReaderLifetimeMs = 50;
    int listProcessorLifetimeMs = 100;
    QList<QPointer<FakeRunThread>> *made;

    explicit FakeIntake(QList<QPointer<FakeRunThread>> *made) : made(made) {}
    RunThread *keep(FakeRunThread *thread) {
        made->append(thread);
        return thread;
    }
    RunThread *newLiveReader(QObject *parent, int) override {
        return keep(new FakeRunThread(parent, true, -1));
    }
    RunThread *newListReader(QObject *parent) override {
        return keep(new FakeRunThread(parent, false, listReaderLifetimeMs));
    }
    RunThread *newListProcessor(QObject *parent) override {
        return keep(new FakeRunThread(parent, false, listProcessorLifetimeMs));
    }
};

class PlotWindowFixture : public ::testing::Test {
protected:
    PlotWindowFixture() : logger(QString::fromStdString(dir.file("log.txt"))) {
        CommandSTDout::setSink([this](const QByteArray &bytes) {
            std::lock_guard<std::mutex> hold(linesLock);
            for (const QByteArray &line : bytes.split('\n'))
                if (!line.isEmpty())
                    lines << QString::fromUtf8(line);
            return true;
        });
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe(fds), 0);
        commandRead = fds[0];
        commandWrite = fds[1];
        QDir(QString::fromStdString(dir.path())).mkpath(".merovix");
        QDir(QString::fromStdString(dir.path())).mkpath("DAQ/run1");
        for (const char *name : {".merovix/settings.xml", "DAQ/run1/settings.xml"})
            writeSettings(name, false);
        // A loaded project writes its run files into the working folder.
        QDir::setCurrent(QString::fromStdString(dir.path()));
    }
    // The two-board settings file; with `connected` false the boards are not
    // connected yet, so that loading it selects no data source by itself.
    void writeSettings(const char *name, bool connected) {
        QFile fixture(QStringLiteral(VELK_PLOT_FIXTURES_DIR "/settings.xml"));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        QByteArray text = fixture.readAll();
        if (!connected)
            text.replace("<connected>true</connected>", "<connected>false</connected>");
        QFile copy(QString::fromStdString(dir.file(name)));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(copy.write(text), text.size());
    }
    ~PlotWindowFixture() override {
        window.reset();
        QDir::setCurrent(workingFolder);
        CommandSTDout::setSink({});
        ::close(commandWrite);
        ::close(commandRead);
    }

    void build(bool withIntake = true) {
        window = std::make_unique<MerovixPlot>(nullptr, "127.0.0.1", dispatcher.port(),
                                               commandRead);
        // Without intake: not even the window's own live reader.
        std::unique_ptr<FakeIntake> intake;
        if (withIntake) {
            intake = std::make_unique<FakeIntake>(&made);
            this->intake = intake.get();
        }
        window->getStateMachine().setRunThreadFactory(std::move(intake));
        QObject::connect(window.get(), &MerovixPlot::quitQApplication, [this] { quit = true; });
    }
    // The window with its own data intake: the real readers and consumer.
    void buildWithDataIntake() {
        window = std::make_unique<MerovixPlot>(nullptr, "127.0.0.1", dispatcher.port(),
                                               commandRead);
        QObject::connect(window.get(), &MerovixPlot::quitQApplication, [this] { quit = true; });
    }
    void send(const std::string &line) {
        const std::string bytes = line + "\n";
        EXPECT_EQ(::write(commandWrite, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    static bool waitUntil(const std::function<bool()> &done, int timeoutMs = 3000) {
        return velktest::waitUntil(done, timeoutMs);
    }
    bool reaches(const QString &status) {
        return waitUntil([&] { return window->statusText() == status; });
    }
    QStringList sent() {
        std::lock_guard<std::mutex> hold(linesLock);
        return lines;
    }
    // The program's log so far.
    QString logText() const {
        QFile file(QString::fromStdString(dir.file("log.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString projectLine() const { return "SET:::PROJECTFOLDER:" + QString::fromStdString(dir.path()); }
    FakeRunThread *lastThread() const { return made.isEmpty() ? nullptr : made.last().data(); }

    QString workingFolder = QDir::currentPath();
    velktest::TempDir dir;
    Logger logger;
    CommandSTDout reporter;
    velktest::FakeDispatcher dispatcher;
    int commandRead = -1;
    int commandWrite = -1;
    std::mutex linesLock;
    QStringList lines;
    QList<QPointer<FakeRunThread>> made;
    FakeIntake *intake = nullptr;
    std::unique_ptr<MerovixPlot> window;
    bool quit = false;
};
