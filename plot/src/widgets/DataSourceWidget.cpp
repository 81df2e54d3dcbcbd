/*
 * Lets the user choose where data comes from, connected boards or stored runs, and reports the
 * choice through signals. The folders under the project's DAQ directory decide which offline
 * buttons are enabled and which rows the offline tree gets. Checking a button runs a toggled slot
 * that refills the tree, forgets the loaded item and emits the mode. Loading a leaf row reads run,
 * level, type and file back from the texts of the row and its ancestors, stores them in the shared
 * Configuration and then emits signals. The depth of the tree and the button ids are therefore
 * part of the logic.
 */
#include "widgets/DataSourceWidget.h"

#include "dpp/DPPBoard.h"
#include "dpp/Configuration.h"
#include "guiIO/StdOut.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kSpectrumPlotTypes = TOF_ENERGY + 1; // "E" to "TOF_E"
// Both counts serve as loop ends from 0, so they rely on enumerators that are numbered without
// gaps from 0.
constexpr int kSpectrumFormats = SPECTRUM_JSON + 1;

// Dereferences without a null check: a Configuration has to exist before this or a helper built on
// it is called.
const Configuration &config() {
    return *Configuration::i();
}

// Lets the loops over plain integers look up the name of an enumerator; the cast picks the enum
// type that the table holds.
template <typename T> QString nameOf(const QHash<QString, T> &table, int value) {
    return Configuration::nameOf(table, static_cast<T>(value));
}

// Sub-folders without hidden ones, by name ignoring case.
QStringList subFolders(const QDir &dir) {
    return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// Entries matching one of the patterns, ignoring case, by name.
QStringList matching(const QDir &dir, const QStringList &patterns) {
    return dir.entryList(patterns, QDir::AllEntries | QDir::NoDotAndDotDot,
                         QDir::Name | QDir::IgnoreCase);
}

// The run's folders named exactly as a filter level.
QStringList levelFolders(const QDir &run) {
    QStringList levels;
    for (const QString &name : subFolders(run)) {
        if (config().filterLevelNames.contains(name))
            levels << name;
    }
    return levels;
}

QStringList listPatterns() {
    QStringList patterns;
    for (int type = LIST_CSV; type <= LIST_ROOT; ++type) {
        const QString name = nameOf(config().listOutputTypeNames, type);
        // A name filter has to match the whole file name, so "Data*" does not cover names that
        // begin with "SData" and these need a pattern of their own.
        patterns << QStringLiteral("Data*.") + name << QStringLiteral("SData*.") + name;
    }
    return patterns;
}

// One pattern per file format. The leading "*" also lets a short name match at the end of a longer
// one: with the names E and TOF_E, the pattern for E finds "TOF_Espectrum" files too.
// updateOfflineTreeWidget sorts those out with spectrumNameMatches.
QStringList spectrumPatterns(int plotType) {
    QStringList patterns;
    const QString shortName = nameOf(config().plotTypeShortNames, plotType);
    for (int format = 0; format < kSpectrumFormats; ++format)
        patterns << QStringLiteral("*%1spectrum*.%2")
                        .arg(shortName, nameOf(config().spectrumOutputTypeNames, format).toLower());
    return patterns;
}

QStringList allSpectrumPatterns() {
    QStringList patterns;
    for (int type = 0; type < kSpectrumPlotTypes; ++type)
        patterns << spectrumPatterns(type);
    return patterns;
}

// Positions where a one- or two-dimensional short name is followed by
// "spectrum": two or more mark a two-dimensional spectrum.
int spectrumNameMatches(const QString &file) {
    QStringList names;
    for (int type = 0; type < kSpectrumPlotTypes; ++type)
        names << nameOf(config().plotTypeShortNames, type);
    // The lookahead consumes no characters, so overlapping names are counted separately:
    // "TOF_Espectrum" matches at "TOF_E" and again at "E", which makes 2, while "A_Espectrum"
    // gives 1. The names go in unescaped, and the static expression is built once, from the table
    // as it is at the first call.
    static const QRegularExpression pattern(QStringLiteral("(?=(") + names.join(QLatin1Char('|')) +
                                            QStringLiteral(")spectrum)"));
    int count = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(file);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

QString modified(const QFileInfo &info) {
    return info.lastModified().toString(Qt::TextDate);
}

// Creating the item with a parent appends it there and makes the parent its owner, so rows appear
// in the order of the calls.
QTreeWidgetItem *childItem(QTreeWidgetItem *parent, const QString &name, const QString &time) {
    auto *item = new QTreeWidgetItem(parent);
    item->setText(0, name);
    item->setText(1, time);
    return item;
}

// The board label of a spectrum file name after its "@": the tokens up to
// the plot type's short name or the word "spectrum" or "graph".
QString boardLabelOf(const QStringList &tokens) {
    QStringList label;
    for (int i = 0; i < tokens.size(); ++i) {
        const QString &token = tokens[i];
        const QString next = i + 1 < tokens.size() ? tokens[i + 1] : QString();
        const bool shortName = config().plotTypeShortNames.contains(token);
        if (shortName &&
            (next.contains(QLatin1String("spectrum")) || next.contains(QLatin1String("graph"))))
            break;
        if (token.contains(QLatin1String("spectrum")) || token.contains(QLatin1String("graph")))
            break;
        label << token;
    }
    return label.join(QLatin1Char('_'));
}

void uncheckAll(QButtonGroup *group) {
    if (QAbstractButton *checked = group->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for the moment. The toggled signal this causes carries false, which both toggled
        // slots ignore.
        group->setExclusive(false);
        checked->setChecked(false);
        group->setExclusive(true);
    }
}

} // namespace

DataSourceWidget::DataSourceWidget(QWidget *parent) : QWidget(parent) {
    buildForm();
    setStyleSheet(QStringLiteral("QHeaderView::section{ color: #4d4d4d; padding: 2px; "
                                 "height:20px; background: #f9f9f9; border: 0px; }"));
    runningModes = new QButtonGroup(this);
    // The enumerators serve as button ids, so checkedId() yields the mode directly, without a
    // lookup.
    runningModes->addButton(radioButton_online, ONLINE);
    runningModes->addButton(radioButton_offline, OFFLINE);
    offlineKinds = new QButtonGroup(this);
    offlineKinds->addButton(radioButton_serverData, OFFLINE_BUFFERS);
    offlineKinds->addButton(radioButton_list, OFFLINE_LIST);
    offlineKinds->addButton(radioButton_spectra, OFFLINE_SPECTRA);
    // Clicks come from the user alone, while toggles also follow setChecked() in code. A running
    // mode checked by code therefore runs runningMode_toggled but not setEnablements. On a user's
    // click the toggle comes first, so the tree is refilled before the controls are enabled.
    connect(runningModes, qOverload<QAbstractButton *>(&QButtonGroup::buttonClicked), this,
            &DataSourceWidget::setEnablements);
    connect(runningModes, qOverload<QAbstractButton *, bool>(&QButtonGroup::buttonToggled), this,
            &DataSourceWidget::runningMode_toggled);
    connect(offlineKinds, qOverload<QAbstractButton *, bool>(&QButtonGroup::buttonToggled), this,
            &DataSourceWidget::offlineMode_toggled);
    connect(checkBox, &QCheckBox::stateChanged, this,
            [this] { CommandSTDout::setOfflineRealtime(checkBox->isChecked()); });
    connect(pushButton_load, &QPushButton::clicked, this, &DataSourceWidget::loadFile_clicked);
    connect(treeWidget_offline, &QTreeWidget::itemDoubleClicked, this,
            &DataSourceWidget::offlineItem_doubleClicked);
    // No button is checked yet, so this sets the starting state: the whole panel is disabled
    // without a project, and otherwise the offline controls wait for a choice.
    setEnablements();
}

void DataSourceWidget::buildForm() {
    radioButton_online = new QRadioButton(tr("Connected enabled boards"), this);
    treeWidget_online = new QTreeWidget(this);
    treeWidget_online->setColumnCount(2);
    treeWidget_online->setHeaderLabels({tr("Board name"), tr("Status")});
    treeWidget_online->setExpandsOnDoubleClick(false);
    radioButton_offline = new QRadioButton(tr("Offline data"), this);
    radioButton_serverData = new QRadioButton(tr("Board data buffers"), this);
    checkBox = new QCheckBox(tr("Realtime playback"), this);
    radioButton_list = new QRadioButton(tr("Lists"), this);
    radioButton_spectra = new QRadioButton(tr("Spectra"), this);
    treeWidget_offline = new QTreeWidget(this);
    treeWidget_offline->setColumnCount(2);
    treeWidget_offline->setHeaderLabels({QStringLiteral("Source name"), tr("Last modified")});
    // A double click on this tree loads the row, so it must not fold or unfold it as well.
    treeWidget_offline->setExpandsOnDoubleClick(false);
    treeWidget_offline->header()->setStretchLastSection(true);
    pushButton_load = new QPushButton(tr("Load"), this);
    lineEdit_loadedFile = new QLineEdit(this);
    lineEdit_loadedFile->setReadOnly(true);

    auto *online = new QVBoxLayout;
    online->addWidget(radioButton_online);
    online->addWidget(treeWidget_online);
    auto *offline = new QVBoxLayout;
    offline->addWidget(radioButton_offline);
    auto indented = [offline](QWidget *w, int indent) {
        auto *row = new QHBoxLayout;
        row->addSpacing(indent);
        row->addWidget(w);
        offline->addLayout(row);
    };
    indented(radioButton_serverData, 20);
    indented(checkBox, 40);
    indented(radioButton_list, 20);
    indented(radioButton_spectra, 20);
    offline->addWidget(treeWidget_offline, 1);
    auto *load = new QHBoxLayout;
    load->addWidget(pushButton_load);
    load->addWidget(lineEdit_loadedFile, 1);
    offline->addLayout(load);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(online, 1);
    layout->addLayout(offline, 3);
}

// Appends to the sheet each button already has, so repeated calls lengthen it and the later
// declarations win. The semicolon separates the new declarations from the old ones.
void DataSourceWidget::setFont(const QString &fontStyle) {
    for (QWidget *w : std::initializer_list<QWidget *>{radioButton_online, radioButton_offline,
                                                       radioButton_serverData, checkBox,
                                                       radioButton_list, radioButton_spectra})
        w->setStyleSheet(w->styleSheet() + QStringLiteral(";") + fontStyle);
}

bool DataSourceWidget::atLeastOneBoardConnected() const {
    const Configuration *c = Configuration::i();
    if (c == nullptr)
        return false;
    for (const DPPBoard *board : c->boards) {
        // A status of 0 or 1 counts as connected, in line with the colours in
        // updateOnlineTreeWidget, where red starts at 2.
        if (board->getStatus() < 2)
            return true;
    }
    return false;
}

// Returns the run names and leaves `daq` at their parent folder, so callers can build full paths.
// An empty list means no configuration, no project, no DAQ folder or no runs; `daq` may then point
// elsewhere and should not be used.
QStringList DataSourceWidget::runFolders(QDir &daq) const {
    const Configuration *c = Configuration::i();
    if (c == nullptr || !c->projectFolder)
        return {};
    daq = *c->projectFolder;
    if (!daq.cd(QStringLiteral("DAQ")))
        return {};
    return subFolders(daq);
}

bool DataSourceWidget::atLeastOneBuffer() const {
    QDir daq;
    for (const QString &run : runFolders(daq)) {
        QDir offline(daq.filePath(run));
        // A run counts when its OFFLINE folder holds run.b5d. A failed cd() ends the test for this
        // run before the files are listed.
        if (offline.cd(QStringLiteral("OFFLINE")) &&
            !matching(offline, {QStringLiteral("run.b5d")}).isEmpty())
            return true;
    }
    return false;
}

// Looks through the filter level folders of each run and stops at the first match, so the cost is
// highest when nothing is found.
bool DataSourceWidget::anyLevelHolds(const QStringList &patterns) const {
    QDir daq;
    for (const QString &run : runFolders(daq)) {
        const QDir runDir(daq.filePath(run));
        for (const QString &level : levelFolders(runDir)) {
            if (!matching(QDir(runDir.filePath(level)), patterns).isEmpty())
                return true;
        }
    }
    return false;
}

bool DataSourceWidget::atLeastOneList() const {
    return anyLevelHolds(listPatterns());
}

bool DataSourceWidget::atLeastOneSpectrum() const {
    return anyLevelHolds(allSpectrumPatterns());
}

// Rebuilds the board rows and the map from identifier to label, which
// updateBoardStatusOnlineTreeWidget needs to find a row later. If no running mode is chosen yet,
// it then picks one: connected boards come first, stored data second, and with neither the source
// is reported as unset.
void DataSourceWidget::updateOnlineTreeWidget() {
    radioButton_online->setEnabled(atLeastOneBoardConnected());
    treeWidget_online->clear();
    // Cleared together with the rows, so that no label of a board that has left the configuration
    // stays behind.
    boardLabels.clear();
    if (const Configuration *c = Configuration::i()) {
        for (const DPPBoard *board : c->boards) {
            boardLabels.insert(board->univocalId, board->label);
            auto *item = new QTreeWidgetItem(treeWidget_online);
            item->setText(0, board->label);
            item->setText(1, board->getTextStatus());
            const int status = board->getStatus();
            const Qt::GlobalColor colour =
                status == 0 ? Qt::darkGreen : (status == 1 ? Qt::black : Qt::red);
            item->setForeground(1, QBrush(colour, Qt::SolidPattern));
        }
    }
    for (int c = 0; c < treeWidget_online->columnCount(); ++c)
        treeWidget_online->resizeColumnToContents(c);
    // A mode already chosen stays, even if the board states have changed.
    if (runningModes->checkedButton() != nullptr)
        return;
    // An import under way is the controller's choice: choosing a mode here
    // would end it (a second replay of an imported list would never finish).
    const Configuration *c = Configuration::i();
    if (c != nullptr && c->projectFolder &&
        (c->runningMode == IMPORTED_SPECTRA || c->runningMode == IMPORTED_LIST))
        return;
    // Checking a button here fires runningMode_toggled, which refills the offline tree and emits
    // setRunningMode just as a user's choice does.
    if (atLeastOneBoardConnected())
        radioButton_online->setChecked(true);
    else if (atLeastOneBuffer() || atLeastOneList() || atLeastOneSpectrum())
        radioButton_offline->setChecked(true);
    else
        CommandSTDout::setDataSource(RUNNING_MODE_UNSET, OFFLINE_NONE);
}

void DataSourceWidget::updateBoardStatusOnlineTreeWidget(const QString &univocalId,
                                                         bool connected) {
    // An identifier the configuration does not know changes no row.
    if (boardLabels.contains(univocalId)) {
        const QString label = boardLabels.value(univocalId);
        // The label is the link between identifier and row. If two boards share a label, the first
        // row with it is the one updated.
        for (int i = 0; i < treeWidget_online->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = treeWidget_online->topLevelItem(i);
            if (item->text(0) != label)
                continue;
            item->setText(1, DPPBoard::textStatus(connected, false));
            item->setForeground(1, QBrush(connected ? Qt::black : Qt::red, Qt::SolidPattern));
            break;
        }
    }
    // The status column itself serves as the record of which boards are connected, so its texts
    // have to come from DPPBoard::textStatus. A text from another source would count as not
    // connected and could disable the online button.
    const QStringList connectedTexts = {DPPBoard::textStatus(true, true),
                                        DPPBoard::textStatus(true, false)};
    bool any = false;
    for (int i = 0; i < treeWidget_online->topLevelItemCount(); ++i)
        any = any || connectedTexts.contains(treeWidget_online->topLevelItem(i)->text(1));
    radioButton_online->setEnabled(any);
}

// Builds a tree whose depth depends on the kind: run for buffers, run and level for lists, and
// run, level, type and file for spectra. Graph files also lie four deep, under OTHER in place of a
// level. offlineLoadSelectedItem tells these cases apart by depth and by row text, so a change of
// shape has to be made in both. With no kind checked the tree stays empty.
void DataSourceWidget::updateOfflineTreeWidget() {
    treeWidget_offline->clear();
    QDir daq;
    const QStringList runs = runFolders(daq);
    const int kind = offlineKinds->checkedId();
    for (const QString &run : runs) {
        const QDir runDir(daq.filePath(run));
        QTreeWidgetItem *runItem = nullptr;
        // Creates the run's row on first use and returns the same one afterwards, so a run without
        // matching files gets no row.
        auto ensureRun = [&] {
            if (runItem == nullptr) {
                runItem = new QTreeWidgetItem(treeWidget_offline);
                runItem->setText(0, run);
                runItem->setText(1, modified(QFileInfo(runDir.absolutePath())));
            }
            return runItem;
        };
        if (kind == OFFLINE_BUFFERS) {
            QDir offline(runDir);
            if (offline.cd(QStringLiteral("OFFLINE")) &&
                !matching(offline, {QStringLiteral("run.b5d")}).isEmpty())
                ensureRun();
        } else if (kind == OFFLINE_LIST) {
            for (const QString &level : levelFolders(runDir)) {
                const QString path = runDir.filePath(level);
                if (!matching(QDir(path), listPatterns()).isEmpty())
                    childItem(ensureRun(), level, modified(QFileInfo(path)));
            }
        } else if (kind == OFFLINE_SPECTRA) {
            for (const QString &level : levelFolders(runDir)) {
                const QDir levelDir(runDir.filePath(level));
                // Created with the first type that has files, for the same reason as the run's
                // row; a level without spectra does not show up.
                QTreeWidgetItem *levelItem = nullptr;
                for (int type = 0; type < kSpectrumPlotTypes; ++type) {
                    QStringList files = matching(levelDir, spectrumPatterns(type));
                    // The patterns of the one-dimensional types also catch two-dimensional files
                    // whose name ends in the same short name. Two or more matches mark such a
                    // file, and it is dropped here so that it is not listed under both types. The
                    // comparison relies on the one-dimensional types being numbered up to DELTA_T.
                    if (type <= DELTA_T)
                        files.erase(std::remove_if(files.begin(), files.end(),
                                                   [](const QString &f) {
                                                       return spectrumNameMatches(f) >= 2;
                                                   }),
                                    files.end());
                    if (files.isEmpty())
                        continue;
                    if (levelItem == nullptr)
                        levelItem = childItem(ensureRun(), level,
                                              modified(QFileInfo(levelDir.absolutePath())));
                    QTreeWidgetItem *typeItem =
                        childItem(levelItem, nameOf(config().plotTypeShortNames, type), QString());
                    for (const QString &file : files)
                        childItem(typeItem, file, modified(QFileInfo(levelDir.filePath(file))));
                }
            }
            QDir other(runDir);
            // The list is searched for the exact name because cd() alone would also accept another
            // spelling on a file system that ignores case.
            if (subFolders(runDir).contains(QStringLiteral("OTHER")) &&
                other.cd(QStringLiteral("OTHER"))) {
                const QStringList graphs = matching(other, {QStringLiteral("*MCSgraph*.csv")});
                if (!graphs.isEmpty()) {
                    QTreeWidgetItem *otherItem =
                        childItem(ensureRun(), QStringLiteral("OTHER"),
                                  modified(QFileInfo(other.absolutePath())));
                    // The row text is the short name of MCS, which offlineLoadSelectedItem looks
                    // up again to recognise a graph file.
                    QTreeWidgetItem *mcs =
                        childItem(otherItem, nameOf(config().plotTypeShortNames, MCS), QString());
                    for (const QString &file : graphs)
                        childItem(mcs, file, modified(QFileInfo(other.filePath(file))));
                }
            }
        }
    }
    // Buffers have a single level and nothing to unfold. The columns are fitted afterwards, when
    // the nested rows are visible and count towards the width.
    if (kind == OFFLINE_LIST || kind == OFFLINE_SPECTRA)
        treeWidget_offline->expandAll();
    for (int c = 0; c < treeWidget_offline->columnCount(); ++c)
        treeWidget_offline->resizeColumnToContents(c);
}

// Brings the controls in line with the project, the files on disk and the checked buttons. It
// searches the run folders anew on each call with a project, so new files are noticed, at the
// price of disk access.
void DataSourceWidget::setEnablements() {
    const Configuration *c = Configuration::i();
    if (c == nullptr || !c->projectFolder) {
        // Without a project both choices are dropped. No mode signal goes out, since the toggled
        // slots react to checked buttons alone.
        uncheckAll(runningModes);
        uncheckAll(offlineKinds);
        setEnabled(false);
        return;
    }
    setEnabled(true);
    const bool buffers = atLeastOneBuffer();
    const bool lists = atLeastOneList();
    const bool spectra = atLeastOneSpectrum();
    radioButton_offline->setEnabled(buffers || lists || spectra);
    const bool offline = radioButton_offline->isChecked();
    radioButton_serverData->setEnabled(offline && buffers);
    radioButton_list->setEnabled(offline && lists);
    radioButton_spectra->setEnabled(offline && spectra);
    // The first kind that has data is taken, in the order buffers, lists, spectra. Checking it
    // runs offlineMode_toggled, which calls this method again; the nested call finds a checked
    // button, skips this block and returns, so the recursion ends after one step.
    if (offline && offlineKinds->checkedButton() == nullptr) {
        if (buffers)
            radioButton_serverData->setChecked(true);
        else if (lists)
            radioButton_list->setChecked(true);
        else if (spectra)
            radioButton_spectra->setChecked(true);
    }
    // Evaluated after the block above, which may just have checked the buffers button. Playback in
    // real time is offered for buffers alone, so both the state and the choice of that button
    // count.
    checkBox->setEnabled(radioButton_serverData->isEnabled() &&
                         radioButton_serverData->isChecked());
    treeWidget_online->setEnabled(radioButton_online->isChecked());
    treeWidget_offline->setEnabled(offline);
    pushButton_load->setEnabled(offline);
    lineEdit_loadedFile->setEnabled(offline);
}

// Withdraws the online choice and leaves an offline one alone. As the slot ignores unchecking, no
// setRunningMode follows.
void DataSourceWidget::uncheck_onlineradiobutton() {
    if (runningModes->checkedButton() == radioButton_online)
        uncheckAll(runningModes);
}

// Resets the three places that hold the loaded run: the line edit, the configuration and the
// command output. The text "NULL" stands for no run there, so the last two have to change
// together.
void DataSourceWidget::forgetLoadedItem() {
    lineEdit_loadedFile->clear();
    if (Configuration *c = Configuration::i())
        c->offlineRunName = QStringLiteral("NULL");
    CommandSTDout::setOfflineRunName(QStringLiteral("NULL"));
}

void DataSourceWidget::runningMode_toggled(QAbstractButton *, bool checked) {
    // A switch within the group toggles two buttons, the old one off and the new one on. Acting on
    // the second alone keeps the work and the signal to one per switch.
    if (!checked)
        return;
    updateOfflineTreeWidget();
    // Done before the signal, so a directly connected receiver no longer finds the run name of the
    // previous mode.
    forgetLoadedItem();
    emit setRunningMode(runningModes->checkedId());
}

void DataSourceWidget::offlineMode_toggled(QAbstractButton *, bool checked) {
    if (!checked)
        return;
    updateOfflineTreeWidget();
    // Needed here because a kind can also be checked by code, which produces no click; the
    // playback box depends on which kind is checked.
    setEnablements();
    forgetLoadedItem();
    emit setOfflineMode(offlineKinds->checkedId());
}

void DataSourceWidget::loadFile_clicked() {
    const QList<QTreeWidgetItem *> selected = treeWidget_offline->selectedItems();
    if (!selected.isEmpty())
        offlineLoadSelectedItem(selected.first());
}

void DataSourceWidget::offlineItem_doubleClicked(QTreeWidgetItem *item, int) {
    offlineLoadSelectedItem(item);
}

// Loads a leaf row: shows it in the line edit, stores the selection in the configuration and then
// announces it. Rows with children only group others and are ignored, as is a call without an item
// or a configuration.
void DataSourceWidget::offlineLoadSelectedItem(QTreeWidgetItem *item) {
    Configuration *c = Configuration::i();
    if (item == nullptr || item->childCount() > 0 || c == nullptr)
        return;
    const int kind = offlineKinds->checkedId();
    QStringList path; // top-level ancestor first
    // Walks up to the top and prepends each text, so a spectrum gives run, level, type, file and
    // the first entry is the run in every kind.
    for (const QTreeWidgetItem *i = item; i != nullptr; i = i->parent())
        path.prepend(i->text(0));
    // The depth check makes sure that a complete row was chosen; "run1" and "A" are then shown as
    // "run1\A". Other rows show just their own text.
    if (kind == OFFLINE_LIST && path.size() == 2)
        lineEdit_loadedFile->setText(path.join(QLatin1Char('\\')));
    else if (kind == OFFLINE_SPECTRA && path.size() == 4)
        lineEdit_loadedFile->setText(path.join(QLatin1Char('\\')));
    else
        lineEdit_loadedFile->setText(item->text(0));
    c->offlineRunName = path.first();

    QString level;
    QString type;
    QString boardLabel;
    QString channelLabel;
    if (kind == OFFLINE_LIST) {
        level = item->text(0);
        // A text that is not in the table falls back to RAW.
        c->offlineFilterLevel = c->filterLevelNames.value(level, RAW);
    } else if (kind == OFFLINE_SPECTRA) {
        // The level and the type are not stored in the item; they are the texts of the two rows
        // above it. Missing ancestors yield empty strings instead of a null access.
        const QTreeWidgetItem *parent = item->parent();
        const QTreeWidgetItem *grandparent = parent ? parent->parent() : nullptr;
        type = parent ? parent->text(0) : QString();
        level = grandparent ? grandparent->text(0) : QString();
        const QString file = item->text(0);
        c->offlineSpectrumFile = file;
        const plotType_t plot = c->plotTypeShortNames.value(type, ENERGY);
        // A graph file lies under OTHER, which is a folder and no filter level, so the stored
        // level stays as it was.
        if (plot == MCS) {
            c->offlinePlotType = MCS;
        } else {
            c->offlineFilterLevel = c->filterLevelNames.value(level, RAW);
            c->offlinePlotType = plot;
        }
        const QStringList parts = file.split(QLatin1Char('@'), Qt::KeepEmptyParts);
        channelLabel = parts.first();
        // Further "@" characters are lost in this join, since the parts are put together without a
        // separator.
        const QString rest = parts.mid(1).join(QString());
        boardLabel = boardLabelOf(rest.split(QLatin1Char('_'), Qt::KeepEmptyParts));
        c->SetOfflineChannel(boardLabel, channelLabel);
    }

    // Emitted after the configuration is complete. This signal carries no argument, so a directly
    // connected receiver can already read the new run name there. The details follow: the level
    // for a list, or the type and then the board and channel for a spectrum.
    emit setOfflineRunName();
    if (kind == OFFLINE_LIST) {
        emit setOfflineListLevel(level);
    } else if (kind == OFFLINE_SPECTRA) {
        emit setOfflineSpectrumType(type);
        emit setOfflineSpectrumBrdCh(boardLabel, channelLabel);
    }
}
