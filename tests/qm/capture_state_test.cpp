// What ordinary OpenGL programs leave in force around a capture, and what a
// capture leaves behind: polygon modes, pixel-pack buffers, depth already
// drawn where the haptic camera renders, the haptic camera switch around
// primitive shapes, and a context deleted in the middle of a capture.
// Buffer and framebuffer objects are reached through their prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "qm/base/Symbols.h"
#include "qm/contact/LocalFeature.h"
#include "qm/shapes/DepthBufferShape.h"
#include "qm/shapes/FeedbackBufferShape.h"
#include "qm/shapes/PrimitiveShape.h"
#include "shape_test_support.h"

namespace {

using qmtest::ShapeTest;
using zvu::zvuLineSegmentd;
using zvu::zvuVector3Dd;

class CaptureState : public ShapeTest {
protected:
    unsigned id = 0;
    void SetUp() override {
        ShapeTest::SetUp();
        id = qmGenShapes(1);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override {
        while (glGetError() != GL_NO_ERROR) {
        }
        ShapeTest::TearDown();
    }
    void setGolden(const zvuVector3Dd& p, double radius) {
        const double position[3] = {p.x, p.y, p.z};
        context().state->getAttributes().setArray<double>(QM_GOLDEN_POSITION, position);
        context().state->getAttributes().set<double>(QM_GOLDEN_RADIUS, radius);
    }
    // Where a vertical stroke through (0.1, 0.1) meets the shape last
    // defined under `id`.
    bool heightAt(double& z) {
        QM::IShape* shape = persistentShape(id);
        if (shape == nullptr) {
            return false;
        }
        zvuVector3Dd point;
        zvuVector3Dd normal;
        QMenum face = nullptr;
        if (!shape->intersectSegment(zvuLineSegmentd({0.1, 0.1, 0.9}, {0.1, 0.1, -0.9}), point, normal, face)) {
            return false;
        }
        z = point.z;
        return true;
    }
};

// Line and point modes would give the feedback buffer outlines and corners:
// polygons are captured filled, and the application's mode comes back.
TEST_F(CaptureState, PolygonsAreCapturedFilledWhateverThePolygonMode) {
    for (const GLenum mode : {GLenum(GL_LINE), GLenum(GL_POINT)}) {
        SCOPED_TRACE(mode == GL_LINE ? "GL_LINE" : "GL_POINT");
        glPolygonMode(GL_FRONT_AND_BACK, mode);
        qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, id);
        qmtest::drawSquare(0.5, 0.0, false);
        qmEndShape();
        auto* shape = persistentAs<QM::FeedbackBufferShape>(id);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->geometry().triangleCount(), 2u);
        EXPECT_EQ(shape->geometry().lineCount(), 0u);
        EXPECT_EQ(shape->geometry().pointCount(), 0u);
        GLint after[2] = {0, 0};
        glGetIntegerv(GL_POLYGON_MODE, after);
        EXPECT_EQ(after[0], static_cast<GLint>(mode));
        EXPECT_EQ(after[1], static_cast<GLint>(mode));
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    EXPECT_TRUE(errors().empty());
}

// The winding of the feedback shape is the one in force when the drawing
// ends, and it stays the application's: only the polygon mode is put back.
TEST_F(CaptureState, TheFeedbackWindingIsReadAtTheEndOfTheDrawingAndKept) {
    qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, id);
    glFrontFace(GL_CW);
    qmtest::drawSquare(0.5, 0.0, true);
    qmEndShape();
    auto* shape = persistentAs<QM::FeedbackBufferShape>(id);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->getFrontFace(), GL_CW);
    GLint now = 0;
    glGetIntegerv(GL_FRONT_FACE, &now);
    EXPECT_EQ(now, GL_CW);
    glFrontFace(GL_CCW);
}

// A pixel-pack buffer left bound would take the depth read: the read goes
// to the library's memory, and the application's binding stays.
TEST_F(CaptureState, ADepthReadIgnoresAPixelPackBufferAndKeepsItBound) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, 256 * 256 * 4, nullptr, GL_STREAM_READ);
    qmBeginShape(QM_SHAPE_DEPTH_BUFFER, id);
    qmtest::drawSquare(0.5, 0.0, false);
    qmEndShape();
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    GLint bound = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(buffer));
    double z = 1.0;
    ASSERT_TRUE(heightAt(z));
    EXPECT_NEAR(z, 0.0, 1e-3);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
}

// A framebuffer without depth cannot be read: qmEndShape reports it and
// makes no shape (a shape of unread samples would be a wall at the near
// plane).
TEST_F(CaptureState, AFailedDepthReadIsAnErrorAndMakesNoShape) {
    GLuint framebuffer = 0;
    GLuint colour = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 256, 256);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    qmBeginShape(QM_SHAPE_DEPTH_BUFFER, id);
    qmtest::drawSquare(0.5, 0.0, false);
    qmEndShape();
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_OPERATION});
    EXPECT_EQ(persistentShape(id), nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &framebuffer);
}

// The haptic camera renders into the corner of the application's depth
// buffer: what the application drew there before (here the near plane
// everywhere) does not hide the shape, and the rest of the buffer is left
// as the application drew it.
TEST_F(CaptureState, TheCameraCornerIsClearedBeforeTheCapture) {
    qmEnable(QM_HAPTIC_CAMERA_VIEW);
    setGolden({0.0, 0.0, 0.0}, 2.0);
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    // The camera's corner is 64 pixels a side, the rest of the window the
    // application's.
    glViewport(0, 0, 50, 40);
    qmBeginShape(QM_SHAPE_DEPTH_BUFFER, id);
    qmtest::drawSquare(0.5, -0.25, false);
    qmEndShape();
    glViewport(0, 0, 256, 256);
    EXPECT_TRUE(errors().empty());
    double z = 1.0;
    ASSERT_TRUE(heightAt(z));
    EXPECT_NEAR(z, -0.25, 1e-3);
    float outside = 1.0f;
    glReadPixels(200, 200, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &outside);
    EXPECT_EQ(outside, 0.0f);
    GLint scissor = GL_TRUE;
    glGetIntegerv(GL_SCISSOR_TEST, &scissor);
    EXPECT_EQ(scissor, GL_FALSE);
}

// Primitives are given in shape coordinates: the haptic camera, placed by
// an earlier capture through it, has no part in their transform.
TEST_F(CaptureState, APrimitiveShapeIsPlacedAsWithoutTheCameraView) {
    qmEnable(QM_HAPTIC_CAMERA_VIEW);
    setGolden({0.3, 0.0, 0.25}, 2.0);
    const unsigned depth = qmGenShapes(1);
    qmBeginShape(QM_SHAPE_DEPTH_BUFFER, depth);
    qmtest::drawSquare(0.5, 0.0, false);
    qmEndShape();
    qmBeginShape(QM_SHAPE_PRIMITIVE, id);
    qmBegin(QM_QUADS);
    qmVertex3d(-0.5, -0.5, 0);
    qmVertex3d(0.5, -0.5, 0);
    qmVertex3d(0.5, 0.5, 0);
    qmVertex3d(-0.5, 0.5, 0);
    qmEnd();
    qmEndShape();
    EXPECT_TRUE(errors().empty());
    double z = 1.0;
    ASSERT_TRUE(heightAt(z));
    EXPECT_NEAR(z, 0.0, 1e-9);
    bool camera = true;
    persistentShape(id)->getAttributes().get<bool>(QM_HAPTIC_CAMERA_VIEW, camera);
    EXPECT_FALSE(camera);
}

// A feedback capture through a perspective projection: a motion segment
// that starts behind the eye is met only where its part in front of the eye
// meets the surface (a point behind the eye would divide to the wrong side
// and fold the segment back into the picture).
TEST_F(CaptureState, APerspectiveFeedbackShapeIsMetOnlyInFrontOfTheEye) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 10);
    glMatrixMode(GL_MODELVIEW);
    qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, id);
    qmtest::drawSquare(1.0, -5.0, false);
    qmEndShape();
    auto* shape = persistentAs<QM::FeedbackBufferShape>(id);
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->geometry().triangleCount(), 2u);
    const struct {
        const char* what;
        zvuVector3Dd from;
        zvuVector3Dd to;
        bool hit;
    } cases[] = {
        {"from behind the eye to short of the square", {0.1, 0.1, 5.0}, {0.1, 0.1, -3.0}, false},
        {"from behind the eye through the square", {0.1, 0.1, 5.0}, {0.1, 0.1, -8.0}, true},
        {"wholly behind the eye", {0.1, 0.1, 5.0}, {0.1, 0.1, 2.0}, false},
        {"in front of the eye through the square", {0.1, 0.1, -2.0}, {0.1, 0.1, -8.0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zvuVector3Dd point;
        zvuVector3Dd normal;
        QMenum face = nullptr;
        const bool hit = shape->intersectSegment(zvuLineSegmentd(c.from, c.to), point, normal, face);
        EXPECT_EQ(hit, c.hit);
        if (hit && c.hit) {
            EXPECT_NEAR(point.z, -5.0, 5e-3);
        }
    }
    QM::LocalFeatureSet features;
    zvuVector3Dd closest;
    EXPECT_FALSE(shape->closestFeatures(zvuLineSegmentd({0.1, 0.1, 3.0}, {0.1, 0.1, 2.0}), features, closest))
        << "a query point behind the eye has no image";
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
}

struct OpenCapture {
    const char* what;
    bool depth;
    bool camera;
};

// Deleting the context in the middle of a capture ends it: OpenGL is back in
// render mode with every matrix, attribute group and the viewport the
// application had, and the next drawing works.
TEST_F(CaptureState, DeletingTheContextDuringACaptureGivesOpenGLBack) {
    const OpenCapture cases[] = {
        {"feedback", false, false},
        {"feedback through the camera", false, true},
        {"depth", true, false},
        {"depth through the camera", true, true},
    };
    for (const OpenCapture& c : cases) {
        SCOPED_TRACE(c.what);
        if (rc == nullptr) {
            rc = qmCreateContext(device);
            ASSERT_NE(rc, nullptr);
            qmMakeCurrent(rc);
        }
        const unsigned shape = qmGenShapes(1);
        if (c.camera) {
            qmEnable(QM_HAPTIC_CAMERA_VIEW);
            setGolden({0.0, 0.0, 0.0}, 2.0);
        }
        GLint attribDepth = 0;
        GLint modelviewDepth = 0;
        GLint projectionDepth = 0;
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &attribDepth);
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelviewDepth);
        glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projectionDepth);
        qmBeginShape(c.depth ? QM_SHAPE_DEPTH_BUFFER : QM_SHAPE_FEEDBACK_BUFFER, shape);
        qmtest::drawSquare(0.5, 0.0, false);
        qmMakeCurrent(nullptr);
        qmDeleteContext(rc);
        rc = nullptr;

        GLint mode = 0;
        glGetIntegerv(GL_RENDER_MODE, &mode);
        EXPECT_EQ(mode, GL_RENDER);
        GLint value = 0;
        glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &value);
        EXPECT_EQ(value, attribDepth);
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &value);
        EXPECT_EQ(value, modelviewDepth);
        glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &value);
        EXPECT_EQ(value, projectionDepth);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 256);
        EXPECT_EQ(viewport[3], 256);
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_FALSE);
        // Drawing again writes nowhere but into the framebuffer.
        qmtest::drawSquare(0.5, 0.0, false);
        glFinish();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

}  // namespace
