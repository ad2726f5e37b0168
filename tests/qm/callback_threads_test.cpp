// Which thread runs each kind of application callback, in one table: the
// functions of callback shapes, the effect callbacks and the event
// callbacks, driven through one session on the simulated device.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "korvo/korvo_sim.h"
#include "qm/base/Symbols.h"
#include "shape_test_support.h"

namespace {

using qmtest::ShapeTest;

// The threads each kind of callback ran on. Callbacks on the servo thread
// lock here too: this is a test.
struct Seen {
    std::mutex lock;
    std::map<std::string, std::set<std::thread::id>> threads;
    // Set while a compute-force callback runs: a start or stop callback
    // must never run at the same time.
    std::atomic<bool> computing{false};
    std::atomic<bool> overlapped{false};

    void note(const std::string& kind) {
        std::lock_guard<std::mutex> guard(lock);
        threads[kind].insert(std::this_thread::get_id());
    }
};

Seen* gSeen = nullptr;

QMboolean intersectPlane(const QMdouble* start, const QMdouble* end, QMdouble* point, QMdouble* normal, QMenum* face,
                         void*) {
    gSeen->note("intersect");
    if (!(start[2] >= 0.0 && end[2] < 0.0)) {
        return QM_FALSE;
    }
    const double t = start[2] / (start[2] - end[2]);
    for (int i = 0; i < 3; ++i) {
        point[i] = start[i] + t * (end[i] - start[i]);
    }
    normal[0] = 0;
    normal[1] = 0;
    normal[2] = 1;
    *face = QM_FRONT;
    return QM_TRUE;
}

QMboolean closestOnPlane(const QMdouble* query, const QMdouble*, QMgeometry geometry, QMdouble* closest, void*) {
    gSeen->note("closest features");
    const QMdouble normal[3] = {0, 0, 1};
    const QMdouble origin[3] = {0, 0, 0};
    qmLocalFeature2dv(geometry, QM_LOCAL_FEATURE_PLANE, normal, origin);
    closest[0] = query[0];
    closest[1] = query[1];
    closest[2] = 0.0;
    return QM_TRUE;
}

void computeForce(QMdouble*, QMcache, void*) {
    gSeen->computing = true;
    gSeen->note("compute force");
    gSeen->computing = false;
}

void startEffect(QMcache, void* kind) {
    gSeen->overlapped = gSeen->overlapped || gSeen->computing;
    gSeen->note(std::string("start ") + static_cast<const char*>(kind));
}

void stopEffect(QMcache, void* kind) {
    gSeen->overlapped = gSeen->overlapped || gSeen->computing;
    gSeen->note(std::string("stop ") + static_cast<const char*>(kind));
}

void touched(QMenum, QMuint, QMenum thread, QMcache, void*) {
    gSeen->note(thread == QM_COLLISION_THREAD ? "event for the collision thread" : "event for the client thread");
}

ZVCallbackCode recordServoThread(void* id) {
    *static_cast<std::thread::id*>(id) = std::this_thread::get_id();
    return ZV_CALLBACK_DONE;
}

class CallbackThreads : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        gSeen = &seen;
    }
    void TearDown() override {
        ShapeTest::TearDown();
        gSeen = nullptr;
    }
    Seen seen;
};

// Shape functions and collision-thread events run inside the collision
// step; client-thread events inside qmCheckEvents; compute-force callbacks
// in the servo tick. Effect start and stop callbacks are servo operations:
// on the servo thread, or, between two ticks, on the collision thread that
// hands the change over (in the proxy exchange, or as the renderer leaves
// it when the context is deleted), never during a tick.
TEST_F(CallbackThreads, EachCallbackRunsOnItsDocumentedThreads) {
    std::thread::id servo;
    zvScheduleAsynchronous(recordServoThread, &servo, ZV_DEFAULT_SCHEDULER_PRIORITY);
    ticks(1);
    std::thread::id collision;
    onCollisionThread([&] { collision = std::this_thread::get_id(); });
    const std::thread::id client = std::this_thread::get_id();
    ASSERT_NE(servo, std::thread::id());
    ASSERT_NE(servo, client);
    ASSERT_NE(collision, client);

    qmDisable(QM_USE_GL_MODELVIEW);
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 0.1, 0.005), 0);
    const double above[3] = {0.0, 0.0, 5.0};
    ASSERT_EQ(korvo_sim_place_stylus(device, above), 0);
    qmAddEventCallback(QM_EVENT_TOUCH, QM_OBJECT_ANY, QM_COLLISION_THREAD, touched, nullptr);
    qmAddEventCallback(QM_EVENT_TOUCH, QM_OBJECT_ANY, QM_CLIENT_THREAD, touched, nullptr);
    const unsigned shape = qmGenShapes(2);
    const unsigned effects = qmGenEffects(2);
    static const char stopped[] = "(qmStopEffect)";
    static const char deleted[] = "(context deleted)";
    const auto frame = [&](bool startEffects) {
        qmBeginFrame();
        // A contact plane the collision step intersects, and a constraint
        // plane whose closest features it asks for.
        qmBeginShape(QM_SHAPE_CALLBACK, shape);
        qmCallback(QM_SHAPE_INTERSECT_LS, reinterpret_cast<QMcallback>(&intersectPlane), nullptr);
        qmEndShape();
        qmTouchModel(QM_CONSTRAINT);
        qmBeginShape(QM_SHAPE_CALLBACK, shape + 1);
        qmCallback(QM_SHAPE_CLOSEST_FEATURES, reinterpret_cast<QMcallback>(&closestOnPlane), nullptr);
        qmEndShape();
        qmTouchModel(QM_CONTACT);
        if (startEffects) {
            qmCallback(QM_EFFECT_COMPUTE_FORCE, reinterpret_cast<QMcallback>(&computeForce), nullptr);
            qmCallback(QM_EFFECT_START, reinterpret_cast<QMcallback>(&startEffect), const_cast<char*>(stopped));
            qmCallback(QM_EFFECT_STOP, reinterpret_cast<QMcallback>(&stopEffect), const_cast<char*>(stopped));
            qmStartEffect(QM_EFFECT_CALLBACK, effects);
            qmCallback(QM_EFFECT_START, reinterpret_cast<QMcallback>(&startEffect), const_cast<char*>(deleted));
            qmCallback(QM_EFFECT_STOP, reinterpret_cast<QMcallback>(&stopEffect), const_cast<char*>(deleted));
            qmStartEffect(QM_EFFECT_CALLBACK, effects + 1);
        }
        qmEndFrame();
    };
    frame(true);
    run(5);
    const double hand[3] = {0.0, 0.0, -20.0};
    ASSERT_EQ(korvo_sim_set_hand_target(device, hand), 0);
    for (int i = 0; i < 30; ++i) {
        frame(false);
        run(1);
    }
    EXPECT_TRUE(context().sceneRenderer->getCollisionProxy().isTouching());
    qmCheckEvents();
    qmBeginFrame();
    qmStopEffect(effects);
    qmEndFrame();
    run(2);
    qmMakeCurrent(nullptr);
    qmDeleteContext(rc);
    rc = nullptr;

    const struct {
        const char* kind;
        std::set<std::thread::id> allowed;
    } table[] = {
        {"intersect", {collision}},
        {"closest features", {collision}},
        {"compute force", {servo}},
        {"start (qmStopEffect)", {servo, collision}},
        {"stop (qmStopEffect)", {servo, collision}},
        {"start (context deleted)", {servo, collision}},
        {"stop (context deleted)", {servo, collision}},
        {"event for the collision thread", {collision}},
        {"event for the client thread", {client}},
    };
    std::lock_guard<std::mutex> guard(seen.lock);
    for (const auto& row : table) {
        SCOPED_TRACE(row.kind);
        const auto found = seen.threads.find(row.kind);
        ASSERT_NE(found, seen.threads.end()) << "never called";
        for (const std::thread::id& id : found->second) {
            EXPECT_EQ(row.allowed.count(id), 1u);
        }
    }
    EXPECT_FALSE(seen.overlapped.load()) << "a start or stop ran during a tick";
}

}  // namespace
