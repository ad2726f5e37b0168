// The element tests of the touch geometry's queries.
//
// The linear scan (the queries' reference definition) and the hierarchy call
// exactly these functions on the elements they visit, so both paths compute
// the same parameters and points bit for bit. The triangle tests are called
// non-virtually: the elements are stored by value and are exactly
// PrimitiveTriangles.
#pragma once

#include <algorithm>
#include <cmath>

#include "qm/shapes/TouchGeometry.h"

namespace QM::touch {

using zvu::PrimitiveTriangle;
using zvu::toDouble;
using zvu::zvuLineSegmentd;
using zvu::zvuVector3Dd;
using zvu::zvuVector3Df;

inline bool pointHit(const zvuLineSegmentd& segment, const zvuVector3Df& point, double eps, double& t) noexcept {
    const zvuVector3Dd p = toDouble(point);
    const double s = segment.closestParameter(p);
    if ((p - segment.pointAt(s)).length() <= eps) {
        t = s;
        return true;
    }
    return false;
}

inline bool lineHit(const zvuLineSegmentd& segment, const TouchGeometry::Line& line, double eps, double& t) noexcept {
    const zvuLineSegmentd edge(toDouble(line.a), toDouble(line.b));
    double s = 0.0;
    double u = 0.0;
    if (segment.closestSegmentPoints(edge, s, u, eps) <= eps) {
        t = s;
        return true;
    }
    return false;
}

inline int triangleHit(const PrimitiveTriangle& triangle, const zvuLineSegmentd& segment, FaceMode faces, double eps,
                       double& t) noexcept {
    switch (faces) {
    case FaceMode::Front: return triangle.PrimitiveTriangle::intersectSegmentFront(segment, t, eps);
    case FaceMode::Back: return triangle.PrimitiveTriangle::intersectSegmentBack(segment, t, eps);
    case FaceMode::FrontAndBack: return triangle.PrimitiveTriangle::intersectSegment(segment, t, eps);
    case FaceMode::None: break;
    }
    return 0;
}

inline double triangleDistance(const PrimitiveTriangle& triangle, const zvuVector3Dd& query, double eps,
                               zvuVector3Dd& closestPoint) noexcept {
    closestPoint = triangle.PrimitiveTriangle::closestPoint(query, eps);
    return (query - closestPoint).lengthSquared();
}

inline double lineDistance(const TouchGeometry::Line& line, const zvuVector3Dd& query,
                           zvuVector3Dd& closestPoint) noexcept {
    const zvuLineSegmentd edge(toDouble(line.a), toDouble(line.b));
    closestPoint = edge.pointAt(edge.closestParameter(query));
    return (query - closestPoint).lengthSquared();
}

inline double pointDistance(const zvuVector3Df& point, const zvuVector3Dd& query) noexcept {
    return (query - toDouble(point)).lengthSquared();
}

inline bool finite(const zvuVector3Dd& v) noexcept {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline bool finite(const zvuVector3Df& v) noexcept {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline double largestMagnitude(const zvuVector3Dd& v) noexcept {
    return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
}

}  // namespace QM::touch
