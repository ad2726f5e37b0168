// The simulator's control interface (korvo/korvo_sim.h).
#include "korvo/korvo_sim.h"

#include <cmath>
#include <memory>
#include <string>

#include "ApiSupport.h"

using namespace korvo::sim;
using namespace korvo::sim::api;

namespace {

// Bounds that keep out values no hand or test can mean.
constexpr double kMaxHandCoordinate = 10000.0;  // mm
// The hand bounds are inclusive, and zero is allowed for the gains and for friction. For example,
// korvo_sim_set_hand_gains accepts a stiffness of 100 but not 100.1.
constexpr double kMaxHandStiffness = 100.0;     // N/mm
constexpr double kMaxHandDamping = 10.0;        // N s/mm
// Checked per component rather than on the magnitude, so (100,100,100), whose magnitude is near
// 173, is accepted.
constexpr double kMaxHandForce = 100.0;         // N, each component
constexpr double kMaxViscousFriction = 1.0;     // N s/mm
constexpr double kMaxCoulombFriction = 10.0;    // N
// Upper bound for each value in korvo_sim_set_motor_temperatures, with 0 as the lower bound.
constexpr double kMaxTemperature = 100.0;
// Bounds korvo_sim_set_nominal_stiffness, whose value get_korvo_nominal_max_stiffness reads back.
constexpr double kMaxNominalStiffness = 1000.0;  // N/mm

// Shared by the setters that take a three-double array. The pointer is checked first, then all
// three entries for finiteness, before the Vec3 is built, so range checks elsewhere only ever see
// finite numbers.
Vec3 finiteVector(const double* v) {
    requirePointer(v);
    requireFinite(v, 3);
    return Vec3::from(v);
}

// Only zero and negative fault codes pass: -3 is accepted, while 1 is refused with
// KORVO_OUT_OF_RANGE.
void requireFaultCode(int code) { require(code <= 0, KORVO_OUT_OF_RANGE); }

}  // namespace

extern "C" {

// ------------------------------------------------------------ clock

int korvo_sim_set_manual_clock(int on) {
    // Any nonzero value turns the manual clock on.
    return guarded([&] { return simulator().loop().setManualClock(on != 0); });
}

int korvo_sim_run_ticks(unsigned int count) {
    return guarded([&] { return simulator().loop().runTicks(count); });
}

int korvo_sim_get_time(double* seconds, uint64_t* ticks) {
    return guarded([&] {
        requirePointer(seconds);
        requirePointer(ticks);
        // timing() is copied once, so seconds and ticks come from the same reading.
        const ServoTiming timing = simulator().loop().timing();
        *seconds = timing.simulatedTime;
        *ticks = timing.ticks;
        return KORVO_OK;
    });
}

int korvo_sim_get_tick_lateness(double* seconds) {
    return guarded([&] {
        // Under the manual clock, lateness is always reported as 0.
        requirePointer(seconds);
        *seconds = simulator().loop().manualClock() ? 0.0 : simulator().loop().timing().lateness;
        return KORVO_OK;
    });
}

int korvo_sim_get_manual_clock(int* on) {
    return guarded([&] {
        requirePointer(on);
        *on = simulator().loop().manualClock() ? 1 : 0;
        return KORVO_OK;
    });
}

int korvo_sim_set_idle_hook(KorvoSimIdleHook hook, void* context) {
    return guarded([&] {
        simulator().loop().setIdleHook(hook, context);
        return KORVO_OK;
    });
}

int korvo_sim_set_tick_hook(unsigned int every, KorvoSimTickHook hook, void* context) {
    // every is passed to setTickHook unchecked, and its status is the result.
    return guarded([&] { return simulator().loop().setTickHook(every, hook, context); });
}

// ------------------------------------------------------------ the hand

int korvo_sim_set_hand_target(unsigned int handle, const double position[3]) {
    return onDevice(handle, [&](ISimDevice& d) {
        const Vec3 target = finiteVector(position);
        // Each coordinate must lie within ±10000 mm inclusive, so (0,0,10000.5) is refused.
        // korvo_sim_publish_proxy uses the same bound for the proxy.
        for (std::size_t i = 0; i < 3; ++i) require(std::fabs(target[i]) <= kMaxHandCoordinate, KORVO_OUT_OF_RANGE);
        d.setHandTarget(target);
        return KORVO_OK;
    });
}

int korvo_sim_set_hand_gains(unsigned int handle, double stiffness, double damping) {
    return onDevice(handle, [&](ISimDevice& d) {
        require(std::isfinite(stiffness) && std::isfinite(damping), KORVO_NON_FINITE_VALUE);
        require(stiffness >= 0.0 && stiffness <= kMaxHandStiffness, KORVO_OUT_OF_RANGE);
        require(damping >= 0.0 && damping <= kMaxHandDamping, KORVO_OUT_OF_RANGE);
        d.setHandGains(stiffness, damping);
        return KORVO_OK;
    });
}

int korvo_sim_set_hand_force(unsigned int handle, const double force[3]) {
    return onDevice(handle, [&](ISimDevice& d) {
        const Vec3 f = finiteVector(force);
        for (std::size_t i = 0; i < 3; ++i) require(std::fabs(f[i]) <= kMaxHandForce, KORVO_OUT_OF_RANGE);
        d.setHandForce(f);
        return KORVO_OK;
    });
}

int korvo_sim_set_friction(unsigned int handle, double viscous, double coulomb) {
    return onDevice(handle, [&](ISimDevice& d) {
        require(std::isfinite(viscous) && std::isfinite(coulomb), KORVO_NON_FINITE_VALUE);
        require(viscous >= 0.0 && viscous <= kMaxViscousFriction, KORVO_OUT_OF_RANGE);
        require(coulomb >= 0.0 && coulomb <= kMaxCoulombFriction, KORVO_OUT_OF_RANGE);
        d.setFriction(viscous, coulomb);
        return KORVO_OK;
    });
}

int korvo_sim_set_encoder_quantisation(unsigned int handle, int on) {
    return onDevice(handle, [&](ISimDevice& d) {
        requireFlag(on);
        // Quantisation on means non-ideal encoders, so the flag is inverted: on == 0 selects ideal
        // encoders.
        d.setIdealEncoders(on == 0);
        return KORVO_OK;
    });
}

int korvo_sim_set_nominal_stiffness(unsigned int handle, double stiffness) {
    return onDevice(handle, [&](ISimDevice& d) {
        require(std::isfinite(stiffness), KORVO_NON_FINITE_VALUE);
        require(stiffness >= 0.0 && stiffness <= kMaxNominalStiffness, KORVO_OUT_OF_RANGE);
        d.setNominalStiffness(stiffness);
        return KORVO_OK;
    });
}

int korvo_sim_place_stylus(unsigned int handle, const double position[3]) {
    return onDevice(handle, [&](ISimDevice& d) {
        // Only finiteness is checked; unlike the hand target, the placed position has no
        // coordinate bound.
        d.placeStylus(finiteVector(position));
        return KORVO_OK;
    });
}

int korvo_sim_set_gimbal_angles(unsigned int handle, const double angles[3]) {
    return onDevice(handle, [&](ISimDevice& d) {
        const Vec3 g = finiteVector(angles);
        // Gimbal angles are only checked for finiteness, with no range bound.
        d.setGimbalAngles({g.x, g.y, g.z});
        return KORVO_OK;
    });
}

int korvo_sim_set_buttons(unsigned int handle, int bits) {
    return onDevice(handle, [&](ISimDevice& d) {
        // Three button bits, 0 to 7, matching get_stylus_switch's indexes 0 to 2. For example,
        // bits 5 presses buttons 0 and 2.
        require(bits >= 0 && bits <= 7, KORVO_OUT_OF_RANGE);
        d.setButtons(bits);
        return KORVO_OK;
    });
}

int korvo_sim_set_switches(unsigned int handle, int inkwell, int safety) {
    return onDevice(handle, [&](ISimDevice& d) {
        requireFlag(inkwell);
        requireFlag(safety);
        d.setSwitches(inkwell != 0, safety != 0);
        return KORVO_OK;
    });
}

int korvo_sim_set_pinch(unsigned int handle, double value) {
    return onDevice(handle, [&](ISimDevice& d) {
        require(std::isfinite(value), KORVO_NON_FINITE_VALUE);
        // Pinch is a fraction from 0 to 1 inclusive. Finiteness is tested first, so a NaN gets its
        // own code.
        require(value >= 0.0 && value <= 1.0, KORVO_OUT_OF_RANGE);
        d.setPinch(value);
        return KORVO_OK;
    });
}

// The file is read and parsed on the calling thread without the device lock;
// the device only swaps in the finished trajectory.
int korvo_sim_load_trajectory(unsigned int handle, const char* path) {
    return guarded([&] {
        // The handle is checked before the file is read, so a bad handle returns
        // KORVO_INVALID_HANDLE without parsing anything. onDevice checks the handle again below.
        if (!simulator().devices().access(handle)) return static_cast<int>(KORVO_INVALID_HANDLE);
        std::unique_ptr<ITrajectory> trajectory;
        // A null path leaves the pointer empty, and that empty pointer is what setTrajectory
        // receives.
        if (path != nullptr) trajectory = std::make_unique<Trajectory>(Trajectory::load(path));
        // previous outlives the onDevice call, so the trajectory it takes back from the device is
        // destroyed only after onDevice has returned.
        std::unique_ptr<ITrajectory> previous;
        const int rc = onDevice(handle, [&](ISimDevice& d) {
            previous = d.setTrajectory(std::move(trajectory));
            return KORVO_OK;
        });
        return rc;
    });
}

// ------------------------------------------------------------ faults

int korvo_sim_inject_fault(unsigned int handle, int code) {
    return onDevice(handle, [&](ISimDevice& d) {
        requireFaultCode(code);
        d.faults().inject(code);
        return KORVO_OK;
    });
}

int korvo_sim_set_persistent_fault(unsigned int handle, int code) {
    return onDevice(handle, [&](ISimDevice& d) {
        requireFaultCode(code);
        d.faults().setPersistent(code);
        return KORVO_OK;
    });
}

int korvo_sim_inject_init_fault(int code) {
    // Acts on the simulator as a whole, so no handle is taken. The code passes the same check as
    // the per-device faults.
    return guarded([&] {
        requireFaultCode(code);
        simulator().injectInitFault(code);
        return KORVO_OK;
    });
}

int korvo_sim_inject_servo_error(int code) {
    return guarded([&] {
        requireFaultCode(code);
        simulator().loop().injectError(code);
        return KORVO_OK;
    });
}

int korvo_sim_set_overrun_tolerance(unsigned int periods) {
    // Any period count is accepted, zero included.
    return guarded([&] {
        simulator().loop().setOverrunTolerance(periods);
        return KORVO_OK;
    });
}

int korvo_sim_set_calibration_status(unsigned int handle, int status) {
    return onDevice(handle, [&](ISimDevice& d) {
        // The status must fit in one byte, 0 to 255.
        require(status >= 0 && status <= 0xFF, KORVO_OUT_OF_RANGE);
        d.setCalibrationStatus(status);
        return KORVO_OK;
    });
}

int korvo_sim_set_motor_temperatures(unsigned int handle, const double* temperatures, int count) {
    return onDevice(handle, [&](ISimDevice& d) {
        requirePointer(temperatures);
        // count must be 3 or 6 and no more than the model's motor count, so a three-motor model
        // refuses 6. Finiteness is then checked over exactly count entries, before the per-value
        // range.
        require((count == 3 || count == 6) && count <= d.model().motorCount(), KORVO_INVALID_ARGUMENT);
        requireFinite(temperatures, count);
        for (int i = 0; i < count; ++i)
            require(temperatures[i] >= 0.0 && temperatures[i] <= kMaxTemperature, KORVO_OUT_OF_RANGE);
        d.setTemperatures(temperatures, count);
        return KORVO_OK;
    });
}

// ------------------------------------------------------------ observation

int korvo_sim_get_true_state(unsigned int handle, double position[3], double velocity[3], double force[3]) {
    return onDevice(handle, [&](ISimDevice& d) {
        requirePointer(position);
        requirePointer(velocity);
        requirePointer(force);
        // These are the simulator's true position and velocity and the force it applies, rather
        // than the snapshot the device interface reads. All three pointers are checked before any
        // is written.
        const Vec3 p = d.truePosition();
        const Vec3 v = d.trueVelocity();
        const Vec3 f = d.appliedForce();
        for (std::size_t i = 0; i < 3; ++i) {
            position[i] = p[i];
            velocity[i] = v[i];
            force[i] = f[i];
        }
        return KORVO_OK;
    });
}

int korvo_sim_publish_proxy(unsigned int handle, const double proxy[3], int touching, const double normal[3]) {
    return onDevice(handle, [&](ISimDevice& d) {
        // A null proxy publishes the view as default-constructed and skips every check; touching
        // and normal are then ignored.
        ISimDevice::RenderingView view;
        if (proxy != nullptr) {
            view.valid = true;
            view.proxy = finiteVector(proxy);
            for (std::size_t i = 0; i < 3; ++i)
                require(std::fabs(view.proxy[i]) <= kMaxHandCoordinate, KORVO_OUT_OF_RANGE);
            view.touching = touching != 0;
            // The normal is read when touching, or whenever one is given. When touching, a null
            // normal fails finiteVector's pointer check, and its length must be within 1e-3 of 1,
            // so (0,0,1.0005) passes and (0,0,1.01) does not.
            if (view.touching || normal != nullptr) view.normal = finiteVector(normal);
            if (view.touching) require(std::fabs(norm(view.normal) - 1.0) <= 1e-3, KORVO_OUT_OF_RANGE);
        }
        d.setRenderingView(view);
        return KORVO_OK;
    });
}

int korvo_sim_open_trace(const char* path) {
    return guarded([&] {
        // A null path closes the trace instead, returning KORVO_SIM_E_FILE when close reports
        // failure.
        if (path == nullptr) return simulator().trace().close() ? KORVO_OK : static_cast<int>(KORVO_SIM_E_FILE);
        simulator().trace().open(path);
        // The exit hook is ensured only after a trace has been opened, just as startServoLoop
        // ensures it before starting the loop.
        simulator().ensureExitHook();
        return static_cast<int>(KORVO_OK);
    });
}

// ------------------------------------------------------------ lifetime

int korvo_sim_reset(void) {
    // The simulator's reset status is passed back unchanged.
    return guarded([] { return simulator().reset(); });
}

}  // extern "C"
