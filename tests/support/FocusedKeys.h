#pragma once

// Types a key where the keyboard is, as a user does: into the widget that
// has the application's focus, whichever window holds it.

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace corvane::testsupport {

inline void pressOnFocus(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the keyboard";
    QTest::keyClick(focus, key);
}

} // namespace corvane::testsupport
