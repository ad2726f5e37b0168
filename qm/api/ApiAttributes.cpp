// Exported functions: the attribute state and the state queries.
#include <cmath>

#include "qm/api/Context.h"
#include "qm/base/CallFrame.h"
#include "qm/base/OperationSchedulers.h"
#include "qm/base/Symbols.h"
#include "qm/state/AttributeGroups.h"
#include "qm/state/Conversions.h"

namespace QM {
namespace {

IStackedAttributeMap& attributes(Context& context) { return context.state->getAttributes(); }

bool isFace(QMenum face) {
    return isSymbol(face, QM_FRONT) || isSymbol(face, QM_BACK) || isSymbol(face, QM_FRONT_AND_BACK);
}

bool isMaterialProperty(QMenum property) {
    return isSymbol(property, QM_STIFFNESS) || isSymbol(property, QM_DAMPING) ||
           isSymbol(property, QM_STATIC_FRICTION) || isSymbol(property, QM_DYNAMIC_FRICTION) ||
           isSymbol(property, QM_POPTHROUGH);
}

bool isCapability(QMenum cap) {
    return isSymbol(cap, QM_PROXY_RESOLUTION) || isSymbol(cap, QM_HAPTIC_CAMERA_VIEW) ||
           isSymbol(cap, QM_ADAPTIVE_VIEWPORT) || isSymbol(cap, QM_USE_GL_MODELVIEW) ||
           isSymbol(cap, QM_ENERGY_OBSERVER);
}

bool isSwitchState(QMenum name) {
    return isSymbol(name, QM_BUTTON1_STATE) || isSymbol(name, QM_BUTTON2_STATE) || isSymbol(name, QM_BUTTON3_STATE) ||
           isSymbol(name, QM_SAFETY_STATE) || isSymbol(name, QM_INKWELL_STATE) || isSymbol(name, QM_PROXY_IS_TOUCHING);
}

// qmEnable and qmDisable. A proxy-resolution change made on the collision
// thread reaches the renderer at once; made elsewhere, the renderer takes it
// over at the next frame end.
void setCapability(Context& context, QMenum cap, bool enabled) {
    // The camera-view and adaptive-viewport switches may change only while no shape is open; with
    // a shape open, the call fails before the attribute is touched.
    if (isSymbol(cap, QM_HAPTIC_CAMERA_VIEW) || isSymbol(cap, QM_ADAPTIVE_VIEWPORT)) {
        require(context.openShape == nullptr, QM_INVALID_OPERATION);
    } else if (isSymbol(cap, QM_PROXY_RESOLUTION)) {
        // The renderer is called directly only on the collision thread. qmEnable and qmDisable
        // take CallLocks::RendererAndState, so the renderer lock is already held here.
        if (onCollisionThread()) {
            context.sceneRenderer->setProxyResolution(enabled);
        }
    } else {
        // Any other name must be one of the two remaining capabilities, so an unknown symbol is
        // refused with QM_INVALID_OPERATION rather than QM_INVALID_ENUM.
        require(isSymbol(cap, QM_USE_GL_MODELVIEW) || isSymbol(cap, QM_ENERGY_OBSERVER), QM_INVALID_OPERATION);
    }
    // This is reached only after every check above passes, because require throws. A refused call
    // therefore leaves the stored switch as it was.
    attributes(context).set<bool>(cap, enabled);
}

}  // namespace
}  // namespace QM

using namespace QM;

extern "C" {

QM_API void qmMaterialf(QMenum face, QMenum pname, QMfloat param) {
    callInContext([&](Context& context) {
        // The value is checked before the names, so a call that is wrong in both ways records
        // QM_INVALID_VALUE. For example, qmMaterialf(QM_FRONT, QM_STIFFNESS, 1.5f) fails here.
        require(!std::isnan(param) && param >= 0.0f && param <= 1.0f, QM_INVALID_VALUE);
        require(isFace(face) && isMaterialProperty(pname), QM_INVALID_ENUM);
        IStackedAttributeMap& map = attributes(context);
        // The back face is written only when the map accepted the front-face write, so a refused
        // front write leaves both faces unchanged.
        if (isSymbol(face, QM_FRONT_AND_BACK)) {
            if (map.set<float>(materialKey(QM_FRONT, pname), param)) {
                map.set<float>(materialKey(QM_BACK, pname), param);
            }
        } else {
            map.set<float>(materialKey(face, pname), param);
        }
    });
}

QM_API void qmGetMaterialfv(QMenum face, QMenum pname, QMfloat* params) {
    callInContext([&](Context& context) {
        // materialKey yields null for a face and property pair it does not know. That check comes
        // before the output check, so a bad name reports QM_INVALID_ENUM even when params is null.
        const QMenum key = materialKey(face, pname);
        require(key != nullptr, QM_INVALID_ENUM);
        require(params != nullptr, QM_INVALID_VALUE);
        // The value is read into a local first, so a failed read leaves the caller's buffer
        // untouched.
        float value = 0.0f;
        require(attributes(context).get<float>(key, value), QM_INVALID_ENUM);
        params[0] = value;
    });
}

QM_API void qmTouchableFace(QMenum face) {
    callInContext([&](Context& context) {
        require(isFace(face), QM_INVALID_ENUM);
        attributes(context).set<QMenum>(QM_TOUCHABLE_FACE, face);
    });
}

QM_API void qmTouchModel(QMenum model) {
    callInContext([&](Context& context) {
        require(isSymbol(model, QM_CONTACT) || isSymbol(model, QM_CONSTRAINT), QM_INVALID_ENUM);
        attributes(context).set<QMenum>(QM_TOUCH_MODEL, model);
    });
}

QM_API void qmTouchModelf(QMenum pname, QMfloat param) {
    callInContext([&](Context& context) {
        require(isSymbol(pname, QM_SNAP_DISTANCE), QM_INVALID_ENUM);
        // Unlike the material properties, any float is stored here, including negative values and
        // NaN.
        attributes(context).set<float>(QM_SNAP_DISTANCE, param);
    });
}

QM_API void qmFrontFace(QMenum mode) {
    // The mode is stored under the internal front-face key without any check of its value.
    callInContext([&](Context& context) { attributes(context).set<QMenum>(QM_INT_FRONT_FACE, mode); });
}

QM_API void qmHinti(QMenum target, QMint value) {
    callInContext([&](Context& context) {
        require(isSymbol(target, QM_SHAPE_FEEDBACK_BUFFER_VERTICES), QM_INVALID_ENUM);
        // Zero is accepted and only negative vertex counts are refused.
        require(value >= 0, QM_INVALID_VALUE);
        attributes(context).set<std::int32_t>(target, value);
    });
}

QM_API void qmHintb(QMenum target, QMboolean value) {
    callInContext([&](Context& context) {
        require(isSymbol(target, QM_SHAPE_DYNAMIC_SURFACE_CHANGE) || isSymbol(target, QM_SHAPE_PERSISTENCE),
                QM_INVALID_ENUM);
        // Any nonzero QMboolean is stored as true.
        attributes(context).set<bool>(target, value != 0);
    });
}

QM_API void qmEnable(QMenum cap) {
    // The guard takes the renderer lock and then the state lock, and releases them in reverse
    // order. setCapability relies on this when it calls the renderer.
    callInContext(CallLocks::RendererAndState, [&](Context& context) { setCapability(context, cap, true); });
}

QM_API void qmDisable(QMenum cap) {
    callInContext(CallLocks::RendererAndState, [&](Context& context) { setCapability(context, cap, false); });
}

QM_API QMboolean qmIsEnabled(QMenum cap) {
    return callInContext<QMboolean>(QM_FALSE, [&](Context& context) {
        require(isCapability(cap), QM_INVALID_ENUM);
        bool enabled = false;
        // A capability with no stored value is refused. callInContext is given QM_FALSE as its
        // fallback result.
        require(attributes(context).get<bool>(cap, enabled), QM_INVALID_ENUM);
        return static_cast<QMboolean>(enabled ? QM_TRUE : QM_FALSE);
    });
}

QM_API void qmPushAttrib(QMbitfield mask) {
    callInContext([&](Context& context) {
        // Each API bit selects shape groups. For example, QM_MATERIAL_BIT | QM_HINT_BIT gives
        // kShapeMaterial | kShapeHints, with the effect, view and state masks all zero.
        const unsigned shapeMask = ((mask & QM_MATERIAL_BIT) ? kShapeMaterial : 0u) |
                                   ((mask & QM_TOUCH_BIT) ? kShapeTouch : 0u) |
                                   ((mask & QM_HINT_BIT) ? kShapeHints : 0u);
        // The effect bit sets every bit below the top one, selecting whatever effect groups
        // declareEffectGroups finds in that mask.
        const unsigned effectMask = (mask & QM_EFFECT_BIT) ? 0x7FFFFFFFu : 0u;
        const unsigned viewMask = (mask & QM_TRANSFORM_BIT) ? 1u : 0u;
        const unsigned stateMask = (mask & QM_EVENTS_BIT) ? 1u : 0u;
        // A mask that holds none of the five bits, zero included, is refused before any map is
        // built, so nothing is pushed.
        require((shapeMask | effectMask | viewMask | stateMask) != 0, QM_INVALID_VALUE);
        auto map = std::make_unique<AttributeMap>();
        declareShapeGroups(*map, shapeMask, false);
        declareEffectGroups(*map, effectMask, false);
        declareViewGroup(*map, viewMask, false);
        declareStateGroup(*map, stateMask, false);
        // The new map holds only the declared groups, and ownership moves to the state.
        context.state->pushAttributes(std::move(map));
    });
}

QM_API void qmPopAttrib(void) {
    callInContext([&](Context& context) { context.state->popAttributes(); });
}

QM_API void qmGetBooleanv(QMenum pname, QMboolean* params) {
    callInContext([&](Context& context) {
        require(isSwitchState(pname), QM_INVALID_ENUM);
        require(params != nullptr, QM_INVALID_VALUE);
        bool value = false;
        require(attributes(context).get<bool>(pname, value), QM_INVALID_ENUM);
        params[0] = value ? QM_TRUE : QM_FALSE;
    });
}

QM_API void qmGetIntegerv(QMenum pname, QMintptr* params) {
    callInContext([&](Context& context) {
        // Exactly one of count and symbol can be true, since the three names are distinct symbols.
        const bool count = isSymbol(pname, QM_SHAPE_FEEDBACK_BUFFER_VERTICES);
        const bool symbol = isSymbol(pname, QM_TOUCHABLE_FACE) || isSymbol(pname, QM_TOUCH_MODEL);
        require(count || symbol, QM_INVALID_ENUM);
        require(params != nullptr, QM_INVALID_VALUE);
        if (count) {
            std::int32_t value = 0;
            require(attributes(context).get<std::int32_t>(pname, value), QM_INVALID_ENUM);
            params[0] = value;
        } else {
            QMenum value = nullptr;
            require(attributes(context).get<QMenum>(pname, value), QM_INVALID_ENUM);
            // For the symbol names, the caller receives the symbol pointer itself as an integer,
            // to be compared with the QM_ constants.
            params[0] = reinterpret_cast<QMintptr>(value);
        }
    });
}

// Matrices come from the stacks; published state is converted to model
// coordinates; the motion tolerances are single doubles; any other name is
// read as the array of doubles stored under it.
QM_API void qmGetDoublev(QMenum pname, QMdouble* params) {
    callInContext([&](Context& context) {
        ITransformManager& transforms = context.state->getTransforms();
        const IStackedAttributeMap& map = attributes(context);
        const zvu::zvuMatrix* matrix = nullptr;
        if (isSymbol(pname, QM_VIEWTOUCH_MATRIX)) {
            matrix = &transforms.getViewTouch();
        } else if (isSymbol(pname, QM_MODELVIEW_MATRIX)) {
            matrix = &transforms.getModelview();
        } else if (isSymbol(pname, QM_TOUCHWORKSPACE_MATRIX)) {
            matrix = &transforms.getTouchWorkspace();
        }
        // A matrix name is answered with its 16 elements. The output pointer is checked only once
        // the name is known.
        if (matrix != nullptr) {
            require(params != nullptr, QM_INVALID_VALUE);
            for (int i = 0; i < 16; ++i) {
                params[i] = (*matrix)[i];
            }
            return;
        }
        if (isSymbol(pname, QM_EVENT_MOTION_LINEAR_TOLERANCE) || isSymbol(pname, QM_EVENT_MOTION_ANGULAR_TOLERANCE)) {
            double value = 0.0;
            // Here the value is read before the output is checked, so a missing tolerance reports
            // QM_INVALID_ENUM even when params is null.
            require(map.get<double>(pname, value), QM_INVALID_ENUM);
            require(params != nullptr, QM_INVALID_VALUE);
            params[0] = value;
            return;
        }
        // Read into a scratch buffer first, so that a failed read writes
        // nothing and a null output is refused only for a known name. The
        // inverse transform is asked for only when it exists (asking records
        // the failure, which would be wrong for the names that need no
        // conversion); a converted value through a transform without an
        // inverse is refused and nothing is written.
        const bool singular = transforms.inverseFailed();
        const zvu::zvuMatrix unused = zvu::zvuMatrix::identity();
        // The buffer holds 16 doubles, and written receives how many of them readConvertedState
        // filled.
        double value[16];
        int written = 0;
        const StateRead state = readConvertedState(map, pname, singular ? unused : transforms.getWorkspaceToModel(),
                                                   transforms.getModelToWorkspace(), true, value, written);
        require(state != StateRead::Unavailable, QM_INVALID_ENUM);
        // When the value is done, a null output is reported first, as QM_INVALID_VALUE, and a
        // singular transform second, as QM_INVALID_OPERATION.
        if (state == StateRead::Done) {
            require(params != nullptr, QM_INVALID_VALUE);
            require(!singular, QM_INVALID_OPERATION);
            for (int i = 0; i < written; ++i) {
                params[i] = value[i];
            }
            return;
        }
        const std::optional<AttributeDescription> description = map.describe(pname);
        // The fallback accepts only a name declared as a double array that has also been set. A
        // declared array that was never written is refused.
        require(description && description->kind == AttribKind::DoubleArray && map.isSet(pname), QM_INVALID_ENUM);
        require(params != nullptr, QM_INVALID_VALUE);
        // getArray writes straight into the caller's buffer, and a failed read is reported as
        // QM_INVALID_ENUM.
        require(map.getArray<double>(pname, params), QM_INVALID_ENUM);
    });
}

}  // extern "C"
