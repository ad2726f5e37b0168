// The touch geometry's queries through its hierarchies: float box tests of
// a node's four children at once, nearest child first, and the exact
// element tests only on the leaves the boxes cannot rule out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "qm/shapes/TouchGeometry.h"
#include "qm/shapes/TouchGeometryElements.h"
#include "qm/shapes/TouchGeometryHierarchy.h"
#include "qm/shapes/TouchGeometryTolerances.h"

namespace QM {

using namespace touch;
using zvu::zvuLineSegmentd;
using zvu::zvuVector3Dd;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Four floats: a node's four boxes are tested together.
typedef float Float4 __attribute__((vector_size(16)));

Float4 splat(float v) noexcept { return Float4{v, v, v, v}; }
Float4 load4(const float* p) noexcept {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
Float4 min4(Float4 a, Float4 b) noexcept { return a < b ? a : b; }
Float4 max4(Float4 a, Float4 b) noexcept { return a > b ? a : b; }

constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();

// The box test of a node's four boxes, grown by pad, against the line
// start + s u for s in [sMin, sMax]: for each box the s at which the line
// enters it, or infinity when it misses. It runs in float, on the start
// and the inverse direction rounded to float; the callers' pads carry an
// allowance for that rounding. Axes along which the direction (nearly)
// vanishes are tested by the start point alone, and so are all axes of a
// segment of length zero.
struct LineProbe {
    float start[3];
    float inverse[3];
    float pad[3];
    bool negative[3];
    bool still[3];
    float sMin;
    float sMax;

    void enter(const TouchGeometry::Node& node, float* out) const noexcept {
        Float4 lo = splat(sMin);
        Float4 hi = splat(sMax);
        for (int a = 0; a < 3; ++a) {
            const Float4 boxLo = load4(node.lo[a]) - splat(pad[a]);
            const Float4 boxHi = load4(node.hi[a]) + splat(pad[a]);
            const Float4 origin = splat(start[a]);
            if (still[a]) {
                lo = (origin < boxLo) | (origin > boxHi) ? splat(kFloatInfinity) : lo;
                continue;
            }
            const Float4 t0 = (boxLo - origin) * splat(inverse[a]);
            const Float4 t1 = (boxHi - origin) * splat(inverse[a]);
            lo = max4(lo, negative[a] ? t1 : t0);
            hi = min4(hi, negative[a] ? t0 : t1);
        }
        const Float4 result = lo <= hi ? lo : splat(kFloatInfinity);
        std::memcpy(out, &result, sizeof result);
    }
};

// Squared distances from a point to a node's four boxes grown by pad, in
// float as above.
struct PointProbe {
    float query[3];
    float pad[3];

    void distances(const TouchGeometry::Node& node, float* out) const noexcept {
        Float4 sum = splat(0.0f);
        for (int a = 0; a < 3; ++a) {
            const Float4 q = splat(query[a]);
            const Float4 below = load4(node.lo[a]) - splat(pad[a]) - q;
            const Float4 above = q - (load4(node.hi[a]) + splat(pad[a]));
            const Float4 d = max4(max4(below, above), splat(0.0f));
            sum += d * d;
        }
        std::memcpy(out, &sum, sizeof sum);
    }
};

// The best hit so far, ordered by (t, kind, index): the order in which the
// linear scan would let a hit stand.
struct BestHit {
    double t{kInfinity};
    int kind{3};
    std::uint32_t index{0};
    int code{0};
    bool found{false};

    bool offer(double candidateT, int candidateKind, std::uint32_t candidateIndex, int candidateCode) noexcept {
        if (found && !(candidateT < t || (candidateT == t &&
                                          (candidateKind < kind || (candidateKind == kind && candidateIndex < index)))))
            return false;
        t = candidateT;
        kind = candidateKind;
        index = candidateIndex;
        code = candidateCode;
        found = true;
        return true;
    }
};

struct BestDistance {
    double distance{kInfinity};
    std::uint32_t index{0};
    bool found{false};
    zvuVector3Dd point{};

    void offer(double candidate, std::uint32_t candidateIndex, const zvuVector3Dd& candidatePoint) noexcept {
        if (!(candidate < distance || (found && candidate == distance && candidateIndex < index))) return;
        distance = candidate;
        index = candidateIndex;
        point = candidatePoint;
        found = true;
    }
};

// Visits, nearest first, the leaves of `tree` whose boxes the probe's line
// enters at a parameter not beyond the best hit, and hands the position in
// tree.order of each leaf element to `test`. `bestS` reports the best hit's
// distance along the line so far (infinite without one); `slack` absorbs
// the rounding of the box test, so that a hit exactly at the best parameter
// is never skipped. `fetch` may prefetch a leaf's data (first position and
// count).
template <typename Test, typename Bound, typename Fetch>
void traverseAlong(const TouchGeometry::Hierarchy& tree, const LineProbe& probe, double slack, Bound bestS, Test test,
                   Fetch fetch) noexcept {
    if (tree.nodes.empty()) return;
    struct Entry {
        std::uint32_t child;
        std::uint32_t count;
        float enter;
    };
    Entry stack[kStackSize];
    int top = 0;
    stack[top++] = {0, 0, probe.sMin};
    while (top > 0) {
        const Entry entry = stack[--top];
        if (static_cast<double>(entry.enter) - slack > bestS()) continue;
        if (entry.count != 0) {
            for (std::uint32_t k = entry.child; k < entry.child + entry.count; ++k) test(k);
            continue;
        }
        const TouchGeometry::Node& node = tree.nodes[entry.child];
        float enter[4];
        probe.enter(node, enter);
        // Pushed farthest first, so that the nearest is taken next.
        Entry found[4];
        int n = 0;
        for (int j = 0; j < 4; ++j) {
            if (enter[j] == kFloatInfinity || node.count[j] == TouchGeometry::kUnused) continue;
            int at = n++;
            while (at > 0 && found[at - 1].enter < enter[j]) {
                found[at] = found[at - 1];
                --at;
            }
            found[at] = {node.child[j], node.count[j], enter[j]};
        }
        // Start fetching what the entries point to: the nearest is needed
        // next, the others later.
        for (int i = n - 1; i >= 0; --i) {
            if (found[i].count == 0) {
                const char* next = reinterpret_cast<const char*>(&tree.nodes[found[i].child]);
                __builtin_prefetch(next);
                __builtin_prefetch(next + 64);
            } else {
                fetch(found[i].child, found[i].count);
            }
        }
        for (int i = 0; i < n; ++i) stack[top++] = found[i];
    }
}

// Visits, nearest first, the leaves whose boxes (grown by the probe's pad)
// are not farther from the query than the best distance so far; `test` as
// above.
template <typename Test>
void traverseNear(const TouchGeometry::Hierarchy& tree, const PointProbe& probe, const BestDistance& best,
                  Test test) noexcept {
    if (tree.nodes.empty()) return;
    struct Entry {
        std::uint32_t child;
        std::uint32_t count;
        float distance;
    };
    Entry stack[kStackSize];
    int top = 0;
    stack[top++] = {0, 0, 0.0f};
    while (top > 0) {
        const Entry entry = stack[--top];
        if (static_cast<double>(entry.distance) * kBoxDistanceShrink > best.distance) continue;
        if (entry.count != 0) {
            for (std::uint32_t k = entry.child; k < entry.child + entry.count; ++k) test(k);
            continue;
        }
        const TouchGeometry::Node& node = tree.nodes[entry.child];
        float distance[4];
        probe.distances(node, distance);
        Entry found[4];
        int n = 0;
        for (int j = 0; j < 4; ++j) {
            if (node.count[j] == TouchGeometry::kUnused) continue;
            int at = n++;
            while (at > 0 && found[at - 1].distance < distance[j]) {
                found[at] = found[at - 1];
                --at;
            }
            found[at] = {node.child[j], node.count[j], distance[j]};
        }
        for (int i = 0; i < n; ++i) stack[top++] = found[i];
    }
}

// Squared distance from p to the triangle abc, by the Voronoi regions of its
// vertices, edges and face (the triangle must have a non-zero normal).
double pointTriangleDistanceSquared(const zvuVector3Dd& p, const zvuVector3Dd& a, const zvuVector3Dd& b,
                                    const zvuVector3Dd& c) noexcept {
    const zvuVector3Dd ab = b - a, ac = c - a, ap = p - a;
    const double d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0.0 && d2 <= 0.0) return ap.lengthSquared();
    const zvuVector3Dd bp = p - b;
    const double d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0.0 && d4 <= d3) return bp.lengthSquared();
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return (ap - ab * (d1 / (d1 - d3))).lengthSquared();
    const zvuVector3Dd cp = p - c;
    const double d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0.0 && d5 <= d6) return cp.lengthSquared();
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return (ap - ac * (d2 / (d2 - d6))).lengthSquared();
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0)
        return (bp - (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))).lengthSquared();
    const double scale = 1.0 / (va + vb + vc);
    return (ap - ab * (vb * scale) - ac * (vc * scale)).lengthSquared();
}

constexpr int kPointKind = 0;
constexpr int kLineKind = 1;
constexpr int kTriangleKind = 2;

}  // namespace

// The boxes are grown by the margins of TouchGeometryTolerances.h, so that
// pruning never drops an element the linear scan would report.
TouchHit TouchGeometry::intersectHierarchy(const zvuLineSegmentd& segment, FaceMode faces, double eps) const noexcept {
    const zvuVector3Dd start = segment.start();
    const zvuVector3Dd direction = segment.unitDirection();
    const double length = segment.getLength();
    const double scale =
        std::max({magnitude_, largestMagnitude(start), largestMagnitude(segment.end()), length, 1e-30});
    const double rounding = roundingAllowance(scale);
    const double floatMargin = floatAllowance(scale);
    auto probeFor = [&](const double* pad, double sMin, double sMax) noexcept {
        LineProbe probe{};
        for (int a = 0; a < 3; ++a) {
            probe.start[a] = static_cast<float>(start[a]);
            // A zero-length segment only ever touches at its start.
            probe.still[a] = length == 0.0 || std::fabs(direction[a]) < 1e-30;
            probe.negative[a] = direction[a] < 0.0;
            probe.inverse[a] = probe.still[a] ? 0.0f : static_cast<float>(1.0 / direction[a]);
            // A still axis still drifts by up to 1e-30 per unit of s.
            probe.pad[a] = floatUp(pad[a] + floatMargin + 1e-30 * (std::fabs(sMin) + std::fabs(sMax)));
        }
        probe.sMin = floatDown(sMin);
        probe.sMax = floatUp(sMax);
        return probe;
    };

    BestHit best;
    auto bestS = [&best, length]() noexcept { return best.found ? best.t * length : kInfinity; };
    double t = 0.0;

    const double nearMargin = nearPad(eps, rounding);
    const double near[3] = {nearMargin, nearMargin, nearMargin};
    double slack = entrySlack(rounding, scale, length, 0.0);
    const LineProbe nearProbe =
        pointTree_.nodes.empty() && lineTree_.nodes.empty() ? LineProbe{} : probeFor(near, -slack, length + slack);
    traverseAlong(
        pointTree_, nearProbe, slack, bestS,
        [&](std::uint32_t k) noexcept {
            const std::uint32_t i = pointTree_.order[k];
            if (pointHit(segment, points_[i], eps, t)) best.offer(t, kPointKind, i, 0);
        },
        [](std::uint32_t, std::uint32_t) noexcept {});
    for (std::uint32_t i : pointTree_.always)
        if (pointHit(segment, points_[i], eps, t)) best.offer(t, kPointKind, i, 0);

    traverseAlong(
        lineTree_, nearProbe, slack, bestS,
        [&](std::uint32_t k) noexcept {
            const std::uint32_t i = lineTree_.order[k];
            if (lineHit(segment, lines_[i], eps, t)) best.offer(t, kLineKind, i, 0);
        },
        [](std::uint32_t, std::uint32_t) noexcept {});
    for (std::uint32_t i : lineTree_.always)
        if (lineHit(segment, lines_[i], eps, t)) best.offer(t, kLineKind, i, 0);

    // A zero-length segment never crosses a triangle.
    if (faces != FaceMode::None && length > 0.0) {
        double pad[3];
        for (int a = 0; a < 3; ++a) pad[a] = trianglePad(eps, triangleTree_.lo[a], triangleTree_.hi[a], rounding);
        const double beyond = crossingBeyond(eps, scale, rounding);
        auto test = [&](std::uint32_t i) noexcept {
            const int code = triangleHit(triangles_[i], segment, faces, eps, t);
            if (code != 0) best.offer(t, kTriangleKind, i, code);
        };
        // The quick test rejects what the exact one surely would: a line
        // running parallel to the plane within eps, or crossing it outside
        // the triangle by more than the containment tolerance could accept.
        const zvuVector3Dd s0 = start;
        const zvuVector3Dd dir = direction;
        auto quickTest = [&](std::uint32_t k) noexcept {
            const TriangleRecord& r = triangleRecords_[k];
            if (r.reach < 0.0f) return;  // zero normal: never crossed
            const zvuVector3Dd v0{r.v[0], r.v[1], r.v[2]};
            const zvuVector3Dd e1 = zvuVector3Dd{r.v[3], r.v[4], r.v[5]} - v0;
            const zvuVector3Dd e2 = zvuVector3Dd{r.v[6], r.v[7], r.v[8]} - v0;
            const zvuVector3Dd n = e1.cross(e2);
            const zvuVector3Dd p = dir.cross(e2);
            const double det = e1.dot(p);
            if (det * det < eps * eps * n.lengthSquared() * kQuickParallelShrink) return;
            const double inverse = 1.0 / det;
            const zvuVector3Dd sv = s0 - v0;
            const double u = sv.dot(p) * inverse;
            const zvuVector3Dd q = sv.cross(e1);
            const double v = dir.dot(q) * inverse;
            const double margin = quickCrossingMargin(eps, rounding, r.reach);
            if (u < -margin || v < -margin || u + v > 1.0 + margin) return;
            test(triangleTree_.order[k]);
        };
        slack = entrySlack(rounding, scale, length, beyond);
        auto fetch = [this](std::uint32_t first, std::uint32_t count) noexcept {
            const char* records = reinterpret_cast<const char*>(&triangleRecords_[first]);
            for (std::uint32_t b = 0; b < count * sizeof(TriangleRecord); b += 64) __builtin_prefetch(records + b);
        };
        traverseAlong(triangleTree_, probeFor(pad, -beyond, length + beyond), slack, bestS, quickTest, fetch);
        for (std::uint32_t i : triangleTree_.always) test(i);
    }

    TouchHit hit;
    if (best.found) {
        hit.kind = best.kind == kPointKind  ? TouchHit::Kind::Point
                   : best.kind == kLineKind ? TouchHit::Kind::Line
                                            : TouchHit::Kind::Triangle;
        hit.index = static_cast<int>(best.index);
        hit.t = best.t;
        hit.code = best.code;
        hit.point = segment.pointAt(best.t);
    }
    return hit;
}

ClosestElements TouchGeometry::closestHierarchy(const zvuVector3Dd& query, double eps) const noexcept {
    const double scale = std::max({magnitude_, largestMagnitude(query), 1e-30});
    const double rounding = roundingAllowance(scale);
    const double near[3] = {rounding, rounding, rounding};
    // Float box tests, as in intersectHierarchy.
    const double floatMargin = floatAllowance(scale);
    auto probeFor = [&](const double* pad) noexcept {
        PointProbe probe{};
        for (int a = 0; a < 3; ++a) {
            probe.query[a] = static_cast<float>(query[a]);
            probe.pad[a] = floatUp(pad[a] + floatMargin);
        }
        return probe;
    };
    ClosestElements result;
    zvuVector3Dd p{};

    BestDistance triangles;
    double pad[3];
    for (int a = 0; a < 3; ++a) pad[a] = trianglePad(eps, triangleTree_.lo[a], triangleTree_.hi[a], rounding);
    auto testTriangle = [&](std::uint32_t i) noexcept {
        const double d = triangleDistance(triangles_[i], query, eps, p);
        triangles.offer(d, i, p);
    };
    for (std::uint32_t i : triangleTree_.always) testTriangle(i);
    // The quick test skips a triangle whose true distance, less what the
    // containment tolerance can take off it (a projection accepted outside
    // the triangle lies within `widening` of it), is still beyond the best.
    const double widening = containmentWidening(pad, rounding);
    auto quickTriangle = [&](std::uint32_t k) noexcept {
        const TriangleRecord& r = triangleRecords_[k];
        if (triangles.found && r.reach >= 0.0f && r.reach <= 1e6f) {
            const zvuVector3Dd a{r.v[0], r.v[1], r.v[2]};
            const zvuVector3Dd b{r.v[3], r.v[4], r.v[5]};
            const zvuVector3Dd c{r.v[6], r.v[7], r.v[8]};
            const double distance = std::sqrt(pointTriangleDistanceSquared(query, a, b, c));
            const double bound = distance * kQuickDistanceShrink - widening;
            if (bound > 0.0 && bound * bound > triangles.distance) return;
        }
        testTriangle(triangleTree_.order[k]);
    };
    traverseNear(triangleTree_, probeFor(pad), triangles, quickTriangle);
    if (triangles.found) {
        result.triangle = static_cast<int>(triangles.index);
        result.trianglePoint = triangles.point;
        result.triangleDistanceSquared = triangles.distance;
    }

    BestDistance lines;
    auto testLine = [&](std::uint32_t i) noexcept { lines.offer(lineDistance(lines_[i], query, p), i, p); };
    for (std::uint32_t i : lineTree_.always) testLine(i);
    const PointProbe nearProbe = probeFor(near);
    traverseNear(lineTree_, nearProbe, lines, [&](std::uint32_t k) noexcept { testLine(lineTree_.order[k]); });
    if (lines.found) {
        result.line = static_cast<int>(lines.index);
        result.linePoint = lines.point;
        result.lineDistanceSquared = lines.distance;
    }

    BestDistance points;
    auto testPoint = [&](std::uint32_t i) noexcept { points.offer(pointDistance(points_[i], query), i, {}); };
    for (std::uint32_t i : pointTree_.always) testPoint(i);
    traverseNear(pointTree_, nearProbe, points, [&](std::uint32_t k) noexcept { testPoint(pointTree_.order[k]); });
    if (points.found) {
        result.point = static_cast<int>(points.index);
        result.pointDistanceSquared = points.distance;
    }
    return result;
}

}  // namespace QM
