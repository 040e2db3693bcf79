#include "Corvane/model/AppModel.h"
#include "Corvane/platform/Bundle.h"
#include "Corvane/platform/ImportPanel.h"
#include "Corvane/platform/SingleInstance.h"
#include "Corvane/platform/UserDefaults.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/UpdaterController.h"
#include "CorvaneKit/platform/foundation/MemoryRelease.h"
#include "CorvaneKit/qtcore/SuspendedSteps.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <memory>
#include <vector>

namespace {

std::vector<std::filesystem::path> toPaths(const QStringList& paths) {
    std::vector<std::filesystem::path> result;
    result.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        result.emplace_back(QFile::encodeName(path).toStdString());
    }
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    corvane::platform::keepLargeBlocksReturnable();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PlumoxEdit"));
    QApplication::setOrganizationName(QStringLiteral("PlumoxEdit"));
    QApplication::setApplicationVersion(QStringLiteral(PLUMOX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("plumoxedit"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/plumoxedit.svg")));

    const QStringList files = corvane::platform::SingleInstance::absolutePaths(
        QApplication::arguments().mid(1), QDir::currentPath());
    corvane::platform::SingleInstance instance(
        corvane::platform::SingleInstance::defaultSocketPath());
    if (instance.forwardToRunningInstance(files)) {
        return 0; // the window already open takes the files
    }
    instance.listen();

    int code = 0;
    {
        corvane::CorvaneApp application(
            std::make_unique<corvane::AppModel>(corvane::platform::UserDefaults::standard()),
            corvane::platform::ImportPanel::dialog(),
            std::make_unique<corvane::UpdaterController>(corvane::platform::Bundle::main()));
        QObject::connect(&instance, &corvane::platform::SingleInstance::filesReceived, &application,
                         [&application](const QStringList& paths) {
                             application.openFiles(toPaths(paths));
                             application.window().raise();
                             application.window().activateWindow();
                         });
        // Closing the window ends the program, whatever other window is open;
        // the application's destructor then stops a running batch and cleans up.
        QObject::connect(&application.window(), &corvane::ContentView::closed, &app,
                         &QApplication::quit, Qt::QueuedConnection);
        application.window().show();
        application.openFiles(toPaths(files));
        code = QApplication::exec();
    }
    // The window and its players are gone: decoding they left suspended on
    // a worker ends now rather than being cut off at exit, within a bound
    // the user does not notice.
    corvane::finishSuspendedSteps(std::chrono::milliseconds(50), corvane::quittingStepsLimit);
    return code;
}
