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
    energy_ = 0.0;
    lastForce_ = {0.0, 0.0, 0.0};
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
    zvu::zvuVector3Dd out = force;
    if (force.lengthSquared() == 0.0) {
        energy_ = 0.0;
    } else if (energy_ < 0.0) {
        const zvu::zvuVector3Dd velocity = moved / period;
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
