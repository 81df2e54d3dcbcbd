/*
 * Checks how job trees are turned into XML and back. Small helpers run the reader and the writer
 * over byte arrays in memory, so only the tests of JobFile itself touch the disk, in a temporary
 * folder. Trees are compared through their written bytes or their display texts, and failed reads
 * through the start of the error message. Together the tests fix the exact layout, the refusal of
 * bad or too deeply nested files, and the lenient handling of odd attributes.
 */
#include "JobsFixture.h"

#include "jobs/creators/SequentialJobCreator.h"
#include "jobs/io/JobFile.h"
#include "jobs/io/JobsReader.h"
#include "jobs/io/JobsWriter.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QByteArray header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Puts steps into an otherwise valid file, so that a failure comes from the steps. The main job's
// name is read back in the name-only test.
QByteArray wrap(const QByteArray &steps) {
    return header + "<MerovixJobsXML version=\"0.0\"><Job name=\"main\">" + steps +
           "</Job></MerovixJobsXML>";
}

// The reader fills a root it is given and does not create one, so an empty sequential job is ready
// here; it may be partly filled when ok is false.
struct Read {
    std::unique_ptr<JobItem> root{new JobItem(new SequentialJobCreator)};
    bool ok = false;
    QString error;
};

Read readText(const QByteArray &text, bool nameOnly = false) {
    // QBuffer takes a pointer to a byte array it could modify, hence the copy. The copy and the
    // buffer are declared before the reader and so outlive it.
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    JobsReader reader(&buffer);
    Read result;
    result.ok = reader.read(result.root.get(), nameOnly);
    result.error = reader.errorString();
    return result;
}

QByteArray writeText(const JobItem *root) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    JobsWriter writer(&buffer);
    // An EXPECT is needed here because an ASSERT can only be used in a function returning void.
    EXPECT_TRUE(writer.write(root));
    return bytes;
}

QString text(const JobItem *item) { return item->data(Qt::DisplayRole).toString(); }

// Writing, reading and writing again has to give the same bytes, which shows that nothing the
// writer stores is lost on reading.
TEST(JobFile, WritesTheExactLayoutAndReadsItBack) {
    std::unique_ptr<JobItem> root(job(
        {step(JobType::Repeat, 2,
              {step(JobType::CmdSetParameters, {}), step(JobType::CmdStart, true),
               step(JobType::Sleep, 2000), step(JobType::CmdStop)}),
         step(JobType::Sequential, {}, {})}));
    root->child(0)->child(0)->setData(QStringLiteral("jobA"), JobDataRole);
    // A step with a single parameter is written as one CmdSetParameter element, and a group
    // without a name still gets an empty name attribute.
    const QByteArray expected = header +
                                "<MerovixJobsXML version=\"0.0\">\n"
                                "    <Job name=\"job\">\n"
                                "        <Repeat n=\"2\">\n"
                                "            <CmdSetParameter name=\"runId\" value=\"jobA\"/>\n"
                                "            <CmdStart waitEndOfRun=\"true\"/>\n"
                                "            <Sleep msec=\"2000\"/>\n"
                                "            <CmdStop/>\n"
                                "        </Repeat>\n"
                                "        <Job name=\"\"/>\n"
                                "    </Job>\n"
                                "</MerovixJobsXML>\n";
    const QByteArray written = writeText(root.get());
    // Compared as std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(written.toStdString(), expected.toStdString());

    const Read back = readText(written);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    EXPECT_EQ(writeText(back.root.get()).toStdString(), expected.toStdString());
}

TEST(JobFile, TheFourReaderErrors) {
    // Six inputs lead to four messages. The root element's name is matched with its case, and the
    // version is compared as text, so "0.00" is refused although it equals 0.0 as a number; a
    // missing version gives the same message.
    const struct {
        QByteArray text;
        QString error;
    } cases[] = {
        {"", QStringLiteral("MerovixJobXML element not found.")},
        {header + "<merovixJobsXML version=\"0.0\"><Job/></merovixJobsXML>",
         QStringLiteral("File is not an MerovixJobXML version 0.0 file.")},
        {header + "<MerovixJobsXML version=\"0.00\"><Job/></MerovixJobsXML>",
         QStringLiteral("File is not an MerovixJobXML version 0.0 file.")},
        {header + "<MerovixJobsXML><Job/></MerovixJobsXML>",
         QStringLiteral("File is not an MerovixJobXML version 0.0 file.")},
        {header + "<MerovixJobsXML version=\"0.0\"/>", QStringLiteral("Main job not found.")},
        {header + "<MerovixJobsXML version=\"0.0\"><Repeat n=\"2\"/></MerovixJobsXML>",
         QStringLiteral("Main job must be a Job.")},
    };
    for (const auto &c : cases) {
        const Read result = readText(c.text);
        EXPECT_FALSE(result.ok) << c.text.toStdString();
        // Only the part up to the word Line is compared, which leaves the reported position
        // unchecked.
        EXPECT_TRUE(result.error.startsWith(c.error + QStringLiteral("\nLine ")))
            << result.error.toStdString();
    }
    // The Sleep element is not closed, so the XML itself is malformed; the read must fail,
    // whatever the message says.
    const Read broken = readText(wrap("<Sleep msec=\"1\">"));
    EXPECT_FALSE(broken.ok);
}

// Each level costs stack: up to 1,024 nested groups read, a deeper file is
// refused whole, however deep.
TEST(JobFile, NestingDeeperThanTheLimitIsRefused) {
    // The steps sit inside the main job of wrap(), so the tree is one level deeper than depth.
    auto nested = [](const QByteArray &open, const QByteArray &close, int depth) {
        return wrap(open.repeated(depth) + close.repeated(depth));
    };
    EXPECT_TRUE(readText(nested("<Job>", "</Job>", 1023)).ok); // 1,024 with the main job
    EXPECT_TRUE(readText(nested("<Repeat n=\"1\">", "</Repeat>", 1023)).ok);
    // 1024 groups plus the main job make 1025 levels, one too many. The last text never closes its
    // 20,000 jobs, so getting the nesting message shows that the reader stops at the limit and
    // does not first run to the end of the input.
    for (const QByteArray &text :
         {nested("<Job>", "</Job>", 1024), nested("<Repeat n=\"1\">", "</Repeat>", 1024),
          header + "<MerovixJobsXML version=\"0.0\">" + QByteArray("<Job>").repeated(20000)}) {
        const Read result = readText(text);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Jobs nested deeper than 1024 levels.\nLine ")))
            << result.error.toStdString();
    }
}

// Odd input must not fail the read. Unknown elements are skipped with all they contain, so the
// CmdStop inside Unknown does not appear among the ten steps.
TEST(JobFile, AttributeEdgesAndUnknownElements) {
    const Read result = readText(wrap("<Repeat/><Repeat n=\"-1\"/><Unknown><CmdStop/></Unknown>"
                                      "<Sleep msec=\"1.5\"/><Sleep msec=\"abc\"/>"
                                      "<CmdStart waitEndOfRun=\"TRUE\"/><CmdStart waitEndOfRun=\"yes\"/>"
                                      "<Job/>"
                                      "<CmdSetParameters><Parameter name=\"runId\" value=\"r1\"/>"
                                      "<Other/><Parameter name=\"bogus\" value=\"x\"/>"
                                      "<Parameter name=\"autoIncrementRunId\"/>"
                                      "<Parameter name=\"timedRunEnabled\" value=\"\"/>"
                                      "</CmdSetParameters>"
                                      "<CmdSetParameters><Parameter name=\"runId\" value=\"only\"/>"
                                      "</CmdSetParameters><CmdSetParameters/>"));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const JobItem *root = result.root.get();
    // A Repeat without n reads as 0 and not as the 1 of a new step, and a sleep that is no whole
    // number reads as 0. In the first parameter step only two entries count: the unknown name and
    // the parameter without a value are left out.
    const QStringList expected = {
        "Repeat x0 ",        "Repeat x-1 ",  "Sleep 0 s ",   "Sleep 0 s ", "Start ", "Start ", " ",
        "Set 2 parameters ", "Set runId = only ", "Set 0 parameters "};
    // Stops the test on a wrong count, since the loop and the checks below index the children.
    ASSERT_EQ(root->childrenCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(text(root->child(i)), expected[i]) << i;
    // "TRUE" is accepted in capitals, while "yes" counts as false.
    EXPECT_TRUE(root->child(4)->data(JobDataRole).toBool());
    EXPECT_FALSE(root->child(5)->data(JobDataRole).toBool());
    // A missing name is kept as null in memory, though it is written back as an empty attribute
    // below.
    EXPECT_TRUE(root->child(6)->data(JobDataRole).toString().isNull());
    EXPECT_FALSE(root->child(7)->data(JobDataRole + 1).isValid());
    // An empty value attribute sets the parameter to empty text, unlike a missing one, which
    // leaves it unset.
    EXPECT_EQ(root->child(7)->data(JobDataRole + 2).toString(), QString(""));

    const QByteArray written = writeText(root);
    EXPECT_TRUE(written.contains("<Job name=\"\"/>"));
    // The form written depends on the number of parameters set: the file gave this one in the
    // plural form, and it comes back in the short one.
    EXPECT_TRUE(written.contains("<CmdSetParameter name=\"runId\" value=\"only\"/>"));
    EXPECT_TRUE(written.contains("<CmdSetParameters/>"));
}

TEST(JobFile, NameOnlyReadsNoSteps) {
    // The two steps are valid, so their absence is due to the name-only flag alone.
    const Read result = readText(wrap("<CmdStart/><CmdStop/>"), true);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.root->data(JobDataRole).toString(), QStringLiteral("main"));
    EXPECT_EQ(result.root->childrenCount(), 0);
}

TEST(JobFile, FileInitReadJobNameAndFailures) {
    QTemporaryDir dir;
    JobFile file(dir.filePath(QStringLiteral("a.mjf")));
    // init writes a file that can be read at once, with the given name on its main job.
    ASSERT_TRUE(file.init(QStringLiteral("nightly")));
    EXPECT_EQ(file.readJobName(), QStringLiteral("nightly"));

    JobFile missing(dir.filePath(QStringLiteral("none.mjf")));
    // A file that cannot be opened gives a null name, not an error.
    EXPECT_TRUE(missing.readJobName().isNull());
    // The parent folders do not exist, so the file cannot be created.
    JobFile unwritable(dir.filePath(QStringLiteral("no/such/folder.mjf")));
    EXPECT_FALSE(unwritable.init(QStringLiteral("x")));
}

TEST(JobFile, UnsupportedItemIsSkippedWithAWarning) {
    // An item without a creator has no kind the writer knows. The stop after it shows that writing
    // goes on.
    std::unique_ptr<JobItem> root(job({new JobItem(nullptr), step(JobType::CmdStop)}));
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture anything. It is cleared first since it keeps its content if the test is run again in
    // the same process.
    static QStringList warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) {
            warnings.append(message);
        });
    const QByteArray written = writeText(root.get());
    // The earlier handler is put back before the checks, so messages from them are not collected.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Unsupported JobItem type.")});
    EXPECT_TRUE(written.contains("<CmdStop/>"));
}

} // namespace
