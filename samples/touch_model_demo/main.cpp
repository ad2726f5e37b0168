// touch_model_demo: load a model file and touch it. The model is fitted
// into the device's usable workspace and drawn in a GLUT window; its drawing
// is captured once as a feedback-buffer shape of the rendering library and
// re-used in every frame, so even a large model keeps the window
// responsive. touch_model_demo --help lists the keys and options.
#include <GL/glut.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "error_report.h"
#include "model_mesh.h"
#include "qm/qm.h"
#include "touch_scene.h"
#include "zv/zv.h"

namespace {

using touch_model::FrameState;
using touch_model::Material;
using touch_model::ShapeMode;
using touch_model::TouchScene;
using Clock = std::chrono::steady_clock;

// Printed alone after the message for a wrong command line, and ahead of kHelp for --help.
const char kUsage[] =
    "usage: touch_model_demo [<model file>] [--trace <file>]\n"
    "       touch_model_demo --help\n";

// Shown by --help and by the h and ? keys; the keys listed here must stay in step with keyboard(),
// special(), mouse() and the menu.
const char kHelp[] =
    "Load a model file and touch it with the haptic device.\n"
    "\n"
    "The model (any format the assimp library reads: OBJ, STL, PLY, 3DS,\n"
    "Collada, glTF, ...) is scaled to fit the device's usable workspace and\n"
    "drawn in a window. Its triangles can be felt; points and lines cannot.\n"
    "Without a model file the program opens the pebble that ships with it:\n"
    "  " TOUCH_MODEL_DEFAULT_MODEL
    "\n"
    "\n"
    "Options:\n"
    "  --trace <file>  write a CSV line per frame: time (s), the device's and\n"
    "                  the proxy's positions in the device workspace (mm),\n"
    "                  whether the proxy touches (0 or 1), the device's\n"
    "                  force (N) and the shape's kind (0: feedback buffer,\n"
    "                  1: depth buffer)\n"
    "  --help          show this text\n"
    "\n"
    "In the window (the red ball is the proxy, which stays on the surface;\n"
    "the faint blue one is the device; a yellow line joins them while the\n"
    "proxy touches):\n"
    "  s / S        stiffness down / up\n"
    "  f / F        friction down / up (static and dynamic)\n"
    "  d / D        damping down / up\n"
    "  t            touchable face: front, back, front and back\n"
    "  b            feedback-buffer shape (captured once and re-used) or\n"
    "               depth-buffer shape (rendered through the haptic camera)\n"
    "  arrow keys   turn the model\n"
    "  r            start or stop turning the model continuously\n"
    "  0            reset the view and the model's turn\n"
    "  h            print this list of keys on the console\n"
    "  q, Escape    quit\n"
    "  left drag    orbit the camera around the model\n"
    "  right click  menu (Quit)\n"
    "The device's axes stay those of the screen as the camera orbits.\n"
    "\n"
    "Exit status: 0 when quit from the window; 1 for a model or trace file\n"
    "that cannot be used; 2 for a wrong command line; 255 when the device\n"
    "cannot be opened (after a key press, or at once when standard input is\n"
    "not a terminal).\n";

// GLUT callbacks take no user pointer, so main and the callbacks share the device, context, scene
// and trace through these globals.
HZV gDevice = ZV_INVALID_HANDLE;
HQMRC gContext = nullptr;
TouchScene* gScene = nullptr;
std::FILE* gTrace = nullptr;
// Set during static initialisation, so trace times count from program start, model loading
// included.
const Clock::time_point gStart = Clock::now();

std::string gTitle;
Material gMaterial;
// The camera starts a little above the model, looking down on it.
constexpr double kStartPitch = 20.0;
// Degrees. The camera angles change by dragging, the model angles by the arrow keys and the spin.
double gCameraYaw = 0, gCameraPitch = kStartPitch, gModelYaw = 0, gModelPitch = 0;
bool gSpinning = false;
// The spin advances by the real time between frames, so its speed does not depend on the frame
// rate.
Clock::time_point gLastFrame = gStart;
// The frame rate over the last half second or so.
int gFramesCounted = 0;
Clock::time_point gCountStart = gStart;
double gFramesPerSecond = 0.0;
// The mouse drag that orbits the camera.
bool gDragging = false;
int gDragX = 0, gDragY = 0;

// GLUT leaves its main loop only by ending the process, so everything is
// released here, whichever way the process ends normally.
void exitHandler() {
    // The trace is closed first; the scene is deleted while its context is still current, because
    // its destructor deletes its shapes and display list. Only then are the context and the device
    // released.
    if (gTrace != nullptr) {
        std::fclose(gTrace);
        gTrace = nullptr;
    }
    // The scene is created right after the context in main, so a context means there may be a
    // scene to delete.
    if (gContext != nullptr) {
        delete gScene;
        gScene = nullptr;
        qmMakeCurrent(nullptr);
        qmDeleteContext(gContext);
        gContext = nullptr;
    }
    if (gDevice != ZV_INVALID_HANDLE) {
        zvDisableDevice(gDevice);
        gDevice = ZV_INVALID_HANDLE;
    }
}

// Each rendering-library error once, so that a failing frame does not flood
// the console at the frame rate; a device error with the device library's
// code.
void reportRenderingErrors(const FrameState& frame) {
    // Keyed by the rendering code together with the device code, so one rendering error with
    // different device codes is reported once per pair; static, so it lasts across frames.
    static std::set<std::pair<QMenum, ZVerror>> reported;
    for (const QMerror& e : frame.errors) {
        // insert returns false for a pair already reported, which is then skipped.
        if (!reported.insert({e.errorCode, e.errorInfo.errorCode}).second) continue;
        if (e.errorCode == QM_DEVICE_ERROR) {
            samplePrintError(stderr, &e.errorInfo, "Rendering library error: QM_DEVICE_ERROR");
        } else {
            std::fprintf(stderr, "Rendering library error: %s\n", e.errorCode);
        }
    }
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void traceFrame(const FrameState& f) {
    // Twelve columns, in the order of the header line written in main; the time counts from
    // gStart.
    std::fprintf(gTrace, "%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%.4f,%d\n", secondsSince(gStart),
                 f.deviceWorkspace[0], f.deviceWorkspace[1], f.deviceWorkspace[2], f.proxyWorkspace[0],
                 f.proxyWorkspace[1], f.proxyWorkspace[2], f.touching ? 1 : 0, f.force[0], f.force[1], f.force[2],
                 gScene->mode() == ShapeMode::DepthBuffer ? 1 : 0);
    // Flushed each frame so the file holds every frame written so far, even if the process is
    // ended.
    std::fflush(gTrace);
}

void drawText(int x, int y, const std::string& text) {
    glRasterPos2i(x, y);
    for (const char c : text) glutBitmapCharacter(GLUT_BITMAP_8_BY_13, c);
}

void drawOverlay() {
    const int width = glutGet(GLUT_WINDOW_WIDTH);
    const int height = glutGet(GLUT_WINDOW_HEIGHT);
    // The text is drawn in window pixels with the origin at the bottom left; the scene's
    // perspective, set in reshape, is pushed and restored afterwards.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0, width, 0, height);
    glMatrixMode(GL_MODELVIEW);
    // The modelview is not saved, because loadModelview reloads it in every frame.
    glLoadIdentity();
    // Depth testing is turned off so the text always lies over the model.
    glDisable(GL_DEPTH_TEST);
    glColor3f(0.9f, 0.9f, 0.9f);
    drawText(8, height - 18, gTitle);
    const std::string status = touch_model::statusLine(gMaterial, gScene->mode(), gFramesPerSecond);
    // statusLine returns two lines joined by '\n'; the first is drawn above the second, at y 24
    // and y 8.
    const std::size_t split = status.find('\n');
    drawText(8, 24, status.substr(0, split));
    drawText(8, 8, status.substr(split + 1));
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void display() {
    const Clock::time_point now = Clock::now();
    if (gSpinning) {
        // Thirty degrees per second; a frame 0.016 s after the last adds 0.48 degrees.
        gModelYaw += 30.0 * std::chrono::duration<double>(now - gLastFrame).count();
        // A single subtraction is enough, since one frame would have to take 12 s to add 360
        // degrees.
        if (gModelYaw > 360.0) gModelYaw -= 360.0;
    }
    gLastFrame = now;
    // The camera, the turn and the material are handed over before hapticFrame, which builds the
    // haptic modelview and sets the material from them.
    gScene->setCamera(gCameraYaw, gCameraPitch);
    gScene->setModelTurn(gModelYaw, gModelPitch);
    gScene->setMaterial(gMaterial);

    // The haptic frame comes before drawing, because draw places the proxy and device balls from
    // its positions.
    const FrameState frame = gScene->hapticFrame();
    reportRenderingErrors(frame);
    if (gTrace != nullptr) traceFrame(frame);
    gScene->draw(frame);
    drawOverlay();
    glutSwapBuffers();

    ++gFramesCounted;
    const double counted = secondsSince(gCountStart);
    // The rate is averaged over at least half a second; 30 frames in 0.5 s gives 60 frames/s.
    if (counted >= 0.5) {
        gFramesPerSecond = gFramesCounted / counted;
        gFramesCounted = 0;
        gCountStart = Clock::now();
    }
}

// Frames are asked for about sixty times a second; a frame that takes longer
// (a large model on a software renderer) simply delays the next.
void redraw(int) {
    glutPostRedisplay();
    // A GLUT timer fires once, so each call arms the next one.
    glutTimerFunc(16, redraw, 0);
}

void reshape(int width, int height) { gScene->reshape(width, height); }

// Clamps to the range 0 to 1: 0.95 stepped up by 0.1 gives 1.0, and 0.05 stepped down gives 0.0.
float stepped(float value, float step) {
    const float v = value + step;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

void keyboard(unsigned char key, int, int) {
    switch (key) {
    case 's': gMaterial.stiffness = stepped(gMaterial.stiffness, -0.1f); break;
    case 'S': gMaterial.stiffness = stepped(gMaterial.stiffness, 0.1f); break;
    case 'f': gMaterial.friction = stepped(gMaterial.friction, -0.1f); break;
    case 'F': gMaterial.friction = stepped(gMaterial.friction, 0.1f); break;
    case 'd': gMaterial.damping = stepped(gMaterial.damping, -0.1f); break;
    case 'D': gMaterial.damping = stepped(gMaterial.damping, 0.1f); break;
    case 't':
        // Cycles back to front and back, then to front, then to back; any other value, front
        // included, becomes back.
        gMaterial.touchableFace = gMaterial.touchableFace == QM_BACK             ? QM_FRONT_AND_BACK
                                  : gMaterial.touchableFace == QM_FRONT_AND_BACK ? QM_FRONT
                                                                                 : QM_BACK;
        break;
    case 'b':
        gScene->setMode(gScene->mode() == ShapeMode::FeedbackBuffer ? ShapeMode::DepthBuffer
                                                                    : ShapeMode::FeedbackBuffer);
        break;
    case 'r': gSpinning = !gSpinning; break;
    case '0':
        // The spin is left as it is; only the angles go back to their start.
        gCameraYaw = gModelYaw = gModelPitch = 0.0;
        gCameraPitch = kStartPitch;
        break;
    case 'h':
    case '?':
        std::fputs(kHelp, stdout);
        std::fflush(stdout);
        break;
    case 'q':
    // 27 is Escape. exit runs exitHandler, registered with atexit in main.
    case 27: std::exit(0);
    default: break;
    }
}

void special(int key, int, int) {
    switch (key) {
    // Ten degrees per press. Unlike the camera pitch, the model angles are not limited.
    case GLUT_KEY_LEFT: gModelYaw -= 10.0; break;
    case GLUT_KEY_RIGHT: gModelYaw += 10.0; break;
    case GLUT_KEY_UP: gModelPitch -= 10.0; break;
    case GLUT_KEY_DOWN: gModelPitch += 10.0; break;
    default: break;
    }
}

void mouse(int button, int state, int x, int y) {
    // Only the left button orbits the camera.
    if (button != GLUT_LEFT_BUTTON) return;
    // The position is stored at the press, so the first motion measures from the point where the
    // drag began.
    gDragging = state == GLUT_DOWN;
    gDragX = x;
    gDragY = y;
}

void motion(int x, int y) {
    if (!gDragging) return;
    // Half a degree per pixel; a drag of 40 pixels to the right adds 20 degrees of yaw.
    gCameraYaw += 0.5 * (x - gDragX);
    gCameraPitch += 0.5 * (y - gDragY);
    // The camera pitch stays within 89 degrees either way.
    if (gCameraPitch > 89.0) gCameraPitch = 89.0;
    if (gCameraPitch < -89.0) gCameraPitch = -89.0;
    gDragX = x;
    gDragY = y;
}

void menu(int value) {
    // 0 is the value of the only entry, Quit.
    if (value == 0) std::exit(0);
}

const char* baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // Points into path's own buffer, just after the last '/', or to its start when there is none;
    // it is valid only while path lives unchanged.
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string modelPath;
    const char* tracePath = nullptr;
    // --help answers at once wherever it stands; a repeated --trace keeps the last file.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--trace") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "--trace needs a file name\n%s", kUsage);
                return 2;
            }
            tracePath = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "Unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (!modelPath.empty()) {
            std::fprintf(stderr, "Only one model file, please (%s and %s)\n%s", modelPath.c_str(), arg.c_str(), kUsage);
            return 2;
        } else {
            modelPath = arg;
        }
    }
    if (modelPath.empty()) modelPath = TOUCH_MODEL_DEFAULT_MODEL;

    if (tracePath != nullptr) {
        // The trace file is opened before the model is loaded, so an unusable trace path fails at
        // once; its first line is the column header.
        gTrace = std::fopen(tracePath, "w");
        if (gTrace == nullptr) {
            std::fprintf(stderr, "Cannot write the trace %s: %s\n", tracePath, std::strerror(errno));
            return 1;
        }
        std::fprintf(gTrace,
                     "time,device_x,device_y,device_z,proxy_x,proxy_y,proxy_z,touching,force_x,force_y,"
                     "force_z,depth_buffer\n");
    }
    touch_model::LoadResult loaded = touch_model::loadModel(modelPath);
    if (!loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.error.c_str());
        return 1;
    }
    touch_model::Mesh& mesh = loaded.mesh;
    // Centres the model and scales it into the unit sphere; fitWorkspace later maps one unit to
    // millimetres.
    touch_model::fitIntoUnitSphere(mesh);
    const std::size_t triangles = mesh.triangleCount();
    // Reports whether every triangle, none, or only some had normals in the file.
    std::printf("Loaded %s: %zu triangles, normals %s\n", modelPath.c_str(), triangles,
                mesh.trianglesWithFileNormals == triangles ? "from the file"
                : mesh.trianglesWithFileNormals == 0       ? "computed"
                                                           : "partly computed");
    std::fflush(stdout);

    // Registered only here, so the earlier returns for bad arguments or files skip exitHandler;
    // every later return or exit runs it.
    std::atexit(exitHandler);

    gDevice = zvInitDevice(ZV_DEFAULT_DEVICE);
    ZVErrorInfo error = zvGetError();
    if (error.errorCode != ZV_SUCCESS) {
        sampleReportFailureAndWaitForKey(stderr, &error, "Failed to initialize haptic device");
        // Returning -1 from main gives the exit status 255 named in the help text.
        return -1;
    }
    // Minimum x, y, z and then maximum x, y, z, as fitWorkspace reads them; zeroed so that unset
    // entries are zero.
    double usable[6] = {};
    zvGetDoublev(ZV_USABLE_WORKSPACE_DIMENSIONS, usable);
    const char* deviceModel = zvGetString(ZV_DEVICE_MODEL_TYPE);
    std::printf("Found device %s\n", deviceModel != nullptr ? deviceModel : "");
    std::fflush(stdout);

    // The window opens only after the device is found, so a missing device fails without one.
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutInitWindowSize(560, 420);
    glutInitWindowPosition(40, 30);
    gTitle = std::string(baseName(modelPath)) + " - " + std::to_string(triangles) + " triangles - h: keys";
    glutCreateWindow(("Touch a model: " + std::string(baseName(modelPath))).c_str());

    // The rendering context and the scene come after the window, because the scene's constructor
    // issues OpenGL calls that need the window's GL context to be current.
    gContext = qmCreateContext(gDevice);
    qmMakeCurrent(gContext);
    gScene = new TouchScene(mesh);
    mesh = {};  // the display list holds the model now
    // The model has radius 1, so it spans twice the returned millimetres per unit; a smallest half
    // side of 80 mm gives 72 mm per unit and 144 mm across.
    const double mmPerUnit = gScene->fitWorkspace(usable);
    std::printf("The model is %.0f mm across in the workspace. Press h in the window for the keys.\n", 2.0 * mmPerUnit);
    std::fflush(stdout);
    // Errors from setup are drained here so that they are not reported as errors of the first
    // frame.
    for (QMerror e = qmGetError(); e.errorCode != QM_NO_ERROR; e = qmGetError())
        std::fprintf(stderr, "Rendering library error: %s\n", e.errorCode);

    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutSpecialFunc(special);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutCreateMenu(menu);
    glutAddMenuEntry("Quit", 0);
    glutAttachMenu(GLUT_RIGHT_BUTTON);
    // Starts the chain of timers that asks for every frame.
    glutTimerFunc(16, redraw, 0);
    glutMainLoop();
    return 0;
}
