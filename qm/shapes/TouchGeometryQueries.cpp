// The touch geometry's queries through its hierarchies: float box tests of
// a node's children four at a time, nearest child first; for the triangles
// of a leaf, a float filter on four triangles at once, the quick test in
// double where the filter could not tell the side of the line, and the
// exact element test (on a copy of the triangle made from its block) only on
// the few left. Plain SSE through the compiler's vector types; nothing here
// needs a wider instruction set.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "qm/shapes/TouchGeometry.h"
#include "qm/shapes/TouchGeometryElements.h"
#include "qm/shapes/TouchGeometryHierarchy.h"
#include "qm/shapes/TouchGeometryTolerances.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace QM {

using namespace touch;
using zvu::zvuLineSegmentd;
using zvu::zvuVector3Dd;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();
constexpr int kWidth = TouchGeometry::kWidth;

// Four floats, and four lanes of comparison results (all bits set where
// true).
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Mask4 __attribute__((vector_size(16)));

Float4 splat(float v) noexcept { return Float4{v, v, v, v}; }
Float4 load4(const float* p) noexcept {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Where `candidate` is NaN (an axis the line runs along exactly on a
// plane of the box: no constraint), `current` stays.
Float4 larger(Float4 candidate, Float4 current) noexcept { return candidate > current ? candidate : current; }
Float4 smaller(Float4 candidate, Float4 current) noexcept { return candidate < current ? candidate : current; }
Float4 absolute(Float4 v) noexcept { return v < 0.0f ? -v : v; }

// Bit j set where lane j is true.
unsigned bits(Mask4 m) noexcept {
#if defined(__SSE__)
    return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
#else
    return (m[0] & 1u) | (m[1] & 2u) | (m[2] & 4u) | (m[3] & 8u);
#endif
}

// The box test of a node's boxes, grown by pad, against the line
// start + s u for s in [sMin, sMax]: for each box the s at which the line
// enters it. It runs in float, on the start and the inverse direction
// rounded to float; the callers' pads carry an allowance for that rounding.
// For each axis the plane the line meets first (near) and last (far) is
// chosen once per query. An axis along which the direction (nearly)
// vanishes, and every axis of a segment of length zero, has an infinite
// inverse: the start then lies in the slab or not, and where it lies
// exactly on a plane the product is NaN, which the comparisons skip.
struct LineProbe {
    Float4 nearOrigin[3];
    Float4 farOrigin[3];
    Float4 inverse[3];
    int nearRow[3];
    int farRow[3];
    float sMin;
    float sMax;

    // Bit j set when the line enters child j's box at a parameter no
    // greater than `limit` (and within [sMin, sMax]); enter[j] is that
    // parameter. Unused children have empty boxes and are never entered.
    unsigned enter(const TouchGeometry::Node& node, float limit, float* enter) const noexcept {
        unsigned mask = 0;
        const float last = std::min(sMax, limit);
        for (int h = 0; h < kWidth / 4; ++h) {
            Float4 lo = splat(sMin);
            Float4 hi = splat(last);
            for (int a = 0; a < 3; ++a) {
                lo = larger((load4(&node.bounds[nearRow[a]][4 * h]) - nearOrigin[a]) * inverse[a], lo);
                hi = smaller((load4(&node.bounds[farRow[a]][4 * h]) - farOrigin[a]) * inverse[a], hi);
            }
            std::memcpy(enter + 4 * h, &lo, sizeof lo);
            mask |= bits(lo <= hi) << (4 * h);
        }
        return mask;
    }
};

// Squared distances from a point to a node's boxes grown by pad, in float
// as above.
struct PointProbe {
    float query[3];
    float pad[3];

    void distances(const TouchGeometry::Node& node, float* out) const noexcept {
        for (int h = 0; h < kWidth / 4; ++h) {
            Float4 sum = splat(0.0f);
            for (int a = 0; a < 3; ++a) {
                const Float4 q = splat(query[a]);
                const Float4 below = load4(&node.bounds[a][4 * h]) - splat(pad[a]) - q;
                const Float4 above = q - (load4(&node.bounds[3 + a][4 * h]) + splat(pad[a]));
                const Float4 d = larger(larger(below, above), splat(0.0f));
                sum += d * d;
            }
            std::memcpy(out + 4 * h, &sum, sizeof sum);
        }
    }
};

// The float crossing filter of TouchGeometryTolerances.h on the four
// triangles of a block: bit j set when lane j may be crossed; `unsure` has
// those of them whose determinant's sign was not known, the lines (nearly)
// parallel to the plane, which the quick test in double is left to reject.
struct CrossingFilter {
    Float4 origin[3];
    Float4 direction[3];
    Float4 startSize;
    Float4 base;
    Float4 perReach;
    Float4 graze;

    unsigned candidates(const TouchGeometry::TriangleBlock& b, unsigned& unsure) const noexcept {
        Float4 e1[3], e2[3], sv[3];
        const Float4* d = direction;
        for (int a = 0; a < 3; ++a) {
            const Float4 v0 = load4(b.v[a]);
            e1[a] = load4(b.v[3 + a]) - v0;
            e2[a] = load4(b.v[6 + a]) - v0;
            sv[a] = origin[a] - v0;
        }
        const Float4 px = d[1] * e2[2] - d[2] * e2[1];
        const Float4 py = d[2] * e2[0] - d[0] * e2[2];
        const Float4 pz = d[0] * e2[1] - d[1] * e2[0];
        const Float4 det = e1[0] * px + e1[1] * py + e1[2] * pz;
        const Float4 u = sv[0] * px + sv[1] * py + sv[2] * pz;
        const Float4 qx = sv[1] * e1[2] - sv[2] * e1[1];
        const Float4 qy = sv[2] * e1[0] - sv[0] * e1[2];
        const Float4 qz = sv[0] * e1[1] - sv[1] * e1[0];
        const Float4 v = d[0] * qx + d[1] * qy + d[2] * qz;

        const Float4 reach = load4(b.reach);
        const Float4 edges = load4(b.edgeNorm);
        const Float4 far = larger(larger(absolute(sv[0]), absolute(sv[1])), absolute(sv[2]));
        const Float4 errorUV = (startSize + far) * edges * splat(kFloatCrossingError);
        const Float4 errorDet = edges * edges * splat(kFloatDeterminantError);
        // With the sign of det known, s u and s v (s = sign(det)) against
        // |det| bound the barycentric parameters without dividing.
        const Float4 size = absolute(det);
        const Mask4 flip = reinterpret_cast<Mask4>(det) & Mask4{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
        const Float4 signedU = reinterpret_cast<Float4>(reinterpret_cast<Mask4>(u) ^ flip);
        const Float4 signedV = reinterpret_cast<Float4>(reinterpret_cast<Mask4>(v) ^ flip);
        const Float4 margin = base + perReach * reach;
        const Float4 bound = size + errorDet;
        const Float4 grazing = graze * reach * edges * edges;
        const Float4 below = -(margin * bound + grazing);
        const Mask4 known = size > errorDet;
        const Mask4 outside = (signedU + errorUV < below) | (signedV + errorUV < below) |
                              ((signedU + signedV) - (errorUV + errorUV) > (splat(1.0f) + margin) * bound + grazing);
        const Mask4 reject = (known & outside) | (reach < splat(0.0f));
        const unsigned kept = ~bits(reject) & 0xfu;
        unsure = kept & ~bits(known);
        return kept;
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

void prefetchNode(const TouchGeometry::Node& node) noexcept {
    const char* p = reinterpret_cast<const char*>(&node);
    for (std::size_t b = 0; b < sizeof node; b += 64) __builtin_prefetch(p + b);
}

// Visits, nearest first, the leaves of `tree` whose boxes the probe's line
// enters at a parameter not beyond `limit`, and hands each leaf (child and
// count) to `leaf`, which may lower `limit` as it finds hits. `limit` is the
// best hit's distance along the line plus the rounding of the box test, so
// that a hit exactly at the best parameter is never skipped. `fetch` may
// prefetch a leaf's data.
template <typename Leaf, typename Fetch>
void traverseAlong(const TouchGeometry::Hierarchy& tree, const LineProbe& probe, const float& limit, Leaf leaf,
                   Fetch fetch) noexcept {
    if (tree.nodes.empty()) return;
    struct Entry {
        std::uint32_t child;
        std::uint32_t count;
        float enter;
    };
    Entry stack[kStackSize];
    int top = 0;
    Entry current{0, 0, probe.sMin};
    for (;;) {
        if (current.enter <= limit) {
            if (current.count != 0) {
                leaf(current.child, current.count);
            } else {
                const TouchGeometry::Node& node = tree.nodes[current.child];
                float enter[kWidth];
                unsigned mask = probe.enter(node, limit, enter);
                if (mask != 0 && (mask & (mask - 1)) == 0) {
                    // One child entered: taken next.
                    const int j = std::countr_zero(mask);
                    current = {node.child[j], node.count[j], enter[j]};
                    if (current.count == 0)
                        prefetchNode(tree.nodes[current.child]);
                    else
                        fetch(current.child, current.count);
                    continue;
                }
                if (mask != 0) {
                    // The children entered, sorted farthest first onto the
                    // stack; the nearest is taken next. (The stack has room:
                    // a node at depth d finds at most kWidth children above
                    // (kWidth - 1)(d - 1) entries.)
                    Entry* found = stack + top;
                    int n = 0;
                    do {
                        const int j = std::countr_zero(mask);
                        mask &= mask - 1;
                        const Entry e{node.child[j], node.count[j], enter[j]};
                        if (e.count == 0)
                            prefetchNode(tree.nodes[e.child]);
                        else
                            fetch(e.child, e.count);
                        int at = n++;
                        while (at > 0 && found[at - 1].enter < e.enter) {
                            found[at] = found[at - 1];
                            --at;
                        }
                        found[at] = e;
                    } while (mask != 0);
                    top += n - 1;
                    current = found[n - 1];
                    continue;
                }
            }
        }
        if (top == 0) return;
        current = stack[--top];
    }
}

// Visits, nearest first, the leaves whose boxes (grown by the probe's pad)
// are not farther from the query than the best distance so far; `leaf` and
// `fetch` as above.
template <typename Leaf, typename Fetch>
void traverseNear(const TouchGeometry::Hierarchy& tree, const PointProbe& probe, const BestDistance& best, Leaf leaf,
                  Fetch fetch) noexcept {
    if (tree.nodes.empty()) return;
    struct Entry {
        std::uint32_t child;
        std::uint32_t count;
        float distance;
    };
    // A float box distance is compared with an allowance for its rounding.
    auto beyond = [&best](float distance) noexcept {
        return static_cast<double>(distance) * kBoxDistanceShrink > best.distance;
    };
    Entry stack[kStackSize];
    int top = 0;
    stack[top++] = {0, 0, 0.0f};
    while (top > 0) {
        const Entry entry = stack[--top];
        if (beyond(entry.distance)) continue;
        if (entry.count != 0) {
            leaf(entry.child, entry.count);
            continue;
        }
        const TouchGeometry::Node& node = tree.nodes[entry.child];
        float distance[kWidth];
        probe.distances(node, distance);
        // The children near enough, sorted farthest first onto the stack.
        Entry* found = stack + top;
        int n = 0;
        for (int j = 0; j < kWidth; ++j) {
            if (node.count[j] == TouchGeometry::kUnused || beyond(distance[j])) continue;
            if (node.count[j] == 0)
                prefetchNode(tree.nodes[node.child[j]]);
            else
                fetch(node.child[j], node.count[j]);
            int at = n++;
            while (at > 0 && found[at - 1].distance < distance[j]) {
                found[at] = found[at - 1];
                --at;
            }
            found[at] = {node.child[j], node.count[j], distance[j]};
        }
        top += n;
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

// Vertex k of a block's triangle in lane `lane`.
zvuVector3Dd vertexOf(const TouchGeometry::TriangleBlock& b, int k, int lane) noexcept {
    return {b.v[3 * k][lane], b.v[3 * k + 1][lane], b.v[3 * k + 2][lane]};
}

// Squared distances from a point (each coordinate in all four lanes) to the
// boxes of a block's triangles, in float.
void boxDistancesSquared(const TouchGeometry::TriangleBlock& b, const Float4* point, float* out) noexcept {
    Float4 sum = splat(0.0f);
    for (int a = 0; a < 3; ++a) {
        const Float4 x0 = load4(b.v[a]), x1 = load4(b.v[3 + a]), x2 = load4(b.v[6 + a]);
        const Float4 lo = smaller(smaller(x0, x1), x2);
        const Float4 hi = larger(larger(x0, x1), x2);
        const Float4 d = larger(larger(lo - point[a], point[a] - hi), splat(0.0f));
        sum += d * d;
    }
    std::memcpy(out, &sum, sizeof sum);
}

// The triangle in lane `lane` of a block, as it is in storage: the same
// vertices and plane, so that its tests compute what the stored triangle's
// would, bit for bit.
zvu::PrimitiveTriangle triangleOf(const TouchGeometry::TriangleBlock& b, int lane) noexcept {
    zvu::PrimitiveTriangle triangle;
    for (int k = 0; k < 3; ++k) triangle.vertices[k] = {b.v[3 * k][lane], b.v[3 * k + 1][lane], b.v[3 * k + 2][lane]};
    triangle.normal = {b.plane[0][lane], b.plane[1][lane], b.plane[2][lane]};
    triangle.d = b.plane[3][lane];
    return triangle;
}

// The lanes of a triangle leaf, block by block, as lane masks.
class LeafLanes {
public:
    explicit LeafLanes(std::uint32_t count) noexcept : lane_(leafLane(count)), left_(leafSize(count)) {}
    bool more() const noexcept { return left_ != 0; }
    unsigned next() noexcept {
        const std::uint32_t taken = std::min(left_, 4 - lane_);
        const unsigned mask = ((1u << taken) - 1) << lane_;
        left_ -= taken;
        lane_ = 0;
        return mask;
    }

private:
    std::uint32_t lane_;
    std::uint32_t left_;
};

void prefetchLeaf(const std::vector<TouchGeometry::TriangleBlock>& blocks, std::uint32_t first,
                  std::uint32_t count) noexcept {
    const char* p = reinterpret_cast<const char*>(&blocks[first]);
    const std::size_t end = sizeof(TouchGeometry::TriangleBlock) * ((leafLane(count) + leafSize(count) + 3) / 4);
    for (std::size_t b = 0; b < end; b += 64) __builtin_prefetch(p + b);
}

constexpr int kPointKind = 0;
constexpr int kLineKind = 1;
constexpr int kTriangleKind = 2;

}  // namespace

// The boxes are grown by the margins of TouchGeometryTolerances.h, so that
// pruning never drops an element the linear scan would report.
TouchHit TouchGeometry::intersectHierarchy(const zvuLineSegmentd& segment, FaceMode faces, double eps,
                                           const zvuVector3Dd& start, const zvuVector3Dd& end,
                                           double length) const noexcept {
    const zvuVector3Dd direction = segment.unitDirection();
    const double scale = std::max(std::max(magnitude_, length),
                                  std::max(std::max(largestMagnitude(start), largestMagnitude(end)), 1e-30));
    const double rounding = roundingAllowance(scale);
    const double floatMargin = floatAllowance(scale);
    // The inverse direction in float, divided once for all three axes (its
    // rounding is within the float allowance, as is that of the start). A
    // still axis has an infinite inverse and the planes of a positive one;
    // the others take the near plane by the sign of the direction. All
    // without branching on the direction, which varies from query to query.
    Float4 inverse = splat(1.0f) / Float4{static_cast<float>(direction.x), static_cast<float>(direction.y),
                                          static_cast<float>(direction.z), 1.0f};
    int negative[3];
    for (int a = 0; a < 3; ++a) {
        // A zero-length segment only ever touches at its start.
        const bool still = length == 0.0 || std::fabs(direction[a]) < 1e-30;
        inverse[a] = still ? kFloatInfinity : inverse[a];
        negative[a] = !still && direction[a] < 0.0;
    }
    auto probeFor = [&](const double* pad, double sMin, double sMax) noexcept {
        LineProbe probe;
        // A still axis still drifts by up to 1e-30 per unit of s.
        const double drift = 1e-30 * (std::fabs(sMin) + std::fabs(sMax));
        for (int a = 0; a < 3; ++a) {
            const float origin = static_cast<float>(start[a]);
            const float grown = floatUp(pad[a] + floatMargin + drift);
            const float towards = negative[a] != 0 ? -grown : grown;
            probe.inverse[a] = splat(inverse[a]);
            probe.nearRow[a] = a + 3 * negative[a];
            probe.farRow[a] = a + 3 - 3 * negative[a];
            probe.nearOrigin[a] = splat(origin + towards);
            probe.farOrigin[a] = splat(origin - towards);
        }
        probe.sMin = floatDown(sMin);
        probe.sMax = floatUp(sMax);
        return probe;
    };

    BestHit best;
    double t = 0.0;
    // The best hit's distance along the line plus `slack`, rounded up.
    float limit = kFloatInfinity;
    double slack = 0.0;
    auto offer = [&](int kind, std::uint32_t i, int code) noexcept {
        if (best.offer(t, kind, i, code)) limit = floatUp(best.t * length + slack);
    };

    const double nearMargin = nearPad(eps, rounding);
    const double near[3] = {nearMargin, nearMargin, nearMargin};
    slack = entrySlack(rounding, scale, length, 0.0);
    if (!pointTree_.nodes.empty() || !lineTree_.nodes.empty()) {
        const LineProbe nearProbe = probeFor(near, -slack, length + slack);
        auto noFetch = [](std::uint32_t, std::uint32_t) noexcept {};
        traverseAlong(
            pointTree_, nearProbe, limit,
            [&](std::uint32_t first, std::uint32_t count) noexcept {
                for (std::uint32_t k = first; k < first + leafSize(count); ++k) {
                    const std::uint32_t i = pointTree_.order[k];
                    if (pointHit(segment, points_[i], eps, t)) offer(kPointKind, i, 0);
                }
            },
            noFetch);
        traverseAlong(
            lineTree_, nearProbe, limit,
            [&](std::uint32_t first, std::uint32_t count) noexcept {
                for (std::uint32_t k = first; k < first + leafSize(count); ++k) {
                    const std::uint32_t i = lineTree_.order[k];
                    if (lineHit(segment, lines_[i], eps, t)) offer(kLineKind, i, 0);
                }
            },
            noFetch);
    }
    for (std::uint32_t i : pointTree_.always)
        if (pointHit(segment, points_[i], eps, t)) offer(kPointKind, i, 0);
    for (std::uint32_t i : lineTree_.always)
        if (lineHit(segment, lines_[i], eps, t)) offer(kLineKind, i, 0);

    // A zero-length segment never crosses a triangle.
    if (faces != FaceMode::None && length > 0.0) {
        double pad[3];
        for (int a = 0; a < 3; ++a) pad[a] = trianglePad(eps, triangleTree_.lo[a], triangleTree_.hi[a], rounding);
        const double beyond = crossingBeyond(eps, scale, rounding);
        const double along = crossingRounding(scale, length, beyond);
        auto test = [&](std::uint32_t i) noexcept {
            const int code = triangleHit(triangles_[i], segment, faces, eps, t);
            if (code != 0) offer(kTriangleKind, i, code);
        };
        auto testCopy = [&](const TriangleBlock& b, int lane) noexcept {
            const int code = triangleHit(triangleOf(b, lane), segment, faces, eps, t);
            if (code != 0) offer(kTriangleKind, b.index[lane], code);
        };
        // The quick test rejects what the exact one surely would: a line
        // running parallel to the plane within eps, or crossing it outside
        // the triangle by more than the containment tolerance could accept.
        // Where the float filter knew the side of the line it already was
        // about as strict, and the exact test follows it straight away.
        const zvuVector3Dd s0 = start;
        const zvuVector3Dd dir = direction;
        auto quickTest = [&](const TriangleBlock& b, int lane) noexcept {
            const zvuVector3Dd v0 = vertexOf(b, 0, lane);
            const zvuVector3Dd e1 = vertexOf(b, 1, lane) - v0;
            const zvuVector3Dd e2 = vertexOf(b, 2, lane) - v0;
            const zvuVector3Dd n = e1.cross(e2);
            const zvuVector3Dd p = dir.cross(e2);
            const double det = e1.dot(p);
            const double normalLength = n.length();
            const double edgeProduct = std::sqrt(e1.lengthSquared() * e2.lengthSquared());
            if (std::fabs(det) + quickParallelAllowance(edgeProduct, normalLength) <
                eps * normalLength * kQuickParallelShrink)
                return;
            const double inverse = 1.0 / det;
            const zvuVector3Dd sv = s0 - v0;
            const double u = sv.dot(p) * inverse;
            const zvuVector3Dd q = sv.cross(e1);
            const double v = dir.dot(q) * inverse;
            const double cosine = std::fabs(det) / normalLength;
            const double margin = quickCrossingMargin(eps, rounding, along, cosine, b.reach[lane]);
            if (u < -margin || v < -margin || u + v > 1.0 + margin) return;
            testCopy(b, lane);
        };
        CrossingFilter filter;
        for (int a = 0; a < 3; ++a) {
            filter.origin[a] = splat(static_cast<float>(start[a]));
            filter.direction[a] = splat(static_cast<float>(direction[a]));
        }
        filter.startSize = splat(floatUp(largestMagnitude(start)));
        filter.base = splat(floatCrossingBase(eps));
        filter.perReach = splat(floatCrossingPerReach(eps, rounding));
        filter.graze = splat(floatCrossingGraze(along));
        auto leaf = [&](std::uint32_t first, std::uint32_t count) noexcept {
            LeafLanes lanes(count);
            for (std::uint32_t block = first; lanes.more(); ++block) {
                const TriangleBlock& b = triangleBlocks_[block];
                unsigned unsure = 0;
                for (unsigned kept = filter.candidates(b, unsure) & lanes.next(); kept != 0; kept &= kept - 1) {
                    const int lane = std::countr_zero(kept);
                    if ((unsure >> lane) & 1u)
                        quickTest(b, lane);
                    else
                        testCopy(b, lane);
                }
            }
        };
        auto fetch = [this](std::uint32_t first, std::uint32_t count) noexcept {
            prefetchLeaf(triangleBlocks_, first, count);
        };
        slack = entrySlack(rounding, scale, length, beyond);
        if (best.found) limit = floatUp(best.t * length + slack);
        traverseAlong(triangleTree_, probeFor(pad, -beyond, length + beyond), limit, leaf, fetch);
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
    // Before it, the distance to each triangle's box, in float, skips those
    // whose box alone is that far; the triangles left are tested nearest
    // first, so that the first exact test is likely the leaf's best and
    // spares the others.
    const double widening = containmentWidening(pad, rounding);
    const Float4 point[3] = {splat(static_cast<float>(query.x)), splat(static_cast<float>(query.y)),
                             splat(static_cast<float>(query.z))};
    auto quickTriangles = [&](std::uint32_t first, std::uint32_t count) noexcept {
        const std::uint32_t lane0 = leafLane(count);
        const std::uint32_t size = leafSize(count);
        // Box distances (squared, in float) beyond `far` are beyond the best
        // by more than their rounding (kBoxDistanceShrink of the distance
        // and the float allowance).
        float far = kFloatInfinity;
        if (triangles.found) {
            const double reach = (std::sqrt(triangles.distance) + widening) / kBoxDistanceShrink + floatMargin;
            far = floatUp(reach * reach);
        }
        struct Candidate {
            double bound;
            std::uint32_t k;
        };
        Candidate candidates[kLeafSize];
        int n = 0;
        for (std::uint32_t block = 0; 4 * block < lane0 + size; ++block) {
            const TriangleBlock& b = triangleBlocks_[first + block];
            float boxDistance[4];
            boxDistancesSquared(b, point, boxDistance);
            for (std::uint32_t lane = block == 0 ? lane0 : 0; lane < 4 && 4 * block + lane < lane0 + size; ++lane) {
                const float reach = b.reach[lane];
                // Triangles the quick test does not take are tested first.
                double bound = -kInfinity;
                if (reach >= 0.0f && reach <= 1e6f) {
                    if (boxDistance[lane] > far) continue;
                    // The distance to the triangle's plane is a lower bound
                    // too (the vertices lie on it to well within `rounding`
                    // for a triangle the quick test takes).
                    if (triangles.found) {
                        const double plane = std::fabs(b.plane[0][lane] * query.x + b.plane[1][lane] * query.y +
                                                       b.plane[2][lane] * query.z + b.plane[3][lane]) -
                                             rounding - widening;
                        if (plane > 0.0 && plane * plane * kQuickDistanceShrink > triangles.distance) continue;
                    }
                    const int l = static_cast<int>(lane);
                    const double distance = std::sqrt(
                        pointTriangleDistanceSquared(query, vertexOf(b, 0, l), vertexOf(b, 1, l), vertexOf(b, 2, l)));
                    bound = distance * kQuickDistanceShrink - widening;
                }
                int at = n++;
                while (at > 0 && candidates[at - 1].bound > bound) {
                    candidates[at] = candidates[at - 1];
                    --at;
                }
                candidates[at] = {bound, 4 * block + lane};
            }
        }
        for (int i = 0; i < n; ++i) {
            const double bound = candidates[i].bound;
            // The bounds only grow from here.
            if (triangles.found && bound > 0.0 && bound * bound > triangles.distance) break;
            const std::uint32_t k = candidates[i].k;
            const TriangleBlock& b = triangleBlocks_[first + k / 4];
            const int lane = static_cast<int>(k % 4);
            const double d = triangleDistance(triangleOf(b, lane), query, eps, p);
            triangles.offer(d, b.index[lane], p);
        }
    };
    auto fetchBlocks = [this](std::uint32_t first, std::uint32_t count) noexcept {
        prefetchLeaf(triangleBlocks_, first, count);
    };
    traverseNear(triangleTree_, probeFor(pad), triangles, quickTriangles, fetchBlocks);
    if (triangles.found) {
        result.triangle = static_cast<int>(triangles.index);
        result.trianglePoint = triangles.point;
        result.triangleDistanceSquared = triangles.distance;
    }

    BestDistance lines;
    auto testLine = [&](std::uint32_t i) noexcept { lines.offer(lineDistance(lines_[i], query, p), i, p); };
    for (std::uint32_t i : lineTree_.always) testLine(i);
    const PointProbe nearProbe = probeFor(near);
    auto noFetch = [](std::uint32_t, std::uint32_t) noexcept {};
    traverseNear(
        lineTree_, nearProbe, lines,
        [&](std::uint32_t first, std::uint32_t count) noexcept {
            for (std::uint32_t k = first; k < first + leafSize(count); ++k) testLine(lineTree_.order[k]);
        },
        noFetch);
    if (lines.found) {
        result.line = static_cast<int>(lines.index);
        result.linePoint = lines.point;
        result.lineDistanceSquared = lines.distance;
    }

    BestDistance points;
    auto testPoint = [&](std::uint32_t i) noexcept { points.offer(pointDistance(points_[i], query), i, {}); };
    for (std::uint32_t i : pointTree_.always) testPoint(i);
    traverseNear(
        pointTree_, nearProbe, points,
        [&](std::uint32_t first, std::uint32_t count) noexcept {
            for (std::uint32_t k = first; k < first + leafSize(count); ++k) testPoint(pointTree_.order[k]);
        },
        noFetch);
    if (points.found) {
        result.point = static_cast<int>(points.index);
        result.pointDistanceSquared = points.distance;
    }
    return result;
}

}  // namespace QM
