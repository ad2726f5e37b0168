#include "qm/servo/Pipeline.h"

#include <algorithm>
#include <cmath>

#include "platform/Platform.h"
#include "qm/base/Symbols.h"
#include "zvu/Quaternion.h"

namespace QM {

namespace {

// The process's pipeline scheduler and the lock that creates and destroys
// it. The pointer is read by the stage callbacks on the servo thread without
// the lock.
std::mutex gSchedulerLock;
std::atomic<PipelineScheduler*> gScheduler{nullptr};

// The stage callbacks: user data is the stage number. The scheduler outlives
// its callbacks (it unschedules them before it goes).
ZVCallbackCode stageCallback(void* data) {
    const int stage = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    if (PipelineScheduler* scheduler = gScheduler.load(std::memory_order_acquire)) {
        scheduler->runStage(stage);
    }
    return ZV_CALLBACK_CONTINUE;
}

struct ListChange {
    PipelineScheduler* scheduler;
    IPipelineStages* pipeline;
    bool done = false;
};

ZVCallbackCode appendPipeline(void* data) {
    auto* change = static_cast<ListChange*>(data);
    change->scheduler->dropRetired();
    auto& list = change->scheduler->pipelines();
    if (std::find(list.begin(), list.end(), change->pipeline) == list.end()) {
        list.push_back(change->pipeline);
        change->pipeline->initialise();
    }
    change->done = true;
    return ZV_CALLBACK_DONE;
}

ZVCallbackCode erasePipeline(void* data) {
    auto* change = static_cast<ListChange*>(data);
    change->scheduler->dropRetired();
    auto& list = change->scheduler->pipelines();
    auto at = std::find(list.begin(), list.end(), change->pipeline);
    if (at != list.end()) {
        change->pipeline->stopAllForceShaders();
        list.erase(at);
    }
    change->done = true;
    return ZV_CALLBACK_DONE;
}

zvu::zvuVector3Dd lerp(const zvu::zvuVector3Dd& a, const zvu::zvuVector3Dd& b, double t) {
    return a * (1.0 - t) + b * t;
}

bool finite(const zvu::zvuVector3Dd& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// ---------------------------------------------------------------- scheduler

PipelineScheduler& PipelineScheduler::acquire() {
    std::lock_guard<std::mutex> guard(gSchedulerLock);
    PipelineScheduler* scheduler = gScheduler.load(std::memory_order_relaxed);
    if (scheduler == nullptr) {
        scheduler = new PipelineScheduler();
        gScheduler.store(scheduler, std::memory_order_release);
    }
    ++scheduler->references_;
    return *scheduler;
}

void PipelineScheduler::release() {
    std::lock_guard<std::mutex> guard(gSchedulerLock);
    if (--references_ == 0) {
        gScheduler.store(nullptr, std::memory_order_release);
        delete this;
    }
}

PipelineScheduler::PipelineScheduler() {
    pipelines_.reserve(16);
    for (int i = 0; i < Pipeline::kStageCount; ++i) {
        handles_[static_cast<std::size_t>(i)] = zvScheduleAsynchronous(
            stageCallback, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)), kStagePriority[i]);
    }
}

PipelineScheduler::~PipelineScheduler() {
    for (ZVSchedulerHandle handle : handles_) {
        if (handle != ZV_INVALID_HANDLE) {
            zvUnschedule(handle);
        }
    }
}

bool PipelineScheduler::isRetired(const IPipelineStages* pipeline) const noexcept {
    for (const std::atomic<IPipelineStages*>& slot : retired_) {
        if (slot.load() == pipeline) {
            return true;
        }
    }
    return false;
}

void PipelineScheduler::dropRetired() noexcept {
    for (std::atomic<IPipelineStages*>& slot : retired_) {
        IPipelineStages* pipeline = slot.load();
        if (pipeline != nullptr) {
            pipelines_.erase(std::remove(pipelines_.begin(), pipelines_.end(), pipeline), pipelines_.end());
            slot.store(nullptr);
        }
    }
}

// The servo thread announces the pipeline it is in before it checks whether
// that pipeline was retired, and a retiring thread announces the retirement
// before it checks which pipeline the servo thread is in (both sequentially
// consistent): so either the servo thread sees the retirement and skips the
// pipeline, or the retiring thread sees it inside and waits for it to leave.
void PipelineScheduler::runStage(int stage) noexcept {
    if (stage == 0) {
        dropRetired();
    }
    for (IPipelineStages* pipeline : pipelines_) {
        inside_.store(pipeline);
        if (!isRetired(pipeline)) {
            pipeline->runStage(stage);
        }
        inside_.store(nullptr);
    }
}

bool PipelineScheduler::addPipeline(IPipelineStages* pipeline, IHapticDevice* device) {
    std::lock_guard<std::mutex> guard(lock_);
    DeviceScope scope(device->getHandle());
    if (!started_) {
        if (!zvIsSchedulerRunning()) {
            zvStartScheduler();
            if (!zvIsSchedulerRunning()) {
                device->collectErrors();
                return false;
            }
            ownsScheduler_ = true;
        }
        started_ = true;
    }
    ListChange change{this, pipeline};
    zvScheduleSynchronous(appendPipeline, &change, ZV_MAX_SCHEDULER_PRIORITY);
    if (!change.done) {
        // Refused (a full operation list): the pipeline is not running.
        device->collectErrors();
        stopIfUnused();
        return false;
    }
    ++registered_;
    return true;
}

bool PipelineScheduler::removePipeline(IPipelineStages* pipeline, IHapticDevice* device) {
    std::lock_guard<std::mutex> guard(lock_);
    DeviceScope scope(device->getHandle());
    ListChange change{this, pipeline};
    zvScheduleSynchronous(erasePipeline, &change, ZV_MAX_SCHEDULER_PRIORITY);
    if (!change.done) {
        // The device library refused the operation (its operation list was
        // full) or its loop stopped before running it. Ticks may still be
        // walking the list, so it is not changed here: the pipeline is
        // retired instead, which the stages skip from now on and the servo
        // thread drops from the list at its next tick. Once no tick is
        // inside it, it belongs to this thread, which stops its force
        // shaders as the operation would have.
        if (!retire(pipeline)) {
            return false;
        }
        device->collectErrors();
        pipeline->stopAllForceShaders();
    }
    if (registered_ > 0) {
        --registered_;
    }
    stopIfUnused();
    return true;
}

bool PipelineScheduler::retire(IPipelineStages* pipeline) {
    bool placed = false;
    for (std::atomic<IPipelineStages*>& slot : retired_) {
        IPipelineStages* expected = nullptr;
        if (slot.compare_exchange_strong(expected, pipeline)) {
            placed = true;
            break;
        }
    }
    if (!placed) {
        return false;
    }
    // A tick lasts microseconds; this waits for the one under way, if any,
    // to leave the pipeline.
    for (int i = 0; inside_.load() == pipeline && i < kRetireWaits; ++i) {
        plat::sleepFor(kRetireWait);
    }
    return inside_.load() != pipeline;
}

void PipelineScheduler::stopIfUnused() {
    if (started_ && registered_ == 0) {
        if (ownsScheduler_) {
            zvStopScheduler();
            ownsScheduler_ = false;
        }
        started_ = false;
    }
}

// ---------------------------------------------------------------- pipeline

Pipeline::Pipeline() {
    proxyShaders_.reserve(4);
    forceShaders_.reserve(16);
}

Pipeline::~Pipeline() { stop(); }

bool Pipeline::start() {
    std::lock_guard<std::mutex> guard(lock_);
    if (isRunning()) {
        return true;
    }
    if (device_ == nullptr || current_ == nullptr || previous_ == nullptr || target_ == nullptr) {
        return false;
    }
    PipelineScheduler& scheduler = PipelineScheduler::acquire();
    if (!scheduler.addPipeline(this, device_)) {
        scheduler.release();
        return false;
    }
    scheduler_ = &scheduler;
    running_.store(true, std::memory_order_release);
    return true;
}

bool Pipeline::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!isRunning()) {
        return true;
    }
    if (!scheduler_->removePipeline(this, device_)) {
        return false;
    }
    running_.store(false, std::memory_order_release);
    scheduler_->release();
    scheduler_ = nullptr;
    return true;
}

void Pipeline::addProxyShader(const IProxyShader* shader) {
    if (shader != nullptr && std::find(proxyShaders_.begin(), proxyShaders_.end(), shader) == proxyShaders_.end()) {
        proxyShaders_.push_back(shader);
    }
}

void Pipeline::removeProxyShader(const IProxyShader* shader) {
    proxyShaders_.erase(std::remove(proxyShaders_.begin(), proxyShaders_.end(), shader), proxyShaders_.end());
}

void Pipeline::addForceShader(IForceShader* shader, void* data) {
    if (shader == nullptr) {
        return;
    }
    auto at =
        std::find_if(forceShaders_.begin(), forceShaders_.end(), [&](const auto& e) { return e.first == shader; });
    if (at != forceShaders_.end()) {
        at->second = data;
    } else {
        forceShaders_.emplace_back(shader, data);
    }
    if (target_ != nullptr) {
        shader->start(*target_, output_, data);
    }
}

void Pipeline::removeForceShader(IForceShader* shader) {
    auto at =
        std::find_if(forceShaders_.begin(), forceShaders_.end(), [&](const auto& e) { return e.first == shader; });
    if (at == forceShaders_.end()) {
        return;
    }
    if (target_ != nullptr) {
        shader->stop(*target_, output_, at->second);
    }
    forceShaders_.erase(at);
}

void Pipeline::updateForceShader(IForceShader* shader, void* argument) {
    auto at =
        std::find_if(forceShaders_.begin(), forceShaders_.end(), [&](const auto& e) { return e.first == shader; });
    if (at != forceShaders_.end() && target_ != nullptr) {
        shader->update(*target_, output_, argument, at->second);
    }
}

void Pipeline::adoptForceShaderStorage(std::vector<std::pair<IForceShader*, void*>>& storage) noexcept {
    if (storage.capacity() < forceShaders_.size()) {
        return;
    }
    storage.assign(forceShaders_.begin(), forceShaders_.end());
    forceShaders_.swap(storage);
}

void Pipeline::startAllForceShaders() noexcept {
    if (target_ == nullptr) {
        return;
    }
    for (auto& [shader, data] : forceShaders_) {
        shader->start(*target_, output_, data);
    }
}

void Pipeline::stopAllForceShaders() noexcept {
    if (target_ == nullptr) {
        return;
    }
    for (auto& [shader, data] : forceShaders_) {
        shader->stop(*target_, output_, data);
    }
}

void Pipeline::restartAllForceShaders() noexcept {
    stopAllForceShaders();
    startAllForceShaders();
}

void Pipeline::reset(bool withFrame) noexcept {
    if (current_ != nullptr) {
        current_->uninitialise();
    }
    if (previous_ != nullptr) {
        previous_->uninitialise();
    }
    if (withFrame && device_ != nullptr) {
        device_->beginFrame();
        device_->endFrame();
    }
    if (target_ != nullptr && device_ != nullptr) {
        device_->readState(*target_);
        target_->copyMotionState(output_);
    }
    proxyUpdated(minimumBlendTicks_);
    // The proxies restart at the device, and so does the output point.
    heldOffset_ = {};
    heldRotation_ = {};
}

void Pipeline::initialise() noexcept {
    reset(true);
    startAllForceShaders();
}

void Pipeline::proxyUpdated(double minimumBlendTicks) noexcept {
    const float average = ((kAveragingWindow - 1) * averageTicks_ + static_cast<float>(ticks_)) / kAveragingWindow;
    averageTicks_ = average < 1.0f ? 1.0f : average;
    minimumBlendTicks_ = std::isfinite(minimumBlendTicks) && minimumBlendTicks > 1.0 ? minimumBlendTicks : 1.0;
    const bool ticked = ticks_ > 0;
    ticks_ = 0;
    if (!ticked) {
        return;
    }
    // The new blend starts where the output point is held now. The previous
    // proxy has just taken over the current one's pose, so the difference is
    // what the last blend had not covered yet.
    heldOffset_ = {};
    heldRotation_ = {};
    if (previous_ != nullptr && previous_->isInitialised()) {
        const MotionTransform& from = *previous_->motionTransform(3);
        const zvu::zvuVector3Dd offset = output_.position() - from.position();
        const zvu::zvuQuaternion turn = (output_.rotation() * from.rotation().conjugate()).normalized();
        if (finite(offset) && std::isfinite(turn.w + turn.x + turn.y + turn.z)) {
            heldOffset_ = offset;
            heldRotation_ = turn;
        }
    }
    startWhereTheForceFalls();
}

// An output point farther from the device than the force saturates at (the
// device's maximum force over the spring's stiffness) pulls with the maximum
// whatever its distance. When the blend brings the output within that
// distance of the device (a proxy let go far from the stylus), a linear
// glide would hold the maximum force until its last ticks and drop it there
// at once; the blend starts instead from where the force begins to fall, on
// the same line, which leaves the force of this tick as it is and lets it
// fall evenly over the blend.
void Pipeline::startWhereTheForceFalls() noexcept {
    if (device_ == nullptr || target_ == nullptr || current_ == nullptr) {
        return;
    }
    const double stiffness = device_->getImpedanceController().stiffness();
    const double most = device_->getLimits().maxForce(1.0);
    if (!(stiffness > 0.0) || !(most > 0.0)) {
        return;
    }
    const double saturation = most / stiffness;
    const zvu::zvuVector3Dd device = target_->position();
    const zvu::zvuVector3Dd held = output_.position();
    const double heldDistance = (held - device).length();
    const double goalDistance = (current_->motionTransform(2)->position() - device).length();
    if (heldDistance > saturation && goalDistance < saturation && std::isfinite(heldDistance)) {
        heldOffset_ += (device + (held - device) * (saturation / heldDistance)) - held;
    }
}

double Pipeline::blendTicks() const {
    const double average = static_cast<double>(averageTicks_);
    return average > minimumBlendTicks_ ? average : minimumBlendTicks_;
}

void Pipeline::runStage(int stage) noexcept {
    if (device_ == nullptr || current_ == nullptr || previous_ == nullptr || target_ == nullptr) {
        return;
    }
    DeviceScope scope(device_->getHandle());
    switch (stage) {
    case 1: stage1(); break;
    case 2: stage2(); break;
    case 3: stage3(); break;
    case 4: stage4(); break;
    case 5: stage5(); break;
    case 6: stage6(); break;
    default: break;
    }
    // A new error of this device restarts the proxies from the device.
    if (device_->collectErrors() > 0) {
        reset(false);
        restartAllForceShaders();
    }
}

void Pipeline::stage1() noexcept {
    device_->beginFrame();
    device_->readState(*target_);
    if (!current_->isInitialised()) {
        current_->initialise(*target_);
        target_->copyMotionState(output_);
    }
    if (!previous_->isInitialised()) {
        previous_->initialise(*target_);
    }
    force_ = {0.0, 0.0, 0.0};
    torque_ = {0.0, 0.0, 0.0};
}

void Pipeline::stage2() noexcept {
    current_->update(*target_);
    previous_->update(*target_);
}

void Pipeline::stage3() noexcept {
    for (const IProxyShader* shader : proxyShaders_) {
        shader->shade(*target_, *current_);
        shader->shade(*target_, *previous_);
    }
}

void Pipeline::stage4() noexcept {
    interpolateOutput();
    const IImpedanceController& controller = device_->getImpedanceController();
    force_ = controller.computeForce(*target_, output_);
    torque_ = controller.computeTorque(*target_, output_);
}

void Pipeline::stage5() noexcept {
    for (auto& [shader, data] : forceShaders_) {
        shader->computeForce(*target_, output_, data, device_->getLimits(), force_, torque_);
    }
}

void Pipeline::stage6() noexcept {
    device_->addForceAndTorque(force_, torque_);
    device_->endFrame();
}

// Between two collision steps the output point glides from the previous
// proxy's rendered point to the current one's over the blend's ticks, so
// the force does not jump at each step. Both proxies move with the device
// every tick, so the glide never drags a stylus that moves freely.
//
// An exchange may land before the glide has finished (a step that comes
// early, after a stall or a heavy step, or on demand): the previous proxy
// then takes over the current one's pose, which the output had not reached.
// The offset held at the exchange (output minus the previous proxy's
// rendered pose) is added back and fades out over the new blend, so the
// output continues from where it was held:
//   output = lerp(previous, current, t) + (1 - t) offset,  t = ticks / blend
// and likewise for the rotation (slerp of the held turn toward identity).
void Pipeline::interpolateOutput() noexcept {
    ++ticks_;
    double t = static_cast<double>(ticks_) / blendTicks();
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    const MotionTransform& from = *previous_->motionTransform(3);
    const MotionTransform& to = *current_->motionTransform(3);
    const zvu::zvuVector3Dd position = lerp(from.position(), to.position(), t) + heldOffset_ * (1.0 - t);
    const zvu::zvuQuaternion rotation = zvu::slerp(from.rotation(), to.rotation(), t).normalized();
    output_.set(position, (zvu::slerp(zvu::zvuQuaternion{}, heldRotation_, 1.0 - t) * rotation).normalized());
}

// The move is made as a proxy update toward a target shifted by the move,
// so that surfaces stop it; the proxy's contact position then keeps its
// place relative to the shift.
void Pipeline::moveProxy(const zvu::zvuVector3Dd& translation, const zvu::zvuQuaternion& rotation) noexcept {
    if (current_ == nullptr) {
        return;
    }
    MotionTransform& contact = *current_->motionTransform(0);
    const zvu::zvuVector3Dd p0 = contact.position();
    const zvu::zvuQuaternion r0 = contact.rotation();
    const zvu::zvuVector3Dd last = contact.lastPosition();
    const zvu::zvuQuaternion lastRotation = contact.lastRotation();
    HapticDeviceTarget moved;
    moved.place(last + translation, lastRotation * rotation);
    moved.setLinearVelocity(translation);
    current_->update(moved);
    const zvu::zvuVector3Dd p1 = contact.position();
    const zvu::zvuQuaternion r1 = contact.rotation();
    const zvu::zvuVector3Dd d = p1 - last;
    const zvu::zvuQuaternion delta = lastRotation.conjugate() * r1;
    contact.set(p0 - d, r0 * delta.conjugate());
    contact.setLastPosition(p1);
    contact.setLastRotation(r1);
    proxyMoved(d);
}

void Pipeline::proxyMoved(const zvu::zvuVector3Dd& displacement) noexcept {
    for (const IProxyShader* shader : proxyShaders_) {
        shader->proxyMoved(*current_, displacement);
    }
}

}  // namespace QM
