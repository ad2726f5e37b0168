// The energy observer on the coupling, tick by tick against a stylus whose
// path the test sets: the account of the energy the coupling took, the
// damping that removes a deficit, and what that does to a sampled spring.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qm/servo/EnergyObserver.h"

namespace {

using zvu::zvuVector3Dd;

QM::HapticDeviceTarget at(double z, double period = 0.001) {
    QM::HapticDeviceTarget t;
    t.place({0.0, 0.0, z});
    t.setPeriod(period);
    return t;
}

// The account and the correction, exactly: over a period the stylus moved
// by dz under the force held from the tick before, so the account changes
// by -F dz; in deficit E, the damping -E / (v^2 T) acts against the
// velocity, its force at most the coupling's own; a coupling that pushes no
// more closes the account.
TEST(EnergyObserverTest, KeepsTheAccountAndDampsADeficit) {
    struct Tick {
        double z;          // stylus height, mm
        double force;      // the coupling's force, N (along z)
        double energy;     // the account after the tick, N mm
        double commanded;  // the force commanded, N
    };
    // Moving up 0.1 mm a tick (100 mm/s) while pushed up: the coupling
    // gives out 0.1 N mm per newton it held.
    const std::vector<Tick> ticks = {
        {0.0, 2.0, 0.0, 2.0},   // the first tick opens the account
        {0.1, 1.0, -0.2, 0.0},  // gave 2 x 0.1; damping 0.2 / (100^2 x 1e-3) = 0.02, 2 N over the 1 N pushed: 1 N
        {0.2, 1.0, -0.2, 0.0},  // held nothing over the move: nothing given; still capped
        {0.3, 4.0, -0.2, 2.0},  // 0.02 x 100 mm/s = 2 N, under the 4 N pushed
        {0.4, 0.0, 0.0, 0.0},   // gave 0.2 more, but pushes no more: closed
        {0.5, 3.0, 0.0, 3.0},   // held nothing over the move: nothing owed
    };
    QM::EnergyObserver observer;
    observer.setEnabled(true);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        SCOPED_TRACE(k);
        const Tick& t = ticks[k];
        const zvuVector3Dd out = observer.observe(at(t.z), {0.0, 0.0, t.force});
        EXPECT_NEAR(observer.energy(), t.energy, 1e-12);
        EXPECT_NEAR(out.z, t.commanded, 1e-9);
        EXPECT_EQ(out.x, 0.0);
    }
}

// At 10000 ticks per second an encoder count takes several ticks at a
// moderate speed: positions come in steps. The velocity the damping acts
// on is that of the last millisecond, so a deficit is worked off on the
// ticks between two counts too, not only on the tick a count arrives.
TEST(EnergyObserverTest, AtTenKilohertzTheDampingSeesTheSpeedBetweenCounts) {
    QM::EnergyObserver observer;
    observer.setEnabled(true);
    int corrected = 0;
    int still = 0;
    for (int k = 0; k < 40; ++k) {
        const double z = 0.03 * (k / 3);  // a count of 0.03 mm every third tick: 100 mm/s
        const double out = observer.observe(at(z, 0.0001), {0.0, 0.0, 2.0}).z;
        if (k >= 12 && k % 3 != 0) {
            ++still;
            corrected += out < 2.0 ? 1 : 0;
        }
    }
    ASSERT_LT(observer.energy(), 0.0);
    EXPECT_EQ(corrected, still) << "every tick between counts is corrected";
}

TEST(EnergyObserverTest, OffItPassesTheForceOnAndSwitchingStartsANewAccount) {
    QM::EnergyObserver observer;
    EXPECT_EQ(observer.observe(at(0.0), {0, 0, 2}).z, 2.0);
    EXPECT_EQ(observer.observe(at(0.1), {0, 0, 1}).z, 1.0);
    EXPECT_EQ(observer.energy(), 0.0);
    observer.setEnabled(true);
    observer.observe(at(0.1), {0, 0, 2});
    observer.observe(at(0.2), {0, 0, 2});
    EXPECT_NEAR(observer.energy(), -0.2, 1e-12);
    observer.setEnabled(false);
    observer.setEnabled(true);
    EXPECT_EQ(observer.energy(), 0.0);
    EXPECT_EQ(observer.observe(at(5.0), {0, 0, 2}).z, 2.0) << "no account across the switch";
    EXPECT_EQ(observer.energy(), 0.0);
}

TEST(EnergyObserverTest, ANonFinitePositionOrForceStartsAgain) {
    QM::EnergyObserver observer;
    observer.setEnabled(true);
    observer.observe(at(0.0), {0, 0, 2});
    observer.observe(at(0.1), {0, 0, 2});
    ASSERT_LT(observer.energy(), 0.0);
    const zvuVector3Dd nan{0.0, 0.0, std::nan("")};
    EXPECT_TRUE(std::isnan(observer.observe(at(0.2), nan).z)) << "passed on for the device to refuse";
    EXPECT_EQ(observer.energy(), 0.0);
    EXPECT_EQ(observer.observe(at(7.0), {0, 0, 1}).z, 1.0);
    EXPECT_EQ(observer.energy(), 0.0);
}

// A spring of 20 N/mm read every millisecond and held between readings,
// pressed 1 mm in and let out again at a steady 20 mm/s (what a wall does to
// a stylus that sinks in and comes back): held, its force lags the stylus,
// so it gives back 0.4 N mm more work than it took. With the observer it
// gives back no more than the 0.072 N mm of the tick in which the account
// went into deficit and the next one (the correction may only weaken the
// spring's push, never pull, so a deficit already given cannot be taken
// back), and it never pulls.
TEST(EnergyObserverTest, ASampledSpringGivesBackLittleMoreThanItTook) {
    constexpr double kStiffness = 20.0;
    constexpr double kPeriod = 0.001;
    std::vector<double> path;
    for (int k = 0; k <= 50; ++k) path.push_back(-0.02 * k);
    for (int k = 49; k >= 0; --k) path.push_back(-0.02 * k);
    path.push_back(0.02);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "observed" : "plain");
        QM::EnergyObserver observer;
        observer.setEnabled(on);
        double held = 0.0;
        double given = 0.0;  // work the coupling did on the stylus, N mm
        for (std::size_t k = 0; k < path.size(); ++k) {
            if (k > 0) given += held * (path[k] - path[k - 1]);
            const double spring = path[k] < 0.0 ? -kStiffness * path[k] : 0.0;
            held = observer.observe(at(path[k], kPeriod), {0.0, 0.0, spring}).z;
            ASSERT_GE(held, 0.0) << "tick " << k;
            ASSERT_LE(held, spring) << "tick " << k;
        }
        EXPECT_NEAR(given, on ? 0.072 : 0.4, 1e-9);
    }
}

}  // namespace
