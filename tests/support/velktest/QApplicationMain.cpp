// main() of test programs that need a Qt application: widgets, timers and
// queued signals. Link it in place of gtest's own main.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Qt's platform plugins keep their screens to the end of the process; test
// discovery runs without the suppressions file of the test environment.
extern "C" const char *__lsan_default_suppressions() { return "leak:libQt5\n"; }

int main(int argc, char **argv) {
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each test process keeps its own settings (Qt's file dialogs store their
    // folders and history there): tests running side by side share none.
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
