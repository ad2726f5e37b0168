/*
 * Copies shape attributes between attribute maps in groups chosen by a bitmask, and places shapes
 * in the workspace. A BaseShape keeps its shape-to-workspace and workspace-to-shape matrices both
 * as members and as attributes, so the two stay in step. A builder captures the modelview at
 * begin, then at the end copies the state's attributes into the new shape and derives both
 * matrices from that modelview, the inverse of the frame or camera modelview, and the
 * model-to-workspace matrix. The base shape itself reports no intersections or features.
 */
#include "qm/shapes/BaseShape.h"

#include <GL/gl.h>

#include <memory>

#include "qm/base/QMException.h"
#include "qm/base/Symbols.h"
#include "qm/state/AttributeGroups.h"
#include "qm/state/State.h"

namespace QM {

namespace {

// One mask bit and the attribute keys it selects; count is the number of entries in keys.
struct CopyGroup {
    unsigned bit;
    const QMenum* const* keys;
    int count;
};

// The symbols are variables filled when the library loads, so the table
// holds their addresses.
const QMenum* const kMaterialKeys[] = {
    &QM_INT_FRONT_FACE_STIFFNESS,        &QM_INT_FRONT_FACE_DAMPING,        &QM_INT_FRONT_FACE_STATIC_FRICTION,
    &QM_INT_FRONT_FACE_DYNAMIC_FRICTION, &QM_INT_FRONT_FACE_POPTHROUGH,     &QM_INT_BACK_FACE_STIFFNESS,
    &QM_INT_BACK_FACE_DAMPING,           &QM_INT_BACK_FACE_STATIC_FRICTION, &QM_INT_BACK_FACE_DYNAMIC_FRICTION,
    &QM_INT_BACK_FACE_POPTHROUGH,
};
const QMenum* const kTransformKeys[] = {&QM_INT_SHAPEWORKSPACE_MATRIX, &QM_INT_WORKSPACESHAPE_MATRIX,
                                        &QM_HAPTIC_CAMERA_VIEW, &QM_ADAPTIVE_VIEWPORT};
const QMenum* const kTouchKeys[] = {&QM_TOUCHABLE_FACE, &QM_TOUCH_MODEL, &QM_SNAP_DISTANCE, &QM_REACTION_FORCE};
const QMenum* const kCallbackKeys[] = {&QM_SHAPE_INTERSECT_LS, &QM_SHAPE_CLOSEST_FEATURES,
                                       &QM_INT_SHAPE_INTERSECT_LS_USER_DATA, &QM_INT_SHAPE_CLOSEST_FEATURES_USER_DATA};
const QMenum* const kHintKeys[] = {&QM_SHAPE_FEEDBACK_BUFFER_VERTICES, &QM_SHAPE_DYNAMIC_SURFACE_CHANGE,
                                   &QM_SHAPE_PERSISTENCE};
const QMenum* const kCollisionKeys[] = {&QM_INT_USE_IN_FAST_LOOP, &QM_INT_REPORT_COLLISIONS};

// The count comes from the array's size N, so kTransformKeys gives 4 and the table cannot disagree
// with its arrays.
template <std::size_t N>
constexpr CopyGroup group(unsigned bit, const QMenum* const (&keys)[N]) {
    return {bit, keys, static_cast<int>(N)};
}

// Each bit selects one group; a mask of 3 copies the material and transform keys, and 63 or 255
// copies all six groups.
const CopyGroup kCopyGroups[] = {
    group(1, kMaterialKeys), group(2, kTransformKeys), group(4, kTouchKeys),
    group(8, kCallbackKeys), group(16, kHintKeys),     group(32, kCollisionKeys),
};

void putMatrix(AttributeMap& map, QMenum key, const zvu::zvuMatrix& m) { map.setArray<double>(key, m.data()); }

}  // namespace

// Keys of groups whose bit is clear in mask are left as they are in target; groups are copied in
// table order.
void copyShapeAttributes(IAttributeMap& target, const IAttributeMap& source, unsigned mask) {
    for (const CopyGroup& g : kCopyGroups) {
        if ((mask & g.bit) == 0) {
            continue;
        }
        for (int i = 0; i < g.count; ++i) {
            target.copyFrom(*g.keys[i], source);
        }
    }
}

BaseShape::BaseShape(unsigned id) : id_(id) { declareShapeGroups(attributes_, 255, true); }

bool BaseShape::intersectSegment(const zvu::zvuLineSegmentd& segment, zvu::zvuVector3Dd& point,
                                 zvu::zvuVector3Dd& normal, QMenum& face) {
    // QM_FRONT is used when the shape has no touchable face set.
    QMenum touchable = QM_FRONT;
    attributes_.get<QMenum>(QM_TOUCHABLE_FACE, touchable);
    return intersectSegment(segment, touchable, point, normal, face);
}

// The base shape has no surface, so it returns false for every segment.
bool BaseShape::intersectSegment(const zvu::zvuLineSegmentd&, QMenum, zvu::zvuVector3Dd&, zvu::zvuVector3Dd&, QMenum&) {
    return false;
}

bool BaseShape::closestFeatures(const zvu::zvuLineSegmentd&, LocalFeatureSet&, zvu::zvuVector3Dd&) { return false; }

QMenum BaseShape::getType() const { return QM_INT_SHAPE_BASE; }

void BaseShape::setAttributes(const IAttributeMap& source) {
    double force[3] = {0.0, 0.0, 0.0};
    // The touch group includes QM_REACTION_FORCE, so the force held before the copy is put back
    // afterwards; when none was held, the source's value stays.
    const bool hadForce = attributes_.getArray<double>(QM_REACTION_FORCE, force);
    copyShapeAttributes(attributes_, source, kCopyAll);
    if (hadForce) {
        attributes_.setArray<double>(QM_REACTION_FORCE, force);
    }
    zvu::zvuMatrix shapeToWorkspace;
    zvu::zvuMatrix workspaceToShape;
    // transformsChanged runs only when both matrices can be read and at least one differs from the
    // stored member; if either is missing, the members are left unchanged.
    if (attributes_.getArray<double>(QM_INT_SHAPEWORKSPACE_MATRIX, shapeToWorkspace.data()) &&
        attributes_.getArray<double>(QM_INT_WORKSPACESHAPE_MATRIX, workspaceToShape.data()) &&
        (shapeToWorkspace != shapeToWorkspace_ || workspaceToShape != workspaceToShape_)) {
        shapeToWorkspace_ = shapeToWorkspace;
        workspaceToShape_ = workspaceToShape;
        transformsChanged();
    }
}

// Both the members and the attributes are written, so a later setAttributes that carries the same
// matrices sees no change and does not call transformsChanged.
void BaseShape::setTransforms(const zvu::zvuMatrix& shapeToWorkspace, const zvu::zvuMatrix& workspaceToShape) {
    shapeToWorkspace_ = shapeToWorkspace;
    workspaceToShape_ = workspaceToShape;
    putMatrix(attributes_, QM_INT_SHAPEWORKSPACE_MATRIX, shapeToWorkspace);
    putMatrix(attributes_, QM_INT_WORKSPACESHAPE_MATRIX, workspaceToShape);
}

zvu::zvuMatrix captureModelview(IState& state) {
    // With QM_USE_GL_MODELVIEW unset, the modelview is read from GL, which takes it from the GL
    // context current on the calling thread.
    bool useGl = true;
    state.getAttributes().get<bool>(QM_USE_GL_MODELVIEW, useGl);
    if (!useGl) {
        return state.getTransforms().getModelview();
    }
    zvu::zvuMatrix m;
    glGetDoublev(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

void BaseShapeBuilder::begin(unsigned id, IState& state) {
    id_ = id;
    modelview_ = captureModelview(state);
}

// A placeholder re-places a shape already captured: its transform maps the
// shape's own coordinates from the current modelview, and the haptic camera,
// which only serves captures, has no part in it.
IShape* BaseShapeBuilder::end(IState& state) {
    // All groups are copied from the state, then the shape is placed with the frame modelview and
    // never the camera.
    return finishOrDestroy(new BaseShape(id_), [&](BaseShape& shape) {
        copyShapeAttributes(shape.getAttributes(), state.getAttributes(), kCopyAll);
        setTransformsWithoutCamera(shape, state);
    });
}

namespace {

// shapeToWorkspace = modelToWorkspace * view^-1 * modelview. For example, when modelview equals
// view, the middle product is the identity and the shape maps by modelToWorkspace alone. A
// singular view or result throws before setTransforms, which leaves the shape's matrices
// untouched.
void placeShape(BaseShape& shape, ITransformManager& transforms, const zvu::zvuMatrix& modelview, bool camera) {
    const zvu::zvuMatrix& view = camera ? transforms.getCameraModelview() : transforms.getFrameModelview();
    zvu::zvuMatrix viewInverse;
    if (!view.inverse(viewInverse)) {
        throw QMException(QM_INVALID_OPERATION);
    }
    const zvu::zvuMatrix shapeToWorkspace = transforms.getModelToWorkspace() * viewInverse * modelview;
    zvu::zvuMatrix workspaceToShape;
    if (!shapeToWorkspace.inverse(workspaceToShape)) {
        throw QMException(QM_INVALID_OPERATION);
    }
    shape.setTransforms(shapeToWorkspace, workspaceToShape);
}

}  // namespace

void BaseShapeBuilder::finishShape(BaseShape& shape, IState& state, unsigned mask) const {
    copyShapeAttributes(shape.getAttributes(), state.getAttributes(), mask);
    ITransformManager& transforms = state.getTransforms();
    // The copy comes first, because the transform group carries QM_HAPTIC_CAMERA_VIEW, and the
    // camera check reads the shape's attributes after they are copied.
    placeShape(shape, transforms, modelview_, transforms.cameraViewEnabled(shape.getAttributes()));
}

void BaseShapeBuilder::setTransformsWithoutCamera(BaseShape& shape, IState& state) const {
    placeShape(shape, state.getTransforms(), modelview_, false);
}

}  // namespace QM
