#include "qm/shapes/MeshShape.h"

#include <memory>

#include "qm/base/Symbols.h"
#include "qm/contact/LocalFeature.h"

namespace QM {

namespace {

// The determinant of a column-major 4x4 matrix.
double determinant4(const zvu::zvuMatrix& m) {
    const double* a = m.data();
    auto at = [a](int row, int col) { return a[col * 4 + row]; };
    double det = 0.0;
    // Laplace expansion along the first row.
    for (int c = 0; c < 4; ++c) {
        double minor[9];
        int k = 0;
        for (int r = 1; r < 4; ++r) {
            for (int cc = 0; cc < 4; ++cc) {
                if (cc != c) {
                    minor[k++] = at(r, cc);
                }
            }
        }
        const double d = minor[0] * (minor[4] * minor[8] - minor[5] * minor[7]) -
                         minor[1] * (minor[3] * minor[8] - minor[5] * minor[6]) +
                         minor[2] * (minor[3] * minor[7] - minor[4] * minor[6]);
        det += ((c % 2 == 0) ? 1.0 : -1.0) * at(0, c) * d;
    }
    return det;
}

zvu::zvuVector3Dd toDouble(const zvu::zvuVector3Df& v) { return {v.x, v.y, v.z}; }

// Points whose homogeneous w is no more than this lie on or behind the eye
// plane of a perspective local space.
constexpr double kEyePlane = 1e-12;

// The w a local map gives a workspace point (1 for affine maps).
double homogeneousW(const zvu::zvuMatrix& m, const zvu::zvuVector3Dd& p) {
    const double* a = m.data();
    return a[3] * p.x + a[7] * p.y + a[11] * p.z + a[15];
}

}  // namespace

FaceMode MeshShape::faceMode(QMenum touchableFace) {
    if (touchableFace != nullptr && touchableFace == QM_FRONT) return FaceMode::Front;
    if (touchableFace != nullptr && touchableFace == QM_BACK) return FaceMode::Back;
    if (touchableFace != nullptr && touchableFace == QM_FRONT_AND_BACK) return FaceMode::FrontAndBack;
    return FaceMode::None;
}

void MeshShape::setLocalFrame(const zvu::zvuMatrix& localFromShape, const zvu::zvuMatrix& shapeFromLocal) {
    localFromShape_ = localFromShape;
    shapeFromLocal_ = shapeFromLocal;
    transformsChanged();
}

void MeshShape::transformsChanged() {
    localFromWorkspace_ = localFromShape_ * workspaceToShape();
    workspaceFromLocal_ = shapeToWorkspace() * shapeFromLocal_;
    handedness_ = determinant4(workspaceFromLocal_) < 0.0 ? -1.0 : 1.0;
}

zvu::zvuVector3Dd MeshShape::frontNormal(std::size_t index) const {
    const zvu::PrimitiveTriangle& t = geometry_.triangle(index);
    const zvu::zvuVector3Dd w0 = toWorkspace(t.v0());
    const zvu::zvuVector3Dd n = (toWorkspace(t.v1()) - w0).cross(toWorkspace(t.v2()) - w0).normalized();
    // The raw vertex order gives (v1 - v0) x (v2 - v0); the triangle's front
    // is that side when edgeOrderNormal is set, and the map may mirror it.
    return n * ((t.edgeOrderNormal != 0 ? 1.0 : -1.0) * handedness_);
}

bool MeshShape::intersectSegment(const zvu::zvuLineSegmentd& segment, QMenum touchableFace, zvu::zvuVector3Dd& point,
                                 zvu::zvuVector3Dd& normal, QMenum& face) {
    return intersectSegmentWith(segment, faceMode(touchableFace), point, normal, face);
}

// A point or line met along the motion pushes straight back against it. A
// triangle reports its front normal when entered from the front and the
// reverse when entered from the back, so the normal always faces the side
// the motion came from, whatever the winding chosen as front.
//
// Under a perspective image space (a feedback capture through a perspective
// projection) a point behind the eye divides to the wrong side, so a
// segment crossing the eye plane would fold back into the image and meet
// surfaces it never reaches. Only its part in front of the eye is mapped;
// the captured geometry all lies there, since OpenGL clipped it to the near
// plane.
bool MeshShape::intersectSegmentWith(const zvu::zvuLineSegmentd& segment, FaceMode faces, zvu::zvuVector3Dd& point,
                                     zvu::zvuVector3Dd& normal, QMenum& face) const {
    zvu::zvuVector3Dd from = segment.start();
    zvu::zvuVector3Dd to = segment.end();
    const double wFrom = homogeneousW(localFromWorkspace_, from);
    const double wTo = homogeneousW(localFromWorkspace_, to);
    if (!(wFrom > kEyePlane) && !(wTo > kEyePlane)) {
        return false;
    }
    if (!(wFrom > kEyePlane)) {
        from = from + (to - from) * ((kEyePlane - wFrom) / (wTo - wFrom));
    } else if (!(wTo > kEyePlane)) {
        to = from + (to - from) * ((wFrom - kEyePlane) / (wFrom - wTo));
    }
    const zvu::zvuLineSegmentd local(localFromWorkspace_.transformPoint(from), localFromWorkspace_.transformPoint(to));
    const TouchHit hit = geometry_.intersect(local, faces, kEps, true);
    if (hit.kind == TouchHit::Kind::None) {
        return false;
    }
    point = toWorkspace(hit.point);
    const zvu::zvuVector3Dd back = -segment.unitDirection();
    if (hit.kind != TouchHit::Kind::Triangle) {
        normal = back;
        face = QM_FRONT;
        return true;
    }
    zvu::zvuVector3Dd front = frontNormal(static_cast<std::size_t>(hit.index));
    if (front.lengthSquared() == 0.0) {
        front = back;
    }
    normal = hit.code == 2 ? -front : front;
    face = hit.code == 2 ? QM_BACK : QM_FRONT;
    return true;
}

// Up to three features: the plane of the nearest triangle (facing its front),
// the nearest line and the nearest point, each compared in local space; the
// closest point is the nearest of them (a later kind wins only when strictly
// nearer).
bool MeshShape::closestFeatures(const zvu::zvuLineSegmentd& querySegment, LocalFeatureSet& features,
                                zvu::zvuVector3Dd& closestPoint) {
    if (!(homogeneousW(localFromWorkspace_, querySegment.start()) > kEyePlane)) {
        return false;
    }
    const zvu::zvuVector3Dd query = localFromWorkspace_.transformPoint(querySegment.start());
    const ClosestElements nearest = geometry_.closest(query, kEps, true);
    bool found = false;
    zvu::zvuVector3Dd best;
    double bestDistance = 0.0;
    auto consider = [&](const zvu::zvuVector3Dd& candidate, double distance) {
        if (!found || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
        found = true;
    };
    if (nearest.triangle >= 0) {
        const auto index = static_cast<std::size_t>(nearest.triangle);
        const zvu::zvuVector3Dd w0 = toWorkspace(geometry_.triangle(index).v0());
        features.insert(std::make_unique<LocalFeaturePlane>(zvu::zvuPlane<double>(frontNormal(index), w0)));
        consider(nearest.trianglePoint, nearest.triangleDistanceSquared);
    }
    if (nearest.line >= 0) {
        const TouchGeometry::Line& line = geometry_.line(static_cast<std::size_t>(nearest.line));
        features.insert(std::make_unique<LocalFeatureLine>(
            zvu::zvuLineSegmentd(toWorkspace(toDouble(line.a)), toWorkspace(toDouble(line.b)))));
        consider(nearest.linePoint, nearest.lineDistanceSquared);
    }
    if (nearest.point >= 0) {
        const zvu::zvuVector3Dd p = toDouble(geometry_.point(static_cast<std::size_t>(nearest.point)));
        features.insert(std::make_unique<LocalFeaturePoint>(toWorkspace(p)));
        consider(p, nearest.pointDistanceSquared);
    }
    if (found) {
        closestPoint = toWorkspace(best);
    }
    return found;
}

}  // namespace QM
