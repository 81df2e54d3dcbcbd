// The plot program with one step more, for the end-to-end job runs: once the
// program is online, the job file named by MEROVIX_TEST_JOB_FILE is chosen in
// the jobs panel's chooser and Play is pressed, as a user would. When the job
// machine stops, its status, its last progress and every step's text (one
// line each, indented by depth) go to the file MEROVIX_TEST_JOB_REPORT.
#include "jobs/JobsMachine.h"
#include "jobs/JobsManager.h"
#include "jobs/JobsModel.h"
#include "jobs/SelectComboBox.h"
#include "main/PlotProgram.h"
#include "windows/MerovixPlot.h"
#include "windows/MerovixPlotStateMachine.h"

#include <QFileInfo>
#include <QMetaEnum>
#include <QPushButton>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>

namespace {

class JobRunDriver : public QObject {
public:
    JobRunDriver(MerovixPlot &window, const QString &jobFile, const QString &reportPath)
        : QObject(&window), window(window), jobFile(QFileInfo(jobFile).canonicalFilePath()),
          reportPath(reportPath), manager(window.findChild<JobsManager *>()),
          chooser(window.findChild<SelectComboBox *>()),
          playButton(window.findChild<QPushButton *>(QStringLiteral("playButton"))) {
        connect(manager->machine(), &JobsMachine::progressChanged, this,
                [this](int percent) { progress = percent; });
        // The report waits for the status updates of the last step's items.
        connect(manager->machine(), &JobsMachine::statusChanged, this,
                [this](JobsMachine::Status status) {
                    if (played && status == JobsMachine::Stopped)
                        QTimer::singleShot(0, this, &JobRunDriver::writeReport);
                });
        // Entering the online state enables the Start action.
        connect(window.getAcqStartAct(), &QAction::changed, this,
                [this] { QTimer::singleShot(0, this, &JobRunDriver::playWhenOnline); });
    }

private:
    void playWhenOnline() {
        const QAction *start = window.getAcqStartAct();
        if (played || !window.getStateMachine().is_online_state() || !start->isVisible() ||
            !start->isEnabled())
            return;
        chooser->populate();
        for (int row = 0; row < chooser->count(); ++row) {
            if (QFileInfo(chooser->itemData(row).toString()).canonicalFilePath() != jobFile)
                continue;
            emit chooser->activated(row);
            played = true;
            playButton->click();
            return;
        }
    }

    void writeReport() {
        QSaveFile file(reportPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            return;
        QTextStream out(&file);
        out << "loaded " << manager->loadedPath() << '\n'
            << "status "
            << QMetaEnum::fromType<JobsMachine::Status>().valueToKey(manager->machine()->status())
            << '\n'
            << "progress " << progress << '\n';
        writeSteps(out, QModelIndex(), 0);
        out.flush();
        file.commit();
    }

    void writeSteps(QTextStream &out, const QModelIndex &parent, int depth) {
        const JobsModel *model = manager->model();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex step = model->index(row, 0, parent);
            out << "step " << QString(depth * 2, QLatin1Char(' '))
                << model->data(step, Qt::DisplayRole).toString() << '\n';
            writeSteps(out, step, depth + 1);
        }
    }

    MerovixPlot &window;
    const QString jobFile;
    const QString reportPath;
    JobsManager *manager;
    SelectComboBox *chooser;
    QPushButton *playButton;
    int progress = -1;
    bool played = false;
};

} // namespace

int main(int argc, char **argv) {
    const QString jobFile = qEnvironmentVariable("MEROVIX_TEST_JOB_FILE");
    const QString reportPath = qEnvironmentVariable("MEROVIX_TEST_JOB_REPORT");
    return plotProgramMain(
        argc, argv, [&](MerovixPlot &window) { new JobRunDriver(window, jobFile, reportPath); });
}
