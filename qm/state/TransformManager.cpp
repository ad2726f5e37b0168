/*
 * Keeps three matrix stacks (view-touch, modelview and touch-workspace) and a frame modelview. The
 * owner State's QM_INT_MATRIX_MODE selects which stack the push, pop and current-matrix calls act
 * on. The class also composes the model-to-workspace matrix and its inverse lazily: every write
 * path sets dirty_ and each getter calls compose first, so the product is rebuilt once after any
 * number of changes.
 */
#include "qm/state/TransformManager.h"

#include <cmath>

#include "qm/base/CallFrame.h"
#include "qm/base/QMException.h"
#include "qm/base/Symbols.h"
#include "qm/state/State.h"

namespace QM {

// Without an owner, or when the key is unset or holds an unknown value, the mode is view-touch.
TransformManager::Mode TransformManager::mode() const {
    std::int32_t stored = kViewTouch;
    if (owner_ != nullptr) {
        owner_->getAttributes().get<std::int32_t>(QM_INT_MATRIX_MODE, stored);
    }
    switch (stored) {
    case kModelview: return kModelview;
    case kTouchWorkspace: return kTouchWorkspace;
    default: return kViewTouch;
    }
}

void TransformManager::setMatrixMode(QMenum mode) {
    std::int32_t value = 0;
    if (mode != nullptr && mode == QM_VIEWTOUCH) {
        value = kViewTouch;
    } else if (mode != nullptr && mode == QM_MODELVIEW) {
        value = kModelview;
    } else if (mode != nullptr && mode == QM_TOUCHWORKSPACE) {
        value = kTouchWorkspace;
    } else {
        throw QMException(QM_INVALID_ENUM);
    }
    // Without an owner the mode is validated but not stored, so mode() keeps returning view-touch.
    if (owner_ != nullptr) {
        owner_->getAttributes().set<std::int32_t>(QM_INT_MATRIX_MODE, value);
    }
}

namespace {

// top indexes the current slot, and the new slot starts as a copy of the one below: going from top
// 0 to 1 copies matrices[0] into matrices[1]. When the top slot is Depth - 1, the push throws
// instead.
template <std::size_t Depth>
void push(MatrixStack<Depth>& stack) {
    if (static_cast<std::size_t>(stack.top) + 1 == Depth) {
        throw QMException(QM_STACK_OVERFLOW);
    }
    ++stack.top;
    stack.current() = stack.matrices[static_cast<std::size_t>(stack.top - 1)];
}

template <std::size_t Depth>
void pop(MatrixStack<Depth>& stack) {
    if (stack.top == 0) {
        throw QMException(QM_STACK_UNDERFLOW);
    }
    --stack.top;
}

}  // namespace

// Nothing is marked dirty here, because the pushed copy equals the matrix it covers.
void TransformManager::pushMatrix() {
    switch (mode()) {
    case kViewTouch: push(viewTouch_); break;
    case kModelview: push(modelview_); break;
    case kTouchWorkspace: push(touchWorkspace_); break;
    }
}

void TransformManager::popMatrix() {
    // Marked before popping, so a failing pop only costs one extra recompose.
    dirty_ = true;
    switch (mode()) {
    case kViewTouch: pop(viewTouch_); break;
    case kModelview: pop(modelview_); break;
    case kTouchWorkspace: pop(touchWorkspace_); break;
    }
}

const zvu::zvuMatrix& TransformManager::currentMatrix() const {
    switch (mode()) {
    case kModelview: return modelview_.current();
    case kTouchWorkspace: return touchWorkspace_.current();
    default: return viewTouch_.current();
    }
}

zvu::zvuMatrix& TransformManager::currentMatrixForWrite() {
    // Marks dirty before handing out the reference, since the caller's writes happen after this
    // returns.
    dirty_ = true;
    switch (mode()) {
    case kModelview: return modelview_.current();
    case kTouchWorkspace: return touchWorkspace_.current();
    default: return viewTouch_.current();
    }
}

int TransformManager::depthIndex() const {
    switch (mode()) {
    case kModelview: return modelview_.top;
    case kTouchWorkspace: return touchWorkspace_.top;
    default: return viewTouch_.top;
    }
}

void TransformManager::setViewTouch(const zvu::zvuMatrix& m) {
    viewTouch_.current() = m;
    dirty_ = true;
}

void TransformManager::setTouchWorkspace(const zvu::zvuMatrix& m) {
    touchWorkspace_.current() = m;
    dirty_ = true;
}

void TransformManager::setFrameModelview(const zvu::zvuMatrix& m) {
    frameModelview_ = m;
    dirty_ = true;
}

// A singular chain (a degenerate workspace or view volume, a zero scale on
// the modelview) has no inverse. The last good inverse is kept and the
// failure is remembered, so that every use reports it instead of silently
// returning workspace coordinates as if they were model coordinates.
void TransformManager::compose() {
    if (!dirty_) {
        return;
    }
    // Only the current tops of the touch-workspace and view-touch stacks enter the product,
    // together with frameModelview_.
    modelToWorkspace_ = touchWorkspace_.current() * viewTouch_.current() * frameModelview_;
    zvu::zvuMatrix inverse;
    inverseFailed_ = !modelToWorkspace_.inverse(inverse);
    if (!inverseFailed_) {
        workspaceToModel_ = inverse;
    }
    dirty_ = false;
}

// Records QM_INVALID_OPERATION on every call while the chain stays singular, and still returns the
// last good inverse.
const zvu::zvuMatrix& TransformManager::getWorkspaceToModel() {
    compose();
    if (inverseFailed_) {
        recordError(QM_INVALID_OPERATION);
    }
    return workspaceToModel_;
}

bool TransformManager::inverseFailed() {
    compose();
    return inverseFailed_;
}

const zvu::zvuMatrix& TransformManager::getModelToWorkspace() {
    compose();
    return modelToWorkspace_;
}

// Gives an average scale as the image of the unit diagonal over its length: a uniform scale of 2
// maps it to length 2 sqrt(3), giving 2. Through getWorkspaceToModel it also records the error
// when the inverse failed.
double TransformManager::workspaceToModelScale() {
    const zvu::zvuMatrix& w = getWorkspaceToModel();
    const zvu::zvuVector3Dd a = w.transformPoint({1.0, 1.0, 1.0});
    const zvu::zvuVector3Dd b = w.transformPoint({0.0, 0.0, 0.0});
    return (a - b).length() / std::sqrt(3.0);
}

// Returns false when get fails as well as when the stored value is false.
bool TransformManager::cameraViewEnabled(const IAttributeMap& attributes) const {
    bool enabled = false;
    return attributes.get<bool>(QM_HAPTIC_CAMERA_VIEW, enabled) && enabled;
}

bool TransformManager::adaptiveViewportEnabled(const IAttributeMap& attributes) const {
    bool enabled = false;
    return attributes.get<bool>(QM_ADAPTIVE_VIEWPORT, enabled) && enabled;
}

}  // namespace QM
