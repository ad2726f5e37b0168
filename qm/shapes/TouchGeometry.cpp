// The touch geometry: its elements, the entry points of its queries, and the
// linear scan that defines their answers. The hierarchies are built in
// TouchGeometryBuild.cpp and queried in TouchGeometryQueries.cpp.
#include "qm/shapes/TouchGeometry.h"

#include <cmath>

#include "qm/shapes/TouchGeometryElements.h"
#include "qm/shapes/TouchGeometryTolerances.h"

namespace QM {

using namespace touch;
using zvu::PrimitiveTriangle;
using zvu::zvuLineSegmentd;
using zvu::zvuVector3Dd;
using zvu::zvuVector3Df;

// ------------------------------------------------------------------ filling

void TouchGeometry::reserve(std::size_t points, std::size_t lines, std::size_t triangles) {
    // The three reservations run in order, so if a later one throws, the earlier vectors keep
    // their new capacity.
    points_.reserve(points);
    lines_.reserve(lines);
    triangles_.reserve(triangles);
}

void TouchGeometry::addPoint(const zvuVector3Df& point) {
    points_.push_back(point);
    // Clearing built_ is what stops intersect and closest from walking trees that lack this
    // element; they scan linearly instead.
    built_ = false;
}

void TouchGeometry::addLine(const zvuVector3Df& a, const zvuVector3Df& b) {
    lines_.push_back({a, b});
    built_ = false;
}

void TouchGeometry::addTriangle(const PrimitiveTriangle& triangle) {
    triangles_.push_back(triangle);
    built_ = false;
}

// magnitude_ is zeroed along with the trees whose box tests it scales, so no stale rounding
// allowance carries over to the next build.
void TouchGeometry::clear() noexcept {
    points_.clear();
    lines_.clear();
    triangles_.clear();
    pointTree_.clear();
    lineTree_.clear();
    triangleTree_.clear();
    triangleBlocks_.clear();
    magnitude_ = 0.0;
    built_ = false;
}

std::size_t TouchGeometry::memoryBytes() const noexcept {
    // Each vector counts capacity times element size; the three trees report their own bytes
    // through Hierarchy::memoryBytes.
    return points_.capacity() * sizeof(zvuVector3Df) + lines_.capacity() * sizeof(Line) +
           triangles_.capacity() * sizeof(PrimitiveTriangle) + pointTree_.memoryBytes() + lineTree_.memoryBytes() +
           triangleTree_.memoryBytes() + triangleBlocks_.capacity() * sizeof(TriangleBlock);
}

// ------------------------------------------------------------------ queries

TouchHit TouchGeometry::intersect(const zvuLineSegmentd& segment, FaceMode faces, double eps,
                                  bool useHierarchy) const noexcept {
    // The tree is used only when asked for, built and able to serve eps; otherwise the linear scan
    // answers, and it is the reference definition anyway.
    if (useHierarchy && built_ && servedTolerance(eps)) {
        const zvuVector3Dd start = segment.start();
        const zvuVector3Dd end = segment.end();
        const double length = segment.getLength();
        // A NaN or infinite end or length cannot be bounded by boxes, so such a segment also falls
        // through to the scan below.
        if (finite(start) && finite(end) && std::isfinite(length))
            return intersectHierarchy(segment, faces, eps, start, end, length);
    }
    return intersectLinear(segment, faces, eps);
}

ClosestElements TouchGeometry::closest(const zvuVector3Dd& query, double eps, bool useHierarchy) const noexcept {
    // Only eps and the query point decide boundedness here; there is no segment length to check.
    const bool bounded = servedTolerance(eps) && finite(query);
    if (useHierarchy && built_ && bounded) return closestHierarchy(query, eps);
    return closestLinear(query, eps);
}

TouchHit TouchGeometry::intersectLinear(const zvuLineSegmentd& segment, FaceMode faces, double eps) const noexcept {
    TouchHit best;
    double t = 0.0;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        // The strict t < best.t keeps the earlier hit on ties: a point and a triangle both met at
        // t = 0.5 leave the point as the answer.
        if (pointHit(segment, points_[i], eps, t) && (best.kind == TouchHit::Kind::None || t < best.t)) {
            best.kind = TouchHit::Kind::Point;
            best.index = static_cast<int>(i);
            best.t = t;
            best.code = 0;
        }
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lineHit(segment, lines_[i], eps, t) && (best.kind == TouchHit::Kind::None || t < best.t)) {
            best.kind = TouchHit::Kind::Line;
            best.index = static_cast<int>(i);
            best.t = t;
            best.code = 0;
        }
    }
    // With faces None the triangles are never tested, so only points and lines can be hit.
    if (faces != FaceMode::None) {
        for (std::size_t i = 0; i < triangles_.size(); ++i) {
            const int code = triangleHit(triangles_[i], segment, faces, eps, t);
            // triangleHit returns 0 for no crossing, otherwise 1 or 2, which is kept as best.code.
            if (code != 0 && (best.kind == TouchHit::Kind::None || t < best.t)) {
                best.kind = TouchHit::Kind::Triangle;
                best.index = static_cast<int>(i);
                best.t = t;
                best.code = code;
            }
        }
    }
    // The contact point is computed once, from the winning t, rather than for every candidate.
    if (best.kind != TouchHit::Kind::None) best.point = segment.pointAt(best.t);
    return best;
}

ClosestElements TouchGeometry::closestLinear(const zvuVector3Dd& query, double eps) const noexcept {
    // Every distance starts at infinity, so the first finite distance of a kind replaces it; a
    // kind with no elements keeps index -1.
    ClosestElements result;
    zvuVector3Dd p{};
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
        const double d = triangleDistance(triangles_[i], query, eps, p);
        // Strict < keeps the lowest index among equal squared distances, as the hierarchy must
        // also do.
        if (d < result.triangleDistanceSquared) {
            result.triangle = static_cast<int>(i);
            result.trianglePoint = p;
            result.triangleDistanceSquared = d;
        }
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const double d = lineDistance(lines_[i], query, p);
        if (d < result.lineDistanceSquared) {
            result.line = static_cast<int>(i);
            result.linePoint = p;
            result.lineDistanceSquared = d;
        }
    }
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const double d = pointDistance(points_[i], query);
        if (d < result.pointDistanceSquared) {
            // No point is stored for this kind, because the nearest point is the element itself.
            result.point = static_cast<int>(i);
            result.pointDistanceSquared = d;
        }
    }
    return result;
}

}  // namespace QM
