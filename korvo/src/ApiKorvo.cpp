// The device I/O interface (korvo/korvo.h) over the simulator.
#include "korvo/korvo.h"

#include <cmath>

#include "ApiSupport.h"
#include "zv_version.h"

using namespace korvo::sim;
using namespace korvo::sim::api;

namespace {

// Returned by get_library_version for any handle the device lookup accepts; the value comes from
// the build's version header.
constexpr const char* kLibraryVersion = ZV_KORVO_LIBRARY_VERSION;
// One full turn in radians. set_joint_angle_references accepts a component whose magnitude is at
// most this, so 6.28 passes and 6.3 is refused with KORVO_OUT_OF_RANGE.
constexpr double kMaxAngleReference = 2.0 * 3.14159265358979323846;

// Settable limits must be positive and finite; the upper bounds only keep out
// values no device could mean.
void requireLimit(float value, double upper) {
    // Finiteness is tested first because a NaN would also fail the range comparison below, and
    // would then be reported as KORVO_OUT_OF_RANGE instead of KORVO_NON_FINITE_VALUE.
    require(std::isfinite(value), KORVO_NON_FINITE_VALUE);
    // Zero is excluded and the upper bound is inclusive: with an upper bound of 1e3, the value
    // 1000 is accepted while 0 and 1000.5 are refused. The float is widened to double for the
    // comparison.
    require(value > 0.0f && value <= upper, KORVO_OUT_OF_RANGE);
}

// Collapses any truth value from f into korvo_bool 1 or 0. The 0 passed to valueOf is the fallback
// argument, like the 0.0 and empty-string fallbacks used by the other value getters.
template <class F>
korvo_bool flagOf(KorvoHandle device, F&& f) noexcept {
    return valueOf<korvo_bool>(device, 0, [&](ISimDevice& d) -> korvo_bool { return f(d) ? 1 : 0; });
}

// Narrows f's result to float, so the getters below can return double fields or loop rates
// directly. 0.0f is the fallback argument handed to valueOf.
template <class F>
float floatOf(KorvoHandle device, F&& f) noexcept {
    return valueOf<float>(device, 0.0f, [&](ISimDevice& d) { return static_cast<float>(f(d)); });
}

// Shorthand for the model's fixed data, which is the source of most nominal limits and identity
// strings below.
const ModelData& dataOf(ISimDevice& d) { return d.model().data(); }

}  // namespace

extern "C" {

// ------------------------------------------------------------ open/close

int init_korvo(const char* name) {
    // open's result is cast to int, so the handle reaches the caller through the int return.
    return guarded([&] { return static_cast<int>(simulator().open(name)); });
}

int disable_korvo(KorvoHandle device) {
    return guarded([&] { return simulator().close(device); });
}

// Acts on the simulator's servo loop rather than on any device, so it takes no handle.
int initOSExtender(void) {
    return guarded([] { return simulator().loop().initialise(); });
}

// ------------------------------------------------------------ servo loop

int setPreServoCallback(KorvoServoCallback callback, void* context) {
    // The three callback setters pass the callback and context through as a pair. Once the setter
    // returns, they report KORVO_SERVO_OK, the servo family's success code, rather than KORVO_OK.
    return guarded([&] {
        simulator().loop().setPreCallback(callback, context);
        return KORVO_SERVO_OK;
    });
}

int setPostServoCallback(KorvoServoCallback callback, void* context) {
    return guarded([&] {
        simulator().loop().setPostCallback(callback, context);
        return KORVO_SERVO_OK;
    });
}

int setServoErrorCallback(KorvoServoErrorCallback callback, void* context) {
    return guarded([&] {
        simulator().loop().setErrorCallback(callback, context);
        return KORVO_SERVO_OK;
    });
}

int startServoLoop(KorvoServoCallback callback, void* context) {
    return guarded([&] {
        // ensureExitHook runs before the loop starts. korvo_sim_open_trace also calls it, after
        // opening a trace.
        simulator().ensureExitHook();
        return simulator().loop().start(callback, context);
    });
}

int stopServoLoop(void) {
    return guarded([] { return simulator().loop().stop(); });
}

int setServoLoopRate(unsigned int rate) {
    return guarded([&] { return simulator().loop().setRate(rate); });
}

double getServoLoopTimeStamp(void) {
    // This is not routed through guarded because the result is a double. Catching every exception
    // keeps any from leaving the extern "C" function, and 0.0 stands for failure.
    try {
        return simulator().loop().timing().timeStamp;
    } catch (...) {
        return 0.0;
    }
}

// ------------------------------------------------------------ per tick

int update_korvo(KorvoHandle device) {
    // The device's own update status is passed back unchanged.
    return onDevice(device, [](ISimDevice& d) { return d.update(); });
}

int is_korvo_forces_enabled(KorvoHandle device) {
    // Gives 1 or 0 as a plain int, unlike the korvo_bool getters built on flagOf.
    return onDevice(device, [](ISimDevice& d) { return d.forcesEnabled() ? 1 : 0; });
}

int enable_korvo_forces(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) {
        d.setForcesEnabled(true);
        return KORVO_OK;
    });
}

int disable_korvo_forces(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) {
        d.setForcesEnabled(false);
        return KORVO_OK;
    });
}

// ------------------------------------------------------------ reads

int get_korvo_pos(KorvoHandle device, float position[3]) {
    return onDevice(device, [&](ISimDevice& d) {
        // The null check sits inside the lambda, so it is reached only once onDevice has a device
        // to hand over. A bad handle is therefore dealt with before a null buffer; every reader
        // below follows the same order.
        requirePointer(position);
        copyOut(position, d.snapshot().position);
        return KORVO_OK;
    });
}

int get_korvo_vel(KorvoHandle device, float velocity[3]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(velocity);
        copyOut(velocity, d.snapshot().velocity);
        return KORVO_OK;
    });
}

int get_korvo_vel_6dof(KorvoHandle device, float velocity[6]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(velocity);
        // The linear velocity fills entries 0 to 2 and the angular velocity fills entries 3 to 5,
        // so the buffer must hold six floats.
        copyOut(velocity, d.snapshot().velocity);
        copyOut(velocity + 3, d.snapshot().angularVelocity);
        return KORVO_OK;
    });
}

int get_korvo_encoders(KorvoHandle device, float jointAngles[3]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(jointAngles);
        copyOut(jointAngles, d.snapshot().jointAngles);
        return KORVO_OK;
    });
}

int get_gimbal_encoders(KorvoHandle device, float gimbalAngles[3]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(gimbalAngles);
        copyOut(gimbalAngles, d.snapshot().gimbalAngles);
        return KORVO_OK;
    });
}

int get_stylus_matrix(KorvoHandle device, float matrix[16]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(matrix);
        copyOut(matrix, d.snapshot().matrix);
        return KORVO_OK;
    });
}

int get_korvo_jacobian(KorvoHandle device, double jacobian[36]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(jacobian);
        copyOut(jacobian, d.snapshot().jacobian);
        return KORVO_OK;
    });
}

int get_encoder_values(KorvoHandle device, int32_t encoders[6]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(encoders);
        copyOut(encoders, d.snapshot().encoders);
        return KORVO_OK;
    });
}

double get_pinch_value(KorvoHandle device) {
    return valueOf(device, 0.0, [](ISimDevice& d) { return d.snapshot().pinch; });
}

int get_stylus_switch(KorvoHandle device, int index) {
    return onDevice(device, [&](ISimDevice& d) {
        // Each index selects one bit of the buttons word. With buttons 5 (binary 101), indexes 0
        // and 2 give 1 and index 1 gives 0. Indexes outside 0 to 2 are refused with
        // KORVO_INVALID_INDEX before the shift.
        require(index >= 0 && index <= 2, KORVO_INVALID_INDEX);
        return (d.snapshot().buttons >> index) & 1;
    });
}

int get_stylus_presence(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) { return d.snapshot().safetySwitch; });
}

int get_inkwell_switch(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) { return d.snapshot().inkwellSwitch; });
}

// ------------------------------------------------------------ facts

int get_korvo_info(KorvoHandle device, int32_t* info, int size) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(info);
        // size only gates the call and is not passed to fillInfo. A buffer of at least
        // KORVO_INFO_SIZE entries is required, and anything larger is accepted.
        require(size >= KORVO_INFO_SIZE, KORVO_INVALID_ARGUMENT);
        d.model().fillInfo(info);
        return KORVO_OK;
    });
}

float get_korvo_rate(KorvoHandle device) {
    // Both rates belong to the shared servo loop and ignore the device, yet the lambda still runs
    // only with a device from the handle lookup.
    return floatOf(device, [](ISimDevice&) { return simulator().loop().rate(); });
}

float get_korvo_inst_rate(KorvoHandle device) {
    return floatOf(device, [](ISimDevice&) { return simulator().loop().timing().instantRate; });
}

float get_korvo_nominal_max_stiffness(KorvoHandle device) {
    // Read from the device rather than from dataOf, because korvo_sim_set_nominal_stiffness can
    // change it at run time.
    return floatOf(device, [](ISimDevice& d) { return d.nominalStiffness(); });
}

float get_korvo_nominal_max_damping(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return dataOf(d).maxDamping; });
}

float get_korvo_nominal_max_force(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return dataOf(d).maxForce; });
}

float get_korvo_nominal_max_continuous_force(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return dataOf(d).maxContinuousForce; });
}

float get_korvo_nominal_max_torque_stiffness(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return dataOf(d).maxTorqueStiffness; });
}

float get_korvo_nominal_max_torque_damping(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return dataOf(d).maxTorqueDamping; });
}

float get_korvo_nominal_max_torque_force(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return dataOf(d).maxTorque; });
}

float get_korvo_nominal_max_torque_continuous_force(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return dataOf(d).maxContinuousTorque; });
}

float get_korvo_max_velocity(KorvoHandle device) {
    // These three safety values are the ones that the set_korvo_* functions below store in
    // outputSettings().
    return floatOf(device, [](ISimDevice& d) { return d.outputSettings().maxVelocity; });
}

float get_korvo_force_kick_safety(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return d.outputSettings().kickLimit; });
}

float get_korvo_ramp_forces_rate(KorvoHandle device) {
    return floatOf(device, [](ISimDevice& d) { return d.outputSettings().rampRate; });
}

int get_hardware_rev(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) { return dataOf(d).hardwareRevision; });
}

int get_status_light(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) { return d.statusLight(); });
}

const char* get_korvo_model_type(KorvoHandle device) {
    // Strings come back as pointers, with an empty string as the fallback argument given to
    // valueOf.
    return valueOf<const char*>(device, "", [](ISimDevice& d) { return dataOf(d).name; });
}

const char* get_library_version(KorvoHandle device) {
    return valueOf<const char*>(device, "", [](ISimDevice&) { return kLibraryVersion; });
}

const char* get_vendor_string(KorvoHandle device) {
    return valueOf<const char*>(device, "", [](ISimDevice&) { return "Korvo Haptics"; });
}

const char* get_hardware_serial_number(KorvoHandle device) {
    return valueOf<const char*>(device, "", [](ISimDevice& d) { return dataOf(d).serial; });
}

int get_korvo_temp_normalized(KorvoHandle device, float temperatures[3]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(temperatures);
        // The three-motor form copies the first three temperatures with an explicit float
        // conversion. The 6dof form below hands the whole MotorValues to copyOut.
        const MotorValues t = d.temperatures();
        for (std::size_t i = 0; i < 3; ++i) temperatures[i] = static_cast<float>(t[i]);
        return KORVO_OK;
    });
}

int get_korvo_temp_normalized_6dof(KorvoHandle device, float temperatures[6]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(temperatures);
        copyOut(temperatures, d.temperatures());
        return KORVO_OK;
    });
}

// ------------------------------------------------------------ output

int send_korvo_force_6dof(KorvoHandle device, const float forceTorque[6]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(forceTorque);
        // Only the pointer is checked here; sendForce's status is returned unchanged.
        return d.sendForce(forceTorque);
    });
}

int command_motor_dac_values(KorvoHandle device, const int32_t values[6]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(values);
        return d.sendMotorValues(values);
    });
}

// ------------------------------------------------------------ safety

int set_korvo_max_velocity(KorvoHandle device, float limit) {
    return onDevice(device, [&](ISimDevice& d) {
        // The value must be positive, finite and at most 1e5. The kick and ramp-rate setters below
        // use the same check with upper bounds of 1e3 and 1e4.
        requireLimit(limit, 1e5);
        d.outputSettings().maxVelocity = limit;
        return KORVO_OK;
    });
}

int set_korvo_force_kick_safety(KorvoHandle device, float limit) {
    return onDevice(device, [&](ISimDevice& d) {
        // OutputStage::command's last check compares the change from the held force against
        // kickLimit. With held (0,0,0), new (0,0,4) and limit 3, the command gets
        // KORVO_EXCEEDED_MAX_FORCE_IMPULSE and zero is held.
        requireLimit(limit, 1e3);
        d.outputSettings().kickLimit = limit;
        return KORVO_OK;
    });
}

int set_korvo_ramp_forces_rate(KorvoHandle device, float rate) {
    return onDevice(device, [&](ISimDevice& d) {
        // OutputStage::advance adds rampRate times the tick length to the ramp scale until the
        // scale reaches 1. A rate of 100 with 1 ms ticks adds 0.1 per tick, giving full force
        // after 10 ticks.
        requireLimit(rate, 1e4);
        d.outputSettings().rampRate = rate;
        return KORVO_OK;
    });
}

int enable_korvo_velocity_check(KorvoHandle device, int enable) {
    return onDevice(device, [&](ISimDevice& d) {
        // requireFlag vets the value before it is stored as a bool; the other enable setters below
        // do the same.
        requireFlag(enable);
        d.outputSettings().velocityCheck = enable != 0;
        return KORVO_OK;
    });
}

int enable_korvo_force_check(KorvoHandle device, int enable) {
    return onDevice(device, [&](ISimDevice& d) {
        requireFlag(enable);
        // With the force check on, OutputStage::command refuses an over-maximum Cartesian command
        // with KORVO_EXCEEDED_MAX_FORCE, whatever the saturation mode.
        d.outputSettings().forceCheck = enable != 0;
        return KORVO_OK;
    });
}

int enable_korvo_force_kick_safety(KorvoHandle device, int enable) {
    return onDevice(device, [&](ISimDevice& d) {
        requireFlag(enable);
        d.outputSettings().kickCheck = enable != 0;
        return KORVO_OK;
    });
}

int enable_korvo_ramp_forces(KorvoHandle device, int enable) {
    return onDevice(device, [&](ISimDevice& d) {
        requireFlag(enable);
        // OutputStage reads the ramp setting only when its amplifiers switch on, so a change takes
        // effect from the next enable.
        d.outputSettings().ramp = enable != 0;
        return KORVO_OK;
    });
}

korvo_bool is_korvo_velocity_check_enabled(KorvoHandle device) {
    return flagOf(device, [](ISimDevice& d) { return d.outputSettings().velocityCheck; });
}

korvo_bool is_korvo_force_check_enabled(KorvoHandle device) {
    return flagOf(device, [](ISimDevice& d) { return d.outputSettings().forceCheck; });
}

korvo_bool is_korvo_force_kick_safety_enabled(KorvoHandle device) {
    return flagOf(device, [](ISimDevice& d) { return d.outputSettings().kickCheck; });
}

korvo_bool is_korvo_ramp_forces_enabled(KorvoHandle device) {
    return flagOf(device, [](ISimDevice& d) { return d.outputSettings().ramp; });
}

korvo_bool is_force_saturation_enabled(KorvoHandle device) {
    return flagOf(device, [](ISimDevice& d) { return d.outputSettings().truncateSaturation; });
}

int truncate_force_saturation(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) {
        // OutputStage::saturate then scales an over-limit vector back onto the limit along its own
        // direction: (6,8,0) against a limit of 5 becomes (3,4,0).
        d.outputSettings().truncateSaturation = true;
        return KORVO_OK;
    });
}

int zero_force_saturation(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) {
        // With truncation off, an over-limit vector is dropped instead, so (6,8,0) against a limit
        // of 5 becomes (0,0,0).
        d.outputSettings().truncateSaturation = false;
        return KORVO_OK;
    });
}

int set_joint_angle_references(KorvoHandle device, const float angles[3]) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(angles);
        // All three angles are checked for finiteness before the range loop, so a NaN reports
        // KORVO_NON_FINITE_VALUE. Each component must then lie within one full turn either way.
        requireFinite(angles, 3);
        for (int i = 0; i < 3; ++i) require(std::fabs(angles[i]) <= kMaxAngleReference, KORVO_OUT_OF_RANGE);
        d.setJointReferences({angles[0], angles[1], angles[2]});
        return KORVO_OK;
    });
}

int override_status_light(KorvoHandle device, int state) {
    return onDevice(device, [&](ISimDevice& d) {
        // Any state from kLightOff through kLightBlinkFast inclusive is accepted.
        require(state >= kLightOff && state <= kLightBlinkFast, KORVO_OUT_OF_RANGE);
        d.overrideStatusLight(state);
        return KORVO_OK;
    });
}

int restore_status_light(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) {
        d.restoreStatusLight();
        return KORVO_OK;
    });
}

korvo_bool is_status_light_enabled(KorvoHandle device) {
    // Reports whether the light is overridden, not whether it is lit.
    return flagOf(device, [](ISimDevice& d) { return d.statusLightOverridden(); });
}

// ------------------------------------------------------------ calibration

korvo_bool is_calibration_supported(KorvoHandle device) {
    // Calibration counts as supported for every style except EncoderReset. Encoder reset has its
    // own flag, which is_korvo_reset_supported reads.
    return flagOf(device, [](ISimDevice& d) { return dataOf(d).calibration != CalibrationStyle::EncoderReset; });
}

korvo_bool is_korvo_reset_supported(KorvoHandle device) {
    return flagOf(device, [](ISimDevice& d) { return dataOf(d).encoderResetSupported; });
}

int get_calibration_status(KorvoHandle device, int* status) {
    return onDevice(device, [&](ISimDevice& d) {
        requirePointer(status);
        *status = d.calibrationStatus();
        return KORVO_OK;
    });
}

int update_calibration(KorvoHandle device) {
    // Both calibration actions return the device's own status unchanged.
    return onDevice(device, [](ISimDevice& d) { return d.updateCalibration(); });
}

int korvo_reset(KorvoHandle device) {
    return onDevice(device, [](ISimDevice& d) { return d.resetEncoders(); });
}

}  // extern "C"
