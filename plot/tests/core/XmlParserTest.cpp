/*
 * Checks how settings XML is looked up: by element name, by board, by parameter key, and by
 * channel with fallback to group and board. One group of tests reads a shared fixture file, the
 * other writes small documents to a temporary folder to reach cases the fixture lacks. Log lines
 * are counted next to the returned values, because a failed lookup gives a default and the log is
 * often the one sign of it. The last tests cover the limits on nesting and file size and the
 * record type that element queries return.
 */
#include "LogCapture.h"

#include "guiIO/XmlParser.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// The build has to define the folder macro as a string literal, since it is joined here with the
// literal that follows it.
const QString FIXTURE = QStringLiteral(VELK_PLOT_FIXTURES_DIR "/settings.xml");

class PlotXmlParser : public ::testing::Test {
protected:
    int warnings() const { return log.count(QStringLiteral("[WARN]")); }

    // Must stay declared before the parser: members are built in this order, so the log is already
    // open while the fixture file is loaded.
    LogCapture log;
    XmlParser parser{FIXTURE};
};

// A reader of a small document written for one case.
class InlineDocument {
public:
    // If the file cannot be opened for writing, nothing is reported here; the parser then finds no
    // file and the lookups come back empty.
    explicit InlineDocument(const QByteArray &xml) {
        QFile file(folder.filePath(QStringLiteral("settings.xml")));
        if (file.open(QIODevice::WriteOnly))
            file.write(xml);
        // Puts the buffered bytes on disk. The parser opens the file by name on the next line and
        // could otherwise see a shortened document.
        file.close();
        // The parser is held by pointer because it can be built only once the file exists, which
        // is after the members are initialised.
        parser = std::make_unique<XmlParser>(file.fileName());
    }
    const XmlParser &operator*() const { return *parser; }
    const XmlParser *operator->() const { return parser.get(); }

private:
    // Removes the folder and the file when destroyed. Being declared first, it outlives the
    // parser.
    QTemporaryDir folder;
    std::unique_ptr<XmlParser> parser;
};

} // namespace

TEST_F(PlotXmlParser, ElementsByNameAndByBoard) {
    EXPECT_EQ(parser.getBoardCount(), 2);
    // Without a board number the first match in document order is returned, here the label of
    // board 0. Board numbers in these calls start at 0.
    EXPECT_EQ(parser.getStringValue(QStringLiteral("label")), QStringLiteral("Lab-PSD"));
    EXPECT_EQ(parser.getStringValue(QStringLiteral("label"), 1), QStringLiteral("Lab-PHA"));
    EXPECT_EQ(parser.getIntValue(QStringLiteral("channelCount"), 1), 4);
    EXPECT_FALSE(parser.getBooleanValue(QStringLiteral("active"), 1));
    EXPECT_TRUE(parser.getBooleanValue(QStringLiteral("saveRaw"))); // "TRUE"
    EXPECT_DOUBLE_EQ(parser.getDoubleValue(QStringLiteral("coincidenceWindow")), 0.5);
    // Elements after the last board carry its ordinal.
    EXPECT_EQ(parser.getStringValue(QStringLiteral("runId"), 1), QStringLiteral("run_007"));
    // By name the whole text converts: "40.0" is no integer.
    EXPECT_EQ(parser.getIntValue(QStringLiteral("fileSize")), 0);
    EXPECT_DOUBLE_EQ(parser.getDoubleValue(QStringLiteral("fileSize")), 40.0);
    // A text that does not convert, such as "40.0" read as an integer above, gives 0 without a
    // warning. Warnings are for elements that are not found.
    EXPECT_EQ(warnings(), 0);
}

TEST_F(PlotXmlParser, MissingElementsGiveDefaultsAndWarnForTextsAndBoardValues) {
    // Searched by name alone, a missing boolean, integer or double yields its default silently, so
    // the caller cannot tell it from a stored false or 0.
    EXPECT_FALSE(parser.getBooleanValue(QStringLiteral("absentKey")));
    EXPECT_EQ(parser.getIntValue(QStringLiteral("absentKey")), 0);
    EXPECT_EQ(parser.getDoubleValue(QStringLiteral("absentKey")), 0.0);
    EXPECT_EQ(warnings(), 0);

    // The text lookup does warn, which brings the count from 0 to 1.
    EXPECT_TRUE(parser.getStringValue(QStringLiteral("absentKey")).isEmpty());
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Parameter absentKey not found in configuration file")), 1);

    // With a board number the lookups of all four types warn. These four calls raise the count
    // from 1 to 5, three of them naming board 1 and one naming board 0.
    EXPECT_FALSE(parser.getBooleanValue(QStringLiteral("absentKey"), 0));
    EXPECT_EQ(parser.getIntValue(QStringLiteral("absentKey"), 1), 0);
    EXPECT_EQ(parser.getDoubleValue(QStringLiteral("absentKey"), 1), 0.0);
    EXPECT_TRUE(parser.getStringValue(QStringLiteral("absentKey"), 1).isEmpty());
    EXPECT_EQ(warnings(), 5);
    EXPECT_EQ(log.count(QStringLiteral(
                  "Parameter absentKey for board 1 not found in configuration file")),
              3);
    // A board that does not exist.
    EXPECT_TRUE(parser.getStringValue(QStringLiteral("label"), 2).isEmpty());
}

TEST_F(PlotXmlParser, BoardParameters) {
    // Board parameters reach an integer even from text with decimals, unlike the lookup by element
    // name, where "40.0" gives 0.
    EXPECT_EQ(parser.getIntBoardParameterValue(QStringLiteral("SW_PARAMETER_PSDBINCOUNT"), 0),
              1024); // "1024.000000"
    EXPECT_EQ(parser.getIntBoardParameterValue(QStringLiteral("SRV_PARAM_RECLEN"), 0), 1000);
    EXPECT_DOUBLE_EQ(parser.getDoubleBoardParameterValue(
                         QStringLiteral("SW_PARAMETER_TIME_DISTRIBUTION_CH_T1"), 0),
                     100000.5);
    EXPECT_TRUE(parser.getBooleanBoardParameterValue(
        QStringLiteral("SRV_PARAM_ANALOGTR_FINERES_ENABLE"), 1));
    EXPECT_EQ(
        parser.getStringBoardParameterValue(QStringLiteral("SRV_PARAM_WAVEFORM_DOWNSAMPLING"), 0),
        QStringLiteral("WAVE_DOWNSAMPLING_X2"));
    // A value child without the inner value element reads as empty.
    EXPECT_TRUE(
        parser.getBoardParameterValue(QStringLiteral("SW_PARAMETER_FLAT_VALUE"), 0).isEmpty());
    // An unknown key and a board past the last one both give an empty text. Neither logs a
    // warning, as the count at the end shows.
    EXPECT_TRUE(parser.getBoardParameterValue(QStringLiteral("NO_SUCH_KEY"), 0).isEmpty());
    EXPECT_TRUE(parser.getBoardParameterValue(QStringLiteral("SRV_PARAM_RECLEN"), 5).isEmpty());
    EXPECT_EQ(warnings(), 0);
}

// The channel's own entry comes first, then the entry of its group, then that of the board. The
// expected values differ between levels, so each result shows which level answered.
TEST_F(PlotXmlParser, ChannelValuesFallBackToGroupThenBoard) {
    const auto text = [&](const char *key, int board, int channel) {
        return parser.getStringChannelParameterValue(QString::fromLatin1(key), board, channel);
    };
    EXPECT_EQ(text("SW_PARAMETER_CH_LABEL", 0, 0), QStringLiteral("LaBr"));
    EXPECT_EQ(text("SW_PARAMETER_CH_LABEL", 0, 1), QStringLiteral("Det")); // group 0
    EXPECT_EQ(text("SW_PARAMETER_CH_LABEL", 0, 9), QStringLiteral("Aux")); // group 1
    EXPECT_EQ(text("SW_PARAMETER_CH_LABEL", 1, 3), QStringLiteral("HPGe3"));
    EXPECT_EQ(parser.getGroupParameterValue(QStringLiteral("SW_PARAMETER_CH_LABEL"), 1, 0),
              QString()); // board 1 has no group

    const auto integer = [&](const char *key, int board, int channel) {
        return parser.getIntChannelParameterValue(QString::fromLatin1(key), board, channel);
    };
    EXPECT_EQ(integer("SRV_PARAM_CH_TRG_HOLDOFF", 0, 2), 802);
    // Channel 5 has no value of its own and group 0 has none for this key, so the search goes on
    // to the board.
    EXPECT_EQ(integer("SRV_PARAM_CH_TRG_HOLDOFF", 0, 5), 1000); // board
    EXPECT_EQ(integer("SRV_PARAM_CH_TRG_HOLDOFF", 0, 9), 900);  // group 1
    EXPECT_EQ(integer("SRV_PARAM_GR_TRG_HOLDOFF", 1, 2), 1500); // board, no groups

    const auto flag = [&](const char *key, int board, int channel) {
        return parser.getBooleanChannelParameterValue(QString::fromLatin1(key), board, channel);
    };
    EXPECT_TRUE(flag("SRV_PARAM_CH_ENABLED", 0, 0));  // group 0
    // An own value of false beats the group's true: the fallback depends on a missing or empty
    // entry, not on the converted value.
    EXPECT_FALSE(flag("SRV_PARAM_CH_ENABLED", 0, 2)); // own value
    EXPECT_TRUE(flag("SRV_PARAM_CH_ENABLED", 1, 0));  // board
    // Repeated keys: the first, empty, entry wins at channel level and the
    // lookup falls back to the group, never to the later entry.
    EXPECT_TRUE(
        parser.getChannelParameterValue(QStringLiteral("SRV_PARAM_CH_ENABLED"), 0, 3).isEmpty());
    EXPECT_TRUE(flag("SRV_PARAM_CH_ENABLED", 0, 3));

    // Doubles skip the group level.
    const auto real = [&](const char *key, int board, int channel) {
        return parser.getDoubleChannelParameterValue(QString::fromLatin1(key), board, channel);
    };
    EXPECT_DOUBLE_EQ(real("SRV_PARAM_CH_TRAP_POLEZERO", 1, 2), 47000.0);
    // Channel 1 has no value of its own and takes the board's 50000, while channel 2 above keeps
    // its own 47000.
    EXPECT_DOUBLE_EQ(real("SRV_PARAM_CH_TRAP_POLEZERO", 1, 1), 50000.0);
    EXPECT_DOUBLE_EQ(real("SW_PARAMETER_CH_THRESHOLD_GAIN", 0, 3), 2.5);
    EXPECT_DOUBLE_EQ(real("SRV_PARAM_CH_TRG_HOLDOFF", 0, 9), 1000.0); // not group 1's 900

    // This untyped lookup reads the channel level alone and does not fall back, so a channel
    // without its own label gives an empty text.
    EXPECT_TRUE(
        parser.getChannelParameterValue(QStringLiteral("SW_PARAMETER_CH_LABEL"), 0, 8).isEmpty());
    // Passing from one level to the next is normal and must not fill the log.
    EXPECT_EQ(warnings(), 0);
}

TEST_F(PlotXmlParser, ElementQueriesAndChildren) {
    const QVector<ParameterXml> firmware =
        parser.GetSetupParam(QStringLiteral("rocFirmware"), QStringLiteral("board"), 1);
    // Stops the test here if the list has another size, since the lines below index into it.
    ASSERT_EQ(firmware.size(), 1);
    // The query counts boards from 0 but the record counts them from 1, so asking for board 1
    // returns a record that holds 2.
    EXPECT_EQ(firmware[0].boardOrdinal, 2);
    EXPECT_EQ(firmware[0].depth, 3);
    EXPECT_EQ(parser.GetIntChildParam(firmware[0], QStringLiteral("minor")), 17);
    EXPECT_EQ(parser.GetIntChildParam(firmware[0], QStringLiteral("absent")), 0);

    const QVector<ParameterXml> traces =
        parser.GetSetupParam(QStringLiteral("trace"), QStringLiteral("board"));
    // Without a board number the query covers every board. The empty result for board 1 just below
    // shows that the four traces belong to the first one.
    ASSERT_EQ(traces.size(), 4);
    EXPECT_TRUE(
        parser.GetSetupParam(QStringLiteral("trace"), QStringLiteral("board"), 1).isEmpty());
    const QVector<ParameterXml> available =
        parser.GetChildParam(traces[0], QStringLiteral("availableProbeCodes"));
    // Repeated children are all returned, in document order, so index 2 is the third code.
    ASSERT_EQ(available.size(), 3);
    EXPECT_EQ(available[2].content, QStringLiteral("3"));
    EXPECT_EQ(available[2].parentName, QStringLiteral("trace"));
    // Records made from children do not get a board number and keep the default of -1. Their depth
    // is still set, one below the parent.
    EXPECT_EQ(available[2].boardOrdinal, -1);
    EXPECT_EQ(available[2].depth, traces[0].depth + 1);
    EXPECT_TRUE(parser.GetBooleanChildParam(traces[0], QStringLiteral("analogue")));
    EXPECT_FALSE(parser.GetBooleanChildParam(traces[2], QStringLiteral("analogue")));

    const QVector<ParameterXml> channels = parser.GetSetupParam(
        QStringLiteral("evtBldChannels"), QStringLiteral("virtualChannelsMemento"));
    ASSERT_EQ(channels.size(), 2);
    EXPECT_EQ(channels[1].content, QStringLiteral("2@3307-0-1"));

    // The root element has no parent and is found by passing the text "NULL" as the parent name.
    // Its board number of 0 means that no board has started yet.
    const QVector<ParameterXml> root =
        parser.GetSetupParam(QStringLiteral("merovixSettings"), QStringLiteral("NULL"));
    ASSERT_EQ(root.size(), 1);
    EXPECT_EQ(root[0].depth, 0);
    EXPECT_EQ(root[0].boardOrdinal, 0);
}

TEST(PlotXmlParserDocuments, ChildConversionsAndCase) {
    // The child conversions read as much of the text as forms a number: " -12abc" gives -12 and
    // "2.5e3kg" gives 2500, while "abc" gives 0. The second entry has no key and must not disturb
    // the search for "I". The CDATA section lets the name contain a "<".
    const InlineDocument doc(
        "<r><board><flag>TRUE</flag><n> -12abc</n><x>2.5e3kg</x><y>.5</y><z>abc</z>"
        "<parameters><entry><key>I</key><value><value>40.0</value></value></entry>"
        "<entry><value><value>9</value></value></entry></parameters>"
        "<name><![CDATA[a<b]]></name></board></r>");
    // On an empty list, value(0) returns a default record instead of reading past the end, so a
    // failed query shows up in the checks below.
    const ParameterXml board =
        doc->GetSetupParam(QStringLiteral("board"), QStringLiteral("r")).value(0);
    // Child truth values need exactly "true"; typed lookups ignore the case.
    EXPECT_FALSE(doc->GetBooleanChildParam(board, QStringLiteral("flag")));
    EXPECT_TRUE(doc->getBooleanValue(QStringLiteral("flag")));
    EXPECT_EQ(doc->GetIntChildParam(board, QStringLiteral("n")), -12);
    EXPECT_DOUBLE_EQ(doc->GetDoubleChildParam(board, QStringLiteral("x")), 2500.0);
    EXPECT_DOUBLE_EQ(doc->GetDoubleChildParam(board, QStringLiteral("y")), 0.5);
    EXPECT_EQ(doc->GetIntChildParam(board, QStringLiteral("z")), 0);
    EXPECT_EQ(doc->getIntBoardParameterValue(QStringLiteral("I"), 0), 40);
    EXPECT_EQ(doc->getStringValue(QStringLiteral("name")), QStringLiteral("a<b"));
}

TEST(PlotXmlParserDocuments, MissingOrUnparsableFilesGiveEmptyLookups) {
    // Opened before both parsers, so that whatever they log while loading is captured too.
    LogCapture log;
    const InlineDocument broken("<r><board><label>x</label></board>"); // not closed
    const XmlParser missing(QStringLiteral("/nonexistent/settings.xml"));
    for (const XmlParser *parser : {&*broken, &missing}) {
        EXPECT_EQ(parser->getBoardCount(), 0);
        EXPECT_TRUE(parser->getStringValue(QStringLiteral("label")).isEmpty());
        EXPECT_TRUE(parser->getStringValue(QStringLiteral("label"), 0).isEmpty());
        EXPECT_EQ(parser->getIntChannelParameterValue(QStringLiteral("k"), 0, 0), 0);
        EXPECT_TRUE(
            parser->GetSetupParam(QStringLiteral("label"), QStringLiteral("board")).isEmpty());
        // A default record refers to no element, and the child queries must accept it and return
        // nothing.
        EXPECT_TRUE(parser->GetChildParam(ParameterXml(), QStringLiteral("label")).isEmpty());
        EXPECT_EQ(parser->GetIntChildParam(ParameterXml(), QStringLiteral("label")), 0);
    }
    // Two text lookups on each of the two parsers make four. The channel lookup adds none, and
    // neither does the failed load.
    EXPECT_EQ(log.count(QStringLiteral("[WARN]")), 4);
}

// Elements `depth` deep around one board.
QByteArray nested(int depth) {
    QByteArray xml;
    // Adds depth - 1 wrappers, which puts the board at level `depth` and its label one level
    // below. nested(1) is the bare board with its label.
    for (int i = 1; i < depth; ++i)
        xml += "<n>";
    xml += "<board><label>deep</label></board>";
    for (int i = 1; i < depth; ++i)
        xml += "</n>";
    return xml;
}

TEST(PlotXmlParserDocuments, NestingUpToTheBoundIsRead) {
    // The label is the 1024th level.
    const InlineDocument doc(nested(1023));
    EXPECT_EQ(doc->getBoardCount(), 1);
    EXPECT_EQ(doc->getStringValue(QStringLiteral("label"), 0), QStringLiteral("deep"));
}

// Deeper or larger files are refused before the document is built: its nodes are
// built and freed recursively, and a file nested 40,000 deep overflowed the stack.
TEST(PlotXmlParserDocuments, TooDeepOrTooLargeFilesAreRefusedWithALogLine) {
    // Blanks after the root element keep the document well formed and shallow, so its size is the
    // only ground for refusal. The 48 bytes of XML take it just past 16 MiB.
    QByteArray large = nested(3);
    large += QByteArray(16 * 1024 * 1024, ' ');
    const struct {
        const char *what;
        QByteArray xml;
        const char *reason;
    } cases[] = {
        {"one level too deep", nested(1024), "nests elements deeper than 1024 levels"},
        {"40,000 deep", nested(40000), "nests elements deeper than 1024 levels"},
        {"past 16 MiB", large, "is larger than 16 MiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each row, opened before the document is loaded, so the count of one
        // belongs to this row alone.
        LogCapture log;
        const InlineDocument doc(c.xml);
        EXPECT_EQ(doc->getBoardCount(), 0);
        EXPECT_TRUE(doc->GetSetupParam(QStringLiteral("label"), QStringLiteral("board")).isEmpty());
        EXPECT_EQ(log.count(QStringLiteral("[ERROR]")), 1);
        // The message starts from the file name, so this text depends on the name that
        // InlineDocument gives its file.
        EXPECT_EQ(log.count(QStringLiteral("settings.xml ") + QLatin1String(c.reason) +
                            QStringLiteral(": not read")),
                  1);
    }
}

// A new record has -1 for depth and board, which cannot be confused with the root's depth of 0.
TEST(PlotParameterXml, AttributesInOrderFirstMatchWins) {
    ParameterXml record;
    EXPECT_EQ(record.depth, -1);
    EXPECT_EQ(record.boardOrdinal, -1);
    record.AddAttribute(QStringLiteral("unit"), QStringLiteral("keV"));
    record.AddAttribute(QStringLiteral("unit"), QStringLiteral("MeV"));
    EXPECT_EQ(record.AttributeValue(QStringLiteral("unit")), QStringLiteral("keV"));
    // A null text marks a missing attribute, which keeps it apart from one that is present but
    // empty.
    EXPECT_TRUE(record.AttributeValue(QStringLiteral("none")).isNull());
}
