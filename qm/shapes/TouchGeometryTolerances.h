// The tolerances of the touch geometry's hierarchies: which queries and
// which triangles the boxes can serve, and by how much the boxes are grown
// so that pruning never drops an element the linear scan would report.
//
// Pruning with boxes is exact only if every element that can report a hit
// (or a distance) lies in its box grown by a known margin. Per kind:
//  - a point hit lies within eps of the segment, and so does a line hit's
//    nearest point of the line;
//  - a triangle hit is a crossing point of the triangle's plane accepted by
//    the containment test, whose parameters may overshoot by eps; the
//    accepted region is the triangle widened by 3 eps times its extent per
//    axis, and, when the test treats a first edge shorter than eps along its
//    first projection axis as zero, moved by up to eps on two axes. The
//    crossing may lie beyond the segment's ends: only when that end is
//    within eps of the plane and the direction more than eps away from
//    parallel, so by less than eps / eps = 1 along the line;
//  - the nearest point of a triangle is such an accepted projection or a
//    point on its edges.
// Rounding adds an allowance relative to the coordinates; triangles whose
// containment test rounds worse than that were set apart by the build and
// are tested by every query.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "qm/shapes/TouchGeometryHierarchy.h"
#include "zvu/Triangle.h"

namespace QM::touch {

// Queries with a tolerance above this scan linearly: the builder sets apart
// the triangles whose containment test misbehaves at tolerances up to it.
constexpr double kLargestTolerance = 1.0 / 1024.0;
constexpr double kSmallestTolerance = 1e-30;

// Whether the hierarchies can answer queries with tolerance eps.
inline bool servedTolerance(double eps) noexcept { return eps > kSmallestTolerance && eps <= kLargestTolerance; }

// Whether the containment test of a triangle can be bounded by its box. It
// cannot for
//  - non-finite vertices;
//  - a triangle whose plane normal is zero but whose first edge has a tiny,
//    non-zero extent along the first axis the containment test projects on:
//    the test then solves with that extent taken as zero and can accept
//    points anywhere along the dropped axis;
//  - a triangle so thin for its size and position that the rounding of the
//    containment test is no longer small against the triangle.
// (Defined at the end of this header.)
inline bool boundedByBox(const zvu::PrimitiveTriangle& triangle, const Box& box) noexcept;

// What the quick tests need of a triangle: `reach`, the longest edge over
// twice the area (one over the smallest height), rounded up; infinite for a
// sliver (longest edge over 1e4 times the smallest height), whose quick
// tests round too badly, so that the exact tests decide; negative for a
// triangle whose plane normal is zero. `edgeNorm`, E for the float crossing
// filter (below): the larger 1-norm of the edges from vertex 0, rounded up.
struct QuickTestAllowances {
    float reach;
    float edgeNorm;
};
inline QuickTestAllowances quickTestAllowances(const zvu::PrimitiveTriangle& triangle) noexcept;

// The rounding allowance of the double-precision box margins, relative to
// the largest coordinate or length involved.
inline double roundingAllowance(double scale) noexcept { return 1e-9 * scale; }

// The box tests run in float: their pads carry 1e-6 of the scale (some
// eight float roundings of the largest coordinate) on top of the exact
// margins, and the parameters they return are trusted to within 1e-5 of
// the distances involved.
inline double floatAllowance(double scale) noexcept { return 1e-6 * scale; }

// A float not below (up) or not above (down) v: moved outwards by 1e-6 of
// its size, which is more than the 2^-24 that rounding to float can take
// off.
inline float floatUp(double v) noexcept { return static_cast<float>(v + std::fabs(v) * 1e-6 + 1e-30); }
inline float floatDown(double v) noexcept { return static_cast<float>(v - std::fabs(v) * 1e-6 - 1e-30); }

// How far from the segment a point or line can be hit.
inline double nearPad(double eps, double rounding) noexcept { return eps * (1.0 + 1e-9) + rounding; }

// How far along axis a of the triangles' boxes a crossing or a nearest point
// the containment test accepts can lie: the widening by 3 eps of the extent
// (that of all triangles, lo..hi), the shift of its degenerate case and
// rounding.
inline double trianglePad(double eps, float lo, float hi, double rounding) noexcept {
    const double extent = static_cast<double>(hi) - static_cast<double>(lo);
    return (3.0 * eps + 1e-6) * extent + 4.0 * eps + rounding;
}

// How far beyond either end of a segment, along it, a triangle's crossing
// can be reported.
inline double crossingBeyond(double eps, double scale, double rounding) noexcept {
    return 1.0 + 1e-6 + 1e-12 * scale / eps + rounding;
}

// The allowance by which a float box's entry parameter may exceed the true
// one, for a line running `length` plus `beyond` from its start.
inline double entrySlack(double rounding, double scale, double length, double beyond) noexcept {
    return rounding + 1e-5 * (scale + length + beyond);
}

// The quick crossing test computes det = e1.(d x e2), which is -n.d for
// n = e1 x e2, while the exact test compares the cosine c = n'.d of the
// stored unit normal n' with eps. The two differ by the rounding of the
// triple product and of the stored normal's direction, at most some
// 16 u |e1| |e2| + 6 u |n| against |n| c (u = 2^-53), which is no longer
// small against eps |n| for a thin triangle and a small eps. The quick test
// takes the line for parallel (which the exact test rejects) only when
//   |det| + quickParallelAllowance(|e1| |e2|, |n|) < eps |n| kQuickParallelShrink.
constexpr double kQuickParallelShrink = 1.0 - 1e-6;
inline double quickParallelAllowance(double edgeProduct, double normalLength) noexcept {
    return 32.0 * std::numeric_limits<double>::epsilon() * (edgeProduct + normalLength);
}

// The exact test puts the crossing at -a / c along the line from its start,
// a the start's distance to the plane and c the cosine above: the rounding
// of a and of c moves it along the line by up to some 12 u (scale + the
// line's reach) / |c|, which for a grazing line is far more than the
// rounding of the coordinates. crossingRounding bounds the rounding before
// the division by |c| (with the allowances' usual generosity); the line runs
// its length plus `beyond` past either end.
inline double crossingRounding(double scale, double length, double beyond) noexcept {
    return 1e-9 * (scale + length + beyond);
}

// The quick crossing test's barycentric margin: it covers eps, the shifted
// vertex of the containment test's degenerate case and the rounding of both
// tests, the spatial parts converted by the triangle's reach; the rounding
// of where the crossing lies along the line (`along`, from
// crossingRounding) grows as the line grazes the plane, by 1 / |c| (|c| at
// least `cosine`).
inline double quickCrossingMargin(double eps, double rounding, double along, double cosine, float reach) noexcept {
    return 2.0 * eps + 8.0 * (eps + rounding + along / cosine) * static_cast<double>(reach) + 1e-9;
}

// A projection the containment test accepts outside a triangle lies within
// this of it (pads as from trianglePad).
inline double containmentWidening(const double* pad, double rounding) noexcept {
    return std::sqrt(pad[0] * pad[0] + pad[1] * pad[1] + pad[2] * pad[2]) + rounding;
}

// The float crossing filter runs the quick crossing test's arithmetic on
// four triangles at once in float: edges e1 = v1 - v0, e2 = v2 - v0, the
// start o and unit direction d rounded to float, sv = o - v0,
// det = e1.(d x e2), U = sv.(d x e2), V = d.(sv x e1), so that U / det and
// V / det are the barycentric parameters of the line's crossing. A forward
// error analysis of those cross and dot products (each input and each
// operation rounded by at most u = 2^-24 of its size) bounds their distance
// from the exact values for the double start and direction by
//   |U - U*| <= 14.2 u E (G + M),  |V - V*| <= 18.2 u E (G + M),
//   |det - det*| <= 13.9 u E^2,
// where E bounds the 1-norms of e1 and e2, G is the largest coordinate of
// the start and M that of sv (taken from its float value, within 2 u of the
// exact one). The constants are about three and two times those above,
// which also covers the rounding of the bounds and of the comparisons. The
// filter rejects a triangle only when these bounds prove that the quick
// test's barycentric condition fails (with det's sign known); it leaves
// parallel lines and slivers to the quick test.
constexpr float kFloatCrossingError = 48.0f / 16777216.0f;
constexpr float kFloatDeterminantError = 32.0f / 16777216.0f;

// The float crossing filter's margin is base + perReach * reach, above the
// quick test's (quickCrossingMargin) once rounded to float. The base carries
// 1e-6 more, for the rounding of the filter's own comparisons (relative to
// 1 + margin) and of the quick test in double. The grazing part of the
// quick test's margin, 8 along reach / |c|, is compared multiplied by |det|,
// which is |n| |c|: it adds graze * reach * E^2 (E^2 bounding |n|) to the
// bounds the filter compares with.
inline float floatCrossingBase(double eps) noexcept { return floatUp(2.0 * eps + 1e-9 + 1e-6); }
inline float floatCrossingPerReach(double eps, double rounding) noexcept { return floatUp(8.0 * (eps + rounding)); }
inline float floatCrossingGraze(double along) noexcept { return floatUp(8.0 * along); }

// The quick distance tests' allowance for their own rounding.
constexpr double kQuickDistanceShrink = 1.0 - 1e-7;

// A float box distance is compared with an allowance for its rounding.
constexpr double kBoxDistanceShrink = 1.0 - 1e-5;

// ------------------------------------------------------------------ definitions

inline bool boundedByBox(const zvu::PrimitiveTriangle& triangle, const Box& box) noexcept {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(box.lo[a]) || !std::isfinite(box.hi[a])) return false;
    const zvu::zvuVector3Dd n = triangle.normal;
    const zvu::zvuVector3Dd p0 = triangle.v0();
    const zvu::zvuVector3Dd e1 = triangle.v1() - p0;
    const zvu::zvuVector3Dd e2 = triangle.v2() - p0;
    if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) return e1.y == 0.0 || std::fabs(e1.y) > kLargestTolerance;
    // The projection the containment test uses drops the axis w of the
    // largest normal component; its determinant is (e1 x e2)_w up to sign.
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    const double det = ax >= ay && ax >= az ? e1.y * e2.z - e1.z * e2.y
                       : ay >= az           ? e1.z * e2.x - e1.x * e2.z
                                            : e1.x * e2.y - e1.y * e2.x;
    double extent = 0.0;
    double magnitude = 0.0;
    for (int a = 0; a < 3; ++a) {
        extent = std::max(extent, static_cast<double>(box.hi[a]) - static_cast<double>(box.lo[a]));
        magnitude =
            std::max({magnitude, std::fabs(static_cast<double>(box.lo[a])), std::fabs(static_cast<double>(box.hi[a]))});
    }
    return std::fabs(det) * 1e8 >= extent * (extent + magnitude);
}

inline QuickTestAllowances quickTestAllowances(const zvu::PrimitiveTriangle& triangle) noexcept {
    const zvu::zvuVector3Dd p0 = triangle.v0();
    const zvu::zvuVector3Dd e1 = triangle.v1() - p0;
    const zvu::zvuVector3Dd e2 = triangle.v2() - p0;
    const double norm1 = std::fabs(e1.x) + std::fabs(e1.y) + std::fabs(e1.z);
    const double norm2 = std::fabs(e2.x) + std::fabs(e2.y) + std::fabs(e2.z);
    QuickTestAllowances result{-1.0f, floatUp(std::max(norm1, norm2))};
    const zvu::zvuVector3Dd n = triangle.normal;
    if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) return result;
    const double area2Squared = e1.cross(e2).lengthSquared();
    const double edgeSquared =
        std::max({e1.lengthSquared(), e2.lengthSquared(), (triangle.v2() - triangle.v1()).lengthSquared()});
    const double reach = std::sqrt(edgeSquared / area2Squared) * (1.0 + 1e-6);
    const bool sliver = !(edgeSquared * edgeSquared <= 1e8 * area2Squared);
    result.reach = reach < 1e30 && !sliver ? static_cast<float>(reach) : std::numeric_limits<float>::infinity();
    return result;
}

}  // namespace QM::touch
