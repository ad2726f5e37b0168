// The event manager on its own: the order subscriptions are served in, the
// queues, and callbacks that change the subscriptions while they run.
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qm/base/Symbols.h"
#include "qm/events/EventManager.h"

namespace {

using QM::EventManager;

// Callbacks append their tag (the user data) to this log.
std::vector<std::string>* gLog = nullptr;

void logA(QMenum, QMuint, QMenum, QMcache, void* tag) { gLog->push_back(std::string("A") + static_cast<char*>(tag)); }
void logB(QMenum, QMuint, QMenum, QMcache, void* tag) { gLog->push_back(std::string("B") + static_cast<char*>(tag)); }

class EventManagerTest : public ::testing::Test {
protected:
    void SetUp() override { gLog = &log; }
    void TearDown() override { gLog = nullptr; }
    // Raises a button press for QM_OBJECT_ANY as a collision step does.
    int press(QMenum callingThread = QM_COLLISION_THREAD) {
        return events.trigger(QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_OBJECT_ANY, cache, cacheLock, callingThread);
    }

    EventManager events;
    QM::StateCache cache;
    sched::CriticalSectionLock cacheLock;
    std::vector<std::string> log;
    char one[2] = "1";
    char two[2] = "2";
};

TEST_F(EventManagerTest, SubscriptionsAreServedInRegistrationOrderAndReAddingMovesToTheEnd) {
    events.add(logA, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_COLLISION_THREAD, one);
    events.add(logB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_COLLISION_THREAD, one);
    // Other runs are not touched by this event.
    events.add(logA, QM_EVENT_1BUTTONUP, QM_OBJECT_ANY, QM_COLLISION_THREAD, one);
    events.add(logA, QM_EVENT_1BUTTONDOWN, 5, QM_COLLISION_THREAD, one);
    EXPECT_EQ(press(), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"A1", "B1"}));
    log.clear();
    events.add(logA, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_COLLISION_THREAD, two);
    EXPECT_EQ(events.count(QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY), 2u);
    press();
    EXPECT_EQ(log, (std::vector<std::string>{"B1", "A2"}));
}

// Off the collision thread, collision-thread subscriptions wait in their
// queue; client-thread ones always do.
TEST_F(EventManagerTest, EventsForAnotherThreadWaitInItsQueue) {
    events.add(logA, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_COLLISION_THREAD, one);
    events.add(logB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_CLIENT_THREAD, one);
    press(QM_CLIENT_THREAD);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(events.queued(QM_COLLISION_THREAD), 1u);
    EXPECT_EQ(events.queued(QM_CLIENT_THREAD), 1u);
    EXPECT_EQ(events.dispatchQueued(QM_CLIENT_THREAD), 1);
    EXPECT_EQ(log, std::vector<std::string>{"B1"});
    EXPECT_EQ(events.dispatchQueued(QM_COLLISION_THREAD), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"B1", "A1"}));
    EXPECT_EQ(events.queued(QM_CLIENT_THREAD) + events.queued(QM_COLLISION_THREAD), 0u);
}

// An application that does not serve its queue: motion events beyond the
// limit are dropped (the newest while only motion arrives, the oldest when a
// state change needs the room), and no state change is ever lost, so a
// button-up always follows its button-down.
TEST_F(EventManagerTest, AFullQueueDropsMotionEventsNeverAStateChange) {
    events.add(logA, QM_EVENT_MOTION, QM_OBJECT_ANY, QM_CLIENT_THREAD, one);
    events.add(logB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_CLIENT_THREAD, one);
    events.add(logB, QM_EVENT_1BUTTONUP, QM_OBJECT_ANY, QM_CLIENT_THREAD, two);
    const auto raise = [&](QMenum event) {
        return events.trigger(event, QM_OBJECT_ANY, QM_OBJECT_ANY, cache, cacheLock, QM_COLLISION_THREAD);
    };
    const std::size_t full = EventManager::kMaxQueued;
    for (std::size_t i = 0; i < full + 5; ++i) {
        raise(QM_EVENT_MOTION);
    }
    EXPECT_EQ(events.queued(QM_CLIENT_THREAD), full);
    EXPECT_EQ(events.dropped(), 5u);
    EXPECT_EQ(raise(QM_EVENT_1BUTTONDOWN), 1);
    EXPECT_EQ(raise(QM_EVENT_1BUTTONUP), 1);
    EXPECT_EQ(events.queued(QM_CLIENT_THREAD), full) << "two motion events made room";
    EXPECT_EQ(events.dropped(), 7u);
    // Only state changes once the motion is gone: the queue grows.
    for (std::size_t i = 0; i < full; ++i) {
        raise(QM_EVENT_1BUTTONDOWN);
        raise(QM_EVENT_1BUTTONUP);
    }
    EXPECT_EQ(events.queued(QM_CLIENT_THREAD), 2 * full + 2);
    EXPECT_EQ(raise(QM_EVENT_MOTION), 0) << "motion never displaces a state change";
    EXPECT_EQ(events.dispatchQueued(QM_CLIENT_THREAD), static_cast<int>(2 * full + 2));
    ASSERT_EQ(log.size(), 2 * full + 2);
    for (std::size_t i = 0; i < 2 * full + 2; i += 2) {
        EXPECT_EQ(log[i], "B1") << i;
        EXPECT_EQ(log[i + 1], "B2") << i;
    }
}

// A callback that removes a later subscription of the same run, or one
// whose event is still queued, keeps it from being called: its user data
// may be gone.
TEST_F(EventManagerTest, ARemovedSubscriptionIsNotCalledAfterwards) {
    static EventManager* manager = nullptr;
    manager = &events;
    auto removeB = [](QMenum, QMuint, QMenum thread, QMcache, void*) {
        gLog->push_back("remove");
        manager->remove(logB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, thread, thread);
    };
    events.add(removeB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_COLLISION_THREAD, nullptr);
    events.add(logB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_COLLISION_THREAD, one);
    EXPECT_EQ(press(), 1);
    EXPECT_EQ(log, std::vector<std::string>{"remove"});

    log.clear();
    events.add(logB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_CLIENT_THREAD, one);
    press();
    events.add(logB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_CLIENT_THREAD, two);
    press();
    events.dispatchQueued(QM_CLIENT_THREAD);
    EXPECT_EQ(log, (std::vector<std::string>{"remove", "remove", "B2", "B2"})) << "re-added: the newest user data";
    log.clear();
    press();
    events.remove(logB, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_CLIENT_THREAD, QM_CLIENT_THREAD);
    EXPECT_EQ(events.dispatchQueued(QM_CLIENT_THREAD), 0);
    EXPECT_EQ(log, std::vector<std::string>{"remove"});
    manager = nullptr;
}

// What the slow callback below is doing: 1 running, 2 told to finish, 3
// returned.
std::atomic<int> gSlowStage{0};

void slowCallback(QMenum, QMuint, QMenum, QMcache, void*) {
    gSlowStage = 1;
    for (int i = 0; i < 10000 && gSlowStage.load() != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gSlowStage = 3;
}

EventManager* gSelfRemoving = nullptr;

void removesItself(QMenum event, QMuint object, QMenum thread, QMcache, void*) {
    gSelfRemoving->remove(removesItself, event, object, thread, thread);
    gLog->push_back("removed itself");
}

// Removal returns only once no call of the subscription can run: a call
// already under way on another thread is waited for (its user data may be
// freed as soon as removal returns), and one on the removing thread itself
// is not (it is the caller).
TEST_F(EventManagerTest, RemovalWaitsForACallUnderWayOnAnotherThread) {
    gSlowStage = 0;
    events.add(slowCallback, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_COLLISION_THREAD, nullptr);
    std::thread collision([&] { press(); });
    for (int i = 0; i < 10000 && gSlowStage.load() != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(gSlowStage.load(), 1);
    std::atomic<bool> removed{false};
    std::thread client([&] {
        events.remove(slowCallback, QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY, QM_COLLISION_THREAD, QM_CLIENT_THREAD);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load()) << "the callback is still running";
    gSlowStage = 2;
    client.join();
    EXPECT_EQ(gSlowStage.load(), 3) << "removal returned after the callback";
    collision.join();
    EXPECT_EQ(events.count(QM_EVENT_1BUTTONDOWN, QM_OBJECT_ANY), 0u);

    gSelfRemoving = &events;
    events.add(removesItself, QM_EVENT_1BUTTONUP, QM_OBJECT_ANY, QM_COLLISION_THREAD, nullptr);
    events.trigger(QM_EVENT_1BUTTONUP, QM_OBJECT_ANY, QM_OBJECT_ANY, cache, cacheLock, QM_COLLISION_THREAD);
    EXPECT_EQ(log, std::vector<std::string>{"removed itself"});
    gSelfRemoving = nullptr;
}

// The motion test keeps the position and the rotation apart: each fires on
// its own tolerance and restarts from where it fired.
TEST(MotionEventConditionTest, PositionAndRotationAreMeasuredSeparately) {
    QM::ProxySample start;
    auto values = QM::MotionEventCondition::initialValues(1.0, 0.1, start);
    auto holds = [&](double x, double angle) {
        QM::ProxySample now;
        now.position[0] = x;
        now.rotation[0] = std::cos(angle / 2);
        now.rotation[3] = std::sin(angle / 2);
        const QM::MotionEventCondition condition(QM_COLLISION_THREAD, now);
        return condition.holds(logA, QM_EVENT_MOTION, QM_OBJECT_ANY, QM_COLLISION_THREAD, *values);
    };
    EXPECT_FALSE(holds(0.5, 0.05));
    EXPECT_TRUE(holds(1.0, 0.05)) << "moved 1";
    EXPECT_FALSE(holds(1.5, 0.05)) << "0.5 from where it fired";
    EXPECT_TRUE(holds(1.5, 0.12)) << "turned 0.12";
    EXPECT_FALSE(holds(1.5, 0.2));
    EXPECT_TRUE(holds(1.5, 0.25));
    // Subscriptions of the other thread are not this test's.
    const QM::MotionEventCondition client(QM_CLIENT_THREAD, QM::ProxySample{});
    EXPECT_FALSE(client.holds(logA, QM_EVENT_MOTION, QM_OBJECT_ANY, QM_COLLISION_THREAD, *values));
}

}  // namespace
