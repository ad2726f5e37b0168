/*
 * Builds and tears down a rendering context and places finished shapes and effects in its scenes.
 * The constructor creates every owned part and keys one builder to each shape type symbol. It then
 * takes one shape identifier for the scene renderer and subscribes the context to the renderer's
 * collision-tick event. attachDevice always stops the renderer before changing its device.
 * addShape and addEffect follow one pattern: the frame scene first when inFrame, then the
 * persistent scene, keyed by identifier.
 */
#include "qm/api/Context.h"

#include "qm/base/CurrentContext.h"
#include "qm/base/OperationSchedulers.h"
#include "qm/base/Symbols.h"
#include "qm/shapes/BaseShape.h"
#include "qm/shapes/CallbackShape.h"
#include "qm/shapes/DepthBufferShape.h"
#include "qm/shapes/FeedbackBufferShape.h"
#include "qm/shapes/PrimitiveShape.h"

namespace QM {

namespace {

// The context's own subscription to the collision tick: the collision
// thread works in the context's name while it steps it.
void makeCurrentOnTick(QMenum, QMuint, QMenum thread, QMcache, void* context) {
    // Only the collision thread takes this context as current; a delivery on any other thread
    // leaves that thread's current context untouched.
    if (thread == QM_COLLISION_THREAD) {
        // The pointer is the `this` passed as user data when the constructor subscribed.
        setCurrentContext(static_cast<Context*>(context));
    }
}

}  // namespace

Context::Context() {
    // Null before the schedulers are created or after they are released, and then nothing is
    // bound; otherwise the thread that creates the context becomes the one that runs client-thread
    // operations.
    if (OperationScheduler* client = operationScheduler(QM_CLIENT_THREAD)) {
        client->bindToCurrentThread();
    }
    errors = std::make_unique<ErrorManager>();
    ids = std::make_unique<IDGenerator>();
    state = std::make_unique<State>();
    lastScene = std::make_unique<Scene>();
    frameScene = std::make_unique<Scene>();
    persistentScene = std::make_unique<Scene>();
    shapeBuilders = std::make_unique<ShapeBuilderRegistry>();
    shapeBuilders->registerBuilder(QM_SHAPE_CALLBACK, std::make_unique<CallbackShapeBuilder>());
    shapeBuilders->registerBuilder(QM_SHAPE_FEEDBACK_BUFFER, std::make_unique<FeedbackBufferShapeBuilder>());
    shapeBuilders->registerBuilder(QM_SHAPE_DEPTH_BUFFER, std::make_unique<DepthBufferShapeBuilder>());
    shapeBuilders->registerBuilder(QM_SHAPE_PRIMITIVE, std::make_unique<PrimitiveShapeBuilder>());
    shapeBuilders->registerBuilder(QM_INT_SHAPE_BASE, std::make_unique<BaseShapeBuilder>());
    effectBuilders = std::make_unique<EffectBuilderRegistry>();
    registerEffectBuilders(*effectBuilders);
    // Taken before any shape exists, from the same pool that shape identifiers are drawn from.
    const unsigned rendererShape = ids->generate(IDGenerator::kShapePool, 1);
    // The renderer keeps a reference to the error store, which is why the destructor resets errors
    // last.
    sceneRenderer = std::make_unique<SceneRenderer>(*errors, rendererShape, this);
    sceneRenderer->getEventManager().add(makeCurrentOnTick, QM_INT_EVENT_COLLISION_TICK, QM_OBJECT_ANY,
                                         QM_COLLISION_THREAD, this);
}

// A capture still open gives OpenGL back as it found it: the application
// goes on drawing with it after the context has gone.
Context::~Context() {
    // The open capture is abandoned while the renderer and the rest of the context still exist.
    if (openShape != nullptr) {
        openShape->abandon();
        openShape = nullptr;
    }
    // The renderer is stopped before any member is reset, so no collision step runs while the
    // scenes and state are destroyed.
    if (sceneRenderer != nullptr && sceneRenderer->isRunning()) {
        sceneRenderer->stop();
    }
    openShape = nullptr;
    state.reset();
    sceneRenderer.reset();
    lastScene.reset();
    frameScene.reset();
    persistentScene.reset();
    shapeBuilders.reset();
    effectBuilders.reset();
    ids.reset();
    // Last, because the renderer was built with a reference to it.
    errors.reset();
}

void Context::attachDevice(HZV device) {
    // Stopped first so the device never changes while the collision thread is stepping.
    if (sceneRenderer->isRunning()) {
        sceneRenderer->stop();
    }
    sceneRenderer->setDevice(device);
    // With ZV_INVALID_HANDLE the renderer is left stopped, holding no device.
    if (device != ZV_INVALID_HANDLE) {
        sceneRenderer->start();
    }
}

namespace {

// Holds a reference for the duration of the add, so that an object no scene
// kept is destroyed instead of leaked.
template <typename T>
class Hold {
public:
    // Copying is deleted, so each Hold releases exactly the one reference it took.
    explicit Hold(T* object) : object_(object) { object_->addReference(); }
    ~Hold() { object_->releaseReference(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    T* object_;
};

}  // namespace

void Context::addShape(IShape* shape) {
    if (shape == nullptr) {
        return;
    }
    // Every early return below still releases the reference taken here.
    Hold<IShape> hold(shape);
    // The frame scene receives the shape even when the persistent-scene step below returns early.
    if (inFrame) {
        frameScene->addShape(shape);
    }
    const unsigned id = shape->getId();
    IShape* older = persistentScene->getShapes().find(id);
    // The same object is already stored under its identifier, so there is nothing to replace.
    if (older == shape) {
        return;
    }
    if (older != nullptr) {
        // For example, a primitive with identifier 7 is stored; a base shape with identifier 7
        // returns here and the primitive stays.
        if (shape->getType() == QM_INT_SHAPE_BASE) {
            return;
        }
        // The older shape is removed before the new one is added, so the scene never holds two
        // shapes under one identifier.
        persistentScene->removeShape(id);
    }
    persistentScene->addShape(shape);
}

void Context::addEffect(IEffect* effect) {
    if (effect == nullptr) {
        return;
    }
    // Every early return below still releases the reference taken here.
    Hold<IEffect> hold(effect);
    if (inFrame) {
        frameScene->addEffect(effect);
    }
    const unsigned id = effect->getId();
    IEffect* older = persistentScene->getEffects().find(id);
    if (older == effect) {
        return;
    }
    if (older != nullptr) {
        // As with shapes, a placeholder never displaces a stored effect of the same identifier.
        if (effect->getType() == QM_INT_EFFECT_BASE) {
            return;
        }
        // The older effect is removed first, so one identifier never maps to two effects.
        persistentScene->removeEffect(id);
    }
    persistentScene->addEffect(effect);
}

}  // namespace QM
