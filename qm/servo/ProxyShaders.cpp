#include "qm/servo/ProxyShaders.h"

#include <algorithm>
#include <cmath>

#include "qm/base/Symbols.h"

namespace QM {

namespace {

zvu::zvuVector3Dd readVector(const AttributeMap& map, QMenum key, const zvu::zvuVector3Dd& otherwise) {
    double v[3];
    return map.getArray<double>(key, v) ? zvu::zvuVector3Dd{v[0], v[1], v[2]} : otherwise;
}

void writeVector(AttributeMap& map, QMenum key, const zvu::zvuVector3Dd& value) {
    const double v[3] = {value.x, value.y, value.z};
    map.setArray<double>(key, v);
}

bool finite(const zvu::zvuVector3Dd& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The shaders' constants are per millisecond, one tick of the default
// rate; at another rate they are scaled by the ticks in a millisecond, so
// that a surface feels the same whatever the servo rate.
constexpr double kReferencePeriod = 0.001;

// Ticks of `period` per reference period (exactly 1 at 1000 ticks per
// second); a period that is not usable counts as the reference.
double ticksPerReference(double period) {
    return period > 0.0 && std::isfinite(period) ? kReferencePeriod / period : 1.0;
}

// Moves the rendered point within the tick: its last position stays the
// one of the previous tick, so that R - R_last remains a velocity whatever
// the shaders before did.
void setRendered(IProxy& proxy, const zvu::zvuVector3Dd& position) {
    MotionTransform& rendered = *proxy.motionTransform(3);
    const zvu::zvuVector3Dd last = rendered.lastPosition();
    rendered.setPosition(position);
    rendered.setLastPosition(last);
}

}  // namespace

double materialValue(const IProxy& proxy, QMenum property, const zvu::zvuVector3Dd& device) noexcept {
    double weighted = 0.0;
    double distances = 0.0;
    double plain = 0.0;
    int count = 0;
    for (const LocalIntersectionInfo& record : proxy.collisionSet()) {
        if (record.feature == nullptr) {
            continue;
        }
        float value = 0.0f;
        if (!record.feature->getAttributes().get<float>(property, value) || !std::isfinite(value)) {
            continue;
        }
        const double d = (device - record.feature->closestPoint(device)).length();
        if (!std::isfinite(d)) {
            continue;
        }
        weighted += value * d;
        distances += d;
        plain += value;
        ++count;
    }
    if (count == 0) {
        return 0.0;
    }
    return distances > 0.0 ? weighted / distances : plain / count;
}

// ---------------------------------------------------------------- friction

void FrictionShader::prepare(IProxy& proxy) const {
    proxy.controlParameters().declareArray<double>(QM_INT_FRICTION_PROXY_POS, 3);
}

// The rendered point stays on an anchor that the proxy drags along only
// once it has moved farther from the anchor than the static friction lets
// it (a cone of half-angle atan(mu_s) around the device's pull), and then
// by the fraction the dynamic friction leaves: it keeps mu_d of the gap per
// millisecond, i.e. mu_d^(T / 1 ms) per tick of period T.
void FrictionShader::shade(const ITarget& device, IProxy& proxy) const noexcept {
    AttributeMap& controls = proxy.controlParameters();
    const zvu::zvuVector3Dd p = proxy.motionTransform(2)->position();
    zvu::zvuVector3Dd anchor = readVector(controls, QM_INT_FRICTION_PROXY_POS, p);
    if (!proxy.isTouching() || !finite(anchor)) {
        writeVector(controls, QM_INT_FRICTION_PROXY_POS, p);
        return;
    }
    const double staticFriction = materialValue(proxy, QM_STATIC_FRICTION, device.position());
    const double dynamicFriction = materialValue(proxy, QM_DYNAMIC_FRICTION, device.position());
    if ((anchor - p).length() > staticFriction * (device.position() - p).length()) {
        anchor += (p - anchor) * (1.0 - std::pow(dynamicFriction, 1.0 / ticksPerReference(device.period())));
    }
    writeVector(controls, QM_INT_FRICTION_PROXY_POS, anchor);
    setRendered(proxy, anchor);
}

void FrictionShader::proxyMoved(IProxy& proxy, const zvu::zvuVector3Dd& displacement) const noexcept {
    AttributeMap& controls = proxy.controlParameters();
    double v[3];
    if (controls.getArray<double>(QM_INT_FRICTION_PROXY_POS, v)) {
        writeVector(controls, QM_INT_FRICTION_PROXY_POS, zvu::zvuVector3Dd{v[0], v[1], v[2]} + displacement);
    }
}

// ---------------------------------------------------------------- stiffness

// A softer surface pulls the rendered point toward the device: R becomes
// device + s (R - device).
void StiffnessShader::shade(const ITarget& device, IProxy& proxy) const noexcept {
    if (!proxy.isTouching()) {
        return;
    }
    const double s = materialValue(proxy, QM_STIFFNESS, device.position());
    const zvu::zvuVector3Dd d = device.position();
    setRendered(proxy, d + (proxy.motionTransform(3)->position() - d) * s);
}

// ---------------------------------------------------------------- damping

// The damping's state: the smoothed velocity u and the pull it last gave
// the rendered point.
constexpr int kDampingState = 6;

void DampingShader::prepare(IProxy& proxy) const {
    proxy.controlParameters().declareArray<double>(QM_INT_DAMPING_SMOOTHED_VELOCITY, kDampingState);
}

// A smoothed velocity u of the rendered point, in millimetres per
// millisecond; when the device moves along u relative to R (g = e . u > 0),
// R is pulled toward the device by the part of u along e, scaled by the
// damping. u starts from rest: it is a velocity, and starting it at the
// proxy's position would pull R away by a fraction of its distance from the
// origin at the first touch.
//
// At 1000 ticks per second u <- (9 u + R - R_last) / 10 every tick. R_last
// is where the last tick left R, pull included, so the pull feeds back into
// u once per millisecond; that feedback is part of how the damping feels
// (it grows as 1 / (1 - c)). At k ticks per millisecond the same happens
// per millisecond: with n = 10 k, u <- ((n - 1) u + k (R - R_last) +
// (k - 1) P) / n, where P is the last pull (taken out of the difference,
// which k scales up to a millisecond, and fed back once per millisecond
// again). Its time constant stays about 10 ms.
void DampingShader::shade(const ITarget& device, IProxy& proxy) const noexcept {
    AttributeMap& controls = proxy.controlParameters();
    const MotionTransform& rendered = *proxy.motionTransform(3);
    double state[kDampingState] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    controls.getArray<double>(QM_INT_DAMPING_SMOOTHED_VELOCITY, state);
    zvu::zvuVector3Dd u{state[0], state[1], state[2]};
    const zvu::zvuVector3Dd lastPull{state[3], state[4], state[5]};
    const double ticks = ticksPerReference(device.period());
    if (!proxy.isTouching()) {
        // No pull this tick: none to take out at the next.
        if (ticks != 1.0 && (lastPull.x != 0.0 || lastPull.y != 0.0 || lastPull.z != 0.0)) {
            const double kept[kDampingState] = {state[0], state[1], state[2], 0.0, 0.0, 0.0};
            controls.setArray<double>(QM_INT_DAMPING_SMOOTHED_VELOCITY, kept);
        }
        return;
    }
    if (!finite(u)) {
        u = {0.0, 0.0, 0.0};
    }
    const double c = materialValue(proxy, QM_DAMPING, device.position());
    const double n = std::max(1.0, 10.0 * ticks);
    zvu::zvuVector3Dd moved = (rendered.position() - rendered.lastPosition()) * ticks;
    if (ticks != 1.0 && finite(lastPull)) {
        moved += lastPull * (ticks - 1.0);
    }
    u = (u * (n - 1.0) + moved) / n;
    const zvu::zvuVector3Dd e = device.position() - rendered.position();
    const double g = e.dot(u);
    const double e2 = e.lengthSquared();
    zvu::zvuVector3Dd pull{0.0, 0.0, 0.0};
    if (g > 0.0 && e2 > 0.0) {
        pull = e * -(g / e2 * c);
        setRendered(proxy, rendered.position() + pull);
    }
    const double next[kDampingState] = {u.x, u.y, u.z, pull.x, pull.y, pull.z};
    controls.setArray<double>(QM_INT_DAMPING_SMOOTHED_VELOCITY, next);
}

}  // namespace QM
