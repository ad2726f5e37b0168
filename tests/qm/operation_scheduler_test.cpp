// The operation schedulers of the client and collision threads.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/SchedulerOperation.h"
#include "qm/base/OperationSchedulers.h"
#include "qm/base/Symbols.h"

namespace {

using QM::OperationScheduler;

// Runs a function; done after `runs` executions.
class Operation final : public sched::SchedulerOperation {
public:
    // Starts with `runs` executions left; `runs` of zero or less still runs the body once, because
    // execute only checks the count afterwards.
    Operation(sched::SchedulerThread* owner, std::function<void()> body, int runs = 1)
        : sched::SchedulerOperation(owner), body_(std::move(body)), left_(runs) {}
    // Runs the body, then counts down. With `runs` of 2, the first call leaves `left_` at 1 and
    // the operation is not done; the second call marks it done.
    void execute() override {
        body_();
        if (--left_ <= 0) {
            done_ = true;
        }
    }
    bool isDone() const override { return done_; }
    // Marks the operation done without running the body and leaves `left_` untouched.
    void markDone() override { done_ = true; }

private:
    std::function<void()> body_;
    int left_;
    bool done_ = false;
};

TEST(QmOperationSchedulers, OnePerThreadSymbolCreatedAtLoad) {
    OperationScheduler* client = QM::operationScheduler(QM_CLIENT_THREAD);
    OperationScheduler* collision = QM::operationScheduler(QM_COLLISION_THREAD);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(collision, nullptr);
    EXPECT_NE(client, collision);
    EXPECT_EQ(client->symbol(), QM_CLIENT_THREAD);
    EXPECT_EQ(client->name(), "QM_CLIENT_THREAD");
    // Lookup is by thread symbol: any other symbol, and nullptr, give no scheduler.
    EXPECT_EQ(QM::operationScheduler(QM_EVENT_TOUCH), nullptr);
    EXPECT_EQ(QM::operationScheduler(nullptr), nullptr);
}

TEST(QmOperationSchedulers, BindingRegistersTheCallingThread) {
    OperationScheduler* client = QM::operationScheduler(QM_CLIENT_THREAD);
    client->bindToCurrentThread();
    EXPECT_TRUE(client->isBound());
    EXPECT_TRUE(client->isCurrentThread());
    // Binding also registers the scheduler with the scheduler-thread manager as the current
    // thread's scheduler thread.
    EXPECT_EQ(sched::SchedulerThreadManager::instance().lookupCurrent(), client);
    bool boundThere = true;
    std::thread other([&] {
        // Checked before the other thread binds: a scheduler bound to the main thread is not
        // current elsewhere.
        boundThere = client->isCurrentThread();
        client->bindToCurrentThread();  // rebinding moves it
    });
    other.join();
    EXPECT_FALSE(boundThere);
    EXPECT_FALSE(client->isCurrentThread());
    // Once the other thread has taken the binding, the main thread has no registered scheduler
    // thread left.
    EXPECT_EQ(sched::SchedulerThreadManager::instance().lookupCurrent(), nullptr);
    // Unbound again, so later tests start from an unbound client scheduler.
    client->unbind();
    EXPECT_FALSE(client->isBound());
}

// Work queued from any thread runs on the thread that runs the queue, once
// per run, in priority order; one-shot operations leave the queue.
TEST(QmOperationSchedulers, PendingOperationsRunOnTheCallingThread) {
    OperationScheduler* collision = QM::operationScheduler(QM_COLLISION_THREAD);
    collision->bindToCurrentThread();
    const std::thread::id self = std::this_thread::get_id();
    std::vector<int> order;
    std::thread::id ranOn;
    // Queued from another thread with priorities 1, 3 and 2, in that order. The last operation
    // needs two runs.
    std::thread producer([&] {
        collision->schedule(new Operation(collision, [&] { order.push_back(1); }), 1);
        collision->schedule(new Operation(collision,
                                          [&] {
                                              order.push_back(3);
                                              ranOn = std::this_thread::get_id();
                                          }),
                            3);
        collision->schedule(new Operation(
                                collision, [&] { order.push_back(2); }, 2),
                            2);
    });
    producer.join();
    // Scheduling set the wake-up event, so a zero timeout already finds it set.
    EXPECT_TRUE(collision->wakeUpEvent().wait(0.0));
    // runPending returns how many operations it executed, here all three, highest priority first.
    EXPECT_EQ(collision->runPending(), 3);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(ranOn, self);
    EXPECT_EQ(collision->operationList().count(), 1);  // the two-run operation is back
    EXPECT_EQ(collision->runPending(), 1);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 2}));
    EXPECT_EQ(collision->operationList().count(), 0);
    // An empty queue runs nothing and returns 0.
    EXPECT_EQ(collision->runPending(), 0);
    collision->unbind();
}

// An operation may queue more work while it runs; that work waits for the
// next run instead of deadlocking on the queue.
TEST(QmOperationSchedulers, OperationsMayQueueWork) {
    OperationScheduler* client = QM::operationScheduler(QM_CLIENT_THREAD);
    int second = 0;
    // The outer body schedules onto the same scheduler while that scheduler is running its queue.
    client->schedule(new Operation(client, [&] { client->schedule(new Operation(client, [&] { ++second; })); }));
    EXPECT_EQ(client->runPending(), 1);
    // The inner operation was queued during the first run, so it has not run yet.
    EXPECT_EQ(second, 0);
    EXPECT_EQ(client->runPending(), 1);
    EXPECT_EQ(second, 1);
}

TEST(QmOperationSchedulers, ShutDownDiscardsQueuedWork) {
    // A local scheduler rather than the global client one, so shutting it down leaves the other
    // tests' schedulers alone.
    OperationScheduler scheduler(QM_CLIENT_THREAD);
    int ran = 0;
    auto* op = new Operation(&scheduler, [&] { ++ran; });
    // The completion event is copied out before scheduling, so the test can check it after
    // shutDown without going through `op`.
    const plat::Event done = op->completionEvent();
    scheduler.schedule(op);
    scheduler.shutDown();
    EXPECT_TRUE(done.isSet());  // waiters are released
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(scheduler.operationList().count(), 0);
}

// Unloading takes the scheduler-thread manager down with the two schedulers:
// what other scheduler threads had registered is gone with it.
TEST(QmOperationSchedulers, ReleasingShutsTheThreadManagerDown) {
    sched::SchedulerThreadImp other("other");
    // Attaching registers `other` as the current thread's scheduler thread.
    other.attach();
    ASSERT_EQ(sched::SchedulerThreadManager::instance().lookupCurrent(), &other);
    // Releasing removes both schedulers and also clears the manager's registration for this
    // thread.
    QM::releaseOperationSchedulers();
    EXPECT_EQ(QM::operationScheduler(QM_CLIENT_THREAD), nullptr);
    EXPECT_EQ(sched::SchedulerThreadManager::instance().lookupCurrent(), nullptr);
    // Initialised again, so that tests running after this one still find both schedulers.
    QM::initialiseOperationSchedulers();
    EXPECT_NE(QM::operationScheduler(QM_CLIENT_THREAD), nullptr);
}

}  // namespace
