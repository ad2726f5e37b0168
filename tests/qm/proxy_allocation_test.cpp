// The proxy's update and the effects' servo side run on the servo thread and
// must not allocate once their storage is made. This binary counts every
// call of the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "qm/base/Symbols.h"
#include "qm/contact/Proxy.h"
#include "qm/effects/EffectManager.h"
#include "qm/servo/Pipeline.h"
#include "qm/shapes/Scene.h"
#include "qm/state/State.h"

namespace {
// Atomic because allocations can come from any thread. Relaxed order is enough, since the tests
// only compare totals taken before and after a stretch of code.
std::atomic<long> gAllocations{0};
}  // namespace

// Replaces the global allocating operator new for the whole binary, so that every call of it is
// counted. A size of 0 is turned into 1 because malloc(0) may return null, which would be mistaken
// for a failed allocation.
void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC pairs the inlined free() below with the new-expressions of gtest and
// flags it; the pairing is right, since operator new above uses malloc().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form also goes to free(), so it matches the malloc() in operator new.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using zvu::zvuVector3Dd;

TEST(ProxyAllocationTest, UpdateDoesNotAllocate) {
    QM::PointProxy proxy;
    QM::HapticDeviceTarget device;
    device.place({0.5, 0.4, 0.3});
    proxy.initialise(device);
    // A corner of three contact planes, and one constraint of each kind.
    proxy.contactSet().insert(std::make_unique<QM::LocalFeaturePlane>(zvu::zvuPlaned({0, 0, 1}, {0, 0, 0})));
    proxy.contactSet().insert(std::make_unique<QM::LocalFeaturePlane>(zvu::zvuPlaned({1, 0, 0}, {0, 0, 0})));
    proxy.contactSet().insert(std::make_unique<QM::LocalFeaturePlane>(zvu::zvuPlaned({0, 1, 0}, {0, 0, 0})));
    proxy.constraintSet().insert(std::make_unique<QM::LocalFeaturePlane>(zvu::zvuPlaned({0, 0, 1}, {0, 0, 0})));
    proxy.constraintSet().insert(std::make_unique<QM::LocalFeatureLine>(zvu::zvuLineSegmentd({-1, 0, 0}, {1, 0, 0})));
    proxy.constraintSet().insert(std::make_unique<QM::LocalFeaturePoint>(zvuVector3Dd(0, 0, 0)));
    // An empty proxy to swap sets with.
    QM::PointProxy other;

    const long before = gAllocations.load();
    for (int tick = 0; tick < 1000; ++tick) {
        const double a = tick * 0.01;
        // The device's x and y follow a circle of radius 0.3, and z swings between -0.3 and 0.1,
        // so it crosses the z = 0 plane repeatedly.
        device.motion().setPosition({0.3 * std::sin(a), 0.3 * std::cos(a), -0.1 + 0.2 * std::sin(3 * a)});
        proxy.update(device);
        proxy.update(device, zvuVector3Dd(0.01, 0.01, 0.01));
        // Two swaps in a row bring the sets back, so the proxy keeps its features. The swaps
        // themselves must not allocate either.
        if (tick % 100 == 0) {
            proxy.swapSets(other);
            proxy.swapSets(other);
        }
    }
    const long during = gAllocations.load() - before;
    EXPECT_EQ(during, 0);
    // At the last tick a = 9.99 and z is about -0.3, below the z = 0 contact plane.
    EXPECT_TRUE(proxy.isTouching());
}

// Each limit is a plain function of its argument, e.g. maxForce(2) = 17 and effectForce(2) = 6.
class Limits final : public QM::IDeviceLimits {
public:
    double maxStiffness(double x) const override { return x; }
    double maxDamping(double x) const override { return x * 0.01; }
    double maxForce(double x) const override { return x * 8.5; }
    double maxContinuousForce(double x) const override { return x; }
    double effectForce(double x) const override { return x * 3.0; }
};

// Adds 1 to the force's x component on each call. The cast to AttribCallback stores it as the
// callback effect's compute function.
void addOne(QMdouble* force, QMcache, void*) { force[0] += 1.0; }

// Starting more effects than the pipeline has room for, running their
// shaders and stopping them: the servo side of each step allocates nothing.
TEST(ProxyAllocationTest, EffectsAllocateNothingOnTheServoSide) {
    QM::State state;
    // Every effect built below reads these same attributes.
    state.getAttributes().set<double>(QM_EFFECT_PROPERTY_GAIN, 0.5);
    state.getAttributes().set<double>(QM_EFFECT_PROPERTY_MAGNITUDE, 0.5);
    state.getAttributes().set<QM::AttribCallback>(QM_EFFECT_COMPUTE_FORCE,
                                                  reinterpret_cast<QM::AttribCallback>(&addOne));
    QM::EffectBuilderRegistry builders;
    QM::registerEffectBuilders(builders);
    QMenum types[] = {QM_EFFECT_CONSTANT, QM_EFFECT_VISCOUS, QM_EFFECT_SPRING, QM_EFFECT_FRICTION, QM_EFFECT_CALLBACK};
    QM::Scene scene;
    // id % 5 picks the type in turn: id 1 gives QM_EFFECT_VISCOUS and id 5 gives
    // QM_EFFECT_CONSTANT, so the 40 ids give 8 effects of each type.
    for (unsigned id = 1; id <= 40; ++id) {
        scene.addEffect(builders.find(types[id % 5])->build(id, state.getAttributes()));
    }
    QM::HapticDeviceTarget device;
    QM::Pipeline pipeline;
    pipeline.setTarget(&device);
    QM::EffectManager manager;
    Limits limits;

    // Comparing against no previous scene makes every effect new. prepareApply and finishApply run
    // outside the counted window; only apply is measured.
    manager.compare(nullptr, scene);
    manager.prepareApply(pipeline);
    long before = gAllocations.load();
    manager.apply(pipeline);
    EXPECT_EQ(gAllocations.load() - before, 0) << "starting";
    manager.finishApply();
    ASSERT_EQ(manager.runningCount(), 40u);
    ASSERT_EQ(pipeline.forceShaderCount(), 40u);

    // The pointers are collected before the count is read, since push_back allocates.
    std::vector<QM::IEffect*> effects;
    for (auto it = scene.getEffects().iterator(); !it->atEnd(); it->advance()) {
        effects.push_back(scene.getEffects().find(it->current()));
    }
    before = gAllocations.load();
    QM::MotionTransform output;
    // Each tick the output point moves 0.1 further along x, with the device moving at 1 along x.
    for (int tick = 0; tick < 100; ++tick) {
        output.setPosition({tick * 0.1, 0.0, 0.0});
        device.setLinearVelocity({1.0, 0.0, 0.0});
        zvuVector3Dd force{};
        zvuVector3Dd torque{};
        // All effects add into the same force and torque.
        for (QM::IEffect* effect : effects) {
            effect->getForceShader()->computeForce(device, output, effect->getServoProperties(), limits, force, torque);
        }
    }
    EXPECT_EQ(gAllocations.load() - before, 0) << "shading";

    QM::Scene next;
    for (auto it = scene.getEffects().iterator(); !it->atEnd(); it->advance()) {
        // Every effect is marked done, and the next scene is empty, so the comparison stops all
        // 40.
        scene.getEffects().find(it->current())->getProperties().set<bool>(QM::QM_INT_EFFECT_IS_DONE, true);
    }
    manager.compare(&scene, next);
    manager.prepareApply(pipeline);
    before = gAllocations.load();
    manager.apply(pipeline);
    EXPECT_EQ(gAllocations.load() - before, 0) << "stopping";
    manager.finishApply();
    EXPECT_EQ(manager.runningCount(), 0u);
    EXPECT_EQ(pipeline.forceShaderCount(), 0u);
}

// A non-zero count here shows that the counter sees allocations, so the zero counts in the other
// tests mean something.
TEST(ProxyAllocationTest, TheCounterSeesAllocations) {
    const long before = gAllocations.load();
    auto p = std::make_unique<QM::PointProxy>();
    EXPECT_GT(gAllocations.load() - before, 0);
}

}  // namespace
