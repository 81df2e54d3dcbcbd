/*
 * Supplies the plot windows' shared look: style sheet fragments as strings, and small ready-made
 * panels for the source selector, the coordinate readout and the tool bar gap. The fragments are
 * joined as plain text, so their semicolons matter. The panels are parented to the widget given by
 * the caller, and Qt deletes them with it.
 */
#include "windows/PlotWindowStyle.h"

#include <QComboBox>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

namespace plotstyle {

namespace {

const QString kRuleGap = QStringLiteral("     \t\t\t\t\t");

} // namespace

// Ends with a semicolon so that another property can follow: font(10) gives font: 10px "Titillium
// Web"; and combo() puts it straight after border().
QString font(int px) {
    return QStringLiteral("font: %1px \"Titillium Web\";").arg(px);
}

QString border() {
    return QStringLiteral("border: 1px solid rgb(96,96,96);");
}

QString frame() {
    // Has no closing semicolon, so a property appended to it must bring its own.
    return QStringLiteral("border: 4px groove gray; background: white");
}

QString combo() {
    return QStringLiteral("QComboBox{ border-radius: 4px; background: white; ") + border() +
           font(10) + QStringLiteral("}") + kRuleGap +
           QStringLiteral("QComboBox:hover{ background: #D5F6FF; border-color: #3399FF }") +
           kRuleGap + QStringLiteral("QComboBox::drop-down{ border: 0px }") + kRuleGap +
           QStringLiteral("QComboBox QAbstractItemView{ background: white; ") + border() +
           QStringLiteral(" color: black }") + kRuleGap +
           QStringLiteral("QComboBox::item:selected{ background-color: rgb(192,192,192); color: "
                          "black }");
}

QWidget *sourcePanel(QWidget *parent, const QString &labelStyle, QComboBox *selector) {
    auto *panel = new QWidget(parent);
    panel->setStyleSheet(QStringLiteral("border: none"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    auto *label = new QLabel(QObject::tr("Source"), panel);
    label->setStyleSheet(labelStyle);
    // The caller's selector moves into the panel and is from then on deleted with it.
    selector->setParent(panel);
    column->addWidget(label);
    column->addWidget(selector);
    return panel;
}

// Hands the two labels back through x and y for the caller to update. The box owns them, so the
// pointers are valid only as long as the box lives.
QWidget *readoutBox(QWidget *parent, const QString &labelStyle, QLabel *&x, QLabel *&y) {
    auto *box = new QWidget(parent);
    box->setStyleSheet(QStringLiteral("border: none"));
    box->setMaximumWidth(100);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    x = new QLabel(QStringLiteral("x:          "), box);
    y = new QLabel(QStringLiteral("y:          "), box);
    for (QLabel *label : {x, y}) {
        // The label's own style sheet takes precedence over the border rule inherited from the
        // box.
        label->setStyleSheet(labelStyle);
        label->setContentsMargins(0, 0, 0, 0);
        column->addWidget(label);
    }
    return box;
}

QWidget *addToolBarSpacer(QToolBar *bar) {
    auto *spacer = new QWidget(bar);
    // The expanding width takes up the free room of a horizontal bar, so what is added after the
    // spacer sits at the far end. The place of this call among the bar's other additions therefore
    // matters.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    return spacer;
}

} // namespace plotstyle
