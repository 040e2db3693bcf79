#include "CorvaneKit/qtcore/HandOver.h"
#include "ModelFakes.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace corvane::modeltest {
namespace {

// Plain data without a lock: only the hand-overs order its reads and writes.
struct Exchange {
    std::vector<int> sent;
    std::vector<int> doubled;
    Qt::HANDLE workerThread = nullptr;
};

// Under ThreadSanitizer this fails with a race report unless both hand-overs
// tell it about the order QtCore's queues give them; in every build it checks
// that the wrapped functions run where they were sent.
TEST(HandOverTest, DataWrittenBeforeAHandOverIsSeenAfterItThereAndBack) {
    QObject receiver;
    auto exchange = std::make_shared<Exchange>();
    auto back = std::make_shared<bool>(false);
    exchange->sent = {1, 2, 3};
    QThreadPool::globalInstance()->start(handedOver([exchange, back, target = &receiver] {
        exchange->workerThread = QThread::currentThreadId();
        for (const int value : exchange->sent) {
            exchange->doubled.push_back(2 * value);
        }
        QMetaObject::invokeMethod(target, handedOver([back] { *back = true; }),
                                  Qt::QueuedConnection);
    }));

    ASSERT_TRUE(waitUntil([&] { return *back; }));
    EXPECT_EQ(exchange->doubled, (std::vector<int>{2, 4, 6}));
    EXPECT_NE(exchange->workerThread, QThread::currentThreadId());
}

} // namespace
} // namespace corvane::modeltest
