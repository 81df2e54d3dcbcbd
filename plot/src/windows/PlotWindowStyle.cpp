#include "windows/PlotWindowStyle.h"

namespace plotstyle {

namespace {

const QString kRuleGap = QStringLiteral("     \t\t\t\t\t");

} // namespace

QString font(int px) {
    return QStringLiteral("font: %1px \"Titillium Web\";").arg(px);
}

QString border() {
    return QStringLiteral("border: 1px solid rgb(96,96,96);");
}

QString frame() {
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

} // namespace plotstyle
