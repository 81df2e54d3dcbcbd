/*
 * Loads an XML spectrum document in one pass and serves its values by element name. The
 * constructor streams the file into records that carry name, parent name, depth, text and
 * attributes, and stores them once the whole document has parsed. The look-ups then scan that list
 * from the front, so where a name occurs more than once the first element wins unless an index is
 * given. Depth stands in for a tree: an element's descendants are the records right after it that
 * lie deeper.
 */
#include "output/Cn42Parser.h"

#include "common/RegularFile.h"

#include <QFile>
#include <QStringList>
#include <QXmlStreamReader>

namespace {

// Numbers of a space-separated list; empty parts read as 0, like any part
// that is no number.
QVector<double> numbersOf(const QString &text) {
    QVector<double> values;
    if (text.isEmpty())
        return values;
    // Empty parts are kept, so "5  7 " with two inner blanks and a trailing one gives 5, 0, 7, 0.
    const QStringList parts = text.split(QLatin1Char(' '));
    values.reserve(parts.size());
    for (const QString &part : parts)
        values.append(part.toDouble());
    return values;
}

} // namespace

Cn42Parser::Cn42Parser(const QString &fileName) {
    QFile file(fileName);
    if (!openRegularFile(file))
        return;
    // Streaming read: the records are the whole product, so no tree is built
    // and nesting costs no stack.
    QXmlStreamReader reader(&file);
    reader.setNamespaceProcessing(false); // prefixed names are plain names here
    // Indices rather than pointers, because appending to records can move them in memory.
    QVector<int> open;       // indices of the records of the open elements
    bool textPending = false; // the innermost open element has had no child yet
    QVector<ParameterXml> records;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // The reader may deliver one text in several pieces, so pieces are appended. textPending
        // is set only right after a record is opened, which guarantees that open is not empty
        // here. In <a>12<b/>34</a> the content of a is "12"; the 34 comes after a child and is
        // skipped.
        if (token == QXmlStreamReader::Characters) {
            if (textPending)
                records[open.last()].content += reader.text();
            continue;
        }
        // An element's text is its first child only; layout blanks before a
        // child element are no text.
        if (textPending && token == QXmlStreamReader::StartElement &&
            records[open.last()].content.trimmed().isEmpty())
            records[open.last()].content.clear();
        // Must come after the test above, which needs the parent's state, and before a start
        // element sets it again for itself. Any other token, a comment included, also ends the
        // text.
        textPending = false;
        if (token == QXmlStreamReader::StartElement) {
            ParameterXml record;
            record.parentName = open.isEmpty() ? QStringLiteral("NULL") : records[open.last()].name;
            record.name = reader.qualifiedName().toString();
            record.content = QStringLiteral("");
            // Counts the open ancestors, so it is taken before this element joins them: the root
            // gets 0, its children 1.
            record.depth = open.size();
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                record.AddAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            open.append(records.size());
            records.append(record);
            textPending = true;
        } else if (token == QXmlStreamReader::EndElement) {
            open.removeLast();
        }
    }
    // Records gathered before an error are dropped, so a truncated document looks empty instead of
    // half read.
    if (reader.hasError())
        return;
    nodeList = std::move(records);
}

// The pointer refers into nodeList and is good as long as the parser lives and its list is
// unchanged.
const ParameterXml *Cn42Parser::find(const QString &name) const {
    for (const ParameterXml &record : nodeList)
        if (record.name == name)
            return &record;
    return nullptr;
}

QString Cn42Parser::getStringValue(const QString &name) const {
    const ParameterXml *record = find(name);
    return record ? record->content : QString();
}

QString Cn42Parser::getStringValue(const QString &parent, const QString &child, int index) const {
    int seen = -1;
    for (int i = 0; i < nodeList.size(); ++i) {
        // The count goes up only on a name match, because || skips its right side otherwise. For
        // index 1 the first match makes seen 0 and is passed over, the second makes it 1 and is
        // used. A negative index matches nothing.
        if (nodeList[i].name != parent || ++seen != index)
            continue;
        const int depth = nodeList[i].depth;
        // Walks the subtree, which ends at the first record no deeper than the parent. Only direct
        // children count, so a deeper element of the same name is not taken.
        for (int j = i + 1; j < nodeList.size() && nodeList[j].depth > depth; ++j)
            if (nodeList[j].depth == depth + 1 && nodeList[j].name == child)
                return nodeList[j].content;
        return QString();
    }
    return QString();
}

QString Cn42Parser::getStringAttribute(const QString &name, const QString &attribute) const {
    const ParameterXml *record = find(name);
    return record ? record->AttributeValue(attribute) : QString();
}

QDateTime Cn42Parser::getStartDateTime() const {
    const QString text = getStringValue(QStringLiteral("StartDateTime"));
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    // Accepts months and days without a leading zero, such as "-3-5T", which the ISO format
    // rejects. If both formats fail, the result is invalid.
    if (!time.isValid())
        time = QDateTime::fromString(text, QStringLiteral("yyyy-M-dThh:mm:ss"));
    return time;
}

CQTime Cn42Parser::durationOf(const QString &name) const {
    const QString text = getStringValue(name);
    // Missing or empty text yields a zero time marked unset, which tells it apart from a measured
    // zero.
    if (text.isEmpty()) {
        CQTime none(0, 0, 0, 0);
        none.unset = true;
        return none;
    }
    return CQTime::fromN42String(text);
}

CQTime Cn42Parser::getRealtime() const { return durationOf(QStringLiteral("RealTimeDuration")); }

// In a document written by Cn42Spectrum this finds the duration inside Spectrum, which precedes
// the one inside GrossCounts.
CQTime Cn42Parser::getLivetime() const { return durationOf(QStringLiteral("LiveTimeDuration")); }

QString Cn42Parser::getChanneldata() const {
    const QString code = getStringAttribute(QStringLiteral("ChannelData"), QStringLiteral("compressionCode"));
    if (!code.isNull() && code != QLatin1String("None"))
        return QString();
    return getStringValue(QStringLiteral("ChannelData"));
}

QVector<double> Cn42Parser::getStartEnergyValues() const {
    return numbersOf(getStringValue(QStringLiteral("WindowStartEnergyValues")));
}

QVector<double> Cn42Parser::getEndEnergyValues() const {
    return numbersOf(getStringValue(QStringLiteral("WindowEndEnergyValues")));
}

QVector<double> Cn42Parser::getGrossCounts() const {
    // Looked up through its parent, so a CountData elsewhere in the document is not picked up.
    return numbersOf(getStringValue(QStringLiteral("GrossCounts"), QStringLiteral("CountData"), 0));
}

// Collects one value per SpectrumPeak in document order and stops at the first peak where the
// child is missing or empty. Entry i therefore belongs to peak i, while the lists of two different
// children may differ in length.
QVector<double> Cn42Parser::peakValues(const QString &child) const {
    QVector<double> values;
    for (int i = 0;; ++i) {
        const QString text = getStringValue(QStringLiteral("SpectrumPeak"), child, i);
        if (text.isEmpty())
            return values;
        values.append(text.toDouble());
    }
}

QVector<double> Cn42Parser::getSpectrumPeakEnergyValues() const {
    return peakValues(QStringLiteral("SpectrumPeakEnergyValue"));
}

QVector<double> Cn42Parser::getSpectrumPeakExpectedEnergyValues() const {
    return peakValues(QStringLiteral("SpectrumPeakExpectedEnergyValue"));
}

QVector<double> Cn42Parser::getSpectrumPeakFWHMValues() const {
    return peakValues(QStringLiteral("SpectrumPeakFWHMValue"));
}

QVector<double> Cn42Parser::getSpectrumPeakNetAreaValues() const {
    return peakValues(QStringLiteral("SpectrumPeakNetAreaValue"));
}

QVector<double> Cn42Parser::getSpectrumPeakNetAreaUncertaintyValues() const {
    return peakValues(QStringLiteral("SpectrumPeakNetAreaUncertaintyValue"));
}

CalibrationCoefficient Cn42Parser::getCalibrationcoefficient() const {
    std::vector<double> values{0.0, 1.0, 0.0};
    const QString text = getStringValue(QStringLiteral("CoefficientValues"));
    if (!text.isEmpty()) {
        const QStringList parts = text.split(QLatin1Char(' '));
        // A trailing or doubled blank adds an empty part, so "0 0.5 0 " has four parts and keeps
        // the default.
        if (parts.size() == 3)
            values = {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble()};
    }
    CalibrationCoefficient calibration;
    calibration.setCoefficient(values, QStringLiteral("keV"));
    return calibration;
}
