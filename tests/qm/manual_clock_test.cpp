// Programs on the rendering library driven by the simulated device's manual
// clock, through the public headers only, as an application's own tests
// drive them: whichever thread runs the ticks, frames and the library's
// collision thread never wait for each other for ever.
#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvo/korvo_sim.h"
#include "qm/qm.h"
#include "support/egl_context.h"
#include "support/watchdog.h"
#include "zv/zv.h"

namespace {

// A rendering context on the default simulated device, on the manual clock,
// with the fixture's OpenGL view: an orthographic box of +-1 over the
// viewport, mapped by the library onto the device's workspace.
class ManualClock : public zvtest::EglTest {
protected:
    void SetUp() override {
        zvtest::EglTest::SetUp();
        ASSERT_EQ(korvo_sim_set_manual_clock(1), 0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    void TearDown() override {
        closeContext();
        zvStopScheduler();
        korvo_sim_reset();
        while (zvGetError().errorCode != ZV_SUCCESS) {
        }
        zvtest::EglTest::TearDown();
    }
    void openContext() {
        device = zvInitDevice(ZV_DEFAULT_DEVICE);
        ASSERT_NE(device, ZV_INVALID_HANDLE);
        rc = qmCreateContext(device);
        ASSERT_NE(rc, nullptr);
        qmMakeCurrent(rc);
        shape = qmGenShapes(1);
    }
    void closeContext() {
        if (rc != nullptr) {
            qmMakeCurrent(nullptr);
            qmDeleteContext(rc);
            rc = nullptr;
        }
        if (device != ZV_INVALID_HANDLE) {
            zvDisableDevice(device);
            device = ZV_INVALID_HANDLE;
        }
    }
    // One graphics frame: a square drawn with OpenGL, captured through the
    // feedback buffer.
    void frame() {
        qmBeginFrame();
        qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, shape);
        glBegin(GL_QUADS);
        glVertex3d(-0.5, -0.5, 0.0);
        glVertex3d(0.5, -0.5, 0.0);
        glVertex3d(0.5, 0.5, 0.0);
        glVertex3d(-0.5, 0.5, 0.0);
        glEnd();
        qmEndShape();
        qmEndFrame();
    }

    HZV device = ZV_INVALID_HANDLE;
    HQMRC rc = nullptr;
    QMuint shape = 0;
};

constexpr int kRounds = 5;
constexpr int kFrames = 400;

// One thread alternates ten ticks with a frame while the collision thread
// steps on its own timer: a step that asks the servo side for a copy during
// the last tick of a batch must not wait for a tick that only this thread,
// blocked at the next frame, could run.
TEST_F(ManualClock, OneThreadAlternatesTicksAndFrames) {
    for (int round = 0; round < kRounds; ++round) {
        zvtest::Watchdog dog(30, "round " + std::to_string(round) + " of ticks and frames on one thread");
        openContext();
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(korvo_sim_run_ticks(10), 0);
            frame();
        }
        closeContext();
    }
}

// A thread of its own runs the ticks: first in step with the frames (ten
// ticks, then a frame on the test thread, then ten more), so that a step
// caught by the last tick of a batch meets a frame that waits for it, then
// freely beside them; it stops before the last frames and the deletion of
// the context, which meet a step that may still be under way.
TEST_F(ManualClock, ATickerThreadRunsTheTicksBesideTheFrames) {
    for (int round = 0; round < kRounds; ++round) {
        zvtest::Watchdog dog(30, "round " + std::to_string(round) + " of frames beside a ticker thread");
        openContext();
        std::mutex mutex;
        std::condition_variable turn;
        int batches = 0;  // batches of ticks run
        int frames = 0;   // frames drawn
        std::atomic<bool> stop{false};
        std::thread ticker([&] {
            for (int i = 0; i < kFrames; ++i) {
                korvo_sim_run_ticks(10);
                std::unique_lock<std::mutex> lock(mutex);
                ++batches;
                turn.notify_all();
                turn.wait(lock, [&] { return frames > i; });
            }
            while (!stop.load()) {
                korvo_sim_run_ticks(10);
            }
        });
        for (int i = 0; i < kFrames; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                turn.wait(lock, [&] { return batches > i; });
            }
            frame();
            std::lock_guard<std::mutex> lock(mutex);
            ++frames;
            turn.notify_all();
        }
        for (int i = 0; i < kFrames / 4; ++i) {
            frame();
        }
        stop.store(true);
        ticker.join();
        for (int i = 0; i < 5; ++i) {
            frame();
        }
        closeContext();
    }
}

}  // namespace
