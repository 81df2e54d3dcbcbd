/*
 * Puts a combo box and a check box side by side and forwards the item calls to the combo. The look
 * comes from style sheet strings fixed at construction; enabling, disabling and closing the
 * drop-down list decide how they are joined. Sizes are computed on request from the current
 * contents, so they have to be requested again after the items change.
 */
#include "widgets/CheckQComboBox.h"

#include "widgets/CQComboBox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QStyleOption>

namespace {

const QString kRuleGap = QStringLiteral("     \t\t\t\t\t");

} // namespace

CheckQComboBox::CheckQComboBox(QWidget *parent, int colourIndex)
    : QWidget(parent), combo(new CQComboBox(this)), colourIndex(colourIndex),
      baseStyle(QStringLiteral("CheckQComboBox{ background: white; border-radius: 4px; border: 1px "
                               "solid rgb(96,96,96) }")),
      comboStyle(
          QStringLiteral("CQComboBox{ background: transparent; border-radius: 4px; border: none; "
                         "padding: 0px 0px 0px 5px; font: 10px \"Titillium Web\" }") +
          kRuleGap + QStringLiteral("CQComboBox::drop-down{ border: 0px }") + kRuleGap +
          QStringLiteral("CQComboBox QAbstractItemView{ background: white; border-radius: 0px; "
                         "border: 1px solid rgb(96,96,96) }") +
          kRuleGap +
          QStringLiteral(
              "CQComboBox::item:selected{ background-color: rgb(192,192,192); color: white }")),
      disabledStyle(QStringLiteral("CheckQComboBox{ background: dimgray }")),
      neutralHoverStyle(QStringLiteral("CheckQComboBox:hover{ background: white }")),
      check(new QCheckBox(this)) {
    setStyleSheet(baseStyle);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(combo);
    layout->addWidget(check);
    combo->setStyleSheet(comboStyle);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo->clear();
    connect(combo, &CQComboBox::hiddenPopup, this, &CheckQComboBox::resetStyle);
    check->setStyleSheet(
        QStringLiteral("border: 0px; border-radius: 0px; margin: 0px; padding: 0px; spacing: 0"));
    check->setChecked(true);
    check->setEnabled(true);
}

// The plain constructor runs first and applies the base look; the two sheets are then replaced by
// longer ones that add the hover background and the text colour.
CheckQComboBox::CheckQComboBox(QWidget *parent, int colourIndex, const QString &hoverColour,
                               const QString &textColour)
    : CheckQComboBox(parent, colourIndex) {
    hoverStyle = QStringLiteral("CheckQComboBox:hover{ background: %1 }").arg(hoverColour);
    setStyleSheet(hoverStyle + baseStyle);
    combo->setStyleSheet(comboStyle + QStringLiteral("CQComboBox{ color: %1 }").arg(textColour));
}

void CheckQComboBox::insertItem(int index, const QString &text, const QVariant &data) {
    combo->insertItem(index, QIcon(), text, data);
}

void CheckQComboBox::removeItem(int index) {
    combo->removeItem(index);
}

void CheckQComboBox::setItemText(int index, const QString &text) {
    combo->setItemText(index, text);
}

void CheckQComboBox::setCurrentIndex(int index) {
    combo->setCurrentIndex(index);
}

QVariant CheckQComboBox::itemData(int index, int role) const {
    return combo->itemData(index, role);
}

int CheckQComboBox::currentIndex() const {
    return combo->currentIndex();
}

int CheckQComboBox::count() const {
    return combo->count();
}

void CheckQComboBox::clear() {
    combo->clear();
}

int CheckQComboBox::find(const QString &text) const {
    return combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void CheckQComboBox::setHeight() {
    // The combo's height has to be fixed first, because the next line reads it back. A size hint
    // of 20 gives a combo of 24 and a selector of 26, the fraction being cut off.
    combo->setFixedHeight(static_cast<int>(1.2 * combo->minimumSizeHint().height()));
    setFixedHeight(static_cast<int>(1.1 * combo->height()));
}

void CheckQComboBox::setWidth() {
    // Both children are fixed before their widths are added up: a hint of 82 gives a combo of 100,
    // and with a check box of 20 the selector becomes 126 wide.
    combo->setFixedWidth(combo->sizeHint().width() + 18);
    check->setFixedWidth(check->minimumSizeHint().width());
    setFixedWidth(static_cast<int>(1.05 * (check->width() + combo->width())));
}

// QWidget::setEnabled is not virtual, so a call through a QWidget pointer changes the state but
// not the style sheet. The hover part passed here is empty.
void CheckQComboBox::setEnabled(bool on) {
    setStyleSheet(switchedStyle(on, QString()));
    QWidget::setEnabled(on);
}

void CheckQComboBox::resetStyle() {
    // A disabled selector keeps its grey sheet; re-applying the base would make it look enabled.
    if (isEnabled())
        reapplyStyle(baseStyle);
}

QString CheckQComboBox::switchedStyle(bool on, const QString &hoverStyle) const {
    // Order matters for the disabled sheet: both rules have the same selector, so the later grey
    // background wins over the white one. The hover rule is more specific than the base and wins
    // while hovered, although it stands first.
    return on ? hoverStyle + baseStyle : baseStyle + disabledStyle;
}

void CheckQComboBox::reapplyStyle(const QString &normalStyle) {
    setStyleSheet(neutralHoverStyle + baseStyle);
    setStyleSheet(normalStyle);
}

// A QWidget subclass does not draw its style sheet background by itself. Without this primitive
// the border and the rounded background would be missing.
void CheckQComboBox::paintEvent(QPaintEvent *) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
