#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

// Types into a table cell through its editor, as a user does; `window` is
// shown and made active first.
inline void typeIntoCell(QWidget &window, QTableWidget &table, int row, int column,
                         const QString &value) {
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    table.setCurrentCell(row, column);
    table.editItem(table.item(row, column));
    auto *editor = table.viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, value);
    ASSERT_EQ(editor->text(), value);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits queued
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
