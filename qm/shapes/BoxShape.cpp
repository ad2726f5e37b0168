/*
 * Collision tests for an axis-aligned box given by min_ and max_ in shape coordinates.
 * intersectSegment maps the workspace segment into shape coordinates with workspaceToShape(), uses
 * inside() to decide whether it enters or leaves the box, and finds the face plane it crosses. The
 * hit point goes back through shapeToWorkspace(), and the normal goes through the transpose of
 * workspaceToShape().
 */
#include "qm/shapes/BoxShape.h"

#include "qm/base/Symbols.h"
#include "zvu/Plane.h"

namespace QM {

QMenum BoxShape::getType() const { return QM_INT_SHAPE_BOX; }

// Strict comparisons against a box grown by kEps on every side, so a point within kEps of a face
// counts as inside.
bool BoxShape::inside(const zvu::zvuVector3Dd& p) const {
    for (int i = 0; i < 3; ++i) {
        if (!(min_[i] - kEps < p[i] && p[i] < max_[i] + kEps)) {
            return false;
        }
    }
    return true;
}

bool BoxShape::intersectSegment(const zvu::zvuLineSegmentd& segment, QMenum touchableFace, zvu::zvuVector3Dd& point,
                                zvu::zvuVector3Dd& normal, QMenum& face) {
    const zvu::zvuVector3Dd start = workspaceToShape().transformPoint(segment.start());
    const zvu::zvuVector3Dd end = workspaceToShape().transformPoint(segment.end());
    const bool startInside = inside(start);
    // A hit needs exactly one end inside: a segment that passes right through the box, or never
    // reaches it, is not met.
    if (startInside == inside(end)) {
        return false;
    }
    const bool leaving = startInside;
    const QMenum crossed = leaving ? QM_BACK : QM_FRONT;
    const bool both = touchableFace != nullptr && touchableFace == QM_FRONT_AND_BACK;
    if (!both && (touchableFace == nullptr || touchableFace != crossed)) {
        return false;
    }
    // From the outside end to the inside end, so that the crossing is always
    // through the front of an outward-facing plane.
    const zvu::zvuLineSegmentd inward = leaving ? zvu::zvuLineSegmentd(end, start) : zvu::zvuLineSegmentd(start, end);
    double bestT = 0.0;
    zvu::zvuVector3Dd bestPoint{};
    zvu::zvuVector3Dd bestNormal{};
    bool found = false;
    for (int axis = 0; axis < 3; ++axis) {
        for (const double sign : {1.0, -1.0}) {
            zvu::zvuVector3Dd n{0.0, 0.0, 0.0};
            n[axis] = sign;
            // The plane is outward-facing: sign +1 gives x = max, sign -1 gives x = min. For
            // example, min 0 and max 1 on x give the planes x = 1 and x = 0.
            const double d = sign > 0.0 ? -max_[axis] : min_[axis];
            const zvu::zvuPlaned plane(n.x, n.y, n.z, d);
            double t = 0.0;
            if (plane.intersectSegmentFront(inward, t, kEps) == 0) {
                continue;
            }
            const zvu::zvuVector3Dd p = inward.pointAt(t);
            bool onFace = true;
            for (int other = 0; other < 3; ++other) {
                // The other two coordinates are checked without kEps.
                if (other != axis && !(min_[other] <= p[other] && p[other] <= max_[other])) {
                    onFace = false;
                }
            }
            // The smallest t is the face reached first from the outside end.
            if (onFace && (!found || t < bestT)) {
                found = true;
                bestT = t;
                bestPoint = p;
                bestNormal = n;
            }
        }
    }
    if (!found) {
        return false;
    }
    // When the segment leaves the box, the normal is flipped to point inward, towards the side the
    // segment came from.
    if (leaving) {
        bestNormal = -bestNormal;
    }
    // A zero-length mapped normal gives no hit.
    const zvu::zvuVector3Dd mapped = workspaceToShape().transposed().transformDirection(bestNormal);
    const double length = mapped.length();
    if (!(length > 0.0)) {
        return false;
    }
    point = shapeToWorkspace().transformPoint(bestPoint);
    normal = mapped / length;
    face = crossed;
    return true;
}

}  // namespace QM
