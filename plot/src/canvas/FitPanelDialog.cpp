/*
 * Fits a chosen model to a histogram and hands the resulting curve to a list owned by the plot. A
 * fit asks the target callback for the current histogram, takes the shown bins as its range,
 * derives starting values from their contents and runs the solver on a local function. The list is
 * replaced when the solver succeeds, after which the fitted signal lets the owner redraw. The
 * FitPanel methods of the two plot classes open the dialog on their own histogram and list.
 */
#include "canvas/FitPanelDialog.h"

#include "core/Fitter.h"
#include "core/Model.h"
#include "analysis/CTGraph.h"
#include "root/CTHisto.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

using velk::root::Function;
using velk::root::Histogram1D;
using velk::root::Model;

// ROOT's "gaus": height (Constant) p0, Mean p1, Sigma p2.
double gausValue(double x, std::span<const double> p) {
    // A zero sigma gives z = 0, so the value is the height instead of a division by zero.
    const double z = p[2] != 0.0 ? (x - p[1]) / p[2] : 0.0;
    return p[0] * std::exp(-0.5 * z * z);
}

// ROOT's "expo": exp(Constant + Slope x).
double expoValue(double x, std::span<const double> p) { return std::exp(p[0] + p[1] * x); }

const Model kGaus{"gaus", 3, &gausValue, nullptr, nullptr};
const Model kExpo{"expo", 2, &expoValue, nullptr, nullptr};

struct Range {
    double low;
    double high;
};

// Outer edges of the first and last shown bins, so a zoomed axis narrows the fit.
Range shownRange(const Histogram1D &h) {
    const velk::root::Axis &x = h.GetXaxis();
    return {x.GetBinLowEdge(x.GetFirst()), x.GetBinUpEdge(x.GetLast())};
}

// Starting values from the shown bins, so the solver starts near the data.
std::unique_ptr<Function> startingFunction(const QString &name, const Histogram1D &h, Range r) {
    // Moments weighted by content: bins centred at 1, 2 and 3 holding 1, 2 and 1 give a sum of 4,
    // a mean of 8 / 4 = 2 and a variance of 18 / 4 - 4 = 0.5.
    double sum = 0.0, sumX = 0.0, sumXX = 0.0, peak = 0.0;
    const velk::root::Axis &x = h.GetXaxis();
    for (int b = x.GetFirst(); b <= x.GetLast(); ++b) {
        const double c = h.GetBinContent(b);
        const double centre = h.GetBinCenter(b);
        sum += c;
        sumX += c * centre;
        sumXX += c * centre * centre;
        peak = std::max(peak, c);
    }
    const double mean = sum > 0.0 ? sumX / sum : 0.5 * (r.low + r.high);
    const double variance = sum > 0.0 ? sumXX / sum - mean * mean : 0.0;
    const int bins = std::max(1, x.GetLast() - x.GetFirst() + 1);
    std::unique_ptr<Function> f;
    if (name == QLatin1String("gaus")) {
        f = std::make_unique<Function>("gaus", kGaus, r.low, r.high);
        // Counts in a single bin have no spread; a quarter of the range then keeps sigma from
        // starting at zero.
        const double sigma = variance > 0.0 ? std::sqrt(variance) : 0.25 * (r.high - r.low);
        f->SetParameters(std::array<double, 3>{peak, mean, sigma});
        f->SetParName(0, "Constant");
        f->SetParName(1, "Mean");
        f->SetParName(2, "Sigma");
    } else if (name == QLatin1String("expo")) {
        f = std::make_unique<Function>("expo", kExpo, r.low, r.high);
        // Starts as a flat line at the peak; a peak below 1 is raised to 1, which keeps the
        // logarithm from going negative or undefined.
        f->SetParameters(std::array<double, 2>{std::log(std::max(peak, 1.0)), 0.0});
        f->SetParName(0, "Constant");
        f->SetParName(1, "Slope");
    } else {
        const int degree = name == QLatin1String("pol2") ? 2 : 1;
        f = std::make_unique<Function>(name.toStdString(), velk::root::models::polynomial(degree),
                                       r.low, r.high);
        // Starts at the average content of the shown bins; the other coefficients keep what the
        // constructor gave them.
        f->SetParameter(0, sum / bins);
    }
    return f;
}

} // namespace

// The callback holds a reference, so the histogram object must outlive the dialog.
FitPanelDialog::FitPanelDialog(CTHisto &histo, QWidget *parent)
    : FitPanelDialog([&histo] { return static_cast<const Histogram1D *>(histo.GetCurrentHisto1D()); },
                     histo.GetListOfFunctions(), parent) {}

FitPanelDialog::FitPanelDialog(Target target, Functions &functions, QWidget *parent)
    : QDialog(parent), target(std::move(target)), functions(functions) {
    setWindowTitle(tr("Fit panel"));
    // The dialog deletes itself when closed, so a pointer returned by FitPanel is not valid after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Fit function"), this));
    choice = new QComboBox(this);
    choice->addItems({QStringLiteral("gaus"), QStringLiteral("pol1"), QStringLiteral("pol2"),
                      QStringLiteral("expo")});
    layout->addWidget(choice);
    result = new QLabel(this);
    layout->addWidget(result);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *fitButton = buttons->addButton(tr("Fit"), QDialogButtonBox::ActionRole);
    connect(fitButton, &QPushButton::clicked, this, &FitPanelDialog::fit);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
}

void FitPanelDialog::fit() {
    const Histogram1D *h = target();
    if (h == nullptr) {
        result->setText(tr("Nothing to fit"));
        return;
    }
    const Range range = shownRange(*h);
    std::unique_ptr<Function> f = startingFunction(choice->currentText(), *h, range);
    const velk::root::FitResult r = velk::root::Fit(*f, *h, range.low, range.high);
    if (!r.ok()) {
        result->setText(tr("Fit failed: %1").arg(QString::fromStdString(r.message)));
        return;
    }
    f->Attributes().lineColor = 2;
    // This destroys the earlier functions, so pointers to them end here; the new one is in place
    // before the signal goes out.
    functions.clear();
    functions.push_back(std::move(f));
    result->setText(tr("chi2 / ndf = %1 / %2").arg(r.chisquare, 0, 'g', 5).arg(r.ndf));
    emit fitted();
}

QDialog *CTHisto::FitPanel() {
    if (is2D)
        return nullptr;
    auto *dialog = new FitPanelDialog(*this);
    dialog->show();
    return dialog;
}

// The first trace is looked up again at each fit, so this graph must outlive the dialog.
QDialog *CTGraph::FitPanel() {
    // The graph view fits the first trace's rate histogram too: a rate
    // against time has no model here.
    auto *dialog = new FitPanelDialog([this] { return static_cast<const Histogram1D *>(histos[0].get()); },
                                      fitFunctions);
    dialog->show();
    return dialog;
}
