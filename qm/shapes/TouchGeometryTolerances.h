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

#include <cmath>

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
bool boundedByBox(const zvu::PrimitiveTriangle& triangle, const Box& box) noexcept;

// The reach of a triangle for the quick tests: the longest edge over twice
// the area (one over the smallest height), rounded up; infinite for a sliver
// (longest edge over 1e4 times the smallest height), whose quick tests round
// too badly, so that the exact tests decide; negative for a triangle whose
// plane normal is zero.
float quickTestReach(const zvu::PrimitiveTriangle& triangle) noexcept;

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

// The quick crossing test treats a line as parallel to a triangle (which
// the exact test rejects) when det^2 < eps^2 |n|^2 times this.
constexpr double kQuickParallelShrink = 1.0 - 1e-6;

// The quick crossing test's barycentric margin: it covers eps, the shifted
// vertex of the containment test's degenerate case and the rounding of both
// tests, the spatial parts converted by the triangle's reach.
inline double quickCrossingMargin(double eps, double rounding, float reach) noexcept {
    return 2.0 * eps + 8.0 * (eps + rounding) * static_cast<double>(reach) + 1e-9;
}

// A projection the containment test accepts outside a triangle lies within
// this of it (pads as from trianglePad).
inline double containmentWidening(const double* pad, double rounding) noexcept {
    return std::sqrt(pad[0] * pad[0] + pad[1] * pad[1] + pad[2] * pad[2]) + rounding;
}

// The quick distance test's allowance for its own rounding.
constexpr double kQuickDistanceShrink = 1.0 - 1e-7;

// A float box distance is compared with an allowance for its rounding.
constexpr double kBoxDistanceShrink = 1.0 - 1e-5;

}  // namespace QM::touch
