/*
 * Edits a variable set of parameters as rows of key and value, where parametersInfo ties each role
 * to a key. The generic role interface finds a row by its key: setData creates, updates or removes
 * it, and data reads it back. Rows copy their widgets' contents through change signals, and the
 * key chooser asks the editor which keys are taken each time it opens.
 */
#include "jobs/CmdSetParametersJobEditor.h"

#include "jobs/creators/CmdSetParametersJobCreator.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

NameComboBox::NameComboBox(CmdSetParametersJobEditor *editor, QWidget *parent)
    : QComboBox(parent), editor(editor) {
    for (const auto &info : parametersInfo())
        addItem(QIcon(), info.key);
    // Adding the first item to an empty combo box selects it; resetting the index lets a new row
    // start without a key.
    setCurrentIndex(-1);
}

void NameComboBox::showPopup() {
    auto *items = qobject_cast<QStandardItemModel *>(model());
    for (int i = 0; items && i < count(); ++i) {
        const QString key = itemText(i);
        // The row's own key stays enabled, since getParameterRow would otherwise report it as
        // taken by this very row.
        items->item(i)->setEnabled(key == currentText() || !editor->getParameterRow(key));
    }
    QComboBox::showPopup();
}

CmdSetParametersJobEditorRow::CmdSetParametersJobEditorRow(CmdSetParametersJobEditor *editor)
    : QWidget(editor), nameBox(new NameComboBox(editor, this)), valueEdit(new QLineEdit(this)) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *remove = new QPushButton(this);
    remove->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    layout->addWidget(nameBox);
    layout->addWidget(valueEdit, 1);
    layout->addWidget(remove);
    connect(nameBox, &QComboBox::currentTextChanged, this,
            [this](const QString &text) { parameterName = text; });
    connect(valueEdit, &QLineEdit::textChanged, this,
            [this](const QString &text) { parameterValue = text; });
    connect(remove, &QPushButton::clicked, this, &CmdSetParametersJobEditorRow::removeButtonClicked);
}

// The box is not editable, so a key missing from its list selects nothing and the row keeps its
// former name.
void CmdSetParametersJobEditorRow::setName(const QString &name) { nameBox->setCurrentText(name); }

void CmdSetParametersJobEditorRow::setValue(const QString &value) { valueEdit->setText(value); }

CmdSetParametersJobEditor::CmdSetParametersJobEditor(QWidget *parent)
    : AbstractJobEditor(parent), rowsLayout(new QVBoxLayout) {
    rowsLayout->setObjectName(QStringLiteral("rowsLayout"));
    auto *grid = new QGridLayout;
    grid->addLayout(rowsLayout, 0, 0);
    QBoxLayout *buttonsRow = buildFrame(tr("Set parameters"), grid);
    auto *add = new QPushButton(tr("Add parameter"), this);
    add->setObjectName(QStringLiteral("addButton"));
    // Index 0 places the button ahead of the OK and Cancel box that buildFrame already added.
    buttonsRow->insertWidget(0, add);
    connect(add, &QPushButton::clicked, this, &CmdSetParametersJobEditor::onAddButtonClicked);
}

QList<int> CmdSetParametersJobEditor::roles() const { return parametersInfo().keys(); }

QVariant CmdSetParametersJobEditor::data(int role) const {
    if (!parametersInfo().contains(role))
        return {};
    // An unknown role gives an invalid variant, a known one without a row a null text, which
    // setData in turn takes as a request for no row.
    const CmdSetParametersJobEditorRow *row = getParameterRow(parametersInfo().value(role).key);
    return row ? row->value() : QString();
}

bool CmdSetParametersJobEditor::setData(const QVariant &value, int role) {
    if (!parametersInfo().contains(role))
        return false;
    const QString key = parametersInfo().value(role).key;
    CmdSetParametersJobEditorRow *row = getParameterRow(key);
    const QString text = value.toString();
    // Null text means the parameter is not part of the set, so its row goes; if there is none,
    // that still counts as success.
    if (text.isNull()) {
        if (row)
            removeRow(row);
        return true;
    }
    if (!row) {
        row = addRow();
        row->setName(key);
    }
    row->setValue(text);
    return true;
}

CmdSetParametersJobEditorRow *CmdSetParametersJobEditor::addRow() {
    auto *row = new CmdSetParametersJobEditorRow(this);
    connect(row, &CmdSetParametersJobEditorRow::removeButtonClicked, this,
            [this, row] { removeRow(row); });
    rowsLayout->addWidget(row);
    rows.append(row);
    return row;
}

void CmdSetParametersJobEditor::removeRow(CmdSetParametersJobEditorRow *row) {
    // Leaves the list first, so lookups stop finding the row at once. Deletion is deferred because
    // this can run inside a signal from the row's own button, which must outlive the click.
    rows.removeAll(row);
    row->deleteLater();
    resize(width(), sizeHint().height());
}

CmdSetParametersJobEditorRow *CmdSetParametersJobEditor::getParameterRow(const QString &key) const {
    // Rows whose key is not chosen yet have an empty name; without this check an empty key would
    // match one of them.
    if (key.isEmpty())
        return nullptr;
    for (CmdSetParametersJobEditorRow *row : rows) {
        if (row->name() == key)
            return row;
    }
    return nullptr;
}

void CmdSetParametersJobEditor::onAddButtonClicked() { addRow(); }
