/*
 * Draws fitted curves over what the pad already shows and, if asked, a box with the name,
 * chi-square and parameters of the last fit in the list.
 */
#include "root/FitResults.h"

#include <QString>

void drawFitResults(velk::root::Pad &pad,
                    const std::vector<std::unique_ptr<velk::root::Function>> &fits, bool withBox,
                    velk::root::PaveStats &box, std::vector<velk::root::Latex> &lines) {
    for (const auto &f : fits)
        pad.Draw(f.get(), "same");
    if (!withBox || fits.empty())
        return;
    const velk::root::Function &f = *fits.back();
    lines.clear();
    auto add = [&lines](const QString &text) {
        velk::root::Latex line;
        line.text = text.toStdString();
        line.textSize = 0.02f;
        lines.push_back(line);
    };
    add(QString::fromStdString(f.GetName()));
    auto number = [](double v) { return QString::number(v, 'g', 5); };
    add(QStringLiteral("#chi^{2} / ndf = %1 / %2").arg(number(f.GetChisquare())).arg(f.GetNDF()));
    for (int i = 0; i < f.GetNpar(); ++i)
        add(QStringLiteral("%1 = %2 #pm %3")
                .arg(QString::fromStdString(f.GetParName(i)), number(f.GetParameter(i)),
                     number(f.GetParError(i))));
    box.fillColor = 0;
    box.borderSize = 1;
    box.lines.clear();
    // Addresses are taken only once lines is complete, since a growing vector may move its
    // elements. The box then points into lines, so lines must outlive its use and stay unchanged
    // meanwhile.
    for (const velk::root::Latex &line : lines)
        box.lines.push_back(&line);
    pad.Draw(&box, "");
}
