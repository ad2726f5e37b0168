// The scene of touch_model_demo, on OpenGL and the rendering library alone
// (the window and its events are main.cpp's): a model fitted into the
// usable workspace of the device, drawn lit, made touchable, with the proxy
// and the device shown as spheres.
//
// How the model becomes touchable. Each graphics frame is also a frame of
// the rendering library. In the feedback-buffer mode the model's drawing is
// captured once as a feedback-buffer shape and re-submitted with
// qmCallShape in the frames after, so a large model costs the library almost
// nothing per frame; in the depth-buffer mode it is rendered in every frame
// into a depth-buffer shape through the haptic camera (a small view around
// the proxy), the other way to make a drawing touchable.
//
// Coordinates. The mesh arrives in the unit sphere (fitIntoUnitSphere). The
// camera looks at it from kCameraDistance along -z, orbited by the mouse;
// the model turns about its own centre. OpenGL's modelview at qmBeginFrame
// is the library's frame modelview, so the proxy and the device come back in
// the mesh's coordinates and are drawn under the same modelview. The
// touch-workspace transform fits a box around the unit sphere, as seen by
// the camera, into the device's usable workspace with one scale on every
// axis, so the model is not distorted and stays inside whichever way it
// turns; the device's axes stay those of the screen (x right, y up, z out of
// the screen) as the camera orbits. The projection's view volume holds the
// whole unit sphere, since a feedback capture keeps only what lies inside
// it.
//
// All calls: the thread on which the OpenGL context and the rendering
// context are current.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>

#include <string>
#include <vector>

#include "model_mesh.h"
#include "qm/qm.h"

namespace touch_model {

// Where the camera is, in units of the unit sphere.
constexpr double kCameraDistance = 4.0;
// The radius of the proxy and device spheres in the workspace (mm).
constexpr double kCursorRadiusMm = 2.5;

enum class ShapeMode { FeedbackBuffer, DepthBuffer };

// How the feedback-buffer shape is submitted: captured once and re-used with
// qmCallShape (the program), or captured again in every frame (the
// benchmark's comparison).
enum class Submission { ReuseCapture, CaptureEveryFrame };

// The surface's material and which of its faces can be touched.
struct Material {
    float stiffness = 0.8f;
    float friction = 0.2f;  // static and dynamic alike
    float damping = 0.1f;
    QMenum touchableFace = nullptr;  // QM_FRONT when null
};

// What one frame of the rendering library reported, in the mesh's
// coordinates and in the device workspace (mm).
struct FrameState {
    double device[3] = {0, 0, 0};
    double proxy[3] = {0, 0, 0};
    double deviceWorkspace[3] = {0, 0, 0};
    double proxyWorkspace[3] = {0, 0, 0};
    double force[3] = {0, 0, 0};  // newtons, the device's axes
    bool touching = false;
    bool captured = false;        // the model was captured in this frame, not re-used
    std::vector<QMerror> errors;  // the rendering library's errors raised in the frame
};

class TouchScene {
public:
    // Compiles the mesh into a display list (an OpenGL context must be
    // current) and takes two shape identifiers from the current rendering
    // context.
    explicit TouchScene(const Mesh& mesh);
    ~TouchScene();
    TouchScene(const TouchScene&) = delete;
    TouchScene& operator=(const TouchScene&) = delete;

    // Fits the unit sphere into the usable workspace box (minimum x, y, z,
    // maximum x, y, z, mm): sets the context's workspace and touch-workspace
    // transform. Returns the length of one unit of the sphere in mm.
    double fitWorkspace(const double usable[6]);
    // The window's size in pixels: the viewport and the projection.
    void reshape(int width, int height);

    // The camera's orbit and the model's own turn, in degrees: about the
    // screen's vertical axis (yaw), then its horizontal one (pitch).
    void setCamera(double yaw, double pitch);
    void setModelTurn(double yaw, double pitch);

    void setMaterial(const Material& material) { material_ = material; }
    const Material& material() const { return material_; }
    void setMode(ShapeMode mode) { mode_ = mode; }
    ShapeMode mode() const { return mode_; }
    void setSubmission(Submission submission) { submission_ = submission; }

    // One frame of the rendering library: qmBeginFrame, the state it
    // reports, the model submitted as a shape, qmEndFrame; the library's
    // error store is emptied into the state. Leaves the colour buffer to be
    // cleared (a depth-buffer capture draws into it).
    FrameState hapticFrame();
    // Draws the model lit, the proxy, the device (fainter) and, while the
    // proxy touches, a line between them, into a cleared window.
    void draw(const FrameState& state) const;
    // Draws the model alone under the current matrices, as the capture does.
    void drawModel() const { glCallList(list_); }

    std::size_t triangleCount() const { return triangles_; }

private:
    void loadModelview() const;
    void submitFeedbackShape(FrameState& state);
    void submitDepthShape();
    static void takeErrors(FrameState& state);
    void toWorkspace(const double model[3], double workspace[3]) const;

    GLuint list_ = 0;
    std::size_t triangles_ = 0;
    QMuint feedbackShape_ = 0;
    QMuint depthShape_ = 0;
    GLUquadric* quadric_ = nullptr;

    double mmPerUnit_ = 1.0;
    double cameraYaw_ = 0, cameraPitch_ = 0, modelYaw_ = 0, modelPitch_ = 0;
    double modelview_[16] = {};  // of the last hapticFrame
    double modelToWorkspace_[16] = {};

    Material material_;
    ShapeMode mode_ = ShapeMode::FeedbackBuffer;
    Submission submission_ = Submission::ReuseCapture;
    bool captured_ = false;
};

// The two lines shown at the bottom of the window, e.g.
// "stiffness 0.80  friction 0.20  damping 0.10  touchable: front\n"
// "feedback-buffer shape  12.5 frames/s".
std::string statusLine(const Material& material, ShapeMode mode, double framesPerSecond);

}  // namespace touch_model
