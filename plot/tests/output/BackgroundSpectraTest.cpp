/*
 * Checks that background spectra written in four file formats can be read back, what the reader
 * makes of odd or broken files, and how a spectrum is scaled by its live time. The reader gets a
 * path and a target histogram. Its live time can be asked for without reading the bins, in which
 * case no target is needed. The last test covers the dialog that starts a subtraction and the
 * signals its boxes and buttons send.
 */
#include "OutputFixture.h"

#include "acquisition/BackgroundSpectraReader.h"
#include "widgets/SubtractionDialog.h"
#include "output/CSpectrumOutput.h"
#include "output/Cn42Spectrum.h"
#include "ui_SubtractionDialog.h"

#include <QPushButton>
#include <QSignalSpy>

namespace {

using BackgroundSpectraTest = OutputFixture;

// A background spectrum written by our own writers reads back into a
// histogram of the caller, with its live time; the store is not touched.
TEST_F(BackgroundSpectraTest, WrittenSpectraReadBackWithTheirLiveTime) {
    CTHisto &energy = histo(0, ENERGY);
    energy.SetBinContent(RAW, 3, 40);
    setRealTime(0, 60.0);
    CSpectrumOutput writer(out.path(), QStringLiteral("run7"));
    const QString base = out.path() + "/bkg.";
    writer.write_tka(base + "TKA", 0, ENERGY, RAW);
    writer.write_txt3(base + "txt3", 0, ENERGY, RAW);
    writer.write_iec(base + "IEC", 0, ENERGY, RAW);
    Cn42Spectrum(0, RAW).WriteXMLN42File(base + "n42");
    // Empties the store once the files are written. The clones below therefore start at 0, and the
    // 40 counts in them can come from nowhere but the file.
    energy.ResetAll();

    for (const char *extension : {"TKA", "txt3", "IEC", "n42"}) {
        SCOPED_TRACE(extension);
        // The clone has the binning of the spectrum that was written, which the reader needs for a
        // match.
        std::unique_ptr<CTHisto::Histo1D> target = energy.CloneHisto1DObj(RAW);
        BackgroundSpectraReader reader(base + extension, 0, target.get());
        reader.ReadFile();
        EXPECT_EQ(target->GetBinContent(3), 40);
        // The entries are the sum of the counts, 40, and not the number of filled bins, 1.
        EXPECT_EQ(target->GetEntries(), 40);
        EXPECT_DOUBLE_EQ(reader.GetLiveTime_sec(), 60.0);
        // The reader must fill the target it was given and leave the store at 0.
        EXPECT_EQ(energy.GetBinContent(RAW, 3, 0), 0);
    }
}

TEST_F(BackgroundSpectraTest, LiveTimeFieldsAndTheirFailures) {
    auto liveTime = [&](const char *name, const QByteArray &text) {
        BackgroundSpectraReader reader(writeText(out.path() + "/" + name, text), 0, nullptr);
        return reader.GetLiveTime_sec();
    };
    EXPECT_EQ(liveTime("a.tka", "1234\n5\n"), 1234);
    // A first line that is not a number gives 0 and no exception.
    EXPECT_EQ(liveTime("b.tka", "soon\n5\n"), 0);
    // The live time stands in the second A004 line; the first holds other text.
    EXPECT_EQ(liveTime("c.iec", "A004 first\nA004          3600\n"), 3600);
    // The real time of 120 s comes first and must not be taken for the live time of 60 s.
    EXPECT_EQ(liveTime("d.txt3", "C0 = 0\nRealTime = 0:02:00.000\nLiveTime = 0:01:00.000\n"), 60);
    EXPECT_EQ(liveTime("e.dat", "1\n2\n"), 0); // read as TXT: no live time
    // Unlike a bad number, a missing field throws: an empty file, a lone A004 line, and text
    // without a line of the form "LiveTime = ". The colon in the last case does not count.
    for (const auto &[name, text] : {std::pair{"f.tka", ""}, {"g.iec", "A004 only\n"}, {"h.txt3", "a\nb\n"},
                                     {"i.txt3", "a\nb\nLiveTime: 1\n"}}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(liveTime(name, text), LocalizedException);
    }
    try {
        // The constructor opens the file, so it throws before anything is read.
        BackgroundSpectraReader(out.path() + "/missing.tka", 0, nullptr);
        ADD_FAILURE() << "a missing file opened";
    } catch (const LocalizedException &failure) {
        EXPECT_EQ(failure.getLocalizationKey(), "services.handlers.popupoutputhandler.error.spectrum.open");
    }
}

TEST_F(BackgroundSpectraTest, TooFewBinsAndZeroLiveTime) {
    std::unique_ptr<CTHisto::Histo1D> target = histo(0, ENERGY).CloneHisto1DObj(RAW);
    // Four lines are too few for the target's bins, and the reader refuses the file instead of
    // leaving the rest empty.
    BackgroundSpectraReader reader(writeText(out.path() + "/short.tka", "10\n10\n1\n2\n"), 0, target.get());
    try {
        reader.ReadFile();
        ADD_FAILURE() << "a short spectrum was accepted";
    } catch (const LocalizedException &failure) {
        EXPECT_EQ(failure.getMessage(), "Cannot open spectrum. Incompatible binning");
    }
    target->SetBinContent(3, 8);
    // Dividing by a live time of 0 is impossible, so the bins keep their 8 counts, the result is
    // false and a warning is reported.
    EXPECT_FALSE(scaleBackgroundToLiveTime(*target, 0.0));
    EXPECT_EQ(target->GetBinContent(3), 8);
    EXPECT_TRUE(reports.contains("POPUP:WARNING:services.handlers.popupoutputhandler.warning.spectrum.livetime:"));
    // Scaling divides by the live time: 8 counts in 4 s become 2.
    EXPECT_TRUE(scaleBackgroundToLiveTime(*target, 4.0));
    EXPECT_EQ(target->GetBinContent(3), 2);
}

TEST(SubtractionDialogTest, ApplyWaitsForAFileAndTheBoxesSayWhatIsDrawn) {
    SubtractionDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Spectra subtraction");
    QPushButton *apply = dialog.form()->buttonBox->button(QDialogButtonBox::Apply);
    dialog.clearText();
    EXPECT_FALSE(apply->isEnabled());
    QSignalSpy draw(&dialog, &SubtractionDialog::draw);
    dialog.form()->base_checkBox->setChecked(false);
    ASSERT_EQ(draw.size(), 1);
    // The first argument follows the box just cleared; the second belongs to one that is still
    // checked.
    EXPECT_EQ(draw[0][0].toBool(), false);
    EXPECT_EQ(draw[0][1].toBool(), true);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // No file was chosen, so the button is enabled by hand to test that a click accepts the
    // dialog.
    apply->setEnabled(true);
    apply->click();
    EXPECT_EQ(accepted.size(), 1);
}

} // namespace
