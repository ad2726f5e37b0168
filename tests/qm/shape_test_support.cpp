/*
 * Sets up and tears down the fixture that drives shapes against the simulated device. SetUp puts
 * the simulator on the manual clock and stops the collision scheduler before it opens the device
 * and the context, so no servo tick or collision step happens until a test calls ticks, step or
 * run. TearDown undoes these in reverse: it deletes the context before it disables the device and
 * releases the scheduler. onCollisionThread wraps a function in a scheduler operation and blocks
 * until the collision thread has run it. errors drains the context's error queue.
 */
#include "shape_test_support.h"

#include <algorithm>

#include "korvo/korvo_sim.h"
#include "qm/base/OperationSchedulers.h"
#include "qm/base/Symbols.h"
#include "qm/collision/CollisionScheduler.h"

namespace qmtest {

void ShapeTest::SetUp() {
    zvtest::EglTest::SetUp();
    ASSERT_EQ(korvo_sim_set_manual_clock(1), 0);
    QM::collisionScheduler().setStopped(true);
    device = zvInitDevice(ZV_DEFAULT_DEVICE);
    ASSERT_NE(device, ZV_INVALID_HANDLE) << "the simulated device did not open";
    rc = qmCreateContext(device);
    ASSERT_NE(rc, nullptr);
    qmMakeCurrent(rc);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Counter-clockwise winding is front-facing, which matches the vertex order drawSquare uses by
    // default.
    glFrontFace(GL_CCW);
}

void ShapeTest::TearDown() {
    qmMakeCurrent(nullptr);
    qmDeleteContext(rc);
    // SetUp can fail before the device opens, and then the handle is still the invalid one.
    if (device != ZV_INVALID_HANDLE) {
        zvDisableDevice(device);
    }
    QM::collisionScheduler().setStopped(false);
    zvStopScheduler();
    korvo_sim_set_manual_clock(0);
    // Pops every pending device-layer error so that none of them carries over into the next test.
    while (zvGetError().errorCode != ZV_SUCCESS) {
    }
    zvtest::EglTest::TearDown();
}

// An ASSERT inside these helpers ends only the helper, not the calling test, so the test goes on
// after a failed tick or step.
void ShapeTest::ticks(unsigned count) { ASSERT_EQ(korvo_sim_run_ticks(count), 0); }

void ShapeTest::step() { ASSERT_TRUE(QM::collisionScheduler().stepAndWait(10.0)); }

void ShapeTest::run(int count, unsigned ticksPerStep) {
    for (int i = 0; i < count; ++i) {
        ticks(ticksPerStep);
        step();
    }
}

namespace {

class FunctionOperation final : public sched::SchedulerOperation {
public:
    FunctionOperation(sched::SchedulerThread* owner, std::function<void()> work)
        : sched::SchedulerOperation(owner), work_(std::move(work)) {}
    // Runs the work once and then flags the operation, which isDone reports from then on.
    void execute() override {
        work_();
        done_ = true;
    }
    bool isDone() const override { return done_; }
    // Sets the flag without running the work.
    void markDone() override { done_ = true; }

private:
    std::function<void()> work_;
    bool done_ = false;
};

}  // namespace

void ShapeTest::onCollisionThread(const std::function<void()>& work) {
    QM::OperationScheduler* scheduler = QM::operationScheduler(QM_COLLISION_THREAD);
    ASSERT_TRUE(scheduler->isBound()) << "no collision thread";
    // The operation holds its own handle on the event: the collision thread
    // may still be inside set() when this thread wakes and returns.
    plat::Event done(plat::ResetMode::Manual, false);
    ASSERT_TRUE(scheduler->schedule(new FunctionOperation(scheduler, [&work, done] {
        work();
        done.set();
    })));
    ASSERT_TRUE(done.wait(10.0));
}

// korvo_sim_get_true_state fills position, velocity and force together, and each accessor keeps
// only its part.
zvu::zvuVector3Dd ShapeTest::stylus() const {
    double p[3];
    double v[3];
    double f[3];
    korvo_sim_get_true_state(device, p, v, f);
    return {p[0], p[1], p[2]};
}

zvu::zvuVector3Dd ShapeTest::appliedForce() const {
    double p[3];
    double v[3];
    double f[3];
    korvo_sim_get_true_state(device, p, v, f);
    return {f[0], f[1], f[2]};
}

QM::IShape* ShapeTest::persistentShape(unsigned id) { return context().persistentScene->getShapes().find(id); }

QM::IShape* ShapeTest::submittedShape(unsigned id) {
    return context().sceneRenderer->getSubmittedScene().getShapes().find(id);
}

std::vector<QMenum> ShapeTest::errors() {
    std::vector<QMenum> codes;
    // Stops after 100 codes even if the queue is not yet empty. The reversal turns the order in
    // which qmGetError returns codes into oldest first.
    for (QMerror e = qmGetError(); e.errorCode != QM_NO_ERROR && codes.size() < 100; e = qmGetError()) {
        codes.push_back(e.errorCode);
    }
    std::reverse(codes.begin(), codes.end());
    return codes;
}

void drawSquare(double h, double z, bool clockwise) {
    glBegin(GL_QUADS);
    if (clockwise) {
        glVertex3d(-h, -h, z);
        glVertex3d(-h, h, z);
        glVertex3d(h, h, z);
        glVertex3d(h, -h, z);
    } else {
        glVertex3d(-h, -h, z);
        glVertex3d(h, -h, z);
        glVertex3d(h, h, z);
        glVertex3d(-h, h, z);
    }
    glEnd();
}

}  // namespace qmtest
