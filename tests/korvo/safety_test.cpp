// What the device does with commands that real hardware guards against:
// saturation, the force, velocity and kick checks, ramping, warm motors,
// injected faults, calibration and the status light.
#include <cmath>

#include "sim_fixture.h"

namespace korvo_test {
namespace {

using SafetyTest = SimTest;

// One row of the saturation table: which saturation mode to select, whether the force check is on,
// the commanded Cartesian force, the code the send must return and the force the device must then
// apply.
struct SaturationCase {
    const char* name;
    bool truncate;
    bool forceCheck;
    Vec command;
    int code;
    Vec applied;
};

// Lets the test runner print a case by its name in failure messages.
void PrintTo(const SaturationCase& c, std::ostream* os) { *os << c.name; }

// Combines the simulator fixture with the row parameter.
class SaturationTest : public SimTest, public ::testing::WithParamInterface<SaturationCase> {};

// Nominal maximum of the default device: 6 N.
TEST_P(SaturationTest, OverMaximumForceIsTruncatedZeroedOrRefused) {
    const SaturationCase c = GetParam();
    const auto h = static_cast<unsigned>(open());
    ASSERT_EQ(enable_korvo_forces(h), 0);
    ASSERT_EQ(c.truncate ? truncate_force_saturation(h) : zero_force_saturation(h), 0);
    EXPECT_EQ(is_force_saturation_enabled(h), c.truncate ? 1 : 0);
    ASSERT_EQ(enable_korvo_force_check(h, c.forceCheck ? 1 : 0), 0);
    // A small accepted force goes out first, so a zero applied force afterwards shows that the
    // row's command replaced it rather than never reaching the output.
    ASSERT_EQ(sendForce(static_cast<int>(h), 0.5, 0.5, 0.5), 0);
    EXPECT_EQ(sendForce(static_cast<int>(h), c.command[0], c.command[1], c.command[2]), c.code);
    const Vec f = appliedForce(static_cast<int>(h));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], c.applied[i], 1e-5);
}

// Worked numbers: {0, 6, 8} is 10 N long, over the 6 N maximum, so truncation scales it by 6/10 to
// {0, 3.6, 4.8} and zero mode drops it. {3, 0, -4} is 5 N long and passes either mode unchanged.
// With the check on, exactly 6 N is accepted and anything longer is refused with zero output.
INSTANTIATE_TEST_SUITE_P(
    Modes, SaturationTest,
    ::testing::Values(
        SaturationCase{"TruncateKeepsDirection", true, false, {0, 6, 8}, 0, {0, 3.6, 4.8}},
        SaturationCase{"ZeroDropsForce", false, false, {0, 6, 8}, 0, {0, 0, 0}},
        SaturationCase{"TruncateLeavesSmallForce", true, false, {3, 0, -4}, 0, {3, 0, -4}},
        SaturationCase{"ZeroLeavesSmallForce", false, false, {3, 0, -4}, 0, {3, 0, -4}},
        SaturationCase{"CheckRefusesWhateverTheMode", true, true, {0, 6, 8}, KORVO_EXCEEDED_MAX_FORCE, {0, 0, 0}},
        SaturationCase{"CheckRefusesInZeroMode", false, true, {7, 0, 0}, KORVO_EXCEEDED_MAX_FORCE, {0, 0, 0}},
        SaturationCase{"CheckAcceptsNominal", false, true, {6, 0, 0}, 0, {6, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The Mini's 3.3 N goes out as the float 3.2999999523: a Cartesian command
// between the two is over the maximum the device reports, and is truncated,
// dropped or refused like any other.
TEST_F(SafetyTest, TheMiniNeverAppliesMoreThanTheMaximumItReports) {
    const auto h = static_cast<unsigned>(open("Korvo Mini"));
    ASSERT_EQ(enable_korvo_forces(h), 0);
    // The reported maximum is the float nearest 3.3, which lies below it; the assertion guards the
    // premise of the cases.
    const double reported = get_korvo_nominal_max_force(h);
    ASSERT_LT(reported, 3.3);
    const struct {
        const char* what;
        bool truncate;
        bool check;
        int code;
        double applied;
    } cases[] = {
        {"truncated", true, false, 0, reported},
        {"dropped", false, false, 0, 0.0},
        {"refused", true, true, KORVO_EXCEEDED_MAX_FORCE, 0.0},
    };
    // Each round re-selects the mode and check, re-enables forces and sends a small accepted
    // force, so every case starts from the same state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.truncate ? truncate_force_saturation(h) : zero_force_saturation(h), 0);
        ASSERT_EQ(enable_korvo_force_check(h, c.check ? 1 : 0), 0);
        ASSERT_EQ(enable_korvo_forces(h), 0);
        ASSERT_EQ(sendForce(static_cast<int>(h), 0.5, 0.0, 0.0), 0);
        // Its length lies between the float maximum and 3.3.
        EXPECT_EQ(sendForce(static_cast<int>(h), static_cast<float>(reported), 0.0005f, 0.0f), c.code);
        // A truncated command ends exactly at the reported float maximum, not at 3.3; dropped and
        // refused ones leave nothing applied.
        EXPECT_NEAR(length(appliedForce(static_cast<int>(h))), c.applied, 1e-12);
    }
}

// Saturation mode defaults to zeroing, since truncation reports 1. Only the velocity check is on,
// with a 1000 limit. The kick limit defaults to 3 and the ramp rate to 2.
TEST_F(SafetyTest, DefaultsAreDocumented) {
    const auto h = static_cast<unsigned>(open());
    EXPECT_EQ(is_force_saturation_enabled(h), 0);
    EXPECT_EQ(is_korvo_force_check_enabled(h), 0);
    EXPECT_EQ(is_korvo_velocity_check_enabled(h), 1);
    EXPECT_EQ(is_korvo_force_kick_safety_enabled(h), 0);
    EXPECT_EQ(is_korvo_ramp_forces_enabled(h), 0);
    EXPECT_FLOAT_EQ(get_korvo_max_velocity(h), 1000.0f);
    EXPECT_FLOAT_EQ(get_korvo_force_kick_safety(h), 3.0f);
    EXPECT_FLOAT_EQ(get_korvo_ramp_forces_rate(h), 2.0f);
}

TEST_F(SafetyTest, NonFiniteOrOutOfRangeCommandsAreRefusedWithZeroForce) {
    const auto h = static_cast<unsigned>(open());
    ASSERT_EQ(enable_korvo_forces(h), 0);
    const float nanForce[6] = {1, NAN, 0, 0, 0, 0};
    const float infTorque[6] = {1, 0, 0, 0, 0, INFINITY};
    // 40000 and -32769 lie outside the signed 16-bit range, while the extremes -32768 and 32767
    // lie exactly on its bounds.
    const int32_t tooBig[6] = {0, 40000, 0, 0, 0, 0};
    const int32_t tooSmall[6] = {-32769, 0, 0, 0, 0, 0};
    const int32_t extremes[6] = {-32768, 32767, 0, 0, 0, 0};
    // Each attempt first has an accepted 1 N force applied, so the zero check below proves the
    // refused call also cleared the output.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASSERT_EQ(sendForce(static_cast<int>(h), 1, 1, 1), 0);
        int rc = 0;
        switch (attempt) {
        case 0: rc = send_korvo_force_6dof(h, nanForce); break;
        case 1: rc = send_korvo_force_6dof(h, infTorque); break;
        case 2: rc = command_motor_dac_values(h, tooBig); break;
        case 3: rc = command_motor_dac_values(h, tooSmall); break;
        }
        // The two float calls carry NaN or infinity and report non-finite values; the two DAC
        // calls report out of range.
        EXPECT_EQ(rc, attempt < 2 ? KORVO_NON_FINITE_VALUE : KORVO_OUT_OF_RANGE) << "attempt " << attempt;
        EXPECT_EQ(appliedForce(static_cast<int>(h)), (Vec{0, 0, 0})) << "attempt " << attempt;
    }
    // The range bounds are inclusive.
    EXPECT_EQ(command_motor_dac_values(h, extremes), 0);
}

TEST_F(SafetyTest, FastStylusTripsTheVelocityCheck) {
    const int h = open();
    const auto u = static_cast<unsigned>(h);
    ASSERT_EQ(enable_korvo_forces(u), 0);
    // The hand target 60 away with the default grip makes the stylus exceed 20 within 30 periods,
    // as the next assertion requires.
    ASSERT_EQ(set_korvo_max_velocity(u, 20.0f), 0);
    setHand(h, {60, 0, 0});
    start();
    run(30);
    ASSERT_EQ(sendForce(h, 0, 1, 0), KORVO_EXCEEDED_MAX_VELOCITY);
    EXPECT_EQ(appliedForce(h), (Vec{0, 0, 0}));
    // With the velocity check off, the same command at the same speed is applied in full.
    ASSERT_EQ(enable_korvo_velocity_check(u, 0), 0);
    EXPECT_EQ(sendForce(h, 0, 1, 0), 0);
    EXPECT_DOUBLE_EQ(appliedForce(h)[1], 1.0);
}

TEST_F(SafetyTest, LargeForceStepTripsTheKickCheck) {
    const int h = open();
    const auto u = static_cast<unsigned>(h);
    ASSERT_EQ(enable_korvo_forces(u), 0);
    ASSERT_EQ(set_korvo_force_kick_safety(u, 1.0f), 0);
    ASSERT_EQ(enable_korvo_force_kick_safety(u, 1), 0);
    // The kick check compares each command with the previous one. 0 to 0.8 and 0.8 to 1.6 are
    // steps of 0.8, within the 1.0 limit. The third command adds 1.2 along y, a step of 1.2, so it
    // is refused.
    EXPECT_EQ(sendForce(h, 0.8, 0, 0), 0);
    EXPECT_EQ(sendForce(h, 1.6, 0, 0), 0);
    EXPECT_EQ(sendForce(h, 1.6, 1.2, 0), KORVO_EXCEEDED_MAX_FORCE_IMPULSE);
    EXPECT_EQ(appliedForce(h), (Vec{0, 0, 0}));
    EXPECT_EQ(sendForce(h, 0, 0, 0.9), 0) << "measured from the zero force held after the refusal";
}

// A command is held for 10 ms, whatever the rate; without a new one the
// amplifiers then drop it, so an arm whose program stopped commanding does
// not keep pushing.
class HeldForceTest : public SimTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(HeldForceTest, HeldForceIsDroppedWhenCommandsStop) {
    const unsigned rate = GetParam();
    // Periods in 10 ms: 1000/100 = 10, 4000/100 = 40, 10000/100 = 100.
    const unsigned periods = rate / 100;
    ASSERT_EQ(setServoLoopRate(rate), KORVO_SERVO_OK);
    const int h = open();
    ASSERT_EQ(enable_korvo_forces(static_cast<unsigned>(h)), 0);
    start();
    ASSERT_EQ(sendForce(h, 0, 1, 0), 0);
    // After exactly that many periods the command is still held; the single extra period below is
    // where it expires.
    run(periods);
    EXPECT_DOUBLE_EQ(appliedForce(h)[1], 1.0) << "still held 10 ms (" << periods << " periods) after the command";
    run(1);
    EXPECT_EQ(appliedForce(h), (Vec{0, 0, 0}));
    ASSERT_EQ(sendForce(h, 0, 1, 0), 0);
    EXPECT_DOUBLE_EQ(appliedForce(h)[1], 1.0) << "a new command is applied again";
}

// Three rates, so the hold is shown to be a time, not a count of periods.
INSTANTIATE_TEST_SUITE_P(Rates, HeldForceTest, ::testing::Values(1000u, 4000u, 10000u));

// With ramping the output grows from zero at the ramp rate after forces are
// switched on (2 per second: half after 0.25 s, all after 0.5 s).
TEST_F(SafetyTest, RampingScalesForcesUpAfterSwitchOn) {
    const int h = open();
    const auto u = static_cast<unsigned>(h);
    ASSERT_EQ(enable_korvo_ramp_forces(u, 1), 0);
    ASSERT_EQ(set_korvo_ramp_forces_rate(u, 2.0f), 0);
    ASSERT_EQ(korvo_sim_set_hand_gains(u, 5.0, 0.05), 0);
    // The callback re-sends 2 N every period, so the hold timeout never drops the command and only
    // the ramp shapes the output.
    start([&] { sendForce(h, 2, 0, 0); });
    ASSERT_EQ(enable_korvo_forces(u), 0);
    // The ramp factor is zero at the moment forces are switched on, so nothing is applied before
    // the first period.
    EXPECT_EQ(appliedForce(h)[0], 0.0);
    run(1);
    // One 1 ms period at 2 per second gives a factor of 0.002, so 2 N × 0.002 = 0.004 N.
    EXPECT_NEAR(appliedForce(h)[0], 2.0 * 0.002, 1e-9) << "one period of ramp";
    run(249);
    // After 250 periods the factor is 0.5, half of 2 N.
    EXPECT_NEAR(appliedForce(h)[0], 1.0, 1e-6);
    run(249);
    // After 499 periods the factor is 0.998, just short of full force.
    EXPECT_NEAR(appliedForce(h)[0], 2.0 * 0.998, 1e-6);
    run(1);
    EXPECT_DOUBLE_EQ(appliedForce(h)[0], 2.0);
    // With ramping off, switching forces off and on again gives full force on the very next
    // period.
    ASSERT_EQ(enable_korvo_ramp_forces(u, 0), 0);
    ASSERT_EQ(disable_korvo_forces(u), 0);
    ASSERT_EQ(enable_korvo_forces(u), 0);
    run(1);
    EXPECT_DOUBLE_EQ(appliedForce(h)[0], 2.0);
}

// ---------------------------------------------------------------- warm motors

double hottest(unsigned h) {
    // Reads all six normalised temperatures and returns the largest, never below zero.
    float t[6];
    EXPECT_EQ(get_korvo_temp_normalized_6dof(h, t), 0);
    double m = 0;
    for (float x : t) m = std::fmax(m, x);
    return m;
}

// The maximum force heats a motor past the limit within seconds; the device
// then refuses output with warm motors and zero force until the motor has
// cooled below the release level, cooling exponentially meanwhile.
TEST_F(SafetyTest, MaximumForceWarmsTheMotorsUntilOutputIsCutAndCoolingRestoresIt) {
    const int h = open();
    const auto u = static_cast<unsigned>(h);
    ASSERT_EQ(enable_korvo_forces(u), 0);
    ASSERT_EQ(korvo_sim_set_hand_gains(u, 5.0, 0.05), 0);
    int lastCode = 0;
    bool pushing = true;
    // Every period sends the full 6 N; lastCode keeps the code of the latest send, so the loops
    // below see when the device starts and stops refusing.
    start([&] { lastCode = sendForce(h, pushing ? 6.0 : 0.0, 0, 0); });
    int warmAt = -1;
    // Polls in 10 ms steps for up to 20 s until a send reports warm motors.
    for (int ms = 0; ms < 20000 && warmAt < 0; ms += 10) {
        run(10);
        if (lastCode == KORVO_WARM_MOTORS) warmAt = ms;
    }
    // The trip must come between 2 s and 10 s of full force.
    ASSERT_GT(warmAt, 2000) << "warming takes seconds";
    ASSERT_LT(warmAt, 10000);
    EXPECT_GT(hottest(u), 0.99);
    EXPECT_EQ(appliedForce(h), (Vec{0, 0, 0}));
    double previous = hottest(u);
    int releasedAt = -1;
    // Now in 1 ms steps, the sends are still refused and output stays zero, so the hottest motor
    // must fall strictly every step until a send is accepted again.
    for (int ms = 0; ms < 20000 && releasedAt < 0; ++ms) {
        run(1);
        if (lastCode == 0) {
            releasedAt = ms;
            break;
        }
        const double now = hottest(u);
        EXPECT_LT(now, previous);
        previous = now;
    }
    // The release comes after more than 2 s of cooling, with the hottest motor between 0.85 and
    // 0.901. That level lies below the trip level and agrees with the hysteresis table further
    // down.
    ASSERT_GT(releasedAt, 2000) << "cooling to the release level takes seconds";
    EXPECT_LT(hottest(u), 0.901);
    EXPECT_GT(hottest(u), 0.85);
}

TEST_F(SafetyTest, ContinuousForceHoldsTheMotorAtItsSteadyTemperature) {
    const int h = open();
    const auto u = static_cast<unsigned>(h);
    ASSERT_EQ(enable_korvo_forces(u), 0);
    ASSERT_EQ(korvo_sim_set_hand_gains(u, 20.0, 0.1), 0);
    const double start04[3] = {0.4, 0.0, 0.0};
    // Starting at the 0.4 steady value of the continuous force means the temperature should stay
    // there, not climb to it.
    ASSERT_EQ(korvo_sim_set_motor_temperatures(u, start04, 3), 0);
    const double continuous = get_korvo_nominal_max_continuous_force(u);
    start([&] { sendForce(h, continuous, 0, 0); });
    // 20 s at the default 1 kHz rate.
    run(20000);
    float t[3];
    ASSERT_EQ(get_korvo_temp_normalized(u, t), 0);
    EXPECT_NEAR(t[0], 0.4, 0.02);
}

TEST_F(SafetyTest, IdleMotorsCoolWithTheThermalTimeConstant) {
    const auto u = static_cast<unsigned>(open());
    const double warm[3] = {0.8, 0.5, 0.2};
    ASSERT_EQ(korvo_sim_set_motor_temperatures(u, warm, 3), 0);
    start();
    // 30 s of idling. The expected factor of e^-1 makes 30 s the time constant, assuming the
    // default 1 kHz rate.
    run(30000);
    float t[3];
    ASSERT_EQ(get_korvo_temp_normalized(u, t), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[i], warm[i] * std::exp(-1.0), 0.005);
}

TEST_F(SafetyTest, WarmMotorStateHasHysteresis) {
    const int h = open();
    const auto u = static_cast<unsigned>(h);
    ASSERT_EQ(enable_korvo_forces(u), 0);
    const struct {
        double temperature;
        int code;
    } steps[] = {{0.95, 0}, {1.0, KORVO_WARM_MOTORS}, {0.95, KORVO_WARM_MOTORS}, {0.89, 0}, {0.99, 0}};
    for (const auto& s : steps) {
        const double t[3] = {0.0, s.temperature, 0.0};
        ASSERT_EQ(korvo_sim_set_motor_temperatures(u, t, 3), 0);
        EXPECT_EQ(sendForce(h, 0.1, 0, 0), s.code) << "at " << s.temperature;
    }
    // Six temperatures for a three-motor device are rejected.
    const double six[6] = {};
    EXPECT_EQ(korvo_sim_set_motor_temperatures(u, six, 6), KORVO_INVALID_ARGUMENT);
}

// ---------------------------------------------------------------- faults

enum Site { kUpdate, kSend, kDac, kCalibrate };

// Makes one call of the chosen kind with all-zero data and returns its code.
int callAt(unsigned h, Site site) {
    const float f[6] = {};
    const int32_t dac[6] = {};
    switch (site) {
    case kUpdate: return update_korvo(h);
    case kSend: return send_korvo_force_6dof(h, f);
    case kDac: return command_motor_dac_values(h, dac);
    case kCalibrate: return update_calibration(h);
    }
    return 0;
}

struct FaultCase {
    const char* name;
    int code;
    // Marks which of the four kinds of call report the fault's code.
    bool meets[4];  // update, send, dac, calibrate
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

// A one-shot fault is reported once, by the first call that meets it; calls
// that do not meet it neither report nor consume it.
TEST_P(FaultTest, OneShotFaultIsReportedOnceByTheFirstCallMeetingIt) {
    const FaultCase c = GetParam();
    const auto h = static_cast<unsigned>(open());
    // For each site that meets the fault, each non-meeting call made first must return 0 and leave
    // the fault pending for the meeting call.
    for (int site = kUpdate; site <= kCalibrate; ++site) {
        if (!c.meets[site]) continue;
        for (int other = kUpdate; other <= kCalibrate; ++other) {
            if (c.meets[other]) continue;
            ASSERT_EQ(korvo_sim_inject_fault(h, c.code), 0);
            EXPECT_EQ(callAt(h, static_cast<Site>(other)), 0);
            EXPECT_EQ(callAt(h, static_cast<Site>(site)), c.code) << "site " << site;
        }
        // With no other call in between, the meeting call reports the fault and a second identical
        // call finds it consumed.
        ASSERT_EQ(korvo_sim_inject_fault(h, c.code), 0);
        EXPECT_EQ(callAt(h, static_cast<Site>(site)), c.code) << "site " << site;
        EXPECT_EQ(callAt(h, static_cast<Site>(site)), 0) << "site " << site;
    }
}

// A persistent fault is reported by every call meeting it until cleared.
TEST_P(FaultTest, PersistentFaultLastsUntilCleared) {
    const FaultCase c = GetParam();
    const auto h = static_cast<unsigned>(open());
    // Forces are enabled so the 1 N send below can show a refused send applies nothing.
    ASSERT_EQ(enable_korvo_forces(h), 0);
    ASSERT_EQ(korvo_sim_set_persistent_fault(h, c.code), 0);
    // Three rounds over all four sites show the fault is not consumed by reporting it.
    for (int round = 0; round < 3; ++round)
        for (int site = kUpdate; site <= kCalibrate; ++site)
            EXPECT_EQ(callAt(h, static_cast<Site>(site)), c.meets[site] ? c.code : 0) << "site " << site;
    if (c.meets[kSend]) {
        const float f[6] = {1, 0, 0, 0, 0, 0};
        EXPECT_EQ(send_korvo_force_6dof(h, f), c.code);
        EXPECT_EQ(appliedForce(static_cast<int>(h)), (Vec{0, 0, 0}));
    }
    // Setting code 0 clears the persistent fault, after which every site returns 0.
    ASSERT_EQ(korvo_sim_set_persistent_fault(h, 0), 0);
    for (int site = kUpdate; site <= kCalibrate; ++site) EXPECT_EQ(callAt(h, static_cast<Site>(site)), 0);
}

// Communication, device and timer faults, and an unlisted negative code, are met by update, send
// and DAC calls. Output-check codes are met only by send and DAC calls, and calibration failure
// only by update_calibration.
INSTANTIATE_TEST_SUITE_P(
    Codes, FaultTest,
    ::testing::Values(FaultCase{"CommError", KORVO_COMM_ERROR, {true, true, true, false}},
                      FaultCase{"CommLost", KORVO_COMM_LOST, {true, true, true, false}},
                      FaultCase{"DeviceFault", KORVO_DEVICE_FAULT, {true, true, true, false}},
                      FaultCase{"TimerError", KORVO_DEVICE_TIMER_ERROR, {true, true, true, false}},
                      FaultCase{"UnlistedCode", -23, {true, true, true, false}},
                      FaultCase{"WarmMotors", KORVO_WARM_MOTORS, {false, true, true, false}},
                      FaultCase{"MaxForce", KORVO_EXCEEDED_MAX_FORCE, {false, true, true, false}},
                      FaultCase{"MaxVelocity", KORVO_EXCEEDED_MAX_VELOCITY, {false, true, true, false}},
                      FaultCase{"Kick", KORVO_EXCEEDED_MAX_FORCE_IMPULSE, {false, true, true, false}},
                      FaultCase{"CalibrationFailed", KORVO_CALIBRATION_FAILED, {false, false, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafetyTest, FailedUpdateKeepsTheLastLatchedData) {
    const int h = open();
    const auto u = static_cast<unsigned>(h);
    const Vec before = readPosition(h);
    const double elsewhere[3] = {30, 0, 0};
    // While the link is lost the hand drags the stylus 30 away. The failed update must leave the
    // position latched before the fault, and clearing the fault lets the next read reach the new
    // place.
    ASSERT_EQ(korvo_sim_set_persistent_fault(u, KORVO_COMM_LOST), 0);
    setHand(h, {30, 0, 0});
    start();
    run(500);
    EXPECT_EQ(update_korvo(u), KORVO_COMM_LOST);
    float p[3];
    ASSERT_EQ(get_korvo_pos(u, p), 0);
    EXPECT_EQ(p[0], static_cast<float>(before[0]));
    ASSERT_EQ(korvo_sim_set_persistent_fault(u, 0), 0);
    EXPECT_NEAR(readPosition(h)[0], elsewhere[0], 0.1);
}

// ---------------------------------------------------------------- calibration and light

struct CalibrationCase {
    // One model's expected calibration support, reset support, and its status and return codes
    // before and after an update and a reset.
    const char* model;
    bool calibrationSupported;
    bool resetSupported;
    int initialStatus;
    int updateCode;
    int statusAfterUpdate;
    int resetCode;
    int statusAfterReset;
};

void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.model; }

class CalibrationTest : public SimTest, public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(CalibrationTest, StatusAndUpdatesFollowTheModelsCalibrationStyle) {
    const CalibrationCase c = GetParam();
    const auto h = static_cast<unsigned>(open(c.model));
    EXPECT_EQ(is_calibration_supported(h), c.calibrationSupported ? 1 : 0);
    EXPECT_EQ(is_korvo_reset_supported(h), c.resetSupported ? 1 : 0);
    int status = -1;
    ASSERT_GE(get_calibration_status(h, &status), 0);
    EXPECT_EQ(status, c.initialStatus);
    // Every model starts blinking, value 2, because calibration is needed.
    EXPECT_EQ(get_status_light(h), 2) << "blinks while calibration is needed";
    EXPECT_EQ(update_calibration(h), c.updateCode);
    ASSERT_GE(get_calibration_status(h, &status), 0);
    EXPECT_EQ(status, c.statusAfterUpdate);
    EXPECT_EQ(korvo_reset(h), c.resetCode);
    ASSERT_GE(get_calibration_status(h, &status), 0);
    EXPECT_EQ(status, c.statusAfterReset);
}

// arm3g calibrates from 0x77 to 0x07 but cannot reset. arm6 starts with a low nibble of 0, so its
// update fails, and a reset clears the status to 0x00. The mini has no calibration but resets to
// 0x00.
INSTANTIATE_TEST_SUITE_P(
    Models, CalibrationTest,
    ::testing::Values(CalibrationCase{"arm3g", true, false, 0x77, 0, 0x07, KORVO_NOT_SUPPORTED, 0x07},
                      CalibrationCase{"arm6", true, true, 0x70, KORVO_CALIBRATION_FAILED, 0x70, 0, 0x00},
                      CalibrationCase{"mini", false, true, 0x70, KORVO_NOT_SUPPORTED, 0x70, 0, 0x00}),
    [](const auto& info) { return std::string(info.param.model); });

// The inkwell model can take its references only with the stylus in the
// inkwell, which the low nibble announces.
TEST_F(SafetyTest, InkwellCalibrationNeedsTheStylusInTheInkwell) {
    const auto h = static_cast<unsigned>(open("arm6"));
    int status = 0;
    // Setting the switches raises the low nibble, giving 0x77, and the same update that failed in
    // the table now succeeds.
    ASSERT_EQ(korvo_sim_set_switches(h, 1, 1), 0);
    ASSERT_GE(get_calibration_status(h, &status), 0);
    EXPECT_EQ(status, 0x77);
    EXPECT_EQ(update_calibration(h), 0);
    ASSERT_GE(get_calibration_status(h, &status), 0);
    EXPECT_EQ(status, 0x07);
    // Once calibrated, the light shows 1 instead of blinking.
    EXPECT_EQ(get_status_light(h), 1);
    ASSERT_EQ(korvo_sim_set_calibration_status(h, 0x31), 0);
    ASSERT_GE(get_calibration_status(h, &status), 0);
    EXPECT_EQ(status, 0x31);
    // The status is one byte, so 256 is refused.
    EXPECT_EQ(korvo_sim_set_calibration_status(h, 256), KORVO_OUT_OF_RANGE);
}

TEST_F(SafetyTest, StatusLightCanBeTakenOverAndGivenBack) {
    const auto h = static_cast<unsigned>(open());
    ASSERT_EQ(update_calibration(h), 0);
    // Before any override the light follows calibration, and the override flag reads 0.
    EXPECT_EQ(get_status_light(h), 1);
    EXPECT_EQ(is_status_light_enabled(h), 0);
    ASSERT_EQ(override_status_light(h, 3), 0);
    EXPECT_EQ(get_status_light(h), 3);
    EXPECT_EQ(is_status_light_enabled(h), 1);
    // Light values go up to 3; a refused override leaves the current one showing.
    EXPECT_EQ(override_status_light(h, 4), KORVO_OUT_OF_RANGE);
    EXPECT_EQ(get_status_light(h), 3);
    // Restoring hands the light back to the calibration state, showing 1 again.
    ASSERT_EQ(restore_status_light(h), 0);
    EXPECT_EQ(get_status_light(h), 1);
    EXPECT_EQ(is_status_light_enabled(h), 0);
}

}  // namespace
}  // namespace korvo_test
