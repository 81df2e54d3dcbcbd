#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QDir;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

// Where the analysed data come from: the connected boards (online) or a run
// recorded in the project's "DAQ" folder (offline: its board buffers, list
// files or spectrum and count-rate files). Shows the boards with their
// state, scans the recorded runs, keeps each choice enabled only when there
// is something to choose, stores the chosen offline item in the
// configuration and announces the choices to the main window.
class DataSourceWidget : public QWidget {
    Q_OBJECT
public:
    explicit DataSourceWidget(QWidget *parent = nullptr);

    // Appends ";" and the font style to the six choice buttons.
    void setFont(const QString &fontStyle);
    void updateOnlineTreeWidget();
    void updateBoardStatusOnlineTreeWidget(const QString &univocalId, bool connected);
    void updateOfflineTreeWidget();
    // Leaves neither running mode checked when "online" is.
    void uncheck_onlineradiobutton();
    void offlineLoadSelectedItem(QTreeWidgetItem *item);

    bool atLeastOneBoardConnected() const;
    bool atLeastOneBuffer() const;
    bool atLeastOneList() const;
    bool atLeastOneSpectrum() const;

    QRadioButton *onlineButton() const { return radioButton_online; }
    QRadioButton *offlineButton() const { return radioButton_offline; }
    QRadioButton *buffersButton() const { return radioButton_serverData; }
    QRadioButton *listsButton() const { return radioButton_list; }
    QRadioButton *spectraButton() const { return radioButton_spectra; }
    QCheckBox *realtimeBox() const { return checkBox; }
    QTreeWidget *onlineTree() const { return treeWidget_online; }
    QTreeWidget *offlineTree() const { return treeWidget_offline; }
    QPushButton *loadButton() const { return pushButton_load; }
    QLineEdit *loadedFile() const { return lineEdit_loadedFile; }

signals:
    void setRunningMode(int mode);
    void setOfflineMode(int kind);
    void setOfflineRunName();
    void setOfflineListLevel(const QString &level);
    void setOfflineSpectrumType(const QString &type);
    void setOfflineSpectrumBrdCh(const QString &boardLabel, const QString &channelLabel);

public slots:
    void setEnablements();
    void runningMode_toggled(QAbstractButton *button, bool checked);
    void offlineMode_toggled(QAbstractButton *button, bool checked);
    void loadFile_clicked();
    void offlineItem_doubleClicked(QTreeWidgetItem *item, int column);

private:
    void buildForm();
    // The recorded runs, or none without a project folder or "DAQ".
    QStringList runFolders(QDir &daq) const;
    // Some level folder of some run holds an entry matching the patterns.
    bool anyLevelHolds(const QStringList &patterns) const;
    // The choice changed: the loaded item is forgotten.
    void forgetLoadedItem();

    QRadioButton *radioButton_online;
    QTreeWidget *treeWidget_online;
    QRadioButton *radioButton_offline;
    QRadioButton *radioButton_serverData;
    QCheckBox *checkBox;
    QRadioButton *radioButton_list;
    QRadioButton *radioButton_spectra;
    QTreeWidget *treeWidget_offline;
    QPushButton *pushButton_load;
    QLineEdit *lineEdit_loadedFile;
    QButtonGroup *runningModes;
    QButtonGroup *offlineKinds;
    QMap<QString, QString> boardLabels; // univocal identifier to label
};
