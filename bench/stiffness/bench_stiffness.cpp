// The stiffness map of the rendering library: how stiff a wall rendered
// through the library can be before it buzzes, on each simulated model, at
// servo rates of 1, 2, 4 and 10 kHz, for a stylus held by a relaxed hand
// and for one the hand has let go of, against the material's damping.
//
// The wall is a flat primitive shape (a square in the plane z = 0 of the
// workspace, facing +z) rendered by a rendering context as a program would
// render it, on the simulator's manual clock with the collision thread
// stepped 100 times a simulated second, so every figure repeats exactly.
// Forces are on at full scale from the first tick (ramping off). Each trial
// starts with the stylus at rest 1 mm above the square, held by the default
// grip (0.5 N/mm, 0.005 N s/mm), whose target then goes down to 2 mm below
// the surface over 1 s, so that the stylus lands slowly and is pressed in
// with about 1 N. For the released stylus the hand then lets go and presses
// with a constant 1 N instead. Two ways of reaching the wall:
//   landing     the wall has its stiffness from the start, so the landing
//               above is part of the trial;
//   in contact  the wall lands at 1 N/mm (or less) and is made stiffer
//               once the stylus rests on it, over 0.5 s; then the stylus is
//               pushed 0.05 mm deeper and let go, as a disturbance (less on
//               a wall stiffer than 10 N/mm, where 1 N presses it in by less
//               than 0.1 mm: half of that depth, so that the push alone does
//               not throw the stylus off).
// After 2 s more the wall has settled when the stylus's true position
// along the normal moved by no more than 0.05 mm peak to peak over the last
// 0.5 s, and buzzes otherwise (a limit cycle, or the stylus thrown off).
//
// The wall's stiffness is K = s Kc, with s the material's QM_STIFFNESS and
// Kc the coupling stiffness, which the library takes from the device's
// nominal stiffness (ZV_NOMINAL_MAX_STIFFNESS). Two maps:
//   1. At the rating, as a program gets it: for QM_DAMPING 0 and 1, the
//      largest QM_STIFFNESS in [0, 1] (to 1/128) whose landing settles.
//   2. Beyond the rating: Kc is raised through the simulator's analysis
//      control (korvo_sim_set_nominal_stiffness) with QM_STIFFNESS 1/2, so
//      that the material damping c has a say (the damping shader moves the
//      rendered point, which only a softened surface lets follow the
//      device; at QM_STIFFNESS 1 it does nothing on a flat wall). The
//      largest K that settles is found by walking up a grid of ratio 1.25
//      from 0.25 N/mm to the first wall that buzzes, then bisecting that
//      step (to 2 %): every wall tried below the figure settled. Each is
//      found without and with the energy observer (QM_ENERGY_OBSERVER), and
//      set against the passivity bound of the same set-up without virtual
//      damping, K = 2 b / T, with b the stylus's viscous friction plus the
//      grip's damping.
//
// Usage: bench_stiffness [--quick] [--data <file>] [--trial <model,rate,held,s,c,Kc,contact[,observer]>]
//   --quick       one model (the Arm 3G);
//   --data file   also writes the points for scripts/stiffness-map.sh;
//   --trial ...   runs one trial and prints its outcome.
// scripts/stiffness-map.sh runs it and draws docs/stiffness-map.png.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korvo/korvo.h"
#include "korvo/korvo_sim.h"
#include "qm/collision/CollisionScheduler.h"
#include "qm/qm.h"
#include "zv/zv.h"

namespace {

constexpr double kStart = 1.0;             // mm above the surface
constexpr double kApproachSeconds = 1.0;   // the grip lowers the stylus onto the wall
constexpr double kStiffenSeconds = 0.5;    // in contact: the wall stiffens to K
constexpr double kRestSeconds = 0.3;       // in contact: then rests before the push
constexpr double kPush = 0.05;             // mm deeper, in contact (at most)
constexpr double kSettleSeconds = 2.0;     // then the wall is left to settle
constexpr double kWindowSeconds = 0.5;     // the last part of which is watched
constexpr double kLimitCycle = 0.05;       // mm peak to peak
constexpr double kLandingStiffness = 1.0;  // N/mm, in contact: the wall lands at most this stiff
constexpr unsigned kStepsPerSecond = 100;  // collision steps
constexpr double kGripStiffness = 0.5;     // N/mm, the default grip
constexpr double kGripDamping = 0.005;     // N s/mm
constexpr double kPress = 1.0;             // N, the released stylus's push
constexpr double kHandDepth = 2.0;         // mm, the grip's target below the surface
constexpr double kSoftened = 0.5;          // QM_STIFFNESS beyond the rating
constexpr double kGridFrom = 0.25;         // N/mm
constexpr double kGridRatio = 1.25;
constexpr double kGridTo = 1000.0;  // N/mm, the simulator's largest coupling over 2

struct Model {
    const char* name;
    const char* label;
    double viscousFriction;  // N s/mm, as documented in korvo_sim.h
    double rating;           // N/mm
};

const Model kModels[] = {
    {"arm3g", "Korvo Arm 3G", 0.0005, 1.2},
    {"arm6", "Korvo Arm 6", 0.0008, 2.0},
    {"mini", "Korvo Mini", 0.0003, 1.0},
};
const unsigned kRates[] = {1000, 2000, 4000, 10000};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_stiffness: %s\n", what);
    std::exit(1);
}

// ------------------------------------------------------------ one trial

// The stylus's true height over the watched window, gathered on the servo
// thread by a callback after the library's output stage; read by the main
// thread only between runs of ticks.
struct Watch {
    unsigned device = 0;
    std::uint64_t tick = 0;
    std::uint64_t from = 0;  // first tick of the window
    double low = 0.0, high = 0.0;
};
Watch watch;

ZVCallbackCode watchStylus(void*) {
    if (watch.tick++ < watch.from) return ZV_CALLBACK_CONTINUE;
    double p[3], v[3], f[3];
    if (korvo_sim_get_true_state(watch.device, p, v, f) == 0) {
        watch.low = std::min(watch.low, p[2]);
        watch.high = std::max(watch.high, p[2]);
    }
    return ZV_CALLBACK_CONTINUE;
}

struct Trial {
    unsigned rate;
    bool held;
    double stiffness;  // s, QM_STIFFNESS
    double damping;    // c, QM_DAMPING
    double coupling;   // Kc in N/mm; 0: the device's rating
    bool inContact;    // stiffened once resting on the wall (not landing)
    bool observer;     // QM_ENERGY_OBSERVER on
};

struct Outcome {
    bool settled = false;
    double peakToPeak = 0.0;  // mm over the window
    double height = 0.0;      // mm, at the end
};

class Bench {
public:
    explicit Bench(const Model& model) : model_(model) {
        device_ = zvInitDevice(model.name);
        if (device_ == ZV_INVALID_HANDLE) fail("the simulated device did not open");
        watch.device = device_;
        // The program's own servo loop, so that contexts neither start nor
        // stop it; the probe runs after the library's output stage.
        zvStartScheduler();
        probe_ = zvScheduleAsynchronous(watchStylus, nullptr, ZV_MIN_SCHEDULER_PRIORITY);
        if (probe_ == ZV_INVALID_HANDLE) fail("could not schedule the probe");
    }
    ~Bench() {
        zvUnschedule(probe_);
        zvStopScheduler();
        korvo_sim_set_nominal_stiffness(device_, 0.0);
        zvDisableDevice(device_);
        zvSetSchedulerRate(1000);
        while (zvGetError().errorCode != ZV_SUCCESS) {
        }
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    const Model& model() const { return model_; }
    std::size_t trials() const { return trials_; }

    Outcome run(const Trial& t) {
        ++trials_;
        zvSetSchedulerRate(t.rate);
        const double coupling = t.coupling > 0.0 ? t.coupling : model_.rating;
        const double landing =
            t.inContact ? std::min(coupling, kLandingStiffness / std::max(t.stiffness, 1e-3)) : coupling;
        setCoupling(landing);
        // Forces off between trials: the stylus is placed at rest.
        if (disable_korvo_forces(device_) != 0) fail("disable_korvo_forces failed");
        const double above[3] = {0.0, 0.0, kStart};
        const double none[3] = {0.0, 0.0, 0.0};
        if (korvo_sim_place_stylus(device_, above) != 0 ||
            korvo_sim_set_hand_gains(device_, kGripStiffness, kGripDamping) != 0 ||
            korvo_sim_set_hand_force(device_, none) != 0)
            fail("the simulator refused the set-up");

        HQMRC rc = qmCreateContext(device_);
        if (rc == nullptr) fail("qmCreateContext failed");
        // Full force from the first tick. The context has switched forces on
        // with ramping; switched off again, they come back on at the next
        // frame, now without the ramp.
        zvMakeCurrentDevice(device_);
        zvDisable(ZV_FORCE_RAMPING);
        if (disable_korvo_forces(device_) != 0) fail("disable_korvo_forces failed");
        qmMakeCurrent(rc);
        qmDisable(QM_USE_GL_MODELVIEW);
        if (t.observer) qmEnable(QM_ENERGY_OBSERVER);
        const QMuint square = qmGenShapes(1);
        qmBeginFrame();
        qmMaterialf(QM_FRONT, QM_STIFFNESS, static_cast<QMfloat>(t.stiffness));
        qmMaterialf(QM_FRONT, QM_DAMPING, static_cast<QMfloat>(t.damping));
        qmBeginShape(QM_SHAPE_PRIMITIVE, square);
        qmBegin(QM_QUADS);
        qmVertex3d(-30, -30, 0);
        qmVertex3d(30, -30, 0);
        qmVertex3d(30, 30, 0);
        qmVertex3d(-30, 30, 0);
        qmEnd();
        qmEndShape();
        qmEndFrame();

        perStep_ = t.rate / kStepsPerSecond;
        watch.tick = 0;
        watch.from = ~std::uint64_t{0};
        watch.low = 1e9;
        watch.high = -1e9;
        // The grip lowers the stylus onto the wall and presses it in.
        const unsigned approach = steps(kApproachSeconds);
        for (unsigned i = 1; i <= approach; ++i) {
            const double target[3] = {0.0, 0.0, kStart - (kStart + kHandDepth) * i / approach};
            if (korvo_sim_set_hand_target(device_, target) != 0) fail("korvo_sim_set_hand_target failed");
            step();
        }
        if (!t.held) {
            const double push[3] = {0.0, 0.0, -kPress};
            if (korvo_sim_set_hand_gains(device_, 0.0, 0.0) != 0 || korvo_sim_set_hand_force(device_, push) != 0)
                fail("the simulator refused to release the stylus");
        }
        if (t.inContact) {
            // The coupling grows geometrically to its value, one collision
            // step at a time (the library reads it at every step).
            const unsigned stiffen = steps(kStiffenSeconds);
            for (unsigned i = 1; i <= stiffen; ++i) {
                setCoupling(landing * std::pow(coupling / landing, static_cast<double>(i) / stiffen));
                step();
            }
            for (unsigned i = 0; i < steps(kRestSeconds); ++i) step();
            // Pushed deeper and let go (placing it also moves the grip's
            // target, which goes back below the surface).
            double p[3], v[3], f[3];
            korvo_sim_get_true_state(device_, p, v, f);
            const double push = std::min(kPush, 0.5 * kPress / (t.stiffness * coupling));
            const double deeper[3] = {p[0], p[1], p[2] - push};
            const double below[3] = {0.0, 0.0, -kHandDepth};
            if (korvo_sim_place_stylus(device_, deeper) != 0 ||
                (t.held && korvo_sim_set_hand_target(device_, below) != 0))
                fail("the simulator refused the push");
        }
        const unsigned settle = steps(kSettleSeconds);
        watch.from = watch.tick + static_cast<std::uint64_t>(settle - steps(kWindowSeconds)) * perStep_;
        for (unsigned i = 0; i < settle; ++i) step();

        qmMakeCurrent(nullptr);
        qmDeleteContext(rc);
        double p[3], v[3], f[3];
        korvo_sim_get_true_state(device_, p, v, f);
        Outcome o;
        o.peakToPeak = watch.high - watch.low;
        o.height = p[2];
        // Settled: still, and on the wall (not thrown off it).
        o.settled = o.peakToPeak <= kLimitCycle && p[2] < 0.5;
        while (zvGetError().errorCode != ZV_SUCCESS) {
        }
        return o;
    }

    // Map 1: the largest s in [0, 1] (to 1/128) whose landing settles at
    // the rating.
    double largestStiffness(unsigned rate, bool held, double damping) {
        if (run({rate, held, 1.0, damping, 0.0, false, false}).settled) return 1.0;
        double lo = 0.0, hi = 1.0;
        for (int i = 0; i < 7; ++i) {
            const double mid = 0.5 * (lo + hi);
            (run({rate, held, mid, damping, 0.0, false, false}).settled ? lo : hi) = mid;
        }
        return lo;
    }

    // Map 2: the largest wall K = s Kc (s = 1/2) that settles, every wall
    // tried below it having settled too (0 when the first one buzzes).
    double largestWall(unsigned rate, bool held, double damping, bool inContact, bool observer) {
        const auto settles = [&](double k) {
            return run({rate, held, kSoftened, damping, k / kSoftened, inContact, observer}).settled;
        };
        double lo = 0.0;
        double hi = kGridFrom;
        while (hi <= kGridTo && settles(hi)) {
            lo = hi;
            hi *= kGridRatio;
        }
        if (hi > kGridTo) return lo;
        if (lo == 0.0) return 0.0;
        while (hi / lo > 1.02) {
            const double mid = std::sqrt(lo * hi);
            (settles(mid) ? lo : hi) = mid;
        }
        return lo;
    }

private:
    unsigned steps(double seconds) const { return static_cast<unsigned>(std::lround(seconds * kStepsPerSecond)); }
    void step() {
        if (korvo_sim_run_ticks(perStep_) != 0) fail("korvo_sim_run_ticks failed");
        if (!QM::collisionScheduler().stepAndWait(10.0)) fail("a collision step did not finish");
    }
    void setCoupling(double k) {
        if (korvo_sim_set_nominal_stiffness(device_, k) != 0) fail("the coupling was refused");
    }

    const Model& model_;
    HZV device_ = ZV_INVALID_HANDLE;
    ZVSchedulerHandle probe_ = ZV_INVALID_HANDLE;
    unsigned perStep_ = 10;
    std::size_t trials_ = 0;
};

double physicalDamping(const Model& m, bool held) { return m.viscousFriction + (held ? kGripDamping : 0.0); }

double bound(const Model& m, bool held, unsigned rate) { return 2.0 * physicalDamping(m, held) * rate; }

const Model* modelNamed(const char* name) {
    for (const Model& m : kModels)
        if (std::strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

int oneTrial(const char* spec) {
    char name[16] = {};
    unsigned rate = 1000;
    int held = 1, contact = 0, observer = 0;
    double s = 1, c = 0, kc = 0;
    if (std::sscanf(spec, "%15[^,],%u,%d,%lf,%lf,%lf,%d,%d", name, &rate, &held, &s, &c, &kc, &contact, &observer) < 7)
        fail("--trial model,rate,held,s,c,Kc,contact[,observer]");
    const Model* model = modelNamed(name);
    if (model == nullptr) fail("unknown model");
    Bench bench(*model);
    const Outcome o = bench.run({rate, held != 0, s, c, kc, contact != 0, observer != 0});
    std::printf("%s %u %s %s%s s %.4f c %.2f Kc %.3f: %s, %.4f mm peak to peak, at z = %.4f mm\n", name, rate,
                held ? "held" : "released", contact ? "in contact" : "landing", observer ? " observed" : "", s, c, kc,
                o.settled ? "settles" : "buzzes", o.peakToPeak, o.height);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    const char* dataPath = nullptr;
    const char* single = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
            dataPath = argv[++i];
        } else if (std::strcmp(argv[i], "--trial") == 0 && i + 1 < argc) {
            single = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--data <file>] [--trial <model,rate,held,s,c,Kc,contact[,observer]>]\n",
                         argv[0]);
            return 2;
        }
    }
    if (korvo_sim_set_manual_clock(1) != 0) fail("could not select the manual clock");
    QM::collisionScheduler().setStopped(true);
    if (single != nullptr) {
        const int rc = oneTrial(single);
        QM::collisionScheduler().setStopped(false);
        return rc;
    }

    std::FILE* data = dataPath != nullptr ? std::fopen(dataPath, "w") : nullptr;
    if (dataPath != nullptr && data == nullptr) fail("could not write the data file");
    const double dampings[] = {0.0, 0.5, 1.0};
    std::printf("Stiffness map of the rendering library: a flat primitive shape; a wall settles when the stylus\n");
    std::printf(
        "moves by at most %.2f mm peak to peak over the last %.1f s of %.1f s; manual clock, collision thread\n",
        kLimitCycle, kWindowSeconds, kSettleSeconds);
    std::printf("at %u steps per simulated second\n\n", kStepsPerSecond);
    std::size_t trials = 0;
    for (const Model& m : kModels) {
        if (quick && std::strcmp(m.name, "arm3g") != 0) continue;
        Bench bench(m);
        std::printf("%s (rated %.1f N/mm; b = %.4f N s/mm held, %.4f released)\n", m.label, m.rating,
                    physicalDamping(m, true), physicalDamping(m, false));
        std::printf("  1. At the rating: the largest QM_STIFFNESS whose landing settles (wall = value x %.1f N/mm)\n",
                    m.rating);
        std::printf("     %-9s", "stylus");
        for (const unsigned rate : kRates) std::printf("  %5u/s c 0  c 1", rate);
        std::printf("\n");
        for (const bool held : {true, false}) {
            std::printf("     %-9s", held ? "held" : "released");
            for (const unsigned rate : kRates) {
                std::printf("  ");
                for (const double c : {0.0, 1.0}) {
                    const double s = bench.largestStiffness(rate, held, c);
                    std::printf(" %5.3f", s);
                    std::fflush(stdout);
                    if (data != nullptr)
                        std::fprintf(data, "rated %s %d %u %.2f %.4f\n", m.name, held ? 1 : 0, rate, c, s);
                }
            }
            std::printf("\n");
        }
        std::printf(
            "  2. Beyond the rating: the largest wall that settles (N/mm; QM_STIFFNESS 0.5, coupling raised),\n");
        std::printf("     by QM_DAMPING c: in contact / landing, plain and with QM_ENERGY_OBSERVER; bound 2b/T\n");
        std::printf("     %-9s %6s %6s", "stylus", "rate", "bound");
        for (const double c : dampings) std::printf("  c %.1f plain / observed      ", c);
        std::printf("\n");
        for (const bool held : {true, false}) {
            for (const unsigned rate : kRates) {
                const double b = bound(m, held, rate);
                std::printf("     %-9s %5u/s %6.1f", held ? "held" : "released", rate, b);
                std::fflush(stdout);
                for (const double c : dampings) {
                    const double contact = bench.largestWall(rate, held, c, true, false);
                    const double landing = bench.largestWall(rate, held, c, false, false);
                    const double contactObserved = bench.largestWall(rate, held, c, true, true);
                    const double landingObserved = bench.largestWall(rate, held, c, false, true);
                    std::printf("  %5.1f/%5.1f  %5.1f/%5.1f", contact, landing, contactObserved, landingObserved);
                    std::fflush(stdout);
                    if (data != nullptr)
                        std::fprintf(data, "beyond %s %d %u %.2f %.5f %.5f %.5f %.6f %.5f %.5f\n", m.name, held ? 1 : 0,
                                     rate, c, contact, landing, b, physicalDamping(m, held), contactObserved,
                                     landingObserved);
                }
                std::printf("\n");
            }
        }
        trials += bench.trials();
        std::printf("\n");
    }
    std::printf("%zu trials\n", trials);
    if (data != nullptr) std::fclose(data);
    QM::collisionScheduler().setStopped(false);
    return 0;
}
