// touch_model_demo's frames: how fast the window runs and what the rendering
// library costs per frame, for spheres of about 1k, 10k, 100k and 1M
// triangles, in the three ways the scene can make its model touchable:
//  - captured once as a feedback-buffer shape and re-submitted with
//    qmCallShape in every frame after (what the program does);
//  - captured again as a feedback-buffer shape in every frame (what a
//    program that does not re-use its capture pays);
//  - rendered in every frame into a depth-buffer shape through the haptic
//    camera (the program's other mode).
// Each frame is the program's: the scene's rendering-library frame
// (qmBeginFrame ... qmEndFrame, the capture included), then the lit drawing,
// the proxy and the device, and the buffer swap in a 560 x 420 GLUT window,
// with glFinish so that the software renderer's work is counted in the frame
// that asked for it. The simulated device runs its real-time servo loop and
// the library its collision thread, as in the program, and the hand holds
// the stylus pressed 6 mm into the top of the sphere.
//
// Printed per model and way: frames per second over the measured frames,
// and the median wall-clock time of the library's part of a frame; the ratio
// of the capture in every frame to the re-use. Also the one-time costs: the
// display list's compilation and the first capture. Wall-clock times, since
// the software renderer works on helper threads; the machine is shared, so
// figures vary from run to run.
//
// Needs an X display (the window is the point): run it on a virtual one with
//   xvfb-run -s '-screen 0 640x480x24' build/default/bench/touch_model/bench_touch_model
#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "korvo/korvo_sim.h"
#include "model_mesh.h"
#include "qm/qm.h"
#include "touch_scene.h"
#include "zv/zv.h"

namespace {

using Clock = std::chrono::steady_clock;
using touch_model::Mesh;
using touch_model::ShapeMode;
using touch_model::Submission;
using touch_model::TouchScene;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// A sphere of radius 1 with `stacks` bands of latitude and twice as many
// slices: 4 stacks (stacks - 1) triangles, wound counter-clockwise seen from
// outside, with its exact normals (those of a loaded model).
Mesh sphere(int stacks) {
    Mesh mesh;
    const int slices = 2 * stacks;
    const auto vertex = [&](double theta, double phi) {
        const float p[3] = {static_cast<float>(std::sin(theta) * std::cos(phi)), static_cast<float>(std::cos(theta)),
                            static_cast<float>(-std::sin(theta) * std::sin(phi))};
        mesh.positions.insert(mesh.positions.end(), p, p + 3);
        mesh.normals.insert(mesh.normals.end(), p, p + 3);
    };
    vertex(0.0, 0.0);
    for (int i = 1; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) vertex(M_PI * i / stacks, 2.0 * M_PI * j / slices);
    vertex(M_PI, 0.0);
    const auto ring = [&](int i, int j) { return static_cast<std::uint32_t>(1 + (i - 1) * slices + j % slices); };
    const auto bottom = static_cast<std::uint32_t>(mesh.vertexCount() - 1);
    for (int j = 0; j < slices; ++j) mesh.indices.insert(mesh.indices.end(), {0, ring(1, j), ring(1, j + 1)});
    for (int i = 1; i + 1 < stacks; ++i)
        for (int j = 0; j < slices; ++j)
            mesh.indices.insert(mesh.indices.end(), {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1), ring(i, j),
                                                     ring(i + 1, j + 1), ring(i, j + 1)});
    for (int j = 0; j < slices; ++j)
        mesh.indices.insert(mesh.indices.end(), {bottom, ring(stacks - 1, j + 1), ring(stacks - 1, j)});
    return mesh;
}

// Moves the hand's target in a straight line to `to` over `seconds`.
void moveHand(HZV device, double from[3], const double to[3], double seconds) {
    const int steps = static_cast<int>(seconds * 100.0);
    for (int i = 1; i <= steps; ++i) {
        double at[3];
        for (int k = 0; k < 3; ++k) at[k] = from[k] + (to[k] - from[k]) * i / steps;
        korvo_sim_set_hand_target(device, at);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int k = 0; k < 3; ++k) from[k] = to[k];
}

struct Figures {
    double framesPerSecond = 0;
    double libraryMs = 0;  // median of the library's part of a frame
    double drawMs = 0;     // median of the rest: drawing, swap, finish
    int frames = 0;
    int touching = 0;
};

// One frame as the program draws it; returns the library's part and the
// rest in milliseconds.
std::pair<double, double> frame(TouchScene& scene, bool& touching) {
    const Clock::time_point start = Clock::now();
    const touch_model::FrameState state = scene.hapticFrame();
    glFinish();
    const double library = millisecondsSince(start);
    const Clock::time_point drawStart = Clock::now();
    scene.draw(state);
    glutSwapBuffers();
    glFinish();
    glutMainLoopEvent();
    touching = state.touching;
    for (const QMerror& e : state.errors)
        std::fprintf(stderr, "rendering library error: %s (device error 0x%x, internal %d)\n", e.errorCode,
                     static_cast<unsigned>(e.errorInfo.errorCode), e.errorInfo.internalErrorCode);
    return {library, millisecondsSince(drawStart)};
}

// Frames for at least `seconds` and `minimum` frames (at most 300).
Figures measure(TouchScene& scene, double seconds, int minimum) {
    Figures f;
    std::vector<double> library, draw;
    const Clock::time_point start = Clock::now();
    while (f.frames < 300 && (f.frames < minimum || millisecondsSince(start) < 1000.0 * seconds)) {
        bool touching = false;
        const auto [l, d] = frame(scene, touching);
        library.push_back(l);
        draw.push_back(d);
        f.touching += touching;
        ++f.frames;
    }
    f.framesPerSecond = f.frames / (millisecondsSince(start) / 1000.0);
    f.libraryMs = median(library);
    f.drawMs = median(draw);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr,
                     "bench_touch_model needs an X display; on a virtual one:\n"
                     "  xvfb-run -s '-screen 0 640x480x24' %s\n",
                     argv[0]);
        return 2;
    }
    // A busy machine stalls the servo thread now and then; up to a second is
    // tolerated, so that a stall does not end the servo loop mid-run.
    korvo_sim_set_overrun_tolerance(1000);
    HZV device = zvInitDevice(ZV_DEFAULT_DEVICE);
    if (zvGetError().errorCode != ZV_SUCCESS) {
        std::fprintf(stderr, "no device\n");
        return 1;
    }
    double usable[6] = {};
    zvGetDoublev(ZV_USABLE_WORKSPACE_DIMENSIONS, usable);

    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutInitWindowSize(560, 420);
    glutCreateWindow("bench_touch_model");
    // The frames are drawn by the loop below, not from GLUT's events.
    glutDisplayFunc([] {});
    for (int i = 0; i < 10; ++i) glutMainLoopEvent();
    std::printf("OpenGL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

    HQMRC context = qmCreateContext(device);
    double hand[3] = {0.0, 0.0, 0.0};  // where the hand holds the stylus at the start
    qmMakeCurrent(context);

    std::printf("\n%-9s | %-27s | %-27s | %-27s | %-16s | %s\n", "", "captured once, qmCallShape",
                "captured every frame", "depth buffer, haptic camera", "every frame /", "one-time (ms)");
    std::printf("%-9s | %8s %8s %9s | %8s %8s %9s | %8s %8s %9s | %-16s | %s\n", "triangles", "frames/s", "library",
                "drawing", "frames/s", "library", "drawing", "frames/s", "library", "drawing", "once (library)",
                "list, 1st frame");
    std::printf("%-9s | %8s %8s %9s | %8s %8s %9s | %8s %8s %9s |\n", "", "", "ms", "ms", "", "ms", "ms", "", "ms",
                "ms");
    for (const int stacks : {16, 50, 158, 500}) {
        Mesh mesh = sphere(stacks);
        const Clock::time_point compileStart = Clock::now();
        TouchScene scene(mesh);
        glFinish();
        const double compileMs = millisecondsSince(compileStart);
        const std::size_t triangles = mesh.triangleCount();
        mesh = {};
        scene.fitWorkspace(usable);
        scene.reshape(560, 420);
        scene.setCamera(0.0, 0.0);

        // The stylus is lifted above the sphere, the first frame captures
        // it, and the stylus is pressed into its top (the sphere is 2 x 54
        // mm across on the Arm 3G). The hand moves smoothly: a jump would
        // trip the device's velocity check.
        const double above[3] = {0.0, 75.0, 0.0};
        const double pressed[3] = {0.0, 48.0, 0.0};
        moveHand(device, hand, above, 0.6);
        bool touching = false;
        const Clock::time_point firstStart = Clock::now();
        frame(scene, touching);
        const double firstFrameMs = millisecondsSince(firstStart);
        moveHand(device, hand, pressed, 0.3);
        for (int i = 0; i < 3; ++i) frame(scene, touching);

        const double seconds = 2.0;
        const int minimum = triangles > 500000 ? 4 : 10;
        scene.setMode(ShapeMode::FeedbackBuffer);
        scene.setSubmission(Submission::ReuseCapture);
        const Figures reuse = measure(scene, seconds, minimum);
        scene.setSubmission(Submission::CaptureEveryFrame);
        const Figures every = measure(scene, seconds, minimum);
        scene.setMode(ShapeMode::DepthBuffer);
        const Figures depth = measure(scene, seconds, minimum);
        scene.setMode(ShapeMode::FeedbackBuffer);
        scene.setSubmission(Submission::ReuseCapture);

        std::printf("%-9zu | %8.1f %8.2f %9.1f | %8.1f %8.1f %9.1f | %8.1f %8.2f %9.1f | %8.0fx%7s | %.0f, %.0f\n",
                    triangles, reuse.framesPerSecond, reuse.libraryMs, reuse.drawMs, every.framesPerSecond,
                    every.libraryMs, every.drawMs, depth.framesPerSecond, depth.libraryMs, depth.drawMs,
                    every.libraryMs / reuse.libraryMs, "", compileMs, firstFrameMs);
        if (reuse.touching == 0 || every.touching == 0 || depth.touching == 0)
            std::printf("          (the proxy touched in %d, %d and %d of the frames)\n", reuse.touching,
                        every.touching, depth.touching);
        std::fflush(stdout);
    }
    qmMakeCurrent(nullptr);
    qmDeleteContext(context);
    zvDisableDevice(device);
    return 0;
}
