#pragma once

#include "guiIO/ParameterXml.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QVector>

// Reads one project settings file into a flat list of element records, in
// document order, and answers typed lookups on it. It never writes the
// file and knows no key names. Every lookup returns a value: a missing file,
// an unparsable one or a missing element gives false, 0, 0.0 or the empty
// text. Board, channel and group numbers are 0-based; when a name or key
// repeats, the first occurrence wins.
class XmlParser {
public:
    explicit XmlParser(const QString &path);

    int getBoardCount() const { return boardCount; }

    // Elements named `name` whose parent is named `parentName`.
    QVector<ParameterXml> GetSetupParam(const QString &name, const QString &parentName) const;
    QVector<ParameterXml> GetSetupParam(const QString &name, const QString &parentName,
                                        int board) const;
    // Direct element children of `element` named `name`.
    QVector<ParameterXml> GetChildParam(const ParameterXml &element, const QString &name) const;

    // First element of that name anywhere; only the text form warns.
    bool getBooleanValue(const QString &name) const;
    int getIntValue(const QString &name) const;
    double getDoubleValue(const QString &name) const;
    QString getStringValue(const QString &name) const;

    // First element of that name from board `board` on, up to the next
    // board; each warns when missing.
    bool getBooleanValue(const QString &name, int board) const;
    int getIntValue(const QString &name, int board) const;
    double getDoubleValue(const QString &name, int board) const;
    QString getStringValue(const QString &name, int board) const;

    // board -> parameters -> entry (key, value -> value).
    QString getBoardParameterValue(const QString &name, int board) const;
    bool getBooleanBoardParameterValue(const QString &name, int board) const;
    int getIntBoardParameterValue(const QString &name, int board) const;
    double getDoubleBoardParameterValue(const QString &name, int board) const;
    QString getStringBoardParameterValue(const QString &name, int board) const;

    // board -> group -> values -> entry (key, value).
    QString getGroupParameterValue(const QString &name, int board, int group) const;

    // board -> channel -> values -> entry (key, value). The typed forms fall
    // back on an empty text to group channel / 8 (not for doubles) and then
    // to the board parameter.
    QString getChannelParameterValue(const QString &name, int board, int channel) const;
    bool getBooleanChannelParameterValue(const QString &name, int board, int channel) const;
    int getIntChannelParameterValue(const QString &name, int board, int channel) const;
    double getDoubleChannelParameterValue(const QString &name, int board, int channel) const;
    QString getStringChannelParameterValue(const QString &name, int board, int channel) const;

    // First direct child of `element` named `name`: true only for exactly
    // "true"; numbers are the leading number of the text.
    bool GetBooleanChildParam(const ParameterXml &element, const QString &name) const;
    int GetIntChildParam(const ParameterXml &element, const QString &name) const;
    double GetDoubleChildParam(const ParameterXml &element, const QString &name) const;

private:
    void buildElementList();
    const ParameterXml *findByName(const QString &name) const;
    const ParameterXml *findInBoard(const QString &name, int board) const;
    // The `number`-th element `containerName` whose parent is a board
    // element of board `board`; null element when there is none.
    QDomElement boardChild(const QString &containerName, int board, int number) const;
    QString channelOrGroupValue(const QString &containerName, const QString &name, int board,
                                int number) const;
    QString channelThenGroupThenBoard(const QString &name, int board, int channel) const;
    void warnMissingInBoard(const QString &name, int board) const;

    QDomDocument document;
    int boardCount = 0;
    QVector<ParameterXml> elements;
};
