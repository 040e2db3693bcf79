#include "Corvane/platform/SingleInstance.h"
#include "CorvaneKit/qtcore/WorkerCall.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using corvane::platform::SingleInstance;

namespace {

// The second launch blocks while it waits for the answer, so it runs on a
// worker while the first instance's event loop serves it.
bool forwardFromAnotherLaunch(const QString& socketPath, const QStringList& paths) {
    auto future = corvane::runOnWorker(
        [socketPath, paths] { return SingleInstance(socketPath).forwardToRunningInstance(paths); });
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return corvane::takeValue(future.takeResult());
}

} // namespace

TEST(SingleInstance, ASecondLaunchHandsItsPathsToTheRunningOneInOrder) {
    QTemporaryDir folder;
    const QString socketPath = folder.filePath(QStringLiteral("test.sock"));
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &SingleInstance::filesReceived);

    const QStringList paths{QStringLiteral("/tmp/b.png"), QStringLiteral("/tmp/a folder/é\nx.jpg")};
    EXPECT_TRUE(forwardFromAnotherLaunch(socketPath, paths));
    ASSERT_TRUE(received.count() == 1 || received.wait(10000));
    EXPECT_EQ(received.at(0).at(0).toStringList(), paths);

    // A launch resolves its arguments against its own working folder before
    // sending; anything relative that still arrives would name a file of
    // the running program's folder, so it is dropped.
    EXPECT_TRUE(forwardFromAnotherLaunch(
        socketPath, {QStringLiteral("relative.png"), QStringLiteral("/tmp/c.png")}));
    ASSERT_TRUE(received.count() == 2 || received.wait(10000));
    EXPECT_EQ(received.at(1).at(0).toStringList(), QStringList{QStringLiteral("/tmp/c.png")});
}

TEST(SingleInstance, WithNobodyListeningTheLaunchRunsOnItsOwnAndReplacesAStaleSocket) {
    QTemporaryDir folder;
    const QString socketPath = folder.filePath(QStringLiteral("test.sock"));
    EXPECT_FALSE(SingleInstance(socketPath).forwardToRunningInstance({QStringLiteral("/x")}, 200));
    {
        SingleInstance crashed(socketPath);
        ASSERT_TRUE(crashed.listen());
    }
    QFile stale(socketPath);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // a file where the socket was
    stale.close();
    SingleInstance next(socketPath);
    EXPECT_TRUE(next.listen());
}

TEST(SingleInstance, ArgumentsBecomeAbsoluteNormalPathsInOrder) {
    const QStringList arguments{QStringLiteral("b.png"),
                                QStringLiteral("../x/./a.jpg"),
                                QStringLiteral("/abs/dir/"),
                                QStringLiteral("file:///tmp/c%20d.png"),
                                QStringLiteral("https://example.com/e.png"),
                                QStringLiteral("missing.tif")};
    const QStringList expected{QStringLiteral("/home/u/b.png"), QStringLiteral("/home/x/a.jpg"),
                               QStringLiteral("/abs/dir"), QStringLiteral("/tmp/c d.png"),
                               QStringLiteral("/home/u/missing.tif")};
    EXPECT_EQ(SingleInstance::absolutePaths(arguments, QStringLiteral("/home/u")), expected);
}

TEST(SingleInstance, TheDefaultSocketLivesInAFolderOnlyThisUserCanEnter) {
    const QString path = SingleInstance::defaultSocketPath();
    ASSERT_FALSE(path.isEmpty());
    const QFileInfo folder(QFileInfo(path).path());
    EXPECT_TRUE(folder.isDir());
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}
