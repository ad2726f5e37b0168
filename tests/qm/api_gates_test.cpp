// The frame and open-shape gates of the exported functions. No exported
// function opens a frame or a shape yet, so the tests set the context's
// flags directly.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <thread>

#include "qm/api/Context.h"
#include "qm/base/CallFrame.h"
#include "qm/base/CurrentContext.h"
#include "qm/base/OperationSchedulers.h"
#include "qm/base/Symbols.h"
#include "qm/shapes/IShapeBuilder.h"

namespace {

// Exercises the gates that exported calls apply while a frame is open or a shape is open, and how
// the call frame turns thrown errors into a context's error code. The QmGates fixture opens a
// device, creates a context on it and makes that context current, so every test can reach the
// context through currentContext. Tests flip its inFrame and openShape fields directly, call an
// exported function, and then read the recorded error with lastError. NullBuilder does nothing;
// its only use is as a non-null address to put in openShape.
class NullBuilder final : public QM::IShapeBuilder {
public:
    void begin(unsigned, QM::IState&) override {}
    QM::IShape* end(QM::IState&) override { return nullptr; }
    unsigned getId() const override { return 0; }
};

class QmGates : public ::testing::Test {
protected:
    // The device must be valid before the context is created on it, and the context must be made
    // current before currentContext is read, or the pointer would not be this fixture's context.
    void SetUp() override {
        device = zvInitDevice(ZV_DEFAULT_DEVICE);
        ASSERT_NE(device, ZV_INVALID_HANDLE);
        handle = qmCreateContext(device);
        ASSERT_NE(handle, nullptr);
        qmMakeCurrent(handle);
        context = QM::currentContext();
    }
    // Clears openShape first so no test leaves the shape gate closed, then undoes SetUp in reverse
    // order.
    void TearDown() override {
        context->openShape = nullptr;
        qmMakeCurrent(nullptr);
        qmDeleteContext(handle);
        zvDisableDevice(device);
    }
    QMenum lastError() { return qmGetError().errorCode; }

    HZV device = ZV_INVALID_HANDLE;
    HQMRC handle = nullptr;
    QM::Context* context = nullptr;
    NullBuilder builder;
};

// Inside a frame the device cannot change, and nothing changes.
TEST_F(QmGates, ContextDeviceIsRefusedInsideAFrame) {
    context->inFrame = true;
    qmContextDevice(ZV_INVALID_HANDLE);
    EXPECT_EQ(lastError(), QM_INVALID_OPERATION);
    // The refused call leaves both the device and the running renderer as they were.
    EXPECT_EQ(qmGetCurrentDevice(), device);
    EXPECT_TRUE(context->sceneRenderer->isRunning());
    context->inFrame = false;
    // Outside a frame the same invalid handle is accepted, and the renderer stops.
    qmContextDevice(ZV_INVALID_HANDLE);
    EXPECT_EQ(lastError(), QM_NO_ERROR);
    EXPECT_FALSE(context->sceneRenderer->isRunning());
}

TEST_F(QmGates, ShapeIdentifiersAreLockedWhileAShapeIsOpen) {
    // Gets two shape identifiers while no shape is open; id 2 is checked again at the end.
    ASSERT_EQ(qmGenShapes(2), 2u);
    context->openShape = &builder;
    EXPECT_EQ(qmGenShapes(1), 0u);
    EXPECT_EQ(lastError(), QM_INVALID_OPERATION);
    EXPECT_EQ(qmGenShapes(-1), 0u);  // the count is checked first
    EXPECT_EQ(lastError(), QM_INVALID_VALUE);
    qmDeleteShapes(2, 1);
    EXPECT_EQ(lastError(), QM_INVALID_OPERATION);
    // qmIsShape(2) reports false here only because of the gate; once openShape is cleared it
    // reports true, which also shows the delete above was refused.
    EXPECT_FALSE(qmIsShape(2));
    EXPECT_EQ(lastError(), QM_INVALID_OPERATION);
    // The effect pool does not care.
    EXPECT_EQ(qmGenEffects(1), 1u);
    EXPECT_EQ(lastError(), QM_NO_ERROR);
    context->openShape = nullptr;
    EXPECT_TRUE(qmIsShape(2));
}

TEST_F(QmGates, CameraCapabilitiesAreLockedWhileAShapeIsOpen) {
    context->openShape = &builder;
    // Both camera capabilities are refused and stay disabled while the shape is open, but
    // disabling other capabilities still succeeds.
    for (QMenum cap : {QM_HAPTIC_CAMERA_VIEW, QM_ADAPTIVE_VIEWPORT}) {
        qmEnable(cap);
        EXPECT_EQ(lastError(), QM_INVALID_OPERATION) << cap;
        EXPECT_FALSE(qmIsEnabled(cap));
    }
    qmDisable(QM_USE_GL_MODELVIEW);
    qmDisable(QM_PROXY_RESOLUTION);
    EXPECT_EQ(lastError(), QM_NO_ERROR);
}

// The renderer takes a proxy-resolution change at once only on the
// collision thread; elsewhere only the attribute changes.
TEST_F(QmGates, ProxyResolutionReachesTheRendererOnTheCollisionThread) {
    // Starts true so the check shows the client-thread disable did not reach the renderer.
    bool rendererValue = true;
    qmDisable(QM_PROXY_RESOLUTION);
    context->sceneRenderer->getRendererParameters().get<bool>(QM_PROXY_RESOLUTION, rendererValue);
    EXPECT_TRUE(rendererValue);
    // Binds the collision scheduler and makes the context current on this thread, then undoes both
    // in reverse order before the thread ends.
    std::thread collision([&] {
        QM::OperationScheduler* scheduler = QM::operationScheduler(QM_COLLISION_THREAD);
        scheduler->bindToCurrentThread();
        qmMakeCurrent(handle);
        qmDisable(QM_PROXY_RESOLUTION);
        qmMakeCurrent(nullptr);
        scheduler->unbind();
    });
    collision.join();
    context->sceneRenderer->getRendererParameters().get<bool>(QM_PROXY_RESOLUTION, rendererValue);
    EXPECT_FALSE(rendererValue);
    EXPECT_FALSE(qmIsEnabled(QM_PROXY_RESOLUTION));
}

// The context's client-thread scheduler follows the thread that created the
// latest context.
TEST_F(QmGates, CreatingAContextBindsTheClientScheduler) {
    QM::OperationScheduler* client = QM::operationScheduler(QM_CLIENT_THREAD);
    // The client scheduler is bound to the test thread because SetUp created its context there.
    EXPECT_TRUE(client->isCurrentThread());
    HQMRC other = nullptr;
    // Creating a context on another thread moves the binding there, even though the device handle
    // is invalid.
    std::thread creator([&] { other = qmCreateContext(ZV_INVALID_HANDLE); });
    creator.join();
    EXPECT_FALSE(client->isCurrentThread());
    qmDeleteContext(other);
}

}  // namespace

namespace {

// The call frame records the first failure of a call in the context current
// when the failure is caught, runs the cleanup and returns the failure value.
TEST_F(QmGates, CallFrameRecordsFailuresAndRunsCleanups) {
    struct Case {
        const char* what;
        std::function<void()> body;
        QMenum recorded;
    };
    const Case cases[] = {
        {"a library error", [] { throw QM::QMException(QM_STACK_OVERFLOW); }, QM_STACK_OVERFLOW},
        {"an allocation failure", [] { throw std::bad_alloc(); }, QM_OUT_OF_MEMORY},
        {"anything else", [] { throw 42; }, QM_INVALID_OPERATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool cleaned = false;
        // The cleanup runs here because the body threw; the success case after the loop shows it
        // does not run otherwise.
        QM::callInContextWithCleanup([&](QM::Context&) { c.body(); }, [&](QM::Context&) { cleaned = true; });
        EXPECT_TRUE(cleaned);
        EXPECT_EQ(lastError(), c.recorded);
        // On failure callInContext returns the fallback value it was given (-1), not the body's
        // result, and records the same code as the cleanup form.
        EXPECT_EQ(QM::callInContext<int>(-1,
                                         [&](QM::Context&) {
                                             c.body();
                                             return 1;
                                         }),
                  -1);
        EXPECT_EQ(lastError(), c.recorded);
        EXPECT_EQ(QM::callWithoutContext<int>(-2,
                                              [&] {
                                                  c.body();
                                                  return 1;
                                              }),
                  -2);
        EXPECT_EQ(lastError(), c.recorded);
    }
    bool cleaned = false;
    QM::callInContextWithCleanup([](QM::Context&) {}, [&](QM::Context&) { cleaned = true; });
    EXPECT_FALSE(cleaned);
    EXPECT_EQ(QM::callWithoutContext<int>(0, [] { return 5; }), 5);
}

TEST(QmCallFrame, WithoutAContextNothingRunsAndNothingIsRecorded) {
    // This test has no fixture, so no context is current.
    ASSERT_EQ(QM::currentContext(), nullptr);
    bool ran = false;
    bool cleaned = false;
    QM::callInContextWithCleanup([&](QM::Context&) { ran = true; }, [&](QM::Context&) { cleaned = true; });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(cleaned);
    EXPECT_EQ(QM::callWithoutContext<int>(-1,
                                          [] {
                                              // The return after the throw is never reached; it
                                              // makes the lambda's deduced return type int instead
                                              // of void.
                                              throw QM::QMException(QM_INVALID_ENUM);
                                              return 0;
                                          }),
              -1);
    // With no exception, callWithoutContext returns the body's value even when no context is
    // current.
    EXPECT_EQ(QM::callWithoutContext<int>(0, [] { return 3; }), 3);
}

}  // namespace

namespace {
// Empty function whose address is compared with what qmCallback stores.
void someCallback() {}
}  // namespace

// qmCallback needs a frame, and for a shape callback an open shape; what it
// stores is the function and its user data under the type's own keys.
TEST_F(QmGates, CallbackGatesAndStorage) {
    struct Case {
        QMenum type;
        QMenum userDataKey;
        bool shape;
    };
    // Each callback type has its own attribute key for its user data; shape callbacks also need an
    // open shape.
    const Case cases[] = {
        {QM_SHAPE_INTERSECT_LS, QM::QM_INT_SHAPE_INTERSECT_LS_USER_DATA, true},
        {QM_SHAPE_CLOSEST_FEATURES, QM::QM_INT_SHAPE_CLOSEST_FEATURES_USER_DATA, true},
        {QM_EFFECT_COMPUTE_FORCE, QM::QM_INT_EFFECT_COMPUTE_FORCE_USER_DATA, false},
        {QM_EFFECT_START, QM::QM_INT_EFFECT_START_USER_DATA, false},
        {QM_EFFECT_STOP, QM::QM_INT_EFFECT_STOP_USER_DATA, false},
    };
    int data = 0;
    auto& attributes = context->state->getAttributes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        context->inFrame = false;
        context->openShape = nullptr;
        qmCallback(c.type, someCallback, &data);
        EXPECT_EQ(lastError(), QM_INVALID_OPERATION);

        context->inFrame = true;
        qmCallback(c.type, someCallback, &data);
        // In a frame with no shape open, shape callbacks are still refused but effect callbacks
        // are accepted.
        EXPECT_EQ(lastError(), c.shape ? QM_INVALID_OPERATION : QM_NO_ERROR);

        context->openShape = &builder;
        qmCallback(c.type, someCallback, &data);
        EXPECT_EQ(lastError(), QM_NO_ERROR);
        QM::AttribCallback stored = nullptr;
        void* storedData = nullptr;
        EXPECT_TRUE(attributes.get<QM::AttribCallback>(c.type, stored));
        EXPECT_TRUE(attributes.get<void*>(c.userDataKey, storedData));
        EXPECT_EQ(stored, &someCallback);
        EXPECT_EQ(storedData, &data);
    }
    context->openShape = &builder;
    // QM_STIFFNESS is an enum but not a callback type; a null value and a string spelling an
    // effect's name are also refused with QM_INVALID_ENUM.
    for (QMenum bad : {QM_STIFFNESS, static_cast<QMenum>(nullptr), static_cast<QMenum>("QM_EFFECT_START")}) {
        qmCallback(bad, someCallback, &data);
        EXPECT_EQ(lastError(), QM_INVALID_ENUM);
    }
    // openShape is left set here and is cleared by TearDown.
    context->inFrame = false;
}

// An effect callback set between qmPushAttrib and qmPopAttrib of the effect
// group is undone by the pop.
TEST_F(QmGates, CallbackIsRestoredWithItsAttributeGroup) {
    context->inFrame = true;
    // Clears the callback first so the value the pop restores is known to be null.
    qmCallback(QM_EFFECT_START, nullptr, nullptr);
    qmPushAttrib(QM_EFFECT_BIT);
    int data = 0;
    qmCallback(QM_EFFECT_START, someCallback, &data);
    qmPopAttrib();
    EXPECT_EQ(lastError(), QM_NO_ERROR);
    // Starts non-null so the check fails if the pop left someCallback in place.
    QM::AttribCallback stored = someCallback;
    context->state->getAttributes().get<QM::AttribCallback>(QM_EFFECT_START, stored);
    EXPECT_EQ(stored, nullptr);
    context->inFrame = false;
}
