#include "qm/collision/CollisionScheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "qm/base/OperationSchedulers.h"
#include "qm/base/Symbols.h"
#include "qm/collision/RecorderControl.h"

namespace QM {

namespace {

// Made at library load and destroyed at unload, by the library's own hooks
// (not by a static destructor, whose order against the unload hook is not
// fixed).
CollisionScheduler* gScheduler = nullptr;

// The simulated device's manual clock, found at run time: a hardware driver
// has neither function, and then steps keep the timer.
using SetTickHook = int (*)(unsigned, void (*)(double, std::uint64_t, void*), void*);
using GetManualClock = int (*)(int*);

SetTickHook tickHookSetter() {
    static const SetTickHook function =
        reinterpret_cast<SetTickHook>(plat::findLoadedFunction("korvo_sim_set_tick_hook"));
    return function;
}

bool manualClockSelected() {
    static const GetManualClock function =
        reinterpret_cast<GetManualClock>(plat::findLoadedFunction("korvo_sim_get_manual_clock"));
    int on = 0;
    return function != nullptr && function(&on) == 0 && on != 0;
}

double counterSeconds() { return static_cast<double>(plat::counter()) / static_cast<double>(plat::counterFrequency()); }

}  // namespace

ICollisionScheduler& collisionScheduler() {
    if (gScheduler == nullptr) {
        gScheduler = new CollisionScheduler();
    }
    return *gScheduler;
}

void initialiseCollisionScheduler() { collisionScheduler(); }

void releaseCollisionScheduler() {
    delete gScheduler;
    gScheduler = nullptr;
}

CollisionScheduler::CollisionScheduler()
    : stopEvent_(plat::ResetMode::Manual, false),
      stepEvent_(plat::ResetMode::Auto, false),
      requestEvent_(plat::ResetMode::Auto, false),
      clockEvent_(plat::ResetMode::Auto, false),
      timer_(plat::PeriodicTimer::create()) {}

CollisionScheduler::~CollisionScheduler() {
    if (clockTicks() != 0) {
        setClockTicks(0);
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    stopThread();
}

double CollisionScheduler::periodFor(unsigned rate) {
    const unsigned clamped = std::clamp(rate, kMinRate, kMaxRate);
    return static_cast<double>(1000u / clamped) / 1000.0;
}

void CollisionScheduler::setRate(unsigned rate) {
    rate_.store(std::clamp(rate, kMinRate, kMaxRate), std::memory_order_relaxed);
    if (isRunning()) {
        timer_.arm(0.0, periodFor(rate));
    }
}

void CollisionScheduler::stepNow() { stepEvent_.set(); }

std::uint64_t CollisionScheduler::stepCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return steps_;
}

bool CollisionScheduler::stepAndWait(double timeoutSeconds) {
    if (!isRunning() || isCollisionThread()) {
        return false;
    }
    // Steps finish in the order they begin, so the first step begun after
    // this point is number started_ + 1; counting from steps_ would accept
    // the end of a step under way and leave this one queued behind it.
    std::unique_lock<std::mutex> guard(mutex_);
    const std::uint64_t target = started_ + 1;
    stepEvent_.set();
    return changed_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds), [&] {
        return steps_ >= target || !isRunning();
    }) && steps_ >= target;
}

// The hook is set after the mode when it is switched on and removed before
// when it is switched off, so that between the two both the timer and the
// clock may step, never neither.
bool CollisionScheduler::setClockTicks(unsigned ticks) {
    const SetTickHook setHook = tickHookSetter();
    if (setHook == nullptr || isCollisionThread()) {
        return false;
    }
    std::lock_guard<std::mutex> setting(clockSetting_);
    const unsigned before = clockTicks_.exchange(ticks, std::memory_order_acq_rel);
    const int result = ticks != 0 ? setHook(ticks, &CollisionScheduler::tickHook, this) : setHook(0, nullptr, nullptr);
    if (result != 0) {
        clockTicks_.store(before, std::memory_order_release);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Simulated time is taken again from the next hook on.
        hookTimeKnown_ = false;
    }
    // A step the timer began before the change may still be under way, and
    // would hand its proxy over at whatever tick it reaches; it is waited for.
    if (isRunning()) {
        request(Change::Barrier, nullptr);
    }
    return true;
}

bool CollisionScheduler::clockDrivesSteps() const { return clockTicks() != 0 && manualClockSelected(); }

double CollisionScheduler::clockSeconds() {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool onHookTime = hookTimeKnown_ && clockTicks() != 0;
    const double source = onHookTime ? hookSeconds_ : counterSeconds();
    if (onHookTime != clockOnHookTime_ || source + clockOffset_ < clockLast_) {
        // A new source, or simulated time begun again by a new servo loop:
        // the clock goes on from where it stood.
        clockOffset_ = clockLast_ - source;
        clockOnHookTime_ = onHookTime;
    }
    clockLast_ = source + clockOffset_;
    return clockLast_;
}

void CollisionScheduler::tickHook(double seconds, std::uint64_t, void* context) {
    static_cast<CollisionScheduler*>(context)->clockTick(seconds);
}

// The servo loop waits here, between two ticks, until the step has run, so
// the step sees the device as this tick left it and its hand-overs to the
// servo side run on the collision thread before the next tick (no tick is
// under way, so they run at once). It does not wait while a client is being
// added or removed: that may stop the servo loop, which waits for this hook.
// The step asked for still runs then, as soon as the thread is free.
void CollisionScheduler::clockTick(double seconds) {
    std::unique_lock<std::mutex> guard(mutex_);
    hookSeconds_ = seconds;
    hookTimeKnown_ = true;
    if (!isRunning()) {
        return;
    }
    const std::uint64_t ticket = ++clockRequested_;
    clockEvent_.set();
    changed_.wait(guard, [&] { return clockAnswered_ >= ticket || !isRunning() || clientChanging_; });
}

void CollisionScheduler::clockStep(bool stepsAllowed) {
    std::uint64_t answering = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        answering = clockRequested_;
    }
    if (stepsAllowed) {
        step();
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        clockAnswered_ = std::max(clockAnswered_, answering);
    }
    changed_.notify_all();
}

void CollisionScheduler::changeClient(ICollisionClient* client, Change change) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        clientChanging_ = true;
    }
    changed_.notify_all();
    if (change == Change::Add) {
        client->added();
    } else {
        client->removed();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    clientChanging_ = false;
}

void CollisionScheduler::setRecorderEventSuffix(const std::string& suffix) {
    std::lock_guard<std::mutex> guard(mutex_);
    recorderSuffix_ = suffix;
}

bool CollisionScheduler::isCollisionThread() const {
    const plat::ThreadId id = threadId_.load(std::memory_order_acquire);
    return id != 0 && id == plat::currentThreadId();
}

bool CollisionScheduler::addClient(ICollisionClient* client) {
    if (client == nullptr || isCollisionThread()) {
        return false;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) {
            return false;
        }
    }
    if (!isRunning()) {
        try {
            startThread();
        } catch (...) {
            return false;
        }
    }
    request(Change::Add, client);
    return true;
}

void CollisionScheduler::removeClient(ICollisionClient* client) {
    if (client == nullptr || isCollisionThread()) {
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (!isRunning()) {
        return;
    }
    request(Change::Remove, client);
    bool empty = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        empty = clients_.empty() && requests_.empty();
    }
    if (empty) {
        stopThread();
    }
}

void CollisionScheduler::request(Change change, ICollisionClient* client) {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    requests_.push_back({change, client, ticket});
    requestEvent_.set();
    changed_.wait(guard, [&] { return appliedTicket_ >= ticket || !isRunning(); });
}

void CollisionScheduler::startThread() {
    stopEvent_.reset();
    running_.store(true, std::memory_order_release);
    try {
        thread_ = plat::Thread("Collision", [this] { loop(); });
    } catch (...) {
        running_.store(false, std::memory_order_release);
        throw;
    }
}

void CollisionScheduler::stopThread() {
    if (!thread_.joinable()) {
        return;
    }
    stopEvent_.set();
    thread_.join();
    thread_ = plat::Thread();
    stopEvent_.reset();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        running_.store(false, std::memory_order_release);
        // Clients still listed at the end are forgotten: they were removed
        // from their owners' side already (a context removes itself before
        // it goes).
        clients_.clear();
        requests_.clear();
        steps_ = 0;
        started_ = 0;
        clockAnswered_ = clockRequested_;
    }
    changed_.notify_all();
}

void CollisionScheduler::applyRequests() {
    std::deque<Request> pending;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pending.swap(requests_);
    }
    // Removals first, so that a client removed and added again in one
    // batch ends up added.
    std::stable_partition(pending.begin(), pending.end(), [](const Request& r) { return r.change == Change::Remove; });
    std::uint64_t last = 0;
    for (const Request& r : pending) {
        std::vector<ICollisionClient*>::iterator at;
        bool listed = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            at = std::find(clients_.begin(), clients_.end(), r.client);
            listed = at != clients_.end();
            if (r.change == Change::Remove && listed) {
                clients_.erase(at);
            } else if (r.change == Change::Add && !listed) {
                clients_.push_back(r.client);
            }
        }
        if ((r.change == Change::Remove && listed) || (r.change == Change::Add && !listed)) {
            changeClient(r.client, r.change);
        }
        last = std::max(last, r.ticket);
    }
    if (last != 0) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            appliedTicket_ = std::max(appliedTicket_, last);
        }
        changed_.notify_all();
    }
}

// Clients are stepped from a copy of the list: adding and removing happen
// only here on this thread (applyRequests), so the copy stays valid for the
// whole step.
void CollisionScheduler::step() {
    std::vector<ICollisionClient*> clients;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++started_;
        clients = clients_;
    }
    for (ICollisionClient* client : clients) {
        client->step();
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++steps_;
    }
    changed_.notify_all();
}

void CollisionScheduler::loop() {
    threadId_.store(plat::currentThreadId(), std::memory_order_release);
    OperationScheduler* operations = operationScheduler(QM_COLLISION_THREAD);
    if (operations != nullptr) {
        operations->bindToCurrentThread();
    }
    timer_.arm(0.0, periodFor(getRate()));
    std::string suffix;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        suffix = recorderSuffix_;
    }
    // Held while the thread runs, so that the recorder tool finds a
    // listener exactly while there is one.
    RecorderControl recorder(suffix);
    plat::Event noWake;
    const plat::Waitable* wake = operations != nullptr ? &operations->wakeUpEvent() : &noWake;
    constexpr int kClockEvent = 5;
    constexpr int kFirstRecorderEvent = 6;
    const plat::Waitable* handles[] = {&stopEvent_,
                                       &timer_,
                                       &stepEvent_,
                                       wake,
                                       &requestEvent_,
                                       &clockEvent_,
                                       &recorder.event(RecorderControl::StartRecord),
                                       &recorder.event(RecorderControl::Stop),
                                       &recorder.event(RecorderControl::StartPlay),
                                       &recorder.event(RecorderControl::Step)};
    for (;;) {
        const int which = plat::waitAny(handles);
        if (which == 0) {
            break;
        }
        applyRequests();
        const bool recorderSignal = which >= kFirstRecorderEvent;
        const auto signal = static_cast<RecorderControl::Signal>(which - kFirstRecorderEvent);
        // Steps that follow the manual clock take the timer's place, and are
        // held back as the timer's are.
        const bool timedStepsAllowed = !isStopped() && recorder.timerSteps();
        if ((which == 1 && timedStepsAllowed && !clockDrivesSteps()) || which == 2 ||
            (recorderSignal && signal == RecorderControl::Step)) {
            step();
        } else if (which == kClockEvent) {
            clockStep(timedStepsAllowed);
        } else if (which == 3 && operations != nullptr) {
            operations->runPending();
        } else if (recorderSignal) {
            // Adding and removing happen only on this thread, so the copy
            // stays valid while the recorders are switched.
            std::vector<ICollisionClient*> clients;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                clients = clients_;
            }
            recorder.apply(signal, clients);
        }
        applyRequests();
    }
    // Whatever is still queued is answered, so that no caller waits for ever.
    applyRequests();
    timer_.disarm();
    if (operations != nullptr) {
        operations->unbind();
    }
    threadId_.store(0, std::memory_order_release);
}

}  // namespace QM
