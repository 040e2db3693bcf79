// The main of the test programs that need a Qt application: the model, the
// views and the player. Runs GoogleTest inside a QApplication on the
// offscreen platform with the en_US locale, so texts and layouts are the same
// on every machine.
#include "CorvaneKit/qtcore/SuspendedSteps.h"

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // As the application does on quitting: what the tests' players left
    // suspended on a worker ends before the leak check at exit.
    corvane::finishSuspendedSteps();
    return result;
}
