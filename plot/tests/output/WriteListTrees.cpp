// Writes a run's ROOT list trees through CTTree, with a manifest for
// tests/rootcheck/check.mjs, so that an independent reader (jsroot) opens
// the trees the program saves: a PSD board, waveforms on, a virtual entry.
//
// usage: list_tree_rootcheck_write <output folder>

#include "RunFolderTool.h"
#include "TestBoards.h"

#include "dpp/Configuration.h"
#include "output/CTTree.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>


// Each event goes both to the tree and to the arrays of the manifest, so the reader compares the
// file with values that did not pass through ROOT. The exit code is 2 when the folder cannot be
// prepared, 1 when filling, writing or the manifest fails, and 0 otherwise.
int main(int argc, char **argv) {
    const std::optional<QString> made = freshRunFolder(argc, argv);
    if (!made)
        return 2;
    const QString folder = *made;

    Configuration config;
    // The configuration is a local object reached through a global pointer: it is registered
    // before the trees are made and unregistered before main returns.
    Configuration::initialize_i(&config);
    config.AddBoardAndChannels(makeTestBoard({.id = "A", .label = "A", .channels = 4,
                                              .firmware = DPP_PSD}));
    config.saveFiltered = true;
    config.setEnergyListSaving(BOTH);
    config.acquisitionMode = true;

    // One array per branch, appended in the order of the Fill calls, so an index is an entry
    // number and all arrays must grow together.
    QJsonArray channel, timestamp, board, energy, calib, energyShort, flags, probe, samples;
    {
        CTTree trees(folder, QStringLiteral("run7"), LIST_ROOT);
        for (int i = 0; i < 5; ++i) {
            // The values differ from entry to entry, so swapped entries show: i = 3 gives channel
            // 3, time stamp 3000007 and flags 0x300.
            DPPData ev(0, static_cast<uint16_t>(i % 4), 1000000ULL * i + 7, 100 + i, 40 + i,
                       0x100u * i, 1);
            ev.calibratedEnergy = 1.5 * i;
            QJsonArray s;
            // Even events carry a trace and odd ones none, which gives a branch of varying length.
            // The negative sample checks the sign: i = 2 gives 2, -2, 300.
            if (i % 2 == 0) {
                const int16_t trace[] = {int16_t(i), int16_t(-i), 300};
                ev.setWaveform(trace, 1);
                for (int16_t v : trace)
                    s.append(v);
            }
            if (trees.Fill(FILTERED, ev) <= 0)
                return 1;
            channel.append(i % 4);
            // The reader takes JSON numbers as doubles; these time stamps are far below 2^53, so
            // they stay exact.
            timestamp.append(double(ev.timeStamp));
            board.append(0);
            energy.append(ev.energyRebinned);
            calib.append(ev.calibratedEnergy);
            energyShort.append(ev.shortEnergyRebinned);
            flags.append(double(ev.flags));
            probe.append(i % 2 == 0 ? 1 : -1);
            samples.append(s);
        }
        // The virtual entry has no board and no waveform: it is expected with board 65535, the
        // largest 16-bit value, and probe -1.
        if (trees.Fill(FILTERED, 0, 9000000, 77, 38.5) <= 0)
            return 1;
        for (auto [column, value] : {std::pair{&channel, 0.0}, {&timestamp, 9000000.0},
                                     {&board, 65535.0}, {&energy, 77.0}, {&calib, 38.5},
                                     {&energyShort, 0.0}, {&flags, 0.0}, {&probe, -1.0}})
            column->append(value);
        // Appended apart from the others because its element is an array and not a number.
        samples.append(QJsonArray());
        // Success is zero here, while Fill returns a positive number.
        if (trees.Write() != 0)
            return 1;
    }
    // QJsonObject sorts its keys, so the order of the branches is lost in "branches" and is given
    // again in "branchOrder". The six entries are five events and the virtual one.
    const QJsonObject tree{{"path", "Data_F;1"},
                           {"class", "TTree"},
                           {"title", "Merovix FILTERED events TTree"},
                           {"entries", 6},
                           {"branches", QJsonObject{{"Channel", channel},
                                                    {"Timestamp", timestamp},
                                                    {"Board", board},
                                                    {"Energy", energy},
                                                    {"CalibEnergy", calib},
                                                    {"EnergyShort", energyShort},
                                                    {"Flags", flags},
                                                    {"Probe", probe}}},
                           {"branchOrder", QJsonArray{"Channel", "Timestamp", "Board", "Energy",
                                                      "CalibEnergy", "EnergyShort", "Flags",
                                                      "Probe"}},
                           {"samples", samples}};
    const QJsonObject entry{{"file", "FILTERED/DataF_run7.root"},
                            {"keys", QJsonArray{"Data_F"}},
                            {"objects", QJsonArray{tree}}};
    QFile out(folder + QStringLiteral("/list-tree.json"));
    const bool ok =
        out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(QJsonArray{entry}).toJson()) > 0;
    Configuration::initialize_i(nullptr);
    return ok ? 0 : 1;
}
