/*
 * Builds scripted hand paths over a model mesh, drives a simulated device along them one tick at a
 * time under a manual clock, and gathers figures on forces and proxy placement. HandPath::at turns
 * waypoints into a hand target for any time, and the path builders place those waypoints by
 * casting rays at the mesh. QualitySession must be constructed first: it switches on the manual
 * clock, stops the collision scheduler so that collision steps happen only through step(), and
 * opens the device and a context. run then draws the model, advances the device and collision
 * steps itself, and fills a Figures, which add merges across runs and describe prints.
 */
#include "haptic_quality.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "korvo/korvo_sim.h"
#include "qm/api/Context.h"
#include "qm/collision/CollisionScheduler.h"
#include "qm/collision/SceneRenderer.h"

namespace qmquality {

namespace {

// How far below the surface the hand's target goes when a path presses: with
// the default grip (0.5 N/mm) and the surface's 0.96 N/mm the stylus settles
// about 2.7 mm deep, pressed with about 2.6 N.
constexpr double kPress = 8.0;
// A stylus this far inside the model must be held by a touching proxy.
constexpr double kWellInside = 1.0;
// Free space: this far clear of the model's bounding box.
constexpr double kClear = 2.0;

// Casts a ray straight down from 20 above the box top. If it hits, the result is that hit's
// height: with hi().z = 30 and a hit at d = 25 it gives 50 - 25 = 25. If it misses, found is false
// and the box top is returned.
double topAt(const ModelMesh& mesh, double x, double y, bool& found) {
    double d = 0.0;
    const double from = mesh.hi().z + 20.0;
    found = mesh.firstHit({x, y, from}, {0.0, 0.0, -1.0}, d);
    return found ? from - d : mesh.hi().z;
}

// Replaces only on a strictly larger value, so of two equal values the first event is kept.
void keepLarger(double value, double& largest, Event& event, const Event& candidate) {
    if (value > largest) {
        largest = value;
        event = candidate;
    }
}

}  // namespace

// Interpolates linearly between the waypoints around `time`, clamping to the first point before
// the start and the last after the end; an empty path gives the zero vector. For example, between
// (0.5 s, z = 12) and (1.0 s, z = 2), time 0.75 gives s = 0.5 and z = 7. The waypoint times are
// expected not to decrease.
zvuVector3Dd HandPath::at(double time) const {
    if (points.empty()) return {};
    if (time <= points.front().time) return points.front().at;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const Waypoint& a = points[i - 1];
        const Waypoint& b = points[i];
        if (time <= b.time) {
            const double span = b.time - a.time;
            // Two waypoints at the same time make a jump, so the later one is taken rather than
            // dividing by zero.
            const double s = span > 0.0 ? (time - a.time) / span : 1.0;
            return a.at + (b.at - a.at) * s;
        }
    }
    return points.back().at;
}

// Above the centre it descends to 2 over the top, then kPress below it, holds there 0.6 s, and
// rises and holds again. If the ray misses, top is the box top.
HandPath pressPath(const ModelMesh& mesh) {
    const zvuVector3Dd c = mesh.centre();
    bool found = false;
    const double top = topAt(mesh, c.x, c.y, found);
    return {"press the top",
            {{0.0, {c.x, c.y, top + 15.0}},
             {0.5, {c.x, c.y, top + 2.0}},
             {1.0, {c.x, c.y, top - kPress}},
             {1.6, {c.x, c.y, top - kPress}},
             {2.1, {c.x, c.y, top + 15.0}},
             {2.4, {c.x, c.y, top + 15.0}}}};
}

HandPath dragPath(const ModelMesh& mesh, double speed) {
    const double y = mesh.centre().y;
    HandPath path{"drag across the top", {}};
    double x = mesh.lo().x;
    bool found = false;
    double top = 0.0;
    // The increment runs once more after the hit, so x ends one millimetre past the first column
    // that has a top.
    for (; x <= mesh.hi().x && !found; x += 1.0) {
        top = topAt(mesh, x, y, found);
    }
    double time = 0.0;
    path.points.push_back({time, {x, y, top + 15.0}});
    time += 0.5;
    path.points.push_back({time, {x, y, top - kPress}});
    // Steps 1 mm per 1/speed seconds to 10 past the box. Where the ray misses, the last found top
    // is kept, so past the edge the target stays kPress below that height.
    for (; x <= mesh.hi().x + 10.0; x += 1.0) {
        bool hit = false;
        const double here = topAt(mesh, x, y, hit);
        top = hit ? here : top;
        time += 1.0 / speed;
        path.points.push_back({time, {x, y, top - kPress}});
    }
    time += 0.5;
    path.points.push_back({time, {x, y, mesh.hi().z + 15.0}});
    path.points.push_back({time + 0.3, {x, y, mesh.hi().z + 15.0}});
    return path;
}

// Circles the centre at height h in 2-degree steps. For each direction a ray is cast inward from
// `reach` away, and the target lies kPress beyond the first hit, inside the surface. The approach
// point is 0.6 of the box diagonal out along +x, beyond any point of the box.
HandPath tracePath(const ModelMesh& mesh, double heightFraction, double speed) {
    const zvuVector3Dd c = mesh.centre();
    const double h = mesh.lo().z + heightFraction * (mesh.hi().z - mesh.lo().z);
    const double reach = (mesh.hi() - mesh.lo()).length();
    std::ostringstream name;
    name << "trace the outline at " << static_cast<int>(heightFraction * 100.0 + 0.5) << " % of the height";
    HandPath path{name.str(), {}};
    const auto direction = [](double angle) { return zvuVector3Dd{std::cos(angle), std::sin(angle), 0.0}; };
    const auto pressedAt = [&](double angle) {
        const zvuVector3Dd u = direction(angle);
        const zvuVector3Dd from{c.x + u.x * reach, c.y + u.y * reach, h};
        double d = 0.0;
        if (!mesh.firstHit(from, u * -1.0, d)) {
            // A direction with no hit sends the target to the centre.
            return zvuVector3Dd{c.x, c.y, h};
        }
        return from - u * (d + kPress);
    };
    double time = 0.0;
    const zvuVector3Dd first = pressedAt(0.0);
    path.points.push_back({time, {c.x + reach * 0.6, c.y, h}});
    time += 0.6;
    path.points.push_back({time, first});
    zvuVector3Dd last = first;
    for (int degrees = 2; degrees <= 360; degrees += 2) {
        const zvuVector3Dd next = pressedAt(degrees * std::numbers::pi / 180.0);
        // Each step takes at least 0.2 / speed, so waypoints that coincide still get a time span.
        time += std::max((next - last).length(), 0.2) / speed;
        path.points.push_back({time, next});
        last = next;
    }
    time += 0.6;
    path.points.push_back({time, {c.x + reach * 0.6, c.y, h}});
    path.points.push_back({time + 0.3, {c.x + reach * 0.6, c.y, h}});
    return path;
}

// A straight stroke through the centre with no pressing. Each end lies half the diagonal plus 15
// from the centre, outside the box. The stroke takes 2 * half / speed one way, with pauses of 0.3,
// 0.2 and 0.5 s around it.
HandPath strokePath(const ModelMesh& mesh, const zvuVector3Dd& direction, double speed) {
    const zvuVector3Dd c = mesh.centre();
    const zvuVector3Dd u = direction.normalized();
    const double half = (mesh.hi() - mesh.lo()).length() * 0.5 + 15.0;
    const zvuVector3Dd from = c - u * half;
    const zvuVector3Dd to = c + u * half;
    const double travel = 2.0 * half / speed;
    std::ostringstream name;
    name << "stroke through at " << speed << " mm/s and back";
    return {name.str(),
            {{0.0, from},
             {0.3, from},
             {0.3 + travel, to},
             {0.5 + travel, to},
             {0.5 + 2 * travel, from},
             {1.0 + 2 * travel, from}}};
}

// Moves along the line through the centre and the opening's centre, from beyond the box on the
// opening's side to half the diagonal on the far side of the centre, then back.
HandPath intoOpeningPath(const ModelMesh& mesh, double speed) {
    const zvuVector3Dd c = mesh.centre();
    const zvuVector3Dd u = (mesh.openingCentre() - c).normalized();
    const double reach = (mesh.hi() - mesh.lo()).length() * 0.5 + 15.0;
    const zvuVector3Dd outside = c + u * reach;
    const zvuVector3Dd inside = c - u * ((mesh.hi() - mesh.lo()).length() * 0.5);
    const double travel = (outside - inside).length() / speed;
    return {"into the opening and out again",
            {{0.0, outside},
             {0.3, outside},
             {0.3 + travel, inside},
             {0.6 + travel, inside},
             {0.6 + 2 * travel, outside},
             {0.9 + 2 * travel, outside}}};
}

// Eight paths: one press, one drag, traces at half and 0.9 of the height, and strokes along +x and
// down at two speeds.
std::vector<HandPath> standardPaths(const ModelMesh& mesh) {
    return {pressPath(mesh),
            dragPath(mesh),
            tracePath(mesh, 0.5),
            tracePath(mesh, 0.9),
            strokePath(mesh, {1.0, 0.0, 0.0}, 100.0),
            strokePath(mesh, {0.0, 0.0, -1.0}, 100.0),
            strokePath(mesh, {1.0, 0.0, 0.0}, 300.0),
            strokePath(mesh, {0.0, 0.0, -1.0}, 300.0)};
}

// Counts are summed and maxima taken. The largest force jump and deepest fault keep the event of
// whichever side is larger. The first miss is taken from `o` only when this side had none, checked
// before the counts are summed.
void Figures::add(const Figures& o) {
    ticks += o.ticks;
    steps += o.steps;
    keepLarger(o.largestForceJump, largestForceJump, forceJump, o.forceJump);
    keepLarger(o.deepestFault, deepestFault, fault, o.fault);
    deepestOpening = std::max(deepestOpening, o.deepestOpening);
    if (touchMisses == 0 && o.touchMisses > 0) miss = o.miss;
    touchMisses += o.touchMisses;
    freeDistance = std::max(freeDistance, o.freeDistance);
    largestForce = std::max(largestForce, o.largestForce);
    nonFinite += o.nonFinite;
    overMaximum += o.overMaximum;
    errors += o.errors;
}

std::string Figures::describe() const {
    std::ostringstream out;
    const auto at = [&](const Event& e) {
        std::ostringstream where;
        where << e.what << " at " << e.time << " s (" << e.where.x << ", " << e.where.y << ", " << e.where.z << ")";
        return where.str();
    };
    out << ticks << " ticks, " << steps << " steps; largest one-tick force change beyond the motion "
        << largestForceJump << " N (" << at(forceJump) << "); deepest proxy across a surface " << deepestFault
        << " mm (" << at(fault) << "), through an opening " << deepestOpening << " mm; " << touchMisses
        << " ticks well inside without touching";
    if (touchMisses > 0) out << " (first " << at(miss) << ")";
    out << "; proxy to stylus in free space " << freeDistance << " mm; largest force " << largestForce << " N, "
        << nonFinite << " non-finite, " << overMaximum << " over the maximum; " << errors << " errors";
    return out.str();
}

// ---------------------------------------------------------------- session

// The proxy's way into the model: where it last was outside, and whether
// it came in across a triangle.
struct QualitySession::Excursion {
    bool inside = false;
    bool opening = false;
    bool seenOutside = false;
    zvuVector3Dd lastOutside{};

    // Returns the depth inside (0 outside).
    double track(const ModelMesh& mesh, const zvuVector3Dd& p) {
        // Any point outside resets the way in, so the next entry is judged afresh.
        if (!mesh.inside(p)) {
            inside = false;
            seenOutside = true;
            lastOutside = p;
            return 0.0;
        }
        // On a model with openings the way in may not be the straight
        // segment (the proxy jumps to the collision side's proxy at each
        // exchange, which may have gone in through an opening on a way of
        // its own): a proxy that sees out through an opening may have come
        // in that way.
        if (!inside) {
            inside = true;
            // Decided once, on entry, and kept until the proxy leaves. It counts as an opening
            // only if the proxy was seen outside and either the straight way in crosses no
            // triangle, or the model is open and can be seen out of from here. A proxy that starts
            // inside is therefore always a fault.
            opening = seenOutside && (!mesh.crosses(lastOutside, p) || (mesh.open() && mesh.seesOut(p)));
        }
        return mesh.distance(p);
    }
};

// Each step stops at its first failure, leaving error_ set; run then returns empty figures.
QualitySession::QualitySession() {
    if (korvo_sim_set_manual_clock(1) != 0) {
        error_ = "the manual clock could not be switched on";
        return;
    }
    QM::collisionScheduler().setStopped(true);
    device_ = zvInitDevice(ZV_DEFAULT_DEVICE);
    if (device_ == ZV_INVALID_HANDLE) {
        error_ = "the simulated device did not open";
        return;
    }
    korvo_sim_set_encoder_quantisation(device_, 0);
    rc_ = qmCreateContext(device_);
    if (rc_ == nullptr) {
        error_ = "no rendering context";
        return;
    }
    qmMakeCurrent(rc_);
    zvGetDoublev(ZV_NOMINAL_MAX_FORCE, &maxForce_);
    zvGetDoublev(ZV_NOMINAL_MAX_STIFFNESS, &stiffness_);
    shape_ = qmGenShapes(1);
    // The device ramps its force up over half a second.
    for (int i = 0; i < 60 && error_.empty(); ++i) {
        korvo_sim_run_ticks(10);
        if (!step()) error_ = "a collision step did not finish";
    }
}

QualitySession::~QualitySession() {
    qmMakeCurrent(nullptr);
    if (rc_ != nullptr) qmDeleteContext(rc_);
    if (device_ != ZV_INVALID_HANDLE) zvDisableDevice(device_);
    QM::collisionScheduler().setStopped(false);
    zvStopScheduler();
    korvo_sim_set_manual_clock(0);
    // Drains the device's error queue so that errors of this session are not left for later ones.
    while (zvGetError().errorCode != ZV_SUCCESS) {
    }
}

QM::Context& QualitySession::context() const { return *QM::Context::fromHandle(rc_); }

// A false result means the step did not finish within the limit passed to stepAndWait.
bool QualitySession::step() { return QM::collisionScheduler().stepAndWait(10.0); }

// The model in workspace millimetres under an orthographic view of the
// whole workspace, captured through the feedback buffer as an application
// would draw it.
void QualitySession::drawFrame(const ModelMesh& mesh, const RunOptions& options) {
    // The orthographic box spans -100 to 100 on each axis; the touchable face defaults to
    // QM_FRONT.
    qmBeginFrame();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-100, 100, -100, 100, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    qmTouchableFace(options.touchableFace != nullptr ? options.touchableFace : QM_FRONT);
    qmBeginShape(QM_SHAPE_FEEDBACK_BUFFER, shape_);
    mesh.draw();
    qmEndShape();
    qmEndFrame();
}

Figures QualitySession::run(const ModelMesh& mesh, const HandPath& path, const RunOptions& options) {
    Figures f;
    if (!error_.empty() || path.points.empty()) return f;
    // Every run starts with cool motors, the stylus at the path's start and
    // the proxy on it: the model leaves the scene while the stylus is put
    // there, so that the proxy is not caught on the way from where the last
    // run left it.
    const double cool[3] = {0.0, 0.0, 0.0};
    // The hand gains come from the options, and the stylus and hand target are both put at the
    // path's start.
    korvo_sim_set_motor_temperatures(device_, cool, 3);
    korvo_sim_set_hand_gains(device_, options.handStiffness, options.handDamping);
    const zvuVector3Dd start = path.at(0.0);
    const double where[3] = {start.x, start.y, start.z};
    korvo_sim_place_stylus(device_, where);
    korvo_sim_set_hand_target(device_, where);
    qmBeginFrame();
    qmEndFrame();
    // Three collision steps while the frame is empty let the proxy follow the stylus to the start.
    for (int i = 0; i < 3; ++i) {
        korvo_sim_run_ticks(options.ticksPerStep);
        step();
    }
    drawFrame(mesh, options);
    // Three frames' worth of steps with the model drawn, redrawn after each stepsPerFrame steps,
    // before any tick is measured.
    for (unsigned i = 0; i < 3 * options.stepsPerFrame; ++i) {
        korvo_sim_run_ticks(options.ticksPerStep);
        step();
        if ((i + 1) % options.stepsPerFrame == 0) drawFrame(mesh, options);
    }

    const QM::ISceneRenderer& renderer = *context().sceneRenderer;
    const QM::Pipeline& pipeline = renderer.getPipeline();
    // Reads the simulator's true state; the velocity is read but not used.
    const auto read = [&](zvuVector3Dd& position, zvuVector3Dd& force) {
        double p[3];
        double v[3];
        double F[3];
        korvo_sim_get_true_state(device_, p, v, F);
        position = {p[0], p[1], p[2]};
        force = {F[0], F[1], F[2]};
    };
    zvuVector3Dd before;  // the stylus at the start of the tick
    zvuVector3Dd lastForce;
    read(before, lastForce);
    zvuVector3Dd lastBefore = before;
    Excursion servoProxy;
    Excursion collisionProxy;
    int freeTicks = 0;
    // Free-space distance counts only after more than three steps' worth of consecutive free
    // ticks: with 10 ticks per step, from the 31st.
    const int settle = static_cast<int>(3 * options.ticksPerStep);
    const double tickTime = 0.001;
    // The path's clock advances 0.001 per tick, so a path of 2.4 s runs about 2400 ticks.
    const int ticks = static_cast<int>(std::ceil(path.duration() / tickTime));
    for (int tick = 0; tick < ticks; ++tick) {
        const double time = (tick + 1) * tickTime;
        const zvuVector3Dd hand = path.at(time);
        const double target[3] = {hand.x, hand.y, hand.z};
        korvo_sim_set_hand_target(device_, target);
        korvo_sim_run_ticks(1);
        ++f.ticks;
        zvuVector3Dd after;
        zvuVector3Dd force;
        read(after, force);

        // The force of this tick came from the stylus where it was at the
        // tick's start; the last one from where it was a tick earlier.
        const double magnitude = force.length();
        if (!std::isfinite(magnitude)) {
            ++f.nonFinite;
        } else {
            f.largestForce = std::max(f.largestForce, magnitude);
            if (magnitude > maxForce_ + 1e-9) ++f.overMaximum;
            // The part of the force change not explained by the stylus moving against a spring of
            // the nominal stiffness. With a stiffness of 1 N/mm, a 0.5 mm move and a 0.8 N change
            // give 0.3 N.
            const double jump = (force - lastForce).length() - stiffness_ * (before - lastBefore).length();
            keepLarger(jump, f.largestForceJump, f.forceJump, {time, before, jump, path.name});
        }

        // The servo proxy is read each tick; the collision proxy is read only after steps.
        const QM::IProxy& current = *pipeline.getCurrentProxy();
        const zvuVector3Dd proxy = current.motionTransform(2)->position();
        const double depth = servoProxy.track(mesh, proxy);
        if (servoProxy.inside) {
            const Event e{time, proxy, depth, path.name + ", servo proxy"};
            if (servoProxy.opening) {
                f.deepestOpening = std::max(f.deepestOpening, depth);
            } else {
                keepLarger(depth, f.deepestFault, f.fault, e);
            }
        }
        // A miss is a proxy that does not touch while the stylus is more than kWellInside deep and
        // a triangle lies between them. Only the first miss keeps its event.
        if (!current.isTouching() && mesh.inside(before) && mesh.distance(before) > kWellInside &&
            mesh.crosses(proxy, before)) {
            if (f.touchMisses++ == 0) f.miss = {time, before, mesh.distance(before), path.name};
        }
        // Clear means more than kClear outside the bounding box on some axis.
        const bool clear = before.x < mesh.lo().x - kClear || before.y < mesh.lo().y - kClear ||
                           before.z < mesh.lo().z - kClear || before.x > mesh.hi().x + kClear ||
                           before.y > mesh.hi().y + kClear || before.z > mesh.hi().z + kClear;
        // Free also needs the proxy to coincide with the stylus or to have no triangle between
        // them, so a proxy still caught on the surface does not count.
        const bool free = clear && ((proxy - before).length() < 1e-9 || !mesh.crosses(proxy, before));
        freeTicks = free ? freeTicks + 1 : 0;
        if (freeTicks > settle) {
            // Both the servo proxy and the pipeline's output motion are measured against the
            // stylus.
            f.freeDistance = std::max(
                {f.freeDistance, (proxy - before).length(), (pipeline.getOutputMotion().position() - before).length()});
        }

        // Steps fall after every ticksPerStep ticks, counting from one: with 10, after ticks 10,
        // 20 and so on.
        const bool stepNow = (tick + 1) % static_cast<int>(options.ticksPerStep) == 0;
        if (options.trace) {
            options.trace({time, hand, before, proxy, pipeline.getOutputMotion().position(), force,
                           current.isTouching(), depth, stepNow,
                           renderer.getCollisionProxy().motionTransform(2)->position(), current.contactSet().size()});
        }
        if (stepNow) {
            step();
            ++f.steps;
            const zvuVector3Dd p = renderer.getCollisionProxy().motionTransform(2)->position();
            // The collision proxy has its own excursion, since it jumps separately from the servo
            // proxy.
            const double d = collisionProxy.track(mesh, p);
            if (collisionProxy.inside) {
                if (collisionProxy.opening) {
                    f.deepestOpening = std::max(f.deepestOpening, d);
                } else {
                    keepLarger(d, f.deepestFault, f.fault, {time, p, d, path.name + ", collision proxy"});
                }
            }
            // A frame is redrawn after every stepsPerFrame steps, as in the warm-up.
            if (f.steps % static_cast<int>(options.stepsPerFrame) == 0) drawFrame(mesh, options);
        }
        // Shifts the tick window: this tick's end position produces the next tick's force.
        lastBefore = before;
        before = after;
        lastForce = force;
    }
    // Empties the context's error queue, counting at most 1000; any further errors stay queued.
    for (QMerror e = qmGetError(); e.errorCode != QM_NO_ERROR && f.errors < 1000; e = qmGetError()) {
        ++f.errors;
    }
    return f;
}

}  // namespace qmquality
