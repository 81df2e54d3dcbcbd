// Fuzz target: the plot program's settings-file reader on one file, then each family of
// lookups on what it read.
#include "FuzzInput.h"
#include "guiIO/XmlParser.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const XmlParser parser(QString::fromStdString(velkfuzz::inputFile(data, size, ".xml")));
    // One key serves the board, group and channel lookups, so the same parameter is searched for
    // at each level.
    const QString key = QStringLiteral("SW_PARAMETER_PSDBINCOUNT");
    // Caps the work at boards 0 to 3: a file with ten boards gets four rounds, and a count of zero
    // or less gets none.
    for (int board = 0; board < std::min(parser.getBoardCount(), 4); ++board) {
        (void)parser.getIntValue(QStringLiteral("label"), board);
        (void)parser.getIntBoardParameterValue(key, board);
        (void)parser.getGroupParameterValue(key, board, 1);
        (void)parser.getIntChannelParameterValue(key, board, 9);
        (void)parser.getDoubleChannelParameterValue(key, board, 0);
    }
    // Goes down level by level: boards, their rocFirmware children, then the number under major.
    for (const ParameterXml &board :
         parser.GetSetupParam(QStringLiteral("board"), QStringLiteral("boards")))
        for (const ParameterXml &child : parser.GetChildParam(board, QStringLiteral("rocFirmware")))
            (void)parser.GetDoubleChildParam(child, QStringLiteral("major"));
    (void)parser.getStringValue(QStringLiteral("name"));
    return 0;
}
