#pragma once

#include "acquisition/ImportedListInfo.h"
#include "acquisition/ListReaderThread.h"

#include <span>

// The list reader of a list file chosen by the controller: the format comes
// from the file name's extension, and the whole file can be probed first
// (GUI thread) for its boards, channels, fields, ranges and calibrations.
// Construction and probe throw LocalizedException with the keys
// "...error.list.open", "...error.list.header" or "...error.list.read".
class ImportedListReaderThread : public ListReaderThread {
    Q_OBJECT

public:
    // Opens Configuration::importFilePath.
    ImportedListReaderThread(QObject *parent, EventBuffer &buffer);

    void GetInfoFromFile(ImportedListInfo &info);

protected:
    void loadROOTlist() override;
    void loadFilelist() override;

private:
    // Per board, the probe's running maxima and the calibration points of
    // each channel; calibrations are keyed by (board, channel) while the
    // file is read and flattened at the end.
    struct BoardWork {
        int16_t largestSample = 0;
        uint16_t largestEnergy = 0;
        std::vector<CalibrationCoefficient> calibrations;
        std::vector<std::vector<std::pair<double, double>>> points;
    };

    void GetInfoFromFile_csv(ImportedListInfo &info, std::vector<BoardWork> &work);
    void GetInfoFromFile_bin(ImportedListInfo &info, std::vector<BoardWork> &work);
    void GetInfoFromFile_root(ImportedListInfo &info, std::vector<BoardWork> &work);
    static void resetInfo(ImportedListInfo &info);
    void updateInfoFromEvent(ImportedListInfo &info, std::vector<BoardWork> &work,
                             std::span<const int16_t> recordSamples) const;
    static void finishInfo(ImportedListInfo &info, const std::vector<BoardWork> &work);
};
