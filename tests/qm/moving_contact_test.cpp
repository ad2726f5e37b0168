// Contact held while the model under a pressed stylus changes between
// frames: a captured model re-used with qmCallShape under a turning
// modelview, and a model whose shape kind changes from one frame to the
// next. The simulated hand holds the stylus 1 mm inside the model's top
// face; the servo loop runs on the manual clock and the collision thread
// steps one step at a time.
#include <GL/gl.h>
#include <GL/glu.h>

#include <cmath>
#include <string>

#include "korvo/korvo_sim.h"
#include "shape_test_support.h"

namespace {

using qmtest::ShapeTest;
using zvu::zvuVector3Dd;

// The model: a closed cube of half-size 40 mm about the origin, its faces
// wound counter-clockwise seen from outside.
constexpr double kHalf = 40.0;

void drawCube() {
    const double h = kHalf;
    glBegin(GL_QUADS);
    // +z, -z
    glVertex3d(-h, -h, h), glVertex3d(h, -h, h), glVertex3d(h, h, h), glVertex3d(-h, h, h);
    glVertex3d(-h, -h, -h), glVertex3d(-h, h, -h), glVertex3d(h, h, -h), glVertex3d(h, -h, -h);
    // +x, -x
    glVertex3d(h, -h, -h), glVertex3d(h, h, -h), glVertex3d(h, h, h), glVertex3d(h, -h, h);
    glVertex3d(-h, -h, -h), glVertex3d(-h, -h, h), glVertex3d(-h, h, h), glVertex3d(-h, h, -h);
    // +y, -y
    glVertex3d(-h, h, -h), glVertex3d(-h, h, h), glVertex3d(h, h, h), glVertex3d(h, h, -h);
    glVertex3d(-h, -h, -h), glVertex3d(h, -h, -h), glVertex3d(h, -h, h), glVertex3d(-h, -h, h);
    glEnd();
}

// The other model: a sphere of radius kHalf about the origin, finely
// tessellated (its facets lie within 0.02 mm of the sphere).
void drawSphere() {
    GLUquadric* quadric = gluNewQuadric();
    gluSphere(quadric, kHalf, 96, 96);
    gluDeleteQuadric(quadric);
}

enum class Model { Cube, Sphere };

void drawModel(Model model) { model == Model::Cube ? drawCube() : drawSphere(); }

// How far below the model's surface the point lies (along the vertical for
// the cube's top face, along the radius for the sphere).
double depthInside(Model model, const zvuVector3Dd& p) {
    return model == Model::Cube ? kHalf - p.z : kHalf - p.length();
}

class MovingContact : public ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        // Workspace millimetres: the view spans +-100 on every axis, and the
        // frames take OpenGL's modelview, as a program drawing its model does.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-100, 100, -100, 100, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glClearDepth(1.0);
        ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);
    }
    void holdStylus(const zvuVector3Dd& p) {
        const double where[3] = {p.x, p.y, p.z};
        ASSERT_EQ(korvo_sim_place_stylus(device, where), 0);
        ASSERT_EQ(korvo_sim_set_hand_target(device, where), 0);
    }
    // The model turned by `degrees` about `axis`, as OpenGL's modelview.
    static void turn(double degrees, const zvuVector3Dd& axis) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotated(degrees, axis.x, axis.y, axis.z);
    }
    void captureFeedback(unsigned id, Model model) {
        qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, id);
        drawModel(model);
        qmEndShape();
    }
    void captureDepth(unsigned id, Model model) {
        glClear(GL_DEPTH_BUFFER_BIT);
        qmBeginShape(QM_SHAPE_DEPTH_BUFFER, id);
        drawModel(model);
        qmEndShape();
    }
    // What the application reads at a frame's beginning.
    static bool proxyTouching() {
        QMboolean touching = QM_FALSE;
        qmGetBooleanv(QM_PROXY_IS_TOUCHING, &touching);
        return touching == QM_TRUE;
    }
    const QM::IProxy& collisionProxy() { return context().sceneRenderer->getCollisionProxy(); }

    // The ramp of the device's forces takes half a second.
    static constexpr int kRampSteps = 60;
    // Where the hand holds the stylus: 1 mm inside the top face, off the
    // axes the model turns about, so that the contact point moves with it.
    static constexpr double kPressX = 12.0;
    static constexpr double kPressY = 7.0;
    static constexpr double kPressed = kHalf - 1.0;
};

// A model captured once and called at every frame under a modelview that
// turns it a little more each time about its centre, while the hand presses
// the stylus in with a soft spring. The turns leave the surface under the
// stylus where it is (the cube about the pressing axis, the sphere about
// any axis), but the contact point travels with the model: the proxy must
// be carried along and stay on the surface at every step, the application
// must read the contact at every frame, and the stylus must stay where the
// springs balance, whether frames end once per step, once every few steps
// or several times between two steps.
TEST_F(MovingContact, AModelTurningUnderThePressedStylusKeepsTheContact) {
    struct Case {
        const char* what;
        Model model;
        zvuVector3Dd axis;
        double degreesPerFrame;
        int stepsPerFrame;  // collision steps after each frame
        int framesPerStep;  // frames ended before each of those steps
    };
    const Case cases[] = {
        {"cube, slow turn about the pressing axis", Model::Cube, {0, 0, 1}, 0.5, 1, 1},
        {"cube, fast turn about the pressing axis", Model::Cube, {0, 0, 1}, 5.0, 1, 1},
        {"cube, three steps a frame", Model::Cube, {0, 0, 1}, 2.0, 3, 1},
        {"cube, three frames a step", Model::Cube, {0, 0, 1}, 1.0, 1, 3},
        {"sphere, turn about the pressing axis", Model::Sphere, {0, 0, 1}, 1.0, 1, 1},
        {"sphere, turn across the pressing axis", Model::Sphere, {0, 1, 0}, 0.5, 1, 1},
        {"sphere, turn the other way", Model::Sphere, {0, 1, 0}, -0.5, 1, 1},
        {"sphere, sixteen steps a frame", Model::Sphere, {1, 1, 0}, 0.5, 16, 1},
        {"sphere, three frames a step", Model::Sphere, {1, 0, 0}, 0.2, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);
        const unsigned id = qmGenShapes(1);
        holdStylus({kPressX, kPressY, kHalf + 10.0});
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        qmBeginFrame();
        captureFeedback(id, c.model);
        qmEndFrame();
        run(kRampSteps);
        holdStylus({kPressX, kPressY, kHalf - 0.5});
        run(5);
        // A soft hand pressing toward a point 30 mm below.
        ASSERT_EQ(korvo_sim_set_hand_gains(device, 0.1, 0.005), 0);
        const double hand[3] = {kPressX, kPressY, kHalf - 30.0};
        ASSERT_EQ(korvo_sim_set_hand_target(device, hand), 0);
        run(200);
        ASSERT_TRUE(collisionProxy().isTouching());
        const double settled = depthInside(c.model, stylus());
        ASSERT_GT(settled, 0.5);

        double angle = 0.0;
        int lostAtStep = -1;
        int lostAtFrame = -1;
        double deepest = settled;
        for (int i = 0; i < 80; ++i) {
            for (int f = 0; f < c.framesPerStep; ++f) {
                angle += c.degreesPerFrame;
                turn(angle, c.axis);
                qmBeginFrame();
                if (!proxyTouching() && lostAtFrame < 0) lostAtFrame = i;
                qmCallShape(id);
                qmEndFrame();
            }
            for (int s = 0; s < c.stepsPerFrame; ++s) {
                for (int t = 0; t < 10; ++t) {
                    ticks(1);
                    deepest = std::fmax(deepest, depthInside(c.model, stylus()));
                }
                step();
                if (!context().sceneRenderer->getPublishedState().touching && lostAtStep < 0) lostAtStep = i;
            }
        }
        EXPECT_EQ(lostAtStep, -1) << "the collision proxy let go of the model";
        EXPECT_EQ(lostAtFrame, -1) << "a frame read no contact";
        EXPECT_LT(deepest, settled + 0.3) << "the stylus sank into the model";
        EXPECT_TRUE(errors().empty());
        qmDeleteShapes(id, 1);
        qmBeginFrame();
        qmEndFrame();
        run(5);
    }
}

// The model is drawn as a feedback-buffer shape, then, while the hand
// presses the stylus into it, as a depth-buffer shape under another
// identifier through the haptic camera (the shape kind switched in the
// middle of a touch), at several points of its surface.
TEST_F(MovingContact, SwitchingTheShapeKindUnderThePressedStylusKeepsTheContact) {
    const unsigned ids = qmGenShapes(2);
    int lost = 0;
    int tried = 0;
    for (int k = 0; k < 8; ++k) {
        const double x = -9.0 + 2.37 * k;
        const double y = 6.0 - 1.73 * k;
        SCOPED_TRACE(k);
        ASSERT_EQ(korvo_sim_set_hand_gains(device, 50.0, 0.5), 0);
        holdStylus({x, y, kHalf + 10.0});
        qmBeginFrame();
        captureFeedback(ids, Model::Sphere);
        qmEndFrame();
        run(kRampSteps);
        holdStylus({x, y, std::sqrt(kHalf * kHalf - x * x - y * y) - 1.0});
        run(20);
        ASSERT_TRUE(context().sceneRenderer->getPublishedState().touching);
        ++tried;
        bool kept = true;
        double deepest = 0.0;
        for (int i = 0; i < 20; ++i) {
            qmBeginFrame();
            qmEnable(QM_HAPTIC_CAMERA_VIEW);
            captureDepth(ids + 1, Model::Sphere);
            qmDisable(QM_HAPTIC_CAMERA_VIEW);
            qmEndFrame();
            for (int t = 0; t < 10; ++t) {
                ticks(1);
                deepest = std::fmax(deepest, depthInside(Model::Sphere, stylus()));
            }
            step();
            kept = kept && context().sceneRenderer->getPublishedState().touching;
        }
        EXPECT_TRUE(kept) << "the contact was lost after the switch";
        EXPECT_LT(deepest, 1.3) << "the stylus fell into the model";
        lost += kept ? 0 : 1;
        qmBeginFrame();
        qmEndFrame();
        holdStylus({x, y, kHalf + 10.0});
        run(5);
    }
    EXPECT_EQ(lost, 0) << "of " << tried;
    EXPECT_TRUE(errors().empty());
}

}  // namespace
