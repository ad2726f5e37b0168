// Shapes used again in later frames: qmCallShape and the frame merge move
// the geometry they re-use, and the touch results a frame reads are those
// of the last collision step, however the frames and the steps interleave.
#include <GL/gl.h>

#include <string>

#include "korvo/korvo_sim.h"
#include "qm/base/Symbols.h"
#include "shape_test_support.h"

namespace {

using qmtest::ShapeTest;
using zvu::zvuLineSegmentd;
using zvu::zvuVector3Dd;

// The application's surface for callback shapes: the square |x|, |y| <= 0.5
// of the plane z = 0, in shape coordinates.
QMboolean intersectSquare(const QMdouble start[3], const QMdouble end[3], QMdouble point[3], QMdouble normal[3],
                          QMenum* face, void*) {
    if ((start[2] > 0.0) == (end[2] > 0.0)) {
        return QM_FALSE;
    }
    const double t = start[2] / (start[2] - end[2]);
    for (int i = 0; i < 3; ++i) {
        point[i] = start[i] + (end[i] - start[i]) * t;
    }
    if (point[0] < -0.5 || point[0] > 0.5 || point[1] < -0.5 || point[1] > 0.5) {
        return QM_FALSE;
    }
    normal[0] = 0.0;
    normal[1] = 0.0;
    normal[2] = start[2] > 0.0 ? 1.0 : -1.0;
    *face = start[2] > 0.0 ? QM_FRONT : QM_BACK;
    return QM_TRUE;
}

enum class Kind { Primitive, Feedback, Depth, Callback };

// The square |x|, |y| <= 0.5 at z = 0, as a shape of the given kind.
void buildSquare(Kind kind, unsigned id) {
    switch (kind) {
    case Kind::Primitive:
        qmBeginShape(QM_SHAPE_PRIMITIVE, id);
        qmBegin(QM_QUADS);
        qmVertex3d(-0.5, -0.5, 0);
        qmVertex3d(0.5, -0.5, 0);
        qmVertex3d(0.5, 0.5, 0);
        qmVertex3d(-0.5, 0.5, 0);
        qmEnd();
        qmEndShape();
        break;
    case Kind::Feedback:
        qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, id);
        qmtest::drawSquare(0.5, 0.0, false);
        qmEndShape();
        break;
    case Kind::Depth:
        glClear(GL_DEPTH_BUFFER_BIT);
        qmBeginShape(QM_SHAPE_DEPTH_BUFFER, id);
        qmtest::drawSquare(0.5, 0.0, false);
        qmEndShape();
        break;
    case Kind::Callback:
        qmBeginShape(QM_SHAPE_CALLBACK, id);
        qmCallback(QM_SHAPE_INTERSECT_LS, reinterpret_cast<QMcallback>(intersectSquare), nullptr);
        qmEndShape();
        break;
    }
}

class ShapeReuse : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        qmDisable(QM_USE_GL_MODELVIEW);
        glEnable(GL_DEPTH_TEST);
        glClearDepth(1.0);
    }
    // Where a vertical stroke through (0.1, 0.1) meets the shape the
    // renderer holds, if it does.
    bool surfaceHeight(unsigned id, double& z) {
        QM::IShape* shape = submittedShape(id);
        if (shape == nullptr) {
            return false;
        }
        zvuVector3Dd point;
        zvuVector3Dd normal;
        QMenum face = nullptr;
        if (!shape->intersectSegment(zvuLineSegmentd({0.1, 0.1, 0.95}, {0.1, 0.1, -0.95}), point, normal, face)) {
            return false;
        }
        z = point.z;
        return true;
    }
};

struct ReuseCase {
    Kind kind;
    const char* what;
};

// Re-used geometry goes where the modelview of the call puts it: through the
// frame merge when the last frame drew the shape, and from the persistent
// scene when it did not.
TEST_F(ShapeReuse, CallShapeMovesTheGeometryOfEveryShapeKind) {
    const ReuseCase cases[] = {
        {Kind::Primitive, "primitive"},
        {Kind::Feedback, "feedback buffer"},
        {Kind::Depth, "depth buffer"},
        {Kind::Callback, "callback"},
    };
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned id = qmGenShapes(1);
        qmHintb(QM_SHAPE_PERSISTENCE, QM_TRUE);
        qmBeginFrame();
        buildSquare(c.kind, id);
        qmEndFrame();
        double z = -2.0;
        ASSERT_TRUE(surfaceHeight(id, z));
        EXPECT_NEAR(z, 0.0, 0.01);

        // The frame merge: the last frame drew it.
        qmBeginFrame();
        qmPushMatrix();
        qmTranslated(0.0, 0.0, 0.5);
        qmCallShape(id);
        qmPopMatrix();
        qmEndFrame();
        ASSERT_TRUE(surfaceHeight(id, z));
        EXPECT_NEAR(z, 0.5, 0.01);

        // A frame without it (it persists), then the call from the
        // persistent scene.
        qmBeginFrame();
        qmEndFrame();
        qmBeginFrame();
        qmPushMatrix();
        qmTranslated(0.0, 0.0, -0.25);
        qmCallShape(id);
        qmPopMatrix();
        qmEndFrame();
        ASSERT_TRUE(surfaceHeight(id, z));
        EXPECT_NEAR(z, -0.25, 0.01);
        EXPECT_TRUE(errors().empty());
        qmDeleteShapes(id, 1);
        qmHintb(QM_SHAPE_PERSISTENCE, QM_FALSE);
    }
}

}  // namespace

namespace {

// A square of half-size 50 at z = 0, in workspace millimetres.
void pressedSquare(unsigned id) {
    qmBeginShape(QM_SHAPE_PRIMITIVE, id);
    qmBegin(QM_QUADS);
    qmVertex3d(-50, -50, 0);
    qmVertex3d(50, -50, 0);
    qmVertex3d(50, 50, 0);
    qmVertex3d(-50, 50, 0);
    qmEnd();
    qmEndShape();
}

// What a frame reads of the contact: the shape's results and the
// context-wide values the steps publish.
struct FrameReading {
    QMboolean shapeTouched = QM_FALSE;
    double reaction[3] = {0, 0, 0};
    QMboolean touching = QM_FALSE;
    double normal[3] = {0, 0, 0};
    double deviceForce[3] = {0, 0, 0};
    double proxy[3] = {0, 0, 0};
};

FrameReading readFrame(unsigned id) {
    FrameReading r;
    qmGetShapeBooleanv(id, QM_PROXY_IS_TOUCHING, &r.shapeTouched);
    qmGetShapeDoublev(id, QM_REACTION_FORCE, r.reaction);
    qmGetBooleanv(QM_PROXY_IS_TOUCHING, &r.touching);
    qmGetDoublev(QM_PROXY_TOUCH_NORMAL, r.normal);
    qmGetDoublev(QM_DEVICE_FORCE, r.deviceForce);
    qmGetDoublev(QM_PROXY_POSITION, r.proxy);
    return r;
}

void expectSameReading(const FrameReading& a, const FrameReading& b) {
    EXPECT_EQ(a.shapeTouched, b.shapeTouched);
    EXPECT_EQ(a.touching, b.touching);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.reaction[i], b.reaction[i]) << "reaction force " << i;
        EXPECT_EQ(a.normal[i], b.normal[i]) << "touch normal " << i;
        EXPECT_EQ(a.deviceForce[i], b.deviceForce[i]) << "device force " << i;
        EXPECT_EQ(a.proxy[i], b.proxy[i]) << "proxy position " << i;
    }
}

// Frames that end faster than the collision steps run: a frame with no step
// since the last one reads what the last step found for the shape, not the
// untouched results of the copy the last frame handed over, whether the
// shape was drawn again or called.
TEST_F(ShapeReuse, FramesWithoutAStepInBetweenReadTheLastStepsResults) {
    ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);
    const double above[3] = {0.0, 0.0, 10.0};
    ASSERT_EQ(korvo_sim_place_stylus(device, above), 0);
    ASSERT_EQ(korvo_sim_set_hand_target(device, above), 0);
    const unsigned id = qmGenShapes(1);
    qmBeginFrame();
    pressedSquare(id);
    qmEndFrame();
    run(60);
    const double pressed[3] = {0.0, 0.0, -1.0};
    // A firm hand holds the stylus 1 mm inside the square.
    ASSERT_EQ(korvo_sim_place_stylus(device, pressed), 0);
    ASSERT_EQ(korvo_sim_set_hand_target(device, pressed), 0);
    run(10);

    for (const bool call : {false, true}) {
        SCOPED_TRACE(call ? "called" : "drawn again");
        qmBeginFrame();
        const FrameReading stepped = readFrame(id);
        EXPECT_EQ(stepped.shapeTouched, QM_TRUE);
        EXPECT_GT(stepped.reaction[2], 0.5) << "the square pushes the stylus back up";
        for (int frame = 0; frame < 3; ++frame) {
            call ? qmCallShape(id) : pressedSquare(id);
            qmEndFrame();
            qmBeginFrame();
            expectSameReading(readFrame(id), stepped);
        }
        call ? qmCallShape(id) : pressedSquare(id);
        qmEndFrame();
        run(1);
        qmBeginFrame();
        EXPECT_GT(readFrame(id).reaction[2], 0.5) << "the next step works on the newest copy";
        call ? qmCallShape(id) : pressedSquare(id);
        qmEndFrame();
        run(1);
    }
    EXPECT_TRUE(errors().empty());
}

}  // namespace
