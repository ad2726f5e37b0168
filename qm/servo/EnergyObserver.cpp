#include "qm/servo/EnergyObserver.h"

#include <algorithm>
#include <cmath>

namespace QM {

namespace {

bool finite(const zvu::zvuVector3Dd& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void EnergyObserver::setEnabled(bool on) noexcept {
    if (on != enabled_) {
        enabled_ = on;
        reset();
    }
}

void EnergyObserver::reset() noexcept {
    started_ = false;
    stored_ = 0;
    energy_ = 0.0;
    lastForce_ = {0.0, 0.0, 0.0};
}

// The velocity over the last millisecond of positions (a period's
// difference at 1000 ticks per second, ten at 10000): one encoder count in
// one period of 0.1 ms is 140 mm/s on the Arm 3G, too coarse to damp with,
// and the device's own filtered velocity lags by a few periods at 1000.
zvu::zvuVector3Dd EnergyObserver::recentVelocity(double period) const noexcept {
    const double wanted = std::round(kVelocityWindow / period);
    std::size_t span = wanted < 1.0 ? 1 : static_cast<std::size_t>(std::min(wanted, kMaxSpan));
    span = std::min(span, stored_ - 1);
    if (span == 0) {
        return {0.0, 0.0, 0.0};
    }
    const std::size_t n = history_.size();
    const zvu::zvuVector3Dd& newest = history_[(next_ + n - 1) % n];
    const zvu::zvuVector3Dd& oldest = history_[(next_ + n - 1 - span) % n];
    return (newest - oldest) / (static_cast<double>(span) * period);
}

zvu::zvuVector3Dd EnergyObserver::observe(const ITarget& device, const zvu::zvuVector3Dd& force) noexcept {
    if (!enabled_) {
        return force;
    }
    const zvu::zvuVector3Dd position = device.position();
    const double period = device.period();
    if (!finite(position) || !finite(force) || !(period > 0.0)) {
        reset();
        return force;
    }
    zvu::zvuVector3Dd moved{0.0, 0.0, 0.0};
    if (started_) {
        moved = position - lastPosition_;
        energy_ -= lastForce_.dot(moved);
    }
    started_ = true;
    lastPosition_ = position;
    history_[next_] = position;
    next_ = (next_ + 1) % history_.size();
    if (stored_ < history_.size()) {
        ++stored_;
    }
    zvu::zvuVector3Dd out = force;
    if (force.lengthSquared() == 0.0) {
        energy_ = 0.0;
    } else if (energy_ < 0.0) {
        const zvu::zvuVector3Dd velocity = recentVelocity(period);
        const double speed = velocity.length();
        if (speed > 0.0) {
            const double damping = std::min(-energy_ / (speed * speed * period), force.length() / speed);
            out -= velocity * damping;
        }
    }
    lastForce_ = out;
    return out;
}

}  // namespace QM
