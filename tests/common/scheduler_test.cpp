// The servo scheduler driven tick by tick from a stand-in servo thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_operation.h"

namespace sched::test {
namespace {

// Drives the servo scheduler by hand: the test thread calls runTicks, tick or the servo handlers
// itself, or a RunningLoop ticks on another thread, so each case controls exactly when a tick
// happens. The fixture takes one scheduler reference in its constructor and gives it back in its
// destructor, and each test's operations report their deletion through the shared `destroyed`
// counter. The cases cover priority order, completion events, removal inside and outside a tick,
// synchronous scheduling inline, queued or waiting, and what releasing the last reference does to
// queued operations.
class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest() : scheduler(*Scheduler::acquire()) {}
    ~SchedulerTest() override { scheduler.releaseReference(); }

    ServoScheduler& servo() { return scheduler.servo(); }

    // Schedules an operation whose body returns true when it is done, and returns its handle, or
    // -1 if the scheduler gave none.
    int schedule(std::function<bool()> body, int priority) {
        int handle = -1;
        EXPECT_EQ(scheduler.scheduleAsynchronous(new TestOperation(std::move(body), &destroyed), priority, &handle),
                  ScheduleResult::Ok);
        return handle;
    }

    Scheduler& scheduler;
    std::atomic<int> destroyed{0};
};

TEST_F(SchedulerTest, TicksRunOperationsByPriorityUntilTheyAreDone) {
    std::string trace;  // written on the servo thread only, read after join
    schedule(
        [&] {
            trace += 'a';
            return false;
        },
        11);
    schedule(
        [&] {
            trace += 'b';
            return trace.size() > 3;
        },
        21);
    schedule(
        [&] {
            trace += 'c';
            return true;
        },
        11);
    // One tick runs every operation by priority, with equal priorities in the order they were
    // scheduled. b (21) runs first and sees a size of 1, then a, then c, which is done and
    // deleted.
    runTicks(servo(), 1);
    EXPECT_EQ(trace, "bac");
    EXPECT_EQ(destroyed.load(), 1);
    // Second tick: b makes "bacb", whose size 4 exceeds 3, so b finishes, then a appends again.
    // Only a remains.
    runTicks(servo(), 1);
    EXPECT_EQ(trace, "bacba");
    EXPECT_EQ(destroyed.load(), 2);
    // Handles count from 0 in scheduling order: 0 is a, which never finishes, and 1 is b, which
    // finished in the second tick.
    EXPECT_FALSE(scheduler.isScheduled(1));
    EXPECT_TRUE(scheduler.isScheduled(0));
}

TEST_F(SchedulerTest, CompletionSignalsADuplicatedEventThatOutlivesTheOperation) {
    const int handle = schedule([] { return true; }, 5);
    // The event is copied out of the list entry before the tick, so it can still be waited on
    // after the operation itself is deleted.
    plat::Event completion = scheduler.thread().operationList().find(handle)->completionEvent();
    EXPECT_FALSE(completion.isSet());
    runTicks(servo(), 1);
    EXPECT_EQ(destroyed.load(), 1);
    // A zero timeout returns at once; it returns true only because the deleted operation set the
    // event.
    EXPECT_TRUE(completion.wait(0.0));
}

TEST_F(SchedulerTest, RemovalDuringATickOnlyMarksDoneAndThePassSkipsTheOperation) {
    int laterRuns = 0;
    const int later = schedule(
        [&] {
            ++laterRuns;
            return false;
        },
        1);
    // Runs first in the tick and unschedules the later operation.
    schedule(
        [&] {
            // Priority 100 runs before the priority-1 operation in the same tick, so the removal
            // lands while that tick is in progress.
            EXPECT_TRUE(scheduler.removeHandle(later));
            return true;
        },
        100);
    runTicks(servo(), 1);
    // The removed operation was only marked done, so the rest of the pass skipped it. It was then
    // deleted along with the remover, which gives the count of 2.
    EXPECT_EQ(laterRuns, 0);
    EXPECT_FALSE(scheduler.isScheduled(later));
    EXPECT_EQ(destroyed.load(), 2);
}

TEST_F(SchedulerTest, OutsideATickRemovalDeletesAtOnce) {
    const int handle = schedule([] { return false; }, 1);
    EXPECT_TRUE(scheduler.removeHandle(handle));
    EXPECT_EQ(destroyed.load(), 1);
    // A handle already removed, or one beyond the list's capacity, is refused rather than deleted
    // twice.
    EXPECT_FALSE(scheduler.removeHandle(handle));
    EXPECT_FALSE(scheduler.removeHandle(OperationList::kCapacity));
}

TEST_F(SchedulerTest, PurgeGivesUnfinishedOperationsTheirIdleTick) {
    auto* operation = new TestOperation([] { return false; });
    int handle = -1;
    scheduler.scheduleAsynchronous(operation, 1, &handle);
    runTicks(servo(), 3);
    // The operation never finishes, and each of the three ticks gives it one idle tick in the
    // purge after the pass.
    EXPECT_EQ(operation->idleTicks.load(), 3);
    EXPECT_TRUE(operation->isActive());
    EXPECT_GE(operation->elapsed(), 0.0);
}

// Without an active loop or a tick in progress, the operation runs on the calling thread before
// scheduleSynchronous returns.
TEST_F(SchedulerTest, SynchronousOperationRunsInlineWhenNoTickIsInProgress) {
    const plat::ThreadId caller = plat::currentThreadId();
    plat::ThreadId ranOn = 0;
    EXPECT_EQ(scheduler.scheduleSynchronous(new TestOperation(
                                                [&] {
                                                    ranOn = plat::currentThreadId();
                                                    return true;
                                                },
                                                &destroyed),
                                            1),
              ScheduleResult::Ok);
    EXPECT_EQ(ranOn, caller);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(scheduler.thread().operationList().count(), 0);
}

// A synchronous operation that asks to continue where no tick can follow is
// run once and discarded instead of waiting forever.
TEST_F(SchedulerTest, SynchronousContinueWithoutALoopDoesNotWait) {
    int runs = 0;
    EXPECT_EQ(scheduler.scheduleSynchronous(new TestOperation(
                                                [&] {
                                                    ++runs;
                                                    return false;
                                                },
                                                &destroyed),
                                            1),
              ScheduleResult::NotCompleted);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(scheduler.thread().operationList().count(), 0);
}

TEST_F(SchedulerTest, SynchronousContinueFromTheServoThreadDoesNotWait) {
    // Marks the loop active although only the test thread ticks, so the inner call runs on the
    // thread that is ticking.
    servo().setLoopActive(true);
    std::atomic<int> innerRuns{0};
    ScheduleResult inner = ScheduleResult::Ok;
    schedule(
        [&] {
            // Waiting here for a later tick would block the very tick that has to provide it. The
            // call runs the operation once, discards it and returns NotCompleted.
            inner = scheduler.scheduleSynchronous(new TestOperation(
                                                      [&] {
                                                          innerRuns++;
                                                          return false;
                                                      },
                                                      &destroyed),
                                                  1);
            return true;
        },
        5);
    runTicks(servo(), 2);
    EXPECT_EQ(inner, ScheduleResult::NotCompleted);
    EXPECT_EQ(innerRuns.load(), 1);
    EXPECT_EQ(destroyed.load(), 2);
    servo().setLoopActive(false);
}

TEST_F(SchedulerTest, SynchronousContinueIsCompletedByLaterTicksOfARunningLoop) {
    RunningLoop loop(servo());
    std::atomic<int> runs{0};
    // Blocks until the third run, on the loop's ticks, returns true.
    EXPECT_EQ(scheduler.scheduleSynchronous(new TestOperation([&] { return ++runs == 3; }, &destroyed), 1),
              ScheduleResult::Ok);
    EXPECT_EQ(runs.load(), 3);
    loop.stop();  // the servo thread deletes the operation after signalling completion
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(SchedulerTest, AWaitingSynchronousCallReturnsWhenTheLoopStops) {
    // The loop is marked active but never ticks; a stop must end the wait.
    servo().setLoopActive(true);
    std::atomic<int> runs{0};
    std::atomic<bool> returned{false};
    ScheduleResult result = ScheduleResult::Ok;
    std::thread caller([&] {
        result = scheduler.scheduleSynchronous(new TestOperation(
                                                   [&] {
                                                       ++runs;
                                                       return false;
                                                   },
                                                   &destroyed),
                                               1);
        returned.store(true);
    });
    // Waits until the caller's operation is queued, so the stop below comes while the caller is
    // blocked waiting, not before it has scheduled.
    while (scheduler.thread().operationList().count() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned.load());
    // Marking the loop inactive must wake the waiting caller, which then gets NotCompleted after
    // the single run.
    servo().setLoopActive(false);
    caller.join();
    EXPECT_EQ(result, ScheduleResult::NotCompleted);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(scheduler.thread().operationList().count(), 0);
}

// The waiter holds a duplicate of the completion event while the servo
// thread deletes the operation. An attempt in which the operation completed
// before the wait began proves nothing and is repeated.
TEST_F(SchedulerTest, WaitForCompletionSurvivesTheOperationBeingDeleted) {
    RunningLoop loop(servo());
    bool waited = false;
    for (int attempt = 1; attempt <= 10 && !waited; ++attempt) {
        std::atomic<bool> release{false};
        const int handle = schedule([&] { return release.load(); }, 1);
        std::thread releaser([&] {
            // Each attempt holds the operation open longer (5 ms, 10 ms, ...), which makes it
            // likelier that the wait starts before completion.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
            release.store(true);
        });
        // The result is Completed only when the wait began while the operation was still
        // scheduled.
        waited = scheduler.waitForCompletion(handle) == WaitResult::Completed;
        releaser.join();
        // The servo thread deletes the operation after signalling, so the test waits for that
        // before asking again.
        while (scheduler.isScheduled(handle)) {
            std::this_thread::yield();
        }
        EXPECT_EQ(scheduler.waitForCompletion(handle), WaitResult::NotScheduled);
    }
    EXPECT_TRUE(waited);
}

TEST_F(SchedulerTest, WaitForCompletionWithoutALoopDoesNotBlock) {
    const int handle = schedule([] { return false; }, 1);
    // With no loop running, the call returns NoServoLoop instead of blocking; handle + 1 was never
    // handed out.
    EXPECT_EQ(scheduler.waitForCompletion(handle), WaitResult::NoServoLoop);
    EXPECT_EQ(scheduler.waitForCompletion(handle + 1), WaitResult::NotScheduled);
}

// Inline synchronous callbacks and ticks touch the same plain data; under
// ThreadSanitizer any overlap between them is reported.
TEST_F(SchedulerTest, InlineSynchronousCallbacksNeverOverlapATick) {
    long shared = 0;
    schedule(
        [&] {
            ++shared;
            return false;
        },
        1);
    RunningLoop loop(servo());
    std::vector<std::thread> clients;
    std::atomic<int> completed{0};
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // Each of the 600 bodies returns true, so every call must complete with Ok whether
                // it ran inline or on a tick.
                const ScheduleResult result = scheduler.scheduleSynchronous(new TestOperation([&] {
                                                                                ++shared;
                                                                                return true;
                                                                            }),
                                                                            1);
                if (result == ScheduleResult::Ok) {
                    completed.fetch_add(1);
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    loop.stop();
    EXPECT_EQ(completed.load(), 600);
    // At least 600, because the asynchronous operation adds one more on every tick.
    EXPECT_GE(shared, 600);
}

// Waits until `done` holds, for a few seconds at most.
template <typename Condition>
bool eventually(Condition done) {
    // Busy-waits with yields for up to 10 s; on timeout it returns false so that the ASSERT
    // reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A synchronous call made during the last tick that a manual clock was asked
// for is queued; when the clock then waits for more ticks to be asked for,
// the caller runs the operation itself, between that tick and the next,
// instead of waiting for a tick that nobody may ask for. An operation that
// asks to continue after that run waits for the next tick, which completes
// it.
TEST_F(SchedulerTest, AnOperationQueuedInTheLastTickRunsOnTheCallerWhenTheManualClockIdles) {
    for (const int runsNeeded : {1, 2}) {
        SCOPED_TRACE(runsNeeded == 1 ? "done at once" : "continues once");
        servo().setLoopActive(true);
        servo().setManualClockIdle(false);
        std::atomic<int> runs{0};
        std::atomic<plat::ThreadId> firstRunOn{0};
        // Starts as Full, so a result the call never wrote cannot pass as Ok.
        ScheduleResult result = ScheduleResult::Full;
        plat::ThreadId caller = 0;
        // The last tick of the batch, held open between its pass and its
        // purge while the caller's operation goes into the list.
        ServoScheduler::preServoHandler(&servo());
        ServoScheduler::servoHandler(&servo());
        std::thread client([&] {
            caller = plat::currentThreadId();
            result = scheduler.scheduleSynchronous(new TestOperation(
                                                       [&] {
                                                           if (runs.fetch_add(1) == 0) {
                                                               firstRunOn.store(plat::currentThreadId());
                                                           }
                                                           return runs.load() == runsNeeded;
                                                       },
                                                       &destroyed),
                                                   1);
        });
        ASSERT_TRUE(eventually([&] { return scheduler.thread().operationList().count() == 1; }));
        // Finishes the tick. The operation arrived after the pass, so it has not run yet.
        ServoScheduler::postServoHandler(&servo());
        EXPECT_EQ(runs.load(), 0) << "no tick has run it";
        // With the manual clock idle, no tick may follow, so the blocked caller runs the operation
        // itself.
        servo().setManualClockIdle(true);
        ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
        if (runsNeeded == 2) {
            // The first run returned false, so the operation goes back into the list; clearing
            // idle and one tick complete it.
            ASSERT_TRUE(eventually([&] { return scheduler.thread().operationList().count() == 1; }))
                << "queued again for the next tick";
            servo().setManualClockIdle(false);
            tick(servo());
        }
        client.join();
        EXPECT_EQ(result, ScheduleResult::Ok);
        EXPECT_EQ(runs.load(), runsNeeded);
        EXPECT_EQ(firstRunOn.load(), caller) << "the first run is the caller's, between the ticks";
        EXPECT_EQ(scheduler.thread().operationList().count(), 0);
        // Restores both flags so that the second round starts from the same state.
        servo().setManualClockIdle(false);
        servo().setLoopActive(false);
    }
    // One operation was deleted in each of the two rounds.
    EXPECT_EQ(destroyed.load(), 2);
}

TEST(SchedulerLifetime, ReleasingTheLastReferenceDiscardsEveryOperationAndWakesWaiters) {
    Scheduler* scheduler = Scheduler::acquire();
    std::atomic<int> destroyed{0};
    int handle = -1;
    scheduler->scheduleAsynchronous(new TestOperation([] { return false; }, &destroyed), 1, &handle);
    // A null handle pointer schedules without reporting a handle.
    scheduler->scheduleAsynchronous(new TestOperation([] { return false; }, &destroyed), 2, nullptr);
    plat::Event completion = scheduler->thread().operationList().find(handle)->completionEvent();
    // Releasing the last reference clears the instance, deletes both unfinished operations and
    // sets their completion events, which wakes any waiter.
    scheduler->releaseReference();
    EXPECT_EQ(Scheduler::instance(), nullptr);
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_TRUE(completion.isSet());
    EXPECT_EQ(SchedulerThreadImp::servoLoopThread().operationList().count(), 0);

    // A stopped thread runs an operation once on the spot and refuses it.
    int runs = 0;
    TestOperation late([&] {
        ++runs;
        return false;
    });
    // After the stop, add runs the operation once on the spot and returns false.
    EXPECT_FALSE(SchedulerThreadImp::servoLoopThread().add(&late, 1));
    EXPECT_EQ(runs, 1);

    // A new instance takes operations again.
    Scheduler* again = Scheduler::acquire();
    EXPECT_EQ(again->scheduleAsynchronous(new TestOperation([] { return false; }), 1, &handle), ScheduleResult::Ok);
    again->releaseReference();
}

}  // namespace
}  // namespace sched::test
