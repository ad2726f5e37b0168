/*
 * Keeps the identifiers of the shapes the proxy touches as a sorted, duplicate-free vector, and on
 * each update reports and marks only the identifiers that entered or left that set. Reaction
 * forces are worked out per shape from the collision records whose feature traces back to that
 * shape, then written into every shape's attributes. When a new frame replaces the scene, touch
 * attributes pass from old shape objects to new ones with the same identifier. Shapes that moved
 * or changed their surface then drag the collision proxy along, after which detection runs again
 * and update refreshes the touch set.
 */
#include "qm/collision/TouchState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "qm/base/Symbols.h"
#include "qm/shapes/GoldenBoundsBox.h"

namespace QM {

namespace {

using zvu::zvuVector3Dd;

// Used both as a threshold on the squared proxy-device distance and as a threshold on the plain
// length of the edge direction, so the two cut-offs differ in scale.
constexpr double kTiny = 1e-10;
// Matrix elements that differ by no more than this have not moved.
constexpr double kMoved = 1e-10;

// A null value never matches, not even another null, so an unset or null symbol never selects a
// branch.
bool isSymbol(QMenum a, QMenum b) { return a != nullptr && a == b; }

// A shape missing the matrix in either scene counts as unmoved, whatever its other attributes say.
bool moved(const IShape& before, const IShape& after) {
    double a[16];
    double b[16];
    const bool hasA = before.getAttributes().getArray<double>(QM_INT_SHAPEWORKSPACE_MATRIX, a);
    const bool hasB = after.getAttributes().getArray<double>(QM_INT_SHAPEWORKSPACE_MATRIX, b);
    if (!hasA || !hasB) {
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        // Written as a negated <= so that a NaN in either matrix counts as a move.
        if (!(std::fabs(a[i] - b[i]) <= kMoved)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<unsigned> sourceShapeId(const ILocalFeature& feature) {
    std::int32_t id = 0;
    // A feature without the attribute yields nullopt, so callers skip it rather than credit it to
    // shape 0.
    if (!feature.getAttributes().get<std::int32_t>(QM_INT_SOURCE_SHAPE_ID, id)) {
        return std::nullopt;
    }
    return static_cast<unsigned>(id);
}

// The symmetric difference of the old and new sorted sets gives exactly the entered and left
// identifiers; e.g. previous {2,5} and now {5,7} give the changes {2, not touching} and {7,
// touching}.
std::vector<TouchChange> TouchState::update(const ShapeMap& shapes, const ICollisionSet& collisions) {
    std::vector<unsigned> now;
    for (const LocalIntersectionInfo& record : collisions) {
        if (record.feature == nullptr) {
            continue;
        }
        if (const std::optional<unsigned> id = sourceShapeId(*record.feature)) {
            now.push_back(*id);
        }
    }
    // Several records can come from one shape, and both set_symmetric_difference and binary_search
    // need sorted input; without the dedup a shape could be reported twice.
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());

    std::vector<unsigned> changed;
    std::set_symmetric_difference(touched_.begin(), touched_.end(), now.begin(), now.end(),
                                  std::back_inserter(changed));
    std::vector<TouchChange> changes;
    changes.reserve(changed.size());
    for (const unsigned id : changed) {
        // An identifier in the difference is in exactly one of the two sets, so membership in now
        // alone decides the direction.
        const bool touchedNow = std::binary_search(now.begin(), now.end(), id);
        // Identifiers with no shape in the map still appear in the returned changes; only the
        // attribute write is skipped.
        if (IShape* shape = shapes.find(id)) {
            shape->getAttributes().set<bool>(QM_PROXY_IS_TOUCHING, touchedNow);
        }
        changes.push_back({id, touchedNow});
    }
    touched_ = std::move(now);
    return changes;
}

zvuVector3Dd TouchState::reactionForce(unsigned shapeId, const zvuVector3Dd& force, const zvuVector3Dd& device,
                                       const zvuVector3Dd& proxy, const ICollisionSet& collisions) noexcept {
    zvuVector3Dd normals[2];
    int k = 0;
    for (const LocalIntersectionInfo& record : collisions) {
        if (record.feature == nullptr || sourceShapeId(*record.feature) != shapeId) {
            continue;
        }
        // Only the first two normals are kept, because three or more records return the whole
        // force and never read them.
        if (k < 2) {
            normals[k] = record.normal;
        }
        ++k;
    }
    if (k == 0) {
        return {};
    }
    if (k >= 3) {
        return force;
    }
    const zvuVector3Dd d = proxy - device;
    const double dd = d.lengthSquared();
    // E.g. d = (0,0,2) and force = (1,0,3): force.dot(d) = 6, dd = 4, so along = (0,0,3) and
    // across = (1,0,0).
    const zvuVector3Dd along = dd < kTiny ? zvuVector3Dd{} : d * (force.dot(d) / dd);
    const zvuVector3Dd across = force - along;
    if (k == 1) {
        // With the example above and n = (0,0,1), the result is (0,0,3) + (1,0,0) = (1,0,3).
        return normals[0] * normals[0].dot(along) + across;
    }
    const zvuVector3Dd edge = normals[0].cross(normals[1]);
    // Parallel or opposite normals give a near-zero cross product; the negated test also sends a
    // NaN length here.
    if (!(edge.length() > kTiny)) {
        return along + across;
    }
    const zvuVector3Dd l = edge.normalized();
    return along - l * l.dot(along) + across;
}

void TouchState::storeReactionForces(const ShapeMap& shapes, const zvuVector3Dd& force, const zvuVector3Dd& device,
                                     const IProxy& proxy) {
    const zvuVector3Dd proxyPosition = proxy.motionTransform(2)->position();
    // Every shape in the map is written, untouched ones included (they get zero), so no value from
    // an earlier step is left behind.
    for (auto it = shapes.iterator(); !it->atEnd(); it->advance()) {
        IShape* shape = shapes.find(it->current());
        if (shape == nullptr) {
            continue;
        }
        const zvuVector3Dd f = reactionForce(shape->getId(), force, device, proxyPosition, proxy.collisionSet());
        const double values[3] = {f.x, f.y, f.z};
        shape->getAttributes().setArray<double>(QM_REACTION_FORCE, values);
    }
}

void takeOverTouches(const ShapeMap& previous, const ShapeMap& current) {
    for (auto it = current.iterator(); !it->atEnd(); it->advance()) {
        const unsigned id = it->current();
        IShape* now = current.find(id);
        IShape* old = previous.find(id);
        // The same object in both maps already holds its own state, so only distinct old and new
        // objects are handled.
        if (now == nullptr || old == nullptr || now == old) {
            continue;
        }
        // These defaults apply when an attribute is absent: front face touchable, front face
        // touched, not touching.
        QMenum touchable = QM_FRONT;
        QMenum touchedFace = QM_FRONT;
        bool touching = false;
        now->getAttributes().get<QMenum>(QM_TOUCHABLE_FACE, touchable);
        old->getAttributes().get<QMenum>(QM_TOUCHED_FACE, touchedFace);
        old->getAttributes().get<bool>(QM_PROXY_IS_TOUCHING, touching);
        if (isSymbol(touchable, touchedFace) || isSymbol(touchable, QM_FRONT_AND_BACK)) {
            now->getAttributes().set<bool>(QM_PROXY_IS_TOUCHING, touching);
            now->getAttributes().set<QMenum>(QM_TOUCHED_FACE, touchedFace);
        } else {
            // The new shape's own touched face is left as it was.
            now->getAttributes().set<bool>(QM_PROXY_IS_TOUCHING, false);
        }
    }
}

CarriedContacts carryContacts(const ShapeMap& previous, const ShapeMap& current, IProxy& collisionProxy,
                              const ITarget& device, LocalFeatureDetector& detector, TouchState& touch) {
    CarriedContacts result;
    // Copied by value because following moved shapes changes the proxy's transform 0; the dynamic
    // move is measured against this copy.
    const MotionTransform before = *collisionProxy.motionTransform(0);
    HapticDeviceTarget temporary;
    // A target resting at the proxy's pose, handed to the detector while it follows moved shapes.
    temporary.place(before.position(), before.rotation());

    bool followed = false;
    try {
        for (auto it = current.iterator(); !it->atEnd(); it->advance()) {
            const unsigned id = it->current();
            IShape* now = current.find(id);
            IShape* old = previous.find(id);
            if (now == nullptr || old == nullptr) {
                continue;
            }
            bool dynamic = false;
            now->getAttributes().get<bool>(QM_SHAPE_DYNAMIC_SURFACE_CHANGE, dynamic);
            if (moved(*old, *now) || dynamic) {
                // The golden bounds box moves with the proxy every frame:
                // the proxy stays with it only while it is still on its way
                // back to where it was, never because the device lies
                // beyond the moved box. A depth-buffer shape is a new
                // picture of the surface: when the proxy cannot simply be
                // carried along with it, the contact is looked for again on
                // the new picture.
                const bool checkDevice = !GoldenBoundsBox::isGoldenBox(*now);
                // Short-circuit: reFindContact runs only when following fails and the shape is a
                // depth buffer.
                const bool carried =
                    detector.followMovingShape(*now, *old, device, collisionProxy, temporary, checkDevice) ||
                    (isSymbol(now->getType(), QM_SHAPE_DEPTH_BUFFER) &&
                     detector.reFindContact(*now, device, collisionProxy, temporary));
                // Stays true once any shape was followed, while the loop still visits every shape.
                followed = carried || followed;
            }
        }
        if (!followed) {
            // Nothing followed: ok stays true, there is no move and no changes, and the touch
            // state is left as it was.
            return result;
        }
        detector.placeProxyAtClosestTouchedPoint(current, temporary, collisionProxy);
        result.ok = detector.detect(current, device, collisionProxy);
        if (result.ok) {
            result.touchChanges = touch.update(current, collisionProxy.collisionSet());
        }
    } catch (...) {
        // Any exception thrown from here, including one from update, clears ok; touchChanges is
        // then empty or incomplete.
        result.ok = false;
    }
    // The move is still reported after a failed or thrown detection, because the proxy has already
    // been carried.
    if (followed) {
        const MotionTransform& after = *collisionProxy.motionTransform(0);
        // after times the conjugate of before is the rotation that takes the old pose to the new
        // one when both are unit quaternions.
        result.move = DynamicMove{after.position() - before.position(),
                                  (after.rotation() * before.rotation().conjugate()).normalized()};
    }
    return result;
}

}  // namespace QM
