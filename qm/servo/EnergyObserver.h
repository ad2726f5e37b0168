// An energy observer on the coupling between the device and the proxy: it
// keeps the account of the energy the coupling has taken from the stylus
// and given back, and when the coupling has given back more than it took
// (which a sampled, held force does, and a force that appears late does
// more), it adds the damping that dissipates the surplus.
#pragma once

#include <array>
#include <cstddef>

#include "qm/contact/MotionTransform.h"

namespace QM {

class IEnergyObserver {
public:
    virtual ~IEnergyObserver() = default;
    // The coupling force to command this tick, given the coupling's own
    // force: the same force, or with the observer on and the account in
    // deficit, that force plus the damping that removes the deficit over
    // the coming period. Called once per tick, on the servo thread.
    virtual zvu::zvuVector3Dd observe(const ITarget& device, const zvu::zvuVector3Dd& force) noexcept = 0;
    // On or off; switching starts a new account. Servo thread.
    virtual void setEnabled(bool on) noexcept = 0;
    virtual bool enabled() const noexcept = 0;
    // Starts a new account (the proxies restarted, the device jumped).
    virtual void reset() noexcept = 0;
    // The account in N mm (energy the coupling holds; negative while it
    // has given out more than it took), for tests and tools.
    virtual double energy() const noexcept = 0;
};

// The account is kept from the device positions the servo loop reads:
// over a period the stylus moved by dx while the amplifiers held the force
// F commanded at the tick before, so the coupling took -F . dx from it.
// The account is closed (set to zero) whenever the coupling pushes no more:
// a spring that has let go holds no energy, and a surplus found while
// touching must not pay for a later deficit. With the account at E < 0 and
// the stylus moving at v (from the same positions, over the last
// millisecond), the damping a = -E / (|v|^2 T) dissipates E over the next
// period T. The damping's
// force is at most the coupling's own: the correction may cancel the
// coupling's push, never push the stylus by itself (velocities from
// encoder counts are coarse, and an unbounded correction would act on
// their noise); what it cannot remove is left for the next ticks.
class EnergyObserver final : public IEnergyObserver {
public:
    zvu::zvuVector3Dd observe(const ITarget& device, const zvu::zvuVector3Dd& force) noexcept override;
    void setEnabled(bool on) noexcept override;
    bool enabled() const noexcept override { return enabled_; }
    void reset() noexcept override;
    double energy() const noexcept override { return energy_; }

private:
    static constexpr double kVelocityWindow = 0.001;  // s
    static constexpr std::size_t kHistory = 16;
    static constexpr double kMaxSpan = kHistory - 1;
    zvu::zvuVector3Dd recentVelocity(double period) const noexcept;

    bool enabled_ = false;
    bool started_ = false;
    std::array<zvu::zvuVector3Dd, kHistory> history_{};
    std::size_t next_ = 0;
    std::size_t stored_ = 0;
    zvu::zvuVector3Dd lastPosition_{};
    zvu::zvuVector3Dd lastForce_{};
    double energy_ = 0.0;
};

}  // namespace QM
