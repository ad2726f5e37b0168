// The haptic loop end to end on the simulated device: the collision thread
// finds the features near the proxy, the servo pipeline couples the device
// to the proxy, and the virtual hand feels it. Servo ticks run on the manual
// clock and collision steps one at a time, so results are exact.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "collision_test_support.h"
#include "korvo/korvo_sim.h"
#include "qm/collision/CollisionScheduler.h"
#include "qm/servo/Pipeline.h"
#include "shape_test_support.h"
#include "support/watchdog.h"

namespace {

using qmtest::ShapeTest;
using zvu::zvuVector3Dd;

// A square in the plane z = `z` (workspace millimetres), facing +z.
void squareAt(unsigned id, double h, double z) {
    qmBeginShape(QM_SHAPE_PRIMITIVE, id);
    qmBegin(QM_QUADS);
    qmVertex3d(-h, -h, z);
    qmVertex3d(h, -h, z);
    qmVertex3d(h, h, z);
    qmVertex3d(-h, h, z);
    qmEnd();
    qmEndShape();
}

class HapticLoop : public ShapeTest {
protected:
    // The device ramps its force up over half a second after forces are
    // switched on; tests that measure forces wait that long first.
    static constexpr int kRampSteps = 60;

    void SetUp() override {
        ShapeTest::SetUp();
        qmDisable(QM_USE_GL_MODELVIEW);
    }
    void placeStylus(const zvuVector3Dd& p) {
        const double where[3] = {p.x, p.y, p.z};
        ASSERT_EQ(korvo_sim_place_stylus(device, where), 0);
    }
    void handTo(const zvuVector3Dd& p) {
        const double where[3] = {p.x, p.y, p.z};
        ASSERT_EQ(korvo_sim_set_hand_target(device, where), 0);
    }
    // One frame holding a square of half-size 50 at height z: a primitive
    // shape, or one captured from OpenGL through the feedback buffer (under
    // a projection that covers the workspace).
    void drawFrame(unsigned id, double z, bool feedback = false) {
        qmBeginFrame();
        if (feedback) {
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glOrtho(-100, 100, -100, 100, -100, 100);
            glMatrixMode(GL_MODELVIEW);
            qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, id);
            qmtest::drawSquare(50.0, z, false);
            qmEndShape();
        } else {
            squareAt(id, 50.0, z);
        }
        qmEndFrame();
    }
    const QM::ISceneRenderer& renderer() { return *context().sceneRenderer; }
};

TEST_F(HapticLoop, AddingAContextStartsTheServoLoopAndDeletingItStopsIt) {
    EXPECT_EQ(zvIsSchedulerRunning(), 1);
    EXPECT_TRUE(renderer().getPipeline().isRunning());
    qmMakeCurrent(nullptr);
    qmDeleteContext(rc);
    rc = nullptr;
    EXPECT_EQ(zvIsSchedulerRunning(), 0);
}

// The program started the servo loop for its own callbacks: the rendering
// library leaves it running when its last pipeline goes.
TEST_F(HapticLoop, TheApplicationsOwnServoLoopKeepsRunning) {
    qmMakeCurrent(nullptr);
    qmDeleteContext(rc);
    zvStartScheduler();
    rc = qmCreateContext(device);
    qmMakeCurrent(rc);
    EXPECT_TRUE(renderer().getPipeline().isRunning());
    qmMakeCurrent(nullptr);
    qmDeleteContext(rc);
    rc = nullptr;
    EXPECT_EQ(zvIsSchedulerRunning(), 1);
}

// Pressed straight into a plane, the proxy stays on the plane at the
// device's projection and the force is the surface's stiffness times the
// penetration, along the normal. The hand, a soft spring toward a point 30
// below the plane, settles where the two springs balance:
// kh (z + 30) = ks (-z), with ks the device stiffness times the material's.
// The square is a primitive shape, then one captured from OpenGL.
TEST_F(HapticLoop, APlanePushesBackWithStiffnessTimesPenetration) {
    for (const bool feedback : {false, true}) {
        SCOPED_TRACE(feedback ? "feedback-buffer square" : "primitive square");
        const double handStiffness = 0.1;
        ASSERT_EQ(korvo_sim_set_hand_gains(device, handStiffness, 0.005), 0);
        placeStylus({3.0, -2.0, 20.0});
        const unsigned id = qmGenShapes(1);
        drawFrame(id, 0.0, feedback);
        run(10);
        handTo({3.0, -2.0, -30.0});
        run(300);
        double nominal = 0.0;
        zvGetDoublev(ZV_NOMINAL_MAX_STIFFNESS, &nominal);
        const double surface = nominal * 0.8;
        const double expected = -30.0 * handStiffness / (handStiffness + surface);
        const zvuVector3Dd p = stylus();
        EXPECT_NEAR(p.z, expected, std::abs(expected) * 0.01) << "within 1 % of the balance point";
        EXPECT_NEAR(p.x, 3.0, 0.05);
        const QM::IProxy& proxy = renderer().getCollisionProxy();
        const zvuVector3Dd onPlane = proxy.motionTransform(2)->position();
        EXPECT_NEAR(onPlane.z, 0.0, 0.02);
        EXPECT_NEAR(onPlane.x, p.x, 0.05);
        EXPECT_TRUE(proxy.isTouching());
        const zvuVector3Dd force = appliedForce();
        EXPECT_NEAR(force.z, surface * -p.z, 0.02 * surface * -p.z);
        EXPECT_NEAR(force.x, 0.0, 0.05);
        // The client sees the contact.
        qmBeginFrame();
        QMboolean touching = QM_FALSE;
        qmGetBooleanv(QM_PROXY_IS_TOUCHING, &touching);
        EXPECT_EQ(touching, QM_TRUE);
        qmGetShapeBooleanv(id, QM_PROXY_IS_TOUCHING, &touching);
        EXPECT_EQ(touching, QM_TRUE);
        double normal[3] = {};
        qmGetDoublev(QM_PROXY_TOUCH_NORMAL, normal);
        EXPECT_NEAR(normal[2], 1.0, 1e-6);
        qmEndFrame();
        EXPECT_TRUE(errors().empty());
    }
}

// At 10000 ticks per second (set while the context runs) the wall is the
// same spring as at 1000; the coupling follows the device's nominal
// stiffness, read at every collision step, so a stiffer figure makes the
// hand sink the stylus less deep from the next step on. The stylus settles
// at each balance point.
TEST_F(HapticLoop, TheWallFollowsTheDevicesStiffnessAtTenThousandTicksPerSecond) {
    const double handStiffness = 0.5;
    ASSERT_EQ(korvo_sim_set_hand_gains(device, handStiffness, 0.005), 0);
    placeStylus({0.0, 0.0, 10.0});
    drawFrame(qmGenShapes(1), 0.0);
    zvSetSchedulerRate(10000);
    run(10, 100);
    handTo({0.0, 0.0, -10.0});
    for (const double nominal : {1.2, 3.0}) {
        SCOPED_TRACE(nominal);
        if (nominal != 1.2) {
            ASSERT_EQ(korvo_sim_set_nominal_stiffness(device, nominal), 0);
        }
        run(100, 100);
        const double surface = nominal * 0.8;
        const double expected = -10.0 * handStiffness / (handStiffness + surface);
        double low = 1e9;
        double high = -1e9;
        for (int i = 0; i < 500; ++i) {
            ticks(1);
            low = std::min(low, stylus().z);
            high = std::max(high, stylus().z);
        }
        // The device reads the stylus through its encoders (a count is
        // about 0.02 mm).
        EXPECT_NEAR(stylus().z, expected, 0.03) << "within an encoder count or so of the balance point";
        EXPECT_LT(high - low, 0.05) << "settled";
        EXPECT_NEAR(appliedForce().z, surface * -stylus().z, surface * 0.03);
    }
    ASSERT_EQ(korvo_sim_set_nominal_stiffness(device, 0.0), 0);
    zvSetSchedulerRate(1000);
    EXPECT_TRUE(errors().empty());
}

// A wall of 20 N/mm, which the stylus lands on slowly (the grip's target
// comes down 3 mm/s from 1 mm above it): the surface is found at the
// collision step after the stylus reached it, so its force comes late and
// throws the stylus back harder than it came, and the landing turns into a
// rattle. With QM_ENERGY_OBSERVER the coupling may give back no more than
// it took, and the stylus comes to rest on the wall.
TEST_F(HapticLoop, TheEnergyObserverQuietsAStiffWallThatRattlesOnLanding) {
    for (const bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "observed" : "plain");
        ASSERT_EQ(korvo_sim_set_hand_gains(device, 0.5, 0.005), 0);
        placeStylus({0.0, 0.0, 1.0});
        ASSERT_EQ(korvo_sim_set_nominal_stiffness(device, 25.0), 0);  // x 0.8, the default material
        if (observed) {
            qmEnable(QM_ENERGY_OBSERVER);
        }
        drawFrame(qmGenShapes(1), 0.0);
        run(kRampSteps);
        for (int i = 1; i <= 100; ++i) {
            handTo({0.0, 0.0, 1.0 - 0.03 * i});
            run(1);
        }
        run(100);
        double low = 1e9;
        double high = -1e9;
        for (int i = 0; i < 50; ++i) {
            run(1);
            low = std::min(low, stylus().z);
            high = std::max(high, stylus().z);
        }
        if (observed) {
            EXPECT_LT(high - low, 0.05) << "at rest on the wall";
            EXPECT_LT(high, 0.0);
        } else {
            EXPECT_GT(high - low, 0.5) << "rattling";
        }
        qmDisable(QM_ENERGY_OBSERVER);
        ASSERT_EQ(korvo_sim_set_nominal_stiffness(device, 0.0), 0);
    }
    EXPECT_TRUE(errors().empty());
}

// Settling does not ring: once near the balance point the stylus stays
// within a small band instead of oscillating around it.
TEST_F(HapticLoop, TheClosedLoopSettlesWithoutOscillating) {
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 0.1, 0.005), 0);
    for (const bool feedback : {false, true}) {
        SCOPED_TRACE(feedback ? "feedback-buffer square" : "primitive square");
        placeStylus({0.0, 0.0, 10.0});
        const unsigned id = qmGenShapes(1);
        drawFrame(id, 0.0, feedback);
        run(10);
        handTo({0.0, 0.0, -30.0});
        run(200);
        double low = 1e9;
        double high = -1e9;
        for (int i = 0; i < 50; ++i) {
            run(1);
            low = std::min(low, stylus().z);
            high = std::max(high, stylus().z);
        }
        EXPECT_LT(high - low, 0.05) << "the stylus still moves by " << high - low << " mm";
    }
}

// The hand presses the stylus into a surface with static friction 0.5 and
// pulls it sideways. Held by the friction anchor, the stylus only leans over
// by the springs' compliance (kh and ks, the hand's and the surface's
// stiffness) while the pull is under half the pressing force. Over it, the
// stylus slides at least until the pull falls back to that ratio (farther,
// as the dynamic friction is lower), never past the hand.
TEST_F(HapticLoop, TheStylusSticksUntilThePullExceedsTheStaticFriction) {
    const double kh = 0.05;
    const double press = 40.0;  // the hand's target below the surface
    double nominal = 0.0;
    zvGetDoublev(ZV_NOMINAL_MAX_STIFFNESS, &nominal);
    const double ks = nominal * 0.8;
    struct Case {
        double ratio;  // the hand's pull over its pressing force
        bool slides;
    };
    for (const Case c : {Case{0.3, false}, Case{0.8, true}}) {
        SCOPED_TRACE(c.ratio);
        const double x0 = -20.0;
        ASSERT_EQ(korvo_sim_set_hand_gains(device, kh, 0.005), 0);
        placeStylus({x0, 0.0, 5.0});
        qmMaterialf(QM_FRONT, QM_STATIC_FRICTION, 0.5f);
        qmMaterialf(QM_FRONT, QM_DYNAMIC_FRICTION, 0.2f);
        drawFrame(qmGenShapes(1), 0.0);
        run(10);
        handTo({x0, 0.0, -press});
        run(kRampSteps);
        const double pull = c.ratio * press;
        handTo({x0 + pull, 0.0, -press});
        run(200);
        const double moved = stylus().x - x0;
        if (c.slides) {
            EXPECT_GT(moved, pull - 0.5 * press - 2.0);
            EXPECT_LT(moved, pull);
        } else {
            EXPECT_NEAR(moved, kh * pull / (kh + ks), 0.1) << "held where the springs balance";
        }
        EXPECT_TRUE(renderer().getCollisionProxy().isTouching());
    }
}

// Before the first frame the collision proxy follows the device, so the
// first scene is swept from where the device is, not from where it was
// when the context was made. Here the context was made with the stylus at
// the centre, below a two-sided square drawn later at z = 5; the stylus has
// been lifted above it meanwhile, and stays free.
TEST_F(HapticLoop, TheFirstSceneIsMetFromWhereTheDeviceIsNow) {
    placeStylus({0.0, 0.0, 20.0});
    run(5);
    qmTouchableFace(QM_FRONT_AND_BACK);
    drawFrame(qmGenShapes(1), 5.0);
    run(3);
    const QM::IProxy& proxy = renderer().getCollisionProxy();
    EXPECT_FALSE(proxy.isTouching());
    EXPECT_TRUE(qmtest::near3(proxy.motionTransform(2)->position(), stylus(), 0.05));
    EXPECT_LT(appliedForce().length(), 0.05);
}

// A stroke that crosses a thin shape within one collision period is caught
// by the sweep from the proxy: the proxy stays on the near side.
TEST_F(HapticLoop, AFastStrokeDoesNotTunnel) {
    placeStylus({0.0, 0.0, 15.0});
    const unsigned id = qmGenShapes(1);
    drawFrame(id, 0.0);
    run(kRampSteps);
    placeStylus({0.0, 0.0, -15.0});
    run(3);
    const QM::IProxy& proxy = renderer().getCollisionProxy();
    EXPECT_GT(proxy.motionTransform(2)->position().z, -0.02);
    EXPECT_TRUE(proxy.isTouching());
    EXPECT_GT(appliedForce().z, 1.0) << "pushed back up";
}

// No force above the device's nominal maximum reaches the motors, however
// deep the stylus is.
TEST_F(HapticLoop, TheForceNeverExceedsTheNominalMaximum) {
    double maximum = 0.0;
    zvGetDoublev(ZV_NOMINAL_MAX_FORCE, &maximum);
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 2.0, 0.01), 0);
    placeStylus({0.0, 0.0, 5.0});
    const unsigned id = qmGenShapes(1);
    drawFrame(id, 0.0);
    run(5);
    handTo({0.0, 0.0, -50.0});
    double largest = 0.0;
    for (int i = 0; i < 100; ++i) {
        run(1);
        largest = std::max(largest, appliedForce().length());
    }
    EXPECT_LE(largest, maximum + 1e-9);
    EXPECT_GT(largest, 0.9 * maximum);
}

// The force a still stylus feels must not jump when a collision step lands,
// whatever the timing of the steps. A firm grip holds the stylus 2 mm under a
// plane (about 1.9 N; or 20 mm, at the device's maximum); then something
// changes, right before a run of steps
// with a given pattern of ticks between them: the stylus is moved into the
// plane (the contact begins), the plane stops being drawn, or its material
// becomes softer. The output point glides to the new proxy over the ticks of
// a collision period, however soon the next step comes, so no tick changes
// the force by more than about a tenth of the whole change; before and after
// the change, with the stylus still, the force changes by less than 0.05 N a
// tick.
TEST_F(HapticLoop, TheForceGlidesWhateverTheTimingOfTheSteps) {
    struct Pattern {
        const char* name;
        std::vector<unsigned> gaps;  // ticks before each step, from the change on
    };
    const Pattern patterns[] = {
        {"regular", {10, 10, 10, 10, 10}},
        {"early", {10, 3, 10, 10, 10}},
        {"late, then early", {17, 2, 10, 10, 10}},
        {"after a 50-tick stall, early", {50, 3, 10, 10, 10}},
        {"on demand, back to back", {10, 0, 0, 0, 1, 0, 10, 10, 10}},
        {"one a tick (a recording stepped through)", {1, 1, 1, 1, 1, 1, 1, 10, 10, 10}},
    };
    enum class Change { ContactBegins, NoLongerDrawn, Softer };
    struct Case {
        const char* name;
        Change change;
        double depth;     // of the stylus under the plane, mm
        double from, to;  // the force before and after, N (about)
    };
    const Case cases[] = {
        {"the stylus moves into the plane", Change::ContactBegins, 2.0, 0.0, 1.9},
        {"the plane is no longer drawn", Change::NoLongerDrawn, 2.0, 1.9, 0.0},
        {"the plane becomes softer", Change::Softer, 2.0, 1.9, 0.7},
        // 20 mm deep the force is the device's maximum: the glide starts
        // where the force begins to fall, not 16 mm away, where it would
        // stay at the maximum until the last ticks and drop from there.
        {"the plane is no longer drawn, the force at the maximum", Change::NoLongerDrawn, 20.0, 6.0, 0.0},
    };
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);
    const unsigned id = qmGenShapes(1);
    const auto frame = [&](bool drawn, float stiffness) {
        qmBeginFrame();
        if (drawn) {
            qmMaterialf(QM_FRONT, QM_STIFFNESS, stiffness);
            squareAt(id, 50.0, 0.0);
        }
        qmEndFrame();
    };
    const auto holdStylus = [&](const zvuVector3Dd& p) {
        placeStylus(p);
        handTo(p);
    };
    for (const Case& c : cases) {
        for (const Pattern& pattern : patterns) {
            SCOPED_TRACE(testing::Message() << c.name << ", steps " << pattern.name);
            holdStylus({0.0, 0.0, 10.0});
            frame(true, 0.8f);
            run(kRampSteps);
            if (c.change != Change::ContactBegins) {
                holdStylus({0.0, 0.0, -c.depth});
            }
            run(5);
            zvuVector3Dd last = appliedForce();
            double steady = 0.0;
            double gliding = 0.0;
            const auto tick = [&](double& largest) {
                ticks(1);
                const zvuVector3Dd f = appliedForce();
                largest = std::max(largest, (f - last).length());
                last = f;
            };
            for (int i = 0; i < 20; ++i) tick(steady);
            const double before = last.length();
            switch (c.change) {
            case Change::ContactBegins: holdStylus({0.0, 0.0, -c.depth}); break;
            case Change::NoLongerDrawn: frame(false, 0.8f); break;
            case Change::Softer: frame(true, 0.3f); break;
            }
            for (const unsigned gap : pattern.gaps) {
                for (unsigned i = 0; i < gap; ++i) tick(gliding);
                step();
            }
            for (int i = 0; i < 30; ++i) tick(gliding);
            const double after = last.length();
            for (int i = 0; i < 30; ++i) tick(steady);
            EXPECT_NEAR(before, c.from, 0.15);
            EXPECT_NEAR(after, c.to, 0.15);
            EXPECT_LT(steady, 0.05);
            EXPECT_LT(gliding, 0.12 * std::fabs(c.to - c.from)) << "one tick changed the force by " << gliding << " N";
        }
    }
}

// A shape function of the application that throws (here the intersection of
// a callback shape) fails that step's detection. The proxy stays where it
// was, on the plane, and the servo side keeps the plane it had, so the
// stylus pressed in keeps being pushed out; the proxy moved to the stylus,
// behind the plane, would have let the force drop to nothing.
bool g_throwFromShape = false;
QMboolean throwingIntersect(const QMdouble*, const QMdouble*, QMdouble*, QMdouble*, QMenum*, void*) {
    if (g_throwFromShape) {
        throw std::runtime_error("the application's shape failed");
    }
    return QM_FALSE;
}
QMboolean noClosestFeatures(const QMdouble*, const QMdouble*, QMgeometry, QMdouble*, void*) { return QM_FALSE; }

TEST_F(HapticLoop, AShapeQueryThatThrowsKeepsTheProxyOnTheSurface) {
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);
    placeStylus({0.0, 0.0, 10.0});
    handTo({0.0, 0.0, 10.0});
    const unsigned square = qmGenShapes(1);
    const unsigned callback = qmGenShapes(1);
    qmBeginFrame();
    squareAt(square, 50.0, 0.0);
    qmBeginShape(QM_SHAPE_CALLBACK, callback);
    qmCallback(QM_SHAPE_INTERSECT_LS, reinterpret_cast<QMcallback>(&throwingIntersect), nullptr);
    qmCallback(QM_SHAPE_CLOSEST_FEATURES, reinterpret_cast<QMcallback>(&noClosestFeatures), nullptr);
    qmEndShape();
    qmEndFrame();
    run(kRampSteps);
    placeStylus({0.0, 0.0, -2.0});
    handTo({0.0, 0.0, -2.0});
    run(5);
    const double pressed = appliedForce().z;
    ASSERT_GT(pressed, 1.5);

    g_throwFromShape = true;
    double least = pressed;
    for (int i = 0; i < 5; ++i) {
        run(1);
        least = std::min(least, appliedForce().z);
    }
    // Deeper while the detection keeps failing: the plane the servo side
    // has still holds the proxy.
    placeStylus({0.0, 0.0, -3.0});
    handTo({0.0, 0.0, -3.0});
    run(3);
    const double deeper = appliedForce().z;
    const QM::PublishedState published = renderer().getPublishedState();
    g_throwFromShape = false;
    run(3);
    EXPECT_GT(least, 0.95 * pressed) << "the force dropped while the detection failed";
    EXPECT_GT(deeper, 1.3 * pressed);
    EXPECT_NEAR(published.proxyPosition[2], 0.0, 0.02) << "the proxy left the plane";
    EXPECT_TRUE(published.touching);
    EXPECT_TRUE(renderer().getCollisionProxy().isTouching()) << "detected again once the shape stopped throwing";
    EXPECT_NEAR(appliedForce().z, deeper, 0.1);
}

// Adds or removes a force shader on the servo side, as the library's own
// synchronous operations do.
void changeForceShader(const QM::Pipeline& pipeline, QM::IForceShader* shader, bool add) {
    struct Change {
        QM::Pipeline* pipeline;
        QM::IForceShader* shader;
        bool add;
    } change{const_cast<QM::Pipeline*>(&pipeline), shader, add};
    zvScheduleSynchronous(
        [](void* data) -> ZVCallbackCode {
            auto* c = static_cast<Change*>(data);
            if (c->add) {
                c->pipeline->addForceShader(c->shader, nullptr);
            } else {
                c->pipeline->removeForceShader(c->shader);
            }
            return ZV_CALLBACK_DONE;
        },
        &change, QM::PipelineScheduler::priorityOf(0));
}

// A force shader (an effect's, which may carry what the application
// computes) that adds a fixed force every tick.
class ConstantForce final : public QM::IForceShader {
public:
    explicit ConstantForce(const zvuVector3Dd& force) : force_(force) {}
    void start(const QM::ITarget&, const QM::MotionTransform&, void*) noexcept override {}
    void stop(const QM::ITarget&, const QM::MotionTransform&, void*) noexcept override {}
    void update(const QM::ITarget&, const QM::MotionTransform&, void*, void*) noexcept override {}
    void computeForce(const QM::ITarget&, const QM::MotionTransform&, void*, const QM::IDeviceLimits&,
                      zvuVector3Dd& force, zvuVector3Dd&) noexcept override {
        force += force_;
    }

private:
    zvuVector3Dd force_;
};

// Whatever the force shaders add, the motors get a finite force within the
// nominal maximum: a non-finite sum is dropped, a finite one scaled down,
// before the device library sees them.
TEST_F(HapticLoop, NoNonFiniteOrExcessiveForceReachesTheDevice) {
    double maximum = 0.0;
    zvGetDoublev(ZV_NOMINAL_MAX_FORCE, &maximum);
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);  // the hand holds the stylus
    placeStylus({0.0, 0.0, 10.0});
    drawFrame(qmGenShapes(1), 0.0);
    run(kRampSteps);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        zvuVector3Dd added;
        double least;  // of the force the motors apply
    };
    const Case cases[] = {
        {{std::nan(""), 0.0, 0.0}, 0.0}, {{0.0, inf, 0.0}, 0.0},
        {{-inf, inf, 1.0}, 0.0},         {{0.0, 0.0, 1e9}, 0.99},  // times the maximum
        {{1e300, 1e300, 0.0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.added.x << ", " << c.added.y << ", " << c.added.z);
        ConstantForce shader(c.added);
        changeForceShader(renderer().getPipeline(), &shader, true);
        ticks(3);
        const zvuVector3Dd f = appliedForce();
        changeForceShader(renderer().getPipeline(), &shader, false);
        EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z));
        EXPECT_LE(f.length(), maximum + 1e-9);
        EXPECT_GE(f.length(), c.least * maximum);
        ticks(3);
    }
    run(1);
    EXPECT_TRUE(errors().empty()) << "nothing the device would refuse was sent";
}

// Two contexts on one device each couple it to their own proxy; their
// forces add up in the one device frame.
TEST_F(HapticLoop, TwoContextsOnOneDeviceSumTheirForces) {
    // A firm grip holds the stylus where it is put.
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);
    placeStylus({0.0, 0.0, 10.0});
    const unsigned id = qmGenShapes(1);
    drawFrame(id, 0.0);
    run(kRampSteps);
    placeStylus({0.0, 0.0, -1.0});
    // One step finds the plane; the output then glides onto the proxy over
    // the ticks of one collision period.
    run(1);
    ticks(10);
    const double one = appliedForce().z;

    placeStylus({0.0, 0.0, 10.0});
    HQMRC second = qmCreateContext(device);
    qmMakeCurrent(second);
    qmDisable(QM_USE_GL_MODELVIEW);
    drawFrame(qmGenShapes(1), 0.0);
    run(kRampSteps);
    placeStylus({0.0, 0.0, -1.0});
    // One step finds the plane; the output then glides onto the proxy over
    // the ticks of one collision period.
    run(1);
    ticks(10);
    const double two = appliedForce().z;
    qmMakeCurrent(rc);
    qmDeleteContext(second);
    EXPECT_GT(one, 0.5);
    EXPECT_NEAR(two, 2.0 * one, 0.05 * one);
}

// A force shader that counts what the pipeline asks of it: a reset of the
// pipeline restarts every force shader (one stop, one start).
class CountingShader final : public QM::IForceShader {
public:
    void start(const QM::ITarget&, const QM::MotionTransform&, void*) noexcept override { ++starts; }
    void stop(const QM::ITarget&, const QM::MotionTransform&, void*) noexcept override { ++stops; }
    void update(const QM::ITarget&, const QM::MotionTransform&, void*, void*) noexcept override {}
    void computeForce(const QM::ITarget&, const QM::MotionTransform&, void*, const QM::IDeviceLimits&,
                      zvu::zvuVector3Dd&, zvu::zvuVector3Dd&) noexcept override {}
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

// A device fault in the pipeline's stages resets the pipeline once (the
// proxies start again at the device) and reaches the context's errors once,
// while another device's errors and the application's stay where they were.
TEST_F(HapticLoop, ADeviceFaultResetsOnceAndLeavesOtherErrorsAlone) {
    const unsigned id = qmGenShapes(1);
    drawFrame(id, 0.0);
    run(3);
    CountingShader counter;
    changeForceShader(renderer().getPipeline(), &counter, true);
    run(3);
    ASSERT_EQ(counter.starts, 1);
    zvMakeCurrentDevice(ZV_INVALID_HANDLE);
    zvGetDoublev(0xDEAD, nullptr);  // the application's own error, on no device
    zvMakeCurrentDevice(device);
    ASSERT_EQ(korvo_sim_inject_fault(device, -17), 0);  // a communication error
    run(3);
    int deviceErrors = 0;
    for (QMenum code : errors()) {
        deviceErrors += code == QM_DEVICE_ERROR ? 1 : 0;
    }
    EXPECT_EQ(deviceErrors, 1);
    EXPECT_EQ(counter.starts, 2) << "one reset for one fault";
    EXPECT_EQ(counter.stops, 1);
    changeForceShader(renderer().getPipeline(), &counter, false);
    const ZVErrorInfo left = zvGetError();
    EXPECT_EQ(left.errorCode, static_cast<ZVerror>(ZV_INVALID_ENUM)) << "the application's error is still there";
    EXPECT_EQ(left.deviceHandle, ZV_INVALID_HANDLE);
}

// Many contexts come and go while the loop runs: nothing leaks (the
// address sanitizer build), nothing hangs, nothing races (the thread
// sanitizer build).
TEST_F(HapticLoop, ContextsComeAndGoAThousandTimes) {
    qmMakeCurrent(nullptr);
    qmDeleteContext(rc);
    rc = nullptr;
    placeStylus({0.0, 0.0, 2.0});
    for (int i = 0; i < 1000; ++i) {
        HQMRC c = qmCreateContext(device);
        ASSERT_NE(c, nullptr);
        qmMakeCurrent(c);
        qmDisable(QM_USE_GL_MODELVIEW);
        const unsigned id = qmGenShapes(1);
        qmBeginFrame();
        squareAt(id, 10.0, 0.0);
        qmEndFrame();
        ticks(2);
        step();
        qmMakeCurrent(nullptr);
        qmDeleteContext(c);
    }
    EXPECT_EQ(zvIsSchedulerRunning(), 0);
    EXPECT_FALSE(QM::collisionScheduler().isRunning());
}

// A calibration update asked for between steps is done by the next step:
// the collision proxy restarts at the device (here below the square, which
// it then no longer touches) and nothing is reported.
TEST_F(HapticLoop, ACalibrationUpdateRestartsTheProxyAtTheDevice) {
    placeStylus({0.0, 0.0, 10.0});
    drawFrame(qmGenShapes(1), 0.0);
    run(5);
    placeStylus({0.0, 0.0, -5.0});
    run(1);
    qmUpdateCalibration();
    EXPECT_TRUE(renderer().calibrationUpdateRequested());
    run(1);
    EXPECT_FALSE(renderer().calibrationUpdateRequested());
    EXPECT_NEAR(renderer().getCollisionProxy().motionTransform(2)->position().z, stylus().z, 0.1);
    EXPECT_TRUE(errors().empty());
}

// With the steps tied to the manual clock, a step that does not come from
// the clock (stepNow, or the recorder tool's step) may queue its copy from
// the servo side during a tick after which the servo thread waits in the
// clock's hook for a step of its own, which cannot start before the running
// one ends. The loop counts as idle while the hook runs, so the queued copy
// runs between the two ticks and both steps end.
TEST_F(HapticLoop, StepsOfTheClockAndStepsAskedForMeetWithoutWaitingForEachOther) {
    const unsigned id = qmGenShapes(1);
    // Long ticks, so that the steps' copies are often made during one.
    const ZVSchedulerHandle slow = zvScheduleAsynchronous(
        [](void*) -> ZVCallbackCode {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            while (std::chrono::steady_clock::now() < until) {
            }
            return ZV_CALLBACK_CONTINUE;
        },
        nullptr, ZV_DEFAULT_SCHEDULER_PRIORITY);
    qmCollisionTicks(2);
    QM::collisionScheduler().setStopped(false);
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) {
            korvo_sim_run_ticks(1);
        }
    });
    {
        zvtest::Watchdog dog(zvtest::kHangSeconds, "steps asked for beside the clock's steps");
        for (int i = 0; i < 1000; ++i) {
            EXPECT_TRUE(QM::collisionScheduler().stepAndWait(10.0));
            drawFrame(id, 0.0);
        }
        stop.store(true);
        ticker.join();
    }
    QM::collisionScheduler().setStopped(true);
    qmCollisionTicks(0);
    zvUnschedule(slow);
    EXPECT_TRUE(errors().empty());
}

// A calibration that re-zeroes the encoders moves the reported position at
// once. The pipeline restarts at the device then, and so must the effects:
// a friction effect's anchor from before the reset, in the old encoder
// frame, would pull the stylus toward a point it never was at. The Mini's
// only calibration is the encoder reset; its encoders are first re-based so
// that the reset moves the reported position by several millimetres.
TEST_F(HapticLoop, ACalibrationResetRestartsTheEffects) {
    const HZV mini = zvInitDevice("Korvo Mini");
    ASSERT_NE(mini, ZV_INVALID_HANDLE);
    ASSERT_EQ(korvo_sim_set_hand_gains(mini, 50.0, 0.5), 0);
    const double references[3] = {0.2, -0.2, 0.2};
    zvSetDoublev(ZV_JOINT_ANGLE_REFERENCES, references);
    HQMRC context = qmCreateContext(mini);
    ASSERT_NE(context, nullptr);
    qmMakeCurrent(context);
    const auto force = [&] {
        double p[3];
        double v[3];
        double f[3];
        korvo_sim_get_true_state(mini, p, v, f);
        return zvuVector3Dd{f[0], f[1], f[2]};
    };
    const auto reported = [&] {
        qmBeginFrame();
        double p[3] = {};
        qmGetDoublev(QM_DEVICE_POSITION, p);
        qmEndFrame();
        return zvuVector3Dd{p[0], p[1], p[2]};
    };
    run(kRampSteps);
    const QMuint friction = qmGenEffects(1);
    qmBeginFrame();
    qmEffectd(QM_EFFECT_PROPERTY_GAIN, 0.5);
    qmEffectd(QM_EFFECT_PROPERTY_MAGNITUDE, 0.5);
    qmStartEffect(QM_EFFECT_FRICTION, friction);
    qmEndFrame();
    run(5);
    const zvuVector3Dd before = reported();
    EXPECT_LT(force().length(), 0.05) << "the anchor starts at the stylus";

    qmUpdateCalibration();
    double largest = 0.0;
    for (int i = 0; i < 10; ++i) {
        run(1);
        largest = std::max(largest, force().length());
    }
    const zvuVector3Dd after = reported();
    EXPECT_GT((after - before).length(), 2.0) << "the reset moved the reported position";
    EXPECT_LT(largest, 0.05) << "the friction anchor from before the reset pulled the stylus";
    qmMakeCurrent(rc);
    qmDeleteContext(context);
    zvDisableDevice(mini);
    zvMakeCurrentDevice(device);
    EXPECT_TRUE(errors().empty());
}

// Given another device, a context lets go of what it touched: the shapes
// are no longer touching, nor is the proxy, and each gets its untouch event
// once, from the first step on the new device.
void countEvent(QMenum, QMuint, QMenum, QMcache, void* count) { ++*static_cast<int*>(count); }

TEST_F(HapticLoop, AnotherDeviceEndsTheTouches) {
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);
    placeStylus({0.0, 0.0, 10.0});
    const unsigned id = qmGenShapes(1);
    drawFrame(id, 0.0);
    run(5);
    placeStylus({0.0, 0.0, -2.0});
    run(3);
    int untouched = 0;
    int untouchedAny = 0;
    qmAddEventCallback(QM_EVENT_UNTOUCH, id, QM_CLIENT_THREAD, countEvent, &untouched);
    qmAddEventCallback(QM_EVENT_UNTOUCH, QM_OBJECT_ANY, QM_CLIENT_THREAD, countEvent, &untouchedAny);
    qmBeginFrame();
    QMboolean touching = QM_FALSE;
    qmGetShapeBooleanv(id, QM_PROXY_IS_TOUCHING, &touching);
    ASSERT_EQ(touching, QM_TRUE);
    squareAt(id, 50.0, 0.0);
    qmEndFrame();

    const HZV mini = zvInitDevice("Korvo Mini");
    ASSERT_NE(mini, ZV_INVALID_HANDLE);
    qmContextDevice(mini);
    run(3);
    qmCheckEvents();
    qmBeginFrame();
    qmGetShapeBooleanv(id, QM_PROXY_IS_TOUCHING, &touching);
    QMboolean proxyTouching = QM_TRUE;
    qmGetBooleanv(QM_PROXY_IS_TOUCHING, &proxyTouching);
    squareAt(id, 50.0, 0.0);
    qmEndFrame();
    EXPECT_EQ(touching, QM_FALSE);
    EXPECT_EQ(proxyTouching, QM_FALSE);
    EXPECT_EQ(untouched, 1);
    EXPECT_EQ(untouchedAny, 1);
    EXPECT_TRUE(errors().empty());
    qmMakeCurrent(nullptr);
    qmDeleteContext(rc);
    rc = nullptr;
    zvDisableDevice(mini);
}

TEST(CollisionRate, RatesAreClampedAndPeriodsTruncated) {
    EXPECT_DOUBLE_EQ(QM::CollisionScheduler::periodFor(100), 0.010);
    EXPECT_DOUBLE_EQ(QM::CollisionScheduler::periodFor(300), 0.003);
    EXPECT_DOUBLE_EQ(QM::CollisionScheduler::periodFor(1), 0.100);
    EXPECT_DOUBLE_EQ(QM::CollisionScheduler::periodFor(5000), 0.001);
    QM::ICollisionScheduler& scheduler = QM::collisionScheduler();
    scheduler.setRate(5);
    EXPECT_EQ(scheduler.getRate(), 10u);
    scheduler.setRate(2000);
    EXPECT_EQ(scheduler.getRate(), 1000u);
    scheduler.setRate(100);
    EXPECT_EQ(scheduler.getRate(), 100u);
}

// stepAndWait called while a step is under way waits for a step of its own:
// taking the end of the running one left the requested step queued, to run
// later while a caller had already stopped the servo ticks it needs.
TEST(CollisionStepAndWait, AStepUnderWayDoesNotCount) {
    struct Blocking final : QM::ICollisionClient {
        std::atomic<int> steps{0};
        std::atomic<int> finished{0};
        plat::Event entered{plat::ResetMode::Manual, false};
        plat::Event release{plat::ResetMode::Manual, false};
        void added() noexcept override {}
        void removed() noexcept override {}
        void step() noexcept override {
            if (++steps == 1) {
                entered.set();
                release.wait(10.0);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ++finished;
        }
    } client;
    QM::ICollisionScheduler& scheduler = QM::collisionScheduler();
    scheduler.setStopped(true);
    ASSERT_TRUE(scheduler.addClient(&client));
    scheduler.stepNow();
    ASSERT_TRUE(client.entered.wait(10.0));
    std::atomic<int> stepsAtReturn{-1};
    std::thread waiter([&] {
        EXPECT_TRUE(scheduler.stepAndWait(10.0));
        stepsAtReturn = client.finished.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.release.set();
    waiter.join();
    EXPECT_EQ(stepsAtReturn.load(), 2) << "returned at the end of the step that was under way, not its own";
    scheduler.removeClient(&client);
    scheduler.setStopped(false);
    EXPECT_EQ(client.steps.load(), 2) << "no step left queued";
}

// On the real-time clock the collision thread steps at its rate by itself.
TEST(CollisionRealTime, StepsRunAtTheirRateWithoutHelp) {
    HZV device = zvInitDevice(ZV_DEFAULT_DEVICE);
    ASSERT_NE(device, ZV_INVALID_HANDLE);
    HQMRC rc = qmCreateContext(device);
    ASSERT_NE(rc, nullptr);
    const std::uint64_t before = QM::collisionScheduler().stepCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uint64_t steps = QM::collisionScheduler().stepCount() - before;
    qmDeleteContext(rc);
    zvDisableDevice(device);
    EXPECT_GE(steps, 10u);
    EXPECT_LE(steps, 40u);
    EXPECT_EQ(zvIsSchedulerRunning(), 0);
}

// Contexts come and go while the program's own servo loop runs in real
// time: the stage callbacks read the pipeline scheduler on the servo thread
// while the client thread creates and destroys it (the thread sanitizer
// build checks that they never race).
TEST(PipelineSchedulerThreads, ContextsComeAndGoWhileTheServoLoopRuns) {
    HZV device = zvInitDevice(ZV_DEFAULT_DEVICE);
    ASSERT_NE(device, ZV_INVALID_HANDLE);
    zvStartScheduler();
    for (int i = 0; i < 20; ++i) {
        HQMRC rc = qmCreateContext(device);
        ASSERT_NE(rc, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        qmDeleteContext(rc);
    }
    EXPECT_EQ(zvIsSchedulerRunning(), 1) << "the program's own loop keeps running";
    zvStopScheduler();
    zvDisableDevice(device);
}

// Waits up to ten seconds for a condition that other threads bring about.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Stages that count how often they run, and can hold a tick in stage 1
// until released (for at most ten seconds).
class CountingStages final : public QM::IPipelineStages {
public:
    void initialise() noexcept override {}
    void runStage(int stage) noexcept override {
        if (stage != 1) return;
        ++ticks;
        if (hold.exchange(false)) {
            held.set();
            release.wait(10.0);
        }
    }
    void stopAllForceShaders() noexcept override { ++stops; }
    std::atomic<int> ticks{0};
    std::atomic<int> stops{0};
    std::atomic<bool> hold{false};
    plat::Event held{plat::ResetMode::Manual, false};
    plat::Event release{plat::ResetMode::Manual, false};
};

// A removal that the device library refuses (its operation list is full)
// while ticks are walking the pipeline list must not change the list under
// them. The removal is asked for while a tick is held inside the pipeline
// after the removed one, and is refused once that tick lets go of the list. The removed pipeline is retired instead:
// from the removal on its stages no longer run, its force shaders are stopped once, and the other pipeline runs on
// undisturbed (the thread sanitizer build checks that the list is never changed under the tick).
TEST(PipelineSchedulerThreads, ARemovalTheDeviceLibraryRefusesDoesNotChangeTheListUnderATick) {
    ASSERT_EQ(korvo_sim_set_manual_clock(1), 0);
    HZV device = zvInitDevice(ZV_DEFAULT_DEVICE);
    ASSERT_NE(device, ZV_INVALID_HANDLE);
    {
        QM::HapticDevice haptic(device);
        QM::PipelineScheduler& scheduler = QM::PipelineScheduler::acquire();
        CountingStages removed;
        CountingStages kept;
        ASSERT_TRUE(scheduler.addPipeline(&removed, &haptic));
        ASSERT_TRUE(scheduler.addPipeline(&kept, &haptic));
        std::atomic<bool> ticking{true};
        std::thread ticker([&] {
            while (ticking.load()) korvo_sim_run_ticks(1);
        });
        EXPECT_TRUE(eventually([&] { return removed.ticks.load() >= 10; }));

        // The operation list is full once a callback can no longer be added.
        std::vector<ZVSchedulerHandle> filling;
        for (int i = 0; i < 2000; ++i) {
            const ZVSchedulerHandle h = zvScheduleAsynchronous(
                [](void*) -> ZVCallbackCode { return ZV_CALLBACK_CONTINUE; }, nullptr, ZV_MIN_SCHEDULER_PRIORITY);
            if (h == ZV_INVALID_HANDLE) break;
            filling.push_back(h);
        }
        EXPECT_EQ(zvGetError().errorCode, static_cast<ZVerror>(ZV_SCHEDULER_FULL));
        while (zvGetError().errorCode != ZV_SUCCESS) {
        }
        // The removal's operation waits for the list, which the held tick
        // has; once the tick lets go, the full list refuses it.
        kept.hold = true;
        ASSERT_TRUE(kept.held.wait(10.0));
        bool removedOk = false;
        std::thread remover([&] { removedOk = scheduler.removePipeline(&removed, &haptic); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kept.release.set();
        remover.join();
        EXPECT_TRUE(removedOk);
        const int ticksAtRemoval = removed.ticks.load();
        const int keptAtRemoval = kept.ticks.load();
        EXPECT_TRUE(eventually([&] { return kept.ticks.load() >= keptAtRemoval + 20; }));
        EXPECT_EQ(removed.ticks.load(), ticksAtRemoval) << "a retired pipeline ran again";
        EXPECT_EQ(removed.stops.load(), 1);
        ticking = false;
        ticker.join();
        // Between ticks the callbacks leave the list at once (during a tick
        // their removal would need a free slot itself).
        for (const ZVSchedulerHandle h : filling) zvUnschedule(h);
        EXPECT_EQ(zvGetError().errorCode, static_cast<ZVerror>(ZV_SUCCESS));
        EXPECT_TRUE(scheduler.removePipeline(&kept, &haptic));
        EXPECT_EQ(kept.stops.load(), 1);
        scheduler.release();
    }
    while (zvGetError().errorCode != ZV_SUCCESS) {
    }
    zvDisableDevice(device);
    zvStopScheduler();
    korvo_sim_set_manual_clock(0);
}

}  // namespace
