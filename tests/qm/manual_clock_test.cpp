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
        zvtest::Watchdog dog(zvtest::kHangSeconds,
                             "round " + std::to_string(round) + " of ticks and frames on one thread");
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
        zvtest::Watchdog dog(zvtest::kHangSeconds,
                             "round " + std::to_string(round) + " of frames beside a ticker thread");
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

// With the collision steps tied to every tenth tick, the servo thread waits
// for each step between two ticks, while the steps wait for the frames'
// renderer lock; the context is deleted, and with it the servo loop stopped,
// while the ticker still runs.
TEST_F(ManualClock, StepsOnTheClockBesideATickerThreadAndADeletion) {
    qmCollisionTicks(10);
    for (int round = 0; round < kRounds; ++round) {
        zvtest::Watchdog dog(zvtest::kHangSeconds,
                             "round " + std::to_string(round) + " of clock steps beside a ticker thread");
        openContext();
        std::atomic<bool> stop{false};
        std::thread ticker([&] {
            while (!stop.load()) {
                korvo_sim_run_ticks(10);
            }
        });
        for (int i = 0; i < kFrames; ++i) {
            frame();
        }
        closeContext();
        stop.store(true);
        ticker.join();
    }
    qmCollisionTicks(0);
}

// ---------------------------------------------------------------- runs that repeat

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// The force columns (force_x, force_y, force_z) of a trace line.
std::vector<double> forceOf(const std::string& line) {
    std::vector<double> values;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        values.push_back(std::stod(field));
    }
    return {values.end() - 3, values.end()};
}

// Threads that keep the machine's cores busy while they live.
class Load {
public:
    explicit Load(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
                unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    spin = spin * 3 + 1;
                }
                sink_.fetch_add(spin, std::memory_order_relaxed);
            });
        }
    }
    ~Load() {
        stop_.store(true);
        for (std::thread& t : threads_) {
            t.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> sink_{0};
    std::vector<std::thread> threads_;
};

// A program with a depth-buffer shape, a feedback-buffer shape and two
// effects, run with its collision steps tied to every tenth tick. The hand
// presses the stylus onto the depth-buffer square, drags it across to the
// feedback-buffer square, which is lower, and lifts it off; a spring effect
// pulls toward the middle from the start, and a constant push to +x is
// triggered for 250 ms on the way, which counts simulated time.
class RepeatedRun : public ManualClock {
protected:
    static constexpr int kBatches = 300;  // of ten ticks
    static constexpr unsigned kTicksPerStep = 10;

    std::string tracePath(const std::string& name) const {
        return ::testing::TempDir() + "qm_clock_" + name + "_" + std::to_string(::getpid()) + ".csv";
    }

    // The hand's target before batch i: above the depth-buffer square, down
    // into it, across to the feedback-buffer square, up again, at about
    // 100 mm/s.
    static void handAt(int i, double target[3]) {
        const double t = static_cast<double>(i) / kBatches;
        const auto ramp = [t](double from, double to, double begin, double end) {
            return from + (to - from) * std::clamp((t - begin) / (end - begin), 0.0, 1.0);
        };
        target[0] = ramp(-40.0, 40.0, 0.25, 0.65);
        target[1] = 5.0;
        target[2] = t < 0.5 ? ramp(20.0, -25.0, 0.1, 0.25) : ramp(-25.0, 20.0, 0.65, 0.8);
    }

    void drawScene(int batch, QMuint depthShape, QMuint feedbackShape, QMuint spring) {
        qmBeginFrame();
        glClear(GL_DEPTH_BUFFER_BIT);
        qmBeginShape(QM_SHAPE_DEPTH_BUFFER, depthShape);
        square(-70.0, -5.0, 0.0);
        qmEndShape();
        qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, feedbackShape);
        square(5.0, 70.0, -5.0);
        qmEndShape();
        if (batch == 0) {
            const QMdouble middle[3] = {0.0, 0.0, 0.0};
            qmEffectdv(QM_EFFECT_PROPERTY_POSITION, middle);
            qmEffectd(QM_EFFECT_PROPERTY_GAIN, 0.05);
            qmEffectd(QM_EFFECT_PROPERTY_MAGNITUDE, 0.5);
            qmStartEffect(QM_EFFECT_SPRING, spring);
        }
        if (batch == kBatches / 2) {
            const QMdouble push[3] = {1.0, 0.0, 0.0};
            qmEffectdv(QM_EFFECT_PROPERTY_DIRECTION, push);
            qmEffectd(QM_EFFECT_PROPERTY_MAGNITUDE, 0.3);
            qmEffectd(QM_EFFECT_PROPERTY_DURATION, 250.0);
            qmTriggerEffect(QM_EFFECT_CONSTANT);
        }
        qmEndFrame();
    }

    // A square from x0 to x1, y -40 to 40, in the plane z, facing +z.
    static void square(double x0, double x1, double z) {
        glBegin(GL_QUADS);
        glVertex3d(x0, -40.0, z);
        glVertex3d(x1, -40.0, z);
        glVertex3d(x1, 40.0, z);
        glVertex3d(x0, 40.0, z);
        glEnd();
    }

    // Runs the program once and returns its trace.
    std::string run(const std::string& name) {
        const std::string path = tracePath(name);
        EXPECT_EQ(korvo_sim_set_manual_clock(1), 0);
        EXPECT_EQ(korvo_sim_open_trace(path.c_str()), 0);
        openContext();
        // With the context current, a refusal would be recorded and fail
        // the run below.
        qmCollisionTicks(kTicksPerStep);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-100, 100, -100, 100, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_DEPTH_TEST);
        const QMuint depthShape = shape;
        const QMuint feedbackShape = qmGenShapes(1);
        const QMuint spring = qmGenEffects(1);
        double start[3];
        handAt(0, start);
        EXPECT_EQ(korvo_sim_place_stylus(device, start), 0);
        for (int i = 0; i < kBatches; ++i) {
            double target[3];
            handAt(i, target);
            EXPECT_EQ(korvo_sim_set_hand_target(device, target), 0);
            EXPECT_EQ(korvo_sim_run_ticks(kTicksPerStep), 0);
            drawScene(i, depthShape, feedbackShape, spring);
        }
        for (QMerror e = qmGetError(); e.errorCode != QM_NO_ERROR; e = qmGetError()) {
            ADD_FAILURE() << "error " << e.errorCode << " device code 0x" << std::hex << e.errorInfo.errorCode
                          << std::dec << " internal " << e.errorInfo.internalErrorCode;
        }
        closeContext();
        zvStopScheduler();
        qmCollisionTicks(0);
        EXPECT_EQ(korvo_sim_open_trace(nullptr), 0);
        EXPECT_EQ(korvo_sim_reset(), 0);
        paths_.push_back(path);
        return readFile(path);
    }

    // The traces are left for inspection when the test fails.
    void TearDown() override {
        if (!HasFailure()) {
            for (const std::string& path : paths_) {
                std::remove(path.c_str());
            }
        }
        ManualClock::TearDown();
    }

    std::vector<std::string> paths_;

    // Where two traces first differ, for the failure message.
    static std::string firstDifference(const std::string& a, const std::string& b) {
        const std::vector<std::string> la = lines(a);
        const std::vector<std::string> lb = lines(b);
        for (std::size_t i = 0; i < std::min(la.size(), lb.size()); ++i) {
            if (la[i] != lb[i]) {
                return "line " + std::to_string(i + 1) + ":\n  " + la[i] + "\n  " + lb[i];
            }
        }
        return "lengths " + std::to_string(la.size()) + " and " + std::to_string(lb.size()) + " lines";
    }
};

// Two runs give the same trace byte for byte, and so does a third while
// every core is kept busy by other threads. The trace is checked for what
// the run must show, so that identical empty or idle traces cannot pass.
TEST_F(RepeatedRun, GivesTheSameTraceEveryTimeWhateverTheLoad) {
    zvtest::Watchdog dog(zvtest::kHangSeconds, "three runs of the program");
    const std::string first = run("first");
    const std::string second = run("second");
    std::string loaded;
    {
        Load load(std::max(2u, std::thread::hardware_concurrency()));
        loaded = run("loaded");
    }
    const std::vector<std::string> rows = lines(first);
    ASSERT_EQ(rows.size(), 1u + kBatches * kTicksPerStep) << "a header and one line per tick";
    double upward = 0.0;
    double push = 0.0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<double> force = forceOf(rows[i]);
        upward = std::max(upward, force[2]);
        push = std::max(push, force[0]);
    }
    EXPECT_GT(upward, 0.5) << "the squares pushed the stylus up";
    EXPECT_GT(push, 0.5) << "the constant effect pushed to +x";
    EXPECT_TRUE(first == second) << "a second run differs at " << firstDifference(first, second);
    EXPECT_TRUE(first == loaded) << "a run on a loaded machine differs at " << firstDifference(first, loaded);
}

}  // namespace
