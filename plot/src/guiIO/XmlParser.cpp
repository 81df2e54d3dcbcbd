/*
 * Loads a settings file once, in the constructor, and answers every later lookup from memory. The
 * bytes are size-checked and streamed through a depth check before the DOM is built; one walk then
 * flattens the DOM into elements, stamping each record with the running count of board elements.
 * Plain lookups scan that list by name and ordinal, while board, group and channel parameters use
 * it only to find a container and then search its entries in the DOM. Lookups return text first,
 * and small helpers convert it, turning bad text into zero. If loading stops early, the list stays
 * empty and lookups fall through to their defaults.
 */
#include "XmlParser.h"

#include "common/CBool.h"
#include "common/InputLimits.h"
#include "common/Logger.h"
#include "common/RegularFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

const QString BOARD = QStringLiteral("board");

// The element's own text: its direct text and CDATA children.
QString ownText(const QDomElement &element) {
    // Text inside child elements is not collected, so a container yields only what stands directly
    // between its children.
    QString text;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText()) // true for CDATA sections too
            text += child.toText().data();
    }
    return text;
}

// The whole text must be a decimal int: "12abc", "4096.0", an empty text and a value beyond the
// int range all give 0.
int toInteger(const QString &text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

double toReal(const QString &text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

// Board, group and channel integers are often written as reals: "4096.000000".
int toIntegerBeforePoint(const QString &text) {
    // Cuts instead of rounding: "4096.000000" gives 4096 and "-3.9" gives -3. Text starting with
    // the point leaves nothing to convert and gives 0.
    const int point = text.indexOf(QLatin1Char('.'));
    return toInteger(point < 0 ? text : text.left(point));
}

// No match gives an empty text, which the numeric helpers below turn into zero.
QString leadingMatch(const QString &text, const QRegularExpression &pattern) {
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(0) : QString();
}

// Tolerates a unit or other tail: " 12 ns" matches " 12", is trimmed and gives 12, where toInteger
// alone would give 0. Digits beyond the int range still end as 0.
int leadingInteger(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*[+-]?\\d+"));
    return toInteger(leadingMatch(text, pattern).trimmed());
}

double leadingReal(const QString &text) {
    // The exponent counts only when it has digits: "2.5e3 ns" gives 2500, while "1.5e" stops at
    // 1.5.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?"));
    return toReal(leadingMatch(text, pattern).trimmed());
}

// Among the "entry" children of `entries`, the value of the first whose
// first "key" child reads `name`. Board parameters nest the value one level
// deeper (value -> value).
QString keyedValue(const QDomElement &entries, const QString &name, bool nestedValue) {
    for (QDomElement entry = entries.firstChildElement(QStringLiteral("entry")); !entry.isNull();
         entry = entry.nextSiblingElement(QStringLiteral("entry"))) {
        const QDomElement key = entry.firstChildElement(QStringLiteral("key"));
        // An entry without a key is skipped, and the key must match exactly, including case and
        // blanks.
        if (key.isNull() || ownText(key) != name)
            continue;
        // The first matching key decides. If its value element is missing the result is empty, and
        // later entries with the same key are not tried. Asking a null element for a child gives
        // another null element, so the nested step needs no check of its own.
        QDomElement value = entry.firstChildElement(QStringLiteral("value"));
        if (nestedValue)
            value = value.firstChildElement(QStringLiteral("value"));
        return value.isNull() ? QString() : ownText(value);
    }
    return QString();
}

// Bounds checked before the document is built: its nodes are built and freed
// recursively, so nesting costs stack, and every element costs memory. Project
// settings files nest a handful of levels and hold well under a megabyte.
constexpr qint64 kMaxSettingsBytes = 16 * 1024 * 1024;
constexpr int kMaxSettingsDepth = inputlimits::kXmlDepth;

// Why the document must not be built, or the empty text. A document the stream
// reader cannot read through is not built either.
QString refusal(const QByteArray &bytes, bool &unreadable) {
    // Two outcomes are kept apart: a returned reason is logged by the constructor, while malformed
    // XML only sets this flag and is dropped without a log line.
    unreadable = false;
    // The shift turns bytes into MiB for the message: 16 * 1024 * 1024 >> 20 is 16.
    if (bytes.size() > kMaxSettingsBytes)
        return QStringLiteral("is larger than %1 MiB").arg(kMaxSettingsBytes >> 20);
    // The stream reader builds no node tree, so excessive nesting is found before any DOM node
    // exists.
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The short circuit raises depth on start elements only. The root counts as level 1, so an
        // element at level kMaxSettingsDepth passes and one nested directly in it is refused.
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxSettingsDepth)
            return QStringLiteral("nests elements deeper than %1 levels").arg(kMaxSettingsDepth);
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    unreadable = reader.hasError();
    return QString();
}

} // namespace

// Each early return leaves elements empty and boardCount at 0, which callers see as a file without
// any settings.
XmlParser::XmlParser(const QString &path) {
    QFile file(path);
    if (!openRegularFile(file))
        return;
    // The one extra byte lets refusal tell a file of exactly the limit from a larger one, without
    // loading the rest of a huge file.
    const QByteArray bytes = file.read(kMaxSettingsBytes + 1);
    bool unreadable = false;
    const QString reason = refusal(bytes, unreadable);
    if (!reason.isEmpty()) {
        Logger::LogString(LoggerSeverity::ERROR, __LINE__, QStringLiteral(__FILE__),
                          QStringLiteral("Settings file ") + path + QLatin1Char(' ') + reason +
                              QStringLiteral(": not read"));
        return;
    }
    // Order matters: setContent builds the tree, so it may run only after refusal has passed the
    // bytes. The clear drops whatever a failed parse left in the document.
    if (unreadable || !document.setContent(bytes)) {
        document.clear();
        return;
    }
    buildElementList();
}

// Pre-order walk without recursion, so a deeply nested file cannot exhaust
// the stack.
void XmlParser::buildElementList() {
    const QDomElement root = document.documentElement();
    QDomElement element = root;
    int depth = 0;
    while (!element.isNull()) {
        const QString name = element.tagName();
        // Counting before the record is filled gives a board element its own ordinal. Elements
        // ahead of the first board get 0, those from the first board on get 1, and elements after
        // a board's end keep its ordinal until the next board starts.
        if (name == BOARD)
            ++boardCount;
        ParameterXml record;
        record.node = element;
        // The root has no parent element, so it gets the literal "NULL", which callers can pass as
        // parentName to find it.
        record.parentName =
            element == root ? QStringLiteral("NULL") : element.parentNode().toElement().tagName();
        record.name = name;
        record.content = ownText(element);
        record.boardOrdinal = boardCount;
        record.depth = depth;
        elements.append(record);

        // Children come before siblings, which keeps the list in document order; the first-match
        // and n-th-container lookups rely on that.
        const QDomElement child = element.firstChildElement();
        if (!child.isNull()) {
            element = child;
            ++depth;
            continue;
        }
        // At a leaf, climb until some ancestor has a next sibling. Arriving back at the root means
        // the tree is finished, and the null element ends the outer loop too. Each climb lowers
        // depth by one, matching the ++depth of the descent.
        while (!element.isNull()) {
            if (element == root) {
                element = QDomElement();
                break;
            }
            const QDomElement sibling = element.nextSiblingElement();
            if (!sibling.isNull()) {
                element = sibling;
                break;
            }
            element = element.parentNode().toElement();
            --depth;
        }
    }
}

// Repeated elements are all returned, across all boards and in document order.
QVector<ParameterXml> XmlParser::GetSetupParam(const QString &name,
                                               const QString &parentName) const {
    QVector<ParameterXml> found;
    for (const ParameterXml &element : elements) {
        if (element.name == name && element.parentName == parentName)
            found.append(element);
    }
    return found;
}

QVector<ParameterXml> XmlParser::GetSetupParam(const QString &name, const QString &parentName,
                                               int board) const {
    QVector<ParameterXml> found;
    for (const ParameterXml &element : elements) {
        // Board numbers start at 0 but ordinals at 1, since 0 marks elements ahead of the first
        // board: board 2 matches ordinal 3.
        if (element.name == name && element.parentName == parentName &&
            element.boardOrdinal == board + 1)
            found.append(element);
    }
    return found;
}

// Reads the DOM below the element's node instead of the flat list, so deeper descendants of the
// same name are left out. Ordinals are not filled in here; only depth is carried on from the
// parent record.
QVector<ParameterXml> XmlParser::GetChildParam(const ParameterXml &element,
                                               const QString &name) const {
    QVector<ParameterXml> children;
    for (QDomElement child = element.node.firstChildElement(name); !child.isNull();
         child = child.nextSiblingElement(name)) {
        ParameterXml record;
        record.node = child;
        record.parentName = element.name;
        record.name = name;
        record.content = ownText(child);
        record.depth = element.depth + 1;
        children.append(record);
    }
    return children;
}

// The pointer refers into elements, which only the constructor's walk appends to. Null means no
// such element.
const ParameterXml *XmlParser::findByName(const QString &name) const {
    for (const ParameterXml &element : elements) {
        if (element.name == name)
            return &element;
    }
    return nullptr;
}

// Matches at any depth, so a name inside a channel or group of the board is found as well if it
// comes first.
const ParameterXml *XmlParser::findInBoard(const QString &name, int board) const {
    for (const ParameterXml &element : elements) {
        if (element.name == name && element.boardOrdinal == board + 1)
            return &element;
    }
    return nullptr;
}

void XmlParser::warnMissingInBoard(const QString &name, int board) const {
    Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                      QStringLiteral("Parameter ") + name + QStringLiteral(" for board ") +
                          QString::number(board) +
                          QStringLiteral(" not found in configuration file"));
}

bool XmlParser::getBooleanValue(const QString &name) const {
    const ParameterXml *element = findByName(name);
    return element && CBool::toBool(element->content);
}

// Converts the whole text, unlike getIntBoardParameterValue: "12.5" gives 0 here and 12 there.
int XmlParser::getIntValue(const QString &name) const {
    const ParameterXml *element = findByName(name);
    return element ? toInteger(element->content) : 0;
}

double XmlParser::getDoubleValue(const QString &name) const {
    const ParameterXml *element = findByName(name);
    return element ? toReal(element->content) : 0.0;
}

// Only a missing element warns; one that is present but empty returns its empty text silently.
QString XmlParser::getStringValue(const QString &name) const {
    if (const ParameterXml *element = findByName(name))
        return element->content;
    Logger::LogString(LoggerSeverity::WARN, __LINE__, QStringLiteral(__FILE__),
                      QStringLiteral("Parameter ") + name +
                          QStringLiteral(" not found in configuration file"));
    return QString();
}

bool XmlParser::getBooleanValue(const QString &name, int board) const {
    return CBool::toBool(getStringValue(name, board));
}

// Goes through the text form, which is where the warning for a missing name comes from; the empty
// text then converts to 0.
int XmlParser::getIntValue(const QString &name, int board) const {
    return toInteger(getStringValue(name, board));
}

double XmlParser::getDoubleValue(const QString &name, int board) const {
    return toReal(getStringValue(name, board));
}

QString XmlParser::getStringValue(const QString &name, int board) const {
    if (const ParameterXml *element = findInBoard(name, board))
        return element->content;
    warnMissingInBoard(name, board);
    return QString();
}

// Uses the board's first parameters element only. A missing container or key gives an empty text
// without a warning, which channelThenGroupThenBoard can treat as nothing found.
QString XmlParser::getBoardParameterValue(const QString &name, int board) const {
    const QDomElement parameters = boardChild(QStringLiteral("parameters"), board, 0);
    return parameters.isNull() ? QString() : keyedValue(parameters, name, true);
}

bool XmlParser::getBooleanBoardParameterValue(const QString &name, int board) const {
    return CBool::toBool(getBoardParameterValue(name, board));
}

int XmlParser::getIntBoardParameterValue(const QString &name, int board) const {
    return toIntegerBeforePoint(getBoardParameterValue(name, board));
}

double XmlParser::getDoubleBoardParameterValue(const QString &name, int board) const {
    return toReal(getBoardParameterValue(name, board));
}

QString XmlParser::getStringBoardParameterValue(const QString &name, int board) const {
    return getBoardParameterValue(name, board);
}

// Position in the file is the number: channel 2 is the third channel element directly under the
// board, whatever its content says. Reordering or omitting elements in the file therefore shifts
// the numbering.
QDomElement XmlParser::boardChild(const QString &containerName, int board, int number) const {
    if (number < 0)
        return QDomElement();
    int seen = 0;
    for (const ParameterXml &element : elements) {
        if (element.name != containerName || element.parentName != BOARD ||
            element.boardOrdinal != board + 1)
            continue;
        // The counter advances on each match, after the comparison: for number 2 it is compared as
        // 0, 1 and then 2.
        if (seen++ == number)
            return element.node.toElement();
    }
    return QDomElement();
}

QString XmlParser::channelOrGroupValue(const QString &containerName, const QString &name, int board,
                                       int number) const {
    // A null container passes through firstChildElement as null, so a number out of range ends as
    // an empty text.
    const QDomElement values =
        boardChild(containerName, board, number).firstChildElement(QStringLiteral("values"));
    return values.isNull() ? QString() : keyedValue(values, name, false);
}

QString XmlParser::getGroupParameterValue(const QString &name, int board, int group) const {
    return channelOrGroupValue(QStringLiteral("group"), name, board, group);
}

QString XmlParser::getChannelParameterValue(const QString &name, int board, int channel) const {
    return channelOrGroupValue(QStringLiteral("channel"), name, board, channel);
}

// A value that is present but empty falls back just like a missing one. Groups span eight
// channels, so channel 13 tries group 1 before the board.
QString XmlParser::channelThenGroupThenBoard(const QString &name, int board, int channel) const {
    QString text = getChannelParameterValue(name, board, channel);
    if (text.isEmpty())
        text = getGroupParameterValue(name, board, channel / 8);
    if (text.isEmpty())
        text = getBoardParameterValue(name, board);
    return text;
}

bool XmlParser::getBooleanChannelParameterValue(const QString &name, int board, int channel) const {
    return CBool::toBool(channelThenGroupThenBoard(name, board, channel));
}

int XmlParser::getIntChannelParameterValue(const QString &name, int board, int channel) const {
    return toIntegerBeforePoint(channelThenGroupThenBoard(name, board, channel));
}

double XmlParser::getDoubleChannelParameterValue(const QString &name, int board,
                                                 int channel) const {
    // Only an empty text falls back to the board; text that is no number is converted and gives
    // 0.0.
    const QString text = getChannelParameterValue(name, board, channel);
    return text.isEmpty() ? getDoubleBoardParameterValue(name, board) : toReal(text);
}

QString XmlParser::getStringChannelParameterValue(const QString &name, int board,
                                                  int channel) const {
    return channelThenGroupThenBoard(name, board, channel);
}

// Compares the text itself instead of using CBool::toBool, so "True" or " true" counts as false.
bool XmlParser::GetBooleanChildParam(const ParameterXml &element, const QString &name) const {
    const QDomElement child = element.node.firstChildElement(name);
    return !child.isNull() && ownText(child) == QLatin1String("true");
}

int XmlParser::GetIntChildParam(const ParameterXml &element, const QString &name) const {
    const QDomElement child = element.node.firstChildElement(name);
    return child.isNull() ? 0 : leadingInteger(ownText(child));
}

double XmlParser::GetDoubleChildParam(const ParameterXml &element, const QString &name) const {
    const QDomElement child = element.node.firstChildElement(name);
    return child.isNull() ? 0.0 : leadingReal(ownText(child));
}
