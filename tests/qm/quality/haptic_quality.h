// Haptic quality on real models: the simulated hand drags the stylus along
// scripted paths over a model drawn with plain OpenGL inside a
// feedback-buffer shape, and every servo tick and collision step is judged.
//
// A QualitySession owns a rendering context on the simulated device, with
// the servo loop on the manual clock and the collision thread stepped one
// step at a time: its run() calls the frame functions, runs servo ticks and
// asks for collision steps from the calling thread, one after the other, so
// that no call waits for another (the frame calls never wait for a tick)
// and every run is the same to the bit. A tick runs every simulated
// millisecond, a collision step every `ticksPerStep` ticks, a frame (the
// model drawn again) every `stepsPerFrame` steps.
//
// What a run measures (Figures):
//  - the largest change of the device's force from one tick to the next
//    beyond what the stylus motion explains: a spring of the device's
//    nominal stiffness K changes its force by at most K |dp| when the
//    stylus moves by dp, so |dF| - K |dp| is what the renderer added by
//    itself (a proxy that jumped, a blend cut short);
//  - how deep the proxy ever is inside the model, at every tick (the servo
//    side's current proxy) and every step (the collision proxy), told apart
//    by how it got in: across a triangle (the renderer let it through) or
//    through an opening of the model (no triangle on its way in);
//  - the ticks on which the stylus was more than 1 mm inside the model
//    while the proxy touched nothing (other than through an opening);
//  - once the stylus has been back in free space (2 mm clear of the
//    model's bounding box) for three collision periods, how far the proxy
//    and the point the stylus is coupled to are from it;
//  - the force: never non-finite, never above the nominal maximum.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model_mesh.h"
#include "qm/qm.h"
#include "zv/zv.h"

namespace QM {
class Context;
}

namespace qmquality {

// The hand's target moves in straight lines at constant speed between
// waypoints (times in seconds from the start of the path).
struct Waypoint {
    double time;
    zvuVector3Dd at;
};

struct HandPath {
    std::string name;
    std::vector<Waypoint> points;
    double duration() const { return points.empty() ? 0.0 : points.back().time; }
    zvuVector3Dd at(double time) const;
};

// Paths scripted from the model's shape (bounding box and ray casts):
// pressing the top at the centre; dragging across the top while pressing;
// tracing the outline at half and at nine tenths of the height while
// pressing inward (over every edge and corner on the way); strokes through
// the middle along x and downward, out past the far side and back, at 100
// and at 300 mm/s (standardPaths gives them all in this order).
HandPath pressPath(const ModelMesh& mesh);
HandPath dragPath(const ModelMesh& mesh, double speed = 40.0);
HandPath tracePath(const ModelMesh& mesh, double heightFraction, double speed = 80.0);
HandPath strokePath(const ModelMesh& mesh, const zvuVector3Dd& direction, double speed);
// From outside straight into the model through its opening (the mean of its
// open edges, seen from the centre), on past the centre as far as the far
// side (pressing it from inside), and back out.
HandPath intoOpeningPath(const ModelMesh& mesh, double speed);
std::vector<HandPath> standardPaths(const ModelMesh& mesh);

// One notable moment of a run, for the messages of a test.
struct Event {
    double time = 0.0;
    zvuVector3Dd where{};
    double value = 0.0;
    std::string what;
};

struct Figures {
    int ticks = 0;
    int steps = 0;
    double largestForceJump = 0.0;  // N, beyond what the motion explains
    Event forceJump;
    double deepestFault = 0.0;    // mm: the proxy in across a triangle
    double deepestOpening = 0.0;  // mm: the proxy in through an opening
    Event fault;
    int touchMisses = 0;  // ticks
    Event miss;
    double freeDistance = 0.0;  // mm: proxy or coupling point to the stylus
    double largestForce = 0.0;  // N
    int nonFinite = 0;          // ticks
    int overMaximum = 0;        // ticks
    int errors = 0;             // recorded by the rendering library

    // Folds another run's figures in (largest of each, sums of the counts).
    void add(const Figures& other);
    std::string describe() const;
};

// What a run saw at one tick, for a trace.
struct TickRecord {
    double time;
    zvuVector3Dd hand;
    zvuVector3Dd stylus;  // at the start of the tick
    zvuVector3Dd proxy;   // the servo side's current proxy
    zvuVector3Dd output;  // the point the stylus is coupled to
    zvuVector3Dd force;
    bool touching;
    double proxyDepth;  // inside the model, 0 outside
    bool step;          // a collision step followed the tick
    zvuVector3Dd collisionProxy;
    std::size_t contactPlanes;  // the current proxy's
};

struct RunOptions {
    unsigned ticksPerStep = 10;
    unsigned stepsPerFrame = 3;
    double handStiffness = 0.5;      // N/mm
    double handDamping = 0.005;      // N s/mm
    QMenum touchableFace = nullptr;  // null: QM_FRONT
    // Called after every tick when set.
    std::function<void(const TickRecord&)> trace;
};

class QualitySession {
public:
    // Needs a current OpenGL context. Opens the default simulated device
    // with exact encoders, a rendering context on it, and lets the device's
    // force ramp up.
    QualitySession();
    ~QualitySession();
    QualitySession(const QualitySession&) = delete;
    QualitySession& operator=(const QualitySession&) = delete;

    // Empty when the session is ready.
    const std::string& error() const { return error_; }
    double nominalMaxForce() const { return maxForce_; }
    double nominalStiffness() const { return stiffness_; }

    // Places the stylus at the path's start, lets it settle over a few
    // steps with the model drawn, then follows the path.
    Figures run(const ModelMesh& mesh, const HandPath& path, const RunOptions& options = {});

private:
    struct Excursion;
    void drawFrame(const ModelMesh& mesh, const RunOptions& options);
    bool step();
    QM::Context& context() const;

    HZV device_ = ZV_INVALID_HANDLE;
    HQMRC rc_ = nullptr;
    QMuint shape_ = 0;
    double maxForce_ = 0.0;
    double stiffness_ = 0.0;
    std::string error_;
};

}  // namespace qmquality
