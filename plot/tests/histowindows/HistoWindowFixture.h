/*
 * Prepares what the window tests share: a store with its channels built, global hooks pointed at
 * test objects, and helpers to fill spectra, define cuts and read back reports. The constructor
 * installs the hooks and the destructor removes them, so a test leaves no global pointing into a
 * destroyed fixture.
 */
#pragma once

#include "StoreFixture.h"

#include "analysis/Statistics.h"
#include "root/CTHisto.h"
#include "canvas/RootCanvas.h"
#include "windows/HistoWindow.h"
#include "windows/Snapshot.h"

#include "velktest/TempDir.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <memory>

// The store of StoreFixture with every channel built, a fixed font, the
// snapshot clock fixed at 2024-01-31 23:59:59 and its box recorded; the
// output folder is a temporary folder.
class HistoWindowFixture : public StoreFixture {
protected:
    HistoWindowFixture() {
        QApplication::setFont(QFont("DejaVu Sans", 9));
        Statistics::initialize_i(&statistics);
        config.SetOutputPath(QString::fromStdString(dir.path()));
        snapshot::setClock([](SYSTEMTIME_t *t) { *t = SYSTEMTIME_t{2024, 1, 3, 31, 23, 59, 59, 0}; });
        // The hook captures this and writes to popups, so it must not outlive the fixture.
        snapshot::setPopup([this](const QString &title, const QString &text, QMessageBox::Icon) {
            popups << title + "|" + text;
        });
        build();
    }
    ~HistoWindowFixture() override {
        snapshot::setClock({});
        snapshot::setPopup({});
        Statistics::initialize_i(nullptr);
    }

    // Lets the window's state machine take its queued start and transitions.
    static void settle() {
        // One transition can queue another, hence several rounds. Deferred deletes are sent
        // explicitly because processEvents() does not deliver them outside a running event loop.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    QStringList lines() const { return reports.split('\n', Qt::SkipEmptyParts); }
    // Unlike lines(), this empties the buffer, so the next check sees only newer lines.
    QStringList takeLines() {
        QStringList l = lines();
        reports.clear();
        return l;
    }
    void fill(unsigned ch, plotType_t p, double x, int times) {
        for (int i = 0; i < times; ++i)
            store.FillHistogram(ch, p, UNFILTERED, x);
    }
    // Writes straight into the channel record, bypassing the window actions. Call it before
    // opening a window that should start with the cut.
    void defineCut(unsigned ch, cutVariable_t v, double low, double high, bool apply) {
        Cut &cut = store.channelRecords[ch].cuts[v];
        cut.low = low;
        cut.high = high;
        cut.lowDefined = cut.highDefined = true;
        cut.apply = apply;
    }
    // Looks at the pad's list of drawn objects, not at pixels. An empty pad gives false.
    static bool hasPrimitive(const RootCanvas &canvas, auto predicate) {
        for (const velk::root::Primitive &p : canvas.pad().primitives())
            if (predicate(p))
                return true;
        return false;
    }

    velktest::TempDir dir;
    Statistics statistics{config};
    QStringList popups;
};
