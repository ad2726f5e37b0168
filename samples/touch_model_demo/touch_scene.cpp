#include "touch_scene.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace touch_model {
namespace {

// Room left around the unit sphere in the workspace, so that the stylus can
// reach round the model's widest part.
constexpr double kWorkspaceFill = 0.9;

// The feedback buffer holds every vertex of every triangle the model draws.
QMint feedbackVertices(std::size_t triangles) {
    const std::size_t vertices = 3 * triangles + 16;
    return vertices > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<QMint>(vertices);
}

// c = a b, column-major 4 x 4.
void multiply(const double a[16], const double b[16], double c[16]) {
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a[4 * k + row] * b[4 * col + k];
            c[4 * col + row] = sum;
        }
}

const char* faceName(QMenum face) {
    if (face == QM_BACK) return "back";
    if (face == QM_FRONT_AND_BACK) return "front and back";
    return "front";
}

}  // namespace

TouchScene::TouchScene(const Mesh& mesh) : triangles_(mesh.triangleCount()) {
    list_ = glGenLists(1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, mesh.positions.data());
    glNormalPointer(GL_FLOAT, 0, mesh.normals.data());
    glNewList(list_, GL_COMPILE);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.indices.size()), GL_UNSIGNED_INT, mesh.indices.data());
    glEndList();
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);

    feedbackShape_ = qmGenShapes(2);
    depthShape_ = feedbackShape_ + 1;
    quadric_ = gluNewQuadric();

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_NORMALIZE);
    glShadeModel(GL_SMOOTH);
    glClearColor(0.12f, 0.13f, 0.16f, 1.0f);
}

TouchScene::~TouchScene() {
    gluDeleteQuadric(quadric_);
    glDeleteLists(list_, 1);
    qmDeleteShapes(feedbackShape_, 2);
}

double TouchScene::fitWorkspace(const double usable[6]) {
    double half[3];
    for (int k = 0; k < 3; ++k) half[k] = (usable[3 + k] - usable[k]) / 2.0;
    mmPerUnit_ = kWorkspaceFill * std::min({half[0], half[1], half[2]});
    qmWorkspace(usable[0], usable[1], usable[2], usable[3], usable[4], usable[5]);
    // The view volume has the workspace box's proportions, centred on the
    // model: qmOrtho then scales every axis alike.
    const double hx = half[0] / mmPerUnit_, hy = half[1] / mmPerUnit_, hz = half[2] / mmPerUnit_;
    qmMatrixMode(QM_TOUCHWORKSPACE);
    qmLoadIdentity();
    qmOrtho(-hx, hx, -hy, hy, kCameraDistance - hz, kCameraDistance + hz);
    qmMatrixMode(QM_VIEWTOUCH);
    return mmPerUnit_;
}

void TouchScene::reshape(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    glViewport(0, 0, width, height);
    // The unit sphere, with a margin, fills the narrower side of the window.
    const double aspect = static_cast<double>(width) / height;
    const double halfTangent = std::tan(std::asin(1.1 / kCameraDistance)) / std::min(aspect, 1.0);
    const double fovy = 2.0 * std::atan(halfTangent) * 180.0 / M_PI;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fovy, aspect, kCameraDistance - 3.0, kCameraDistance + 3.0);
    glMatrixMode(GL_MODELVIEW);
}

void TouchScene::setCamera(double yaw, double pitch) {
    cameraYaw_ = yaw;
    cameraPitch_ = pitch;
}

void TouchScene::setModelTurn(double yaw, double pitch) {
    modelYaw_ = yaw;
    modelPitch_ = pitch;
}

void TouchScene::loadModelview() const {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0.0, 0.0, -kCameraDistance);
    glRotated(cameraPitch_, 1.0, 0.0, 0.0);
    glRotated(cameraYaw_, 0.0, 1.0, 0.0);
    glRotated(modelPitch_, 1.0, 0.0, 0.0);
    glRotated(modelYaw_, 0.0, 1.0, 0.0);
}

void TouchScene::toWorkspace(const double model[3], double workspace[3]) const {
    for (int r = 0; r < 3; ++r)
        workspace[r] = modelToWorkspace_[r] * model[0] + modelToWorkspace_[4 + r] * model[1] +
                       modelToWorkspace_[8 + r] * model[2] + modelToWorkspace_[12 + r];
}

FrameState TouchScene::hapticFrame() {
    FrameState state;
    loadModelview();
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview_);
    // The frame modelview is OpenGL's, taken here.
    qmBeginFrame();
    qmGetDoublev(QM_DEVICE_POSITION, state.device);
    qmGetDoublev(QM_PROXY_POSITION, state.proxy);
    QMboolean touching = QM_FALSE;
    qmGetBooleanv(QM_PROXY_IS_TOUCHING, &touching);
    state.touching = touching != QM_FALSE;
    double force[3] = {0, 0, 0};
    qmGetDoublev(QM_DEVICE_FORCE, force);

    double touchWorkspace[16], viewTouch[16], view[16];
    qmGetDoublev(QM_TOUCHWORKSPACE_MATRIX, touchWorkspace);
    qmGetDoublev(QM_VIEWTOUCH_MATRIX, viewTouch);
    multiply(viewTouch, modelview_, view);
    multiply(touchWorkspace, view, modelToWorkspace_);
    toWorkspace(state.device, state.deviceWorkspace);
    toWorkspace(state.proxy, state.proxyWorkspace);
    // The force came as a direction in the model's coordinates with its
    // length kept: turned back into the device's axes, same length.
    double turned[3], length = 0.0, turnedLength = 0.0;
    for (int r = 0; r < 3; ++r) {
        turned[r] =
            modelToWorkspace_[r] * force[0] + modelToWorkspace_[4 + r] * force[1] + modelToWorkspace_[8 + r] * force[2];
        length += force[r] * force[r];
        turnedLength += turned[r] * turned[r];
    }
    if (turnedLength > 0.0)
        for (int r = 0; r < 3; ++r) state.force[r] = turned[r] * std::sqrt(length / turnedLength);

    const QMenum face = material_.touchableFace != nullptr ? material_.touchableFace : QM_FRONT;
    qmMaterialf(QM_FRONT_AND_BACK, QM_STIFFNESS, material_.stiffness);
    qmMaterialf(QM_FRONT_AND_BACK, QM_DAMPING, material_.damping);
    qmMaterialf(QM_FRONT_AND_BACK, QM_STATIC_FRICTION, material_.friction);
    qmMaterialf(QM_FRONT_AND_BACK, QM_DYNAMIC_FRICTION, material_.friction);
    qmTouchableFace(face);
    if (mode_ == ShapeMode::FeedbackBuffer) {
        submitFeedbackShape(state);
    } else {
        submitDepthShape();
    }
    qmEndFrame();
    takeErrors(state);
    return state;
}

void TouchScene::takeErrors(FrameState& state) {
    for (QMerror e = qmGetError(); e.errorCode != QM_NO_ERROR; e = qmGetError()) state.errors.push_back(e);
}

void TouchScene::submitFeedbackShape(FrameState& state) {
    // A re-used capture keeps its geometry and takes the current transforms,
    // so a model that turned or a camera that moved needs no new capture.
    if (captured_ && submission_ == Submission::ReuseCapture) {
        qmCallShape(feedbackShape_);
        return;
    }
    takeErrors(state);
    qmHinti(QM_SHAPE_FEEDBACK_BUFFER_VERTICES, feedbackVertices(triangles_));
    qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, feedbackShape_);
    drawModel();
    qmEndShape();
    // A failed capture is tried again at the next frame; qmCallShape would
    // only fail on it.
    const std::size_t before = state.errors.size();
    takeErrors(state);
    captured_ = state.errors.size() == before;
    state.captured = true;
}

void TouchScene::submitDepthShape() {
    glDisable(GL_LIGHTING);
    glClear(GL_DEPTH_BUFFER_BIT);
    qmEnable(QM_HAPTIC_CAMERA_VIEW);
    qmBeginShape(QM_SHAPE_DEPTH_BUFFER, depthShape_);
    drawModel();
    qmEndShape();
    qmDisable(QM_HAPTIC_CAMERA_VIEW);
}

void TouchScene::draw(const FrameState& state) const {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Lights fixed to the camera: a key light above left, a fill from below.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat keyPosition[] = {-2.0f, 3.0f, 4.0f, 0.0f};
    const GLfloat fillPosition[] = {1.0f, -2.0f, 1.0f, 0.0f};
    const GLfloat keyDiffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
    const GLfloat fillDiffuse[] = {0.3f, 0.3f, 0.35f, 1.0f};
    const GLfloat ambient[] = {0.25f, 0.25f, 0.25f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, keyPosition);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, keyDiffuse);
    glLightfv(GL_LIGHT1, GL_POSITION, fillPosition);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, fillDiffuse);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // Back faces lit too, in another colour, so that a model whose faces
    // point inwards shows it (and its back face can be made touchable).
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    const GLfloat backColour[] = {0.45f, 0.55f, 0.75f, 1.0f};
    glMaterialfv(GL_BACK, GL_AMBIENT_AND_DIFFUSE, backColour);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);

    loadModelview();
    glColor3f(0.85f, 0.72f, 0.5f);
    drawModel();

    const double radius = kCursorRadiusMm / mmPerUnit_;
    const auto sphere = [&](const double at[3]) {
        glPushMatrix();
        glTranslated(at[0], at[1], at[2]);
        gluSphere(quadric_, radius, 16, 12);
        glPopMatrix();
    };
    glColor3f(0.95f, 0.25f, 0.3f);
    sphere(state.proxy);
    // The device is fainter and seen through the model: while the proxy
    // touches, the device is under the surface, which would hide it.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0.5f, 0.75f, 1.0f, 0.35f);
    glPushMatrix();
    glTranslated(state.device[0], state.device[1], state.device[2]);
    gluSphere(quadric_, 0.8 * radius, 16, 12);
    glPopMatrix();
    glDisable(GL_LIGHTING);
    if (state.touching) {
        glColor4f(1.0f, 0.9f, 0.3f, 0.8f);
        glBegin(GL_LINES);
        glVertex3dv(state.proxy);
        glVertex3dv(state.device);
        glEnd();
    }
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

std::string statusLine(const Material& material, ShapeMode mode, double framesPerSecond) {
    char line[200];
    std::snprintf(line, sizeof line, "stiffness %.2f  friction %.2f  damping %.2f  touchable: %s\n%s  %.1f frames/s",
                  material.stiffness, material.friction, material.damping,
                  faceName(material.touchableFace != nullptr ? material.touchableFace : QM_FRONT),
                  mode == ShapeMode::FeedbackBuffer ? "feedback-buffer shape" : "depth-buffer shape, haptic camera",
                  framesPerSecond);
    return line;
}

}  // namespace touch_model
