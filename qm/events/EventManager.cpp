/*
 * Keeps event subscriptions, decides which ones fire, and calls them on the right thread.
 * Subscriptions sit in one map ordered by event, object and sequence number, so each (event,
 * object) pair forms a contiguous run in the order the subscriptions were added. trigger reads the
 * due subscriptions under the lock, snapshots the state cache for each, and then either calls it
 * at once (collision to collision) or queues it for dispatchQueued. Every call looks up its
 * subscription again and registers itself in running_, so that remove can wait for calls already
 * under way. The last step's touched shapes and calibration status are also stored here for
 * readers on other threads.
 */
#include "qm/events/EventManager.h"

#include <cmath>
#include <functional>

#include "platform/Platform.h"
#include "qm/base/Symbols.h"

namespace QM {

namespace {

// Two null symbols do not count as the same, so a null thread or event matches nothing.
bool same(QMenum a, QMenum b) { return a != nullptr && a == b; }

// Each call gets its own copy, taken under the cache lock, so a queued callback sees the state as
// it was when the event was raised.
std::unique_ptr<StateCache> snapshotOf(const IStateCache& cache, sched::Lock& cacheLock) {
    auto copy = std::make_unique<StateCache>();
    sched::LockGuard guard(cacheLock);
    copy->copyFrom(cache);
    return copy;
}

// Decrements a counter under a lock when the dispatch ends, however it ends.
class CountGuard {
public:
    // Only client-thread dispatches are counted, because the other dispatches construct the guard
    // with active false.
    CountGuard(sched::Lock& lock, int& counter, bool active) : lock_(lock), counter_(counter), active_(active) {
        if (active_) {
            sched::LockGuard guard(lock_);
            ++counter_;
        }
    }
    ~CountGuard() {
        if (active_) {
            sched::LockGuard guard(lock_);
            --counter_;
        }
    }
    CountGuard(const CountGuard&) = delete;
    CountGuard& operator=(const CountGuard&) = delete;

private:
    sched::Lock& lock_;
    int& counter_;
    bool active_;
};

}  // namespace

// ---------------------------------------------------------------- motion

bool MotionEventCondition::holds(EventCallback, QMenum, unsigned, QMenum thread, IAttributeMap& subscription) const {
    if (!same(thread, thread_)) {
        return false;
    }
    double linear = 1.0;
    double angular = 0.02;
    subscription.get<double>(QM_EVENT_MOTION_LINEAR_TOLERANCE, linear);
    subscription.get<double>(QM_EVENT_MOTION_ANGULAR_TOLERANCE, angular);
    bool moved = false;
    double last[3];
    // The reference position moves only when the threshold is crossed, so small moves add up. With
    // tolerance 1.0 and moves of 0.4 per step, the event fires on the third step, at a distance of
    // 1.2.
    if (subscription.getArray<double>(QM_INT_EVENT_LAST_MOTION_POSITION, last)) {
        const double dx = proxy_.position[0] - last[0];
        const double dy = proxy_.position[1] - last[1];
        const double dz = proxy_.position[2] - last[2];
        if (std::sqrt(dx * dx + dy * dy + dz * dz) >= linear) {
            subscription.setArray<double>(QM_INT_EVENT_LAST_MOTION_POSITION, proxy_.position);
            moved = true;
        }
    }
    double lastRotation[4];
    if (subscription.getArray<double>(QM_INT_EVENT_LAST_MOTION_ROTATION, lastRotation)) {
        // The rotation check runs even when the position check has already fired, so both
        // references are brought up to date in the same call.
        if (rotationAngle(lastRotation, proxy_.rotation) >= angular) {
            subscription.setArray<double>(QM_INT_EVENT_LAST_MOTION_ROTATION, proxy_.rotation);
            moved = true;
        }
    }
    return moved;
}

// The reference pose starts as the proxy's pose at subscription time, so the first event needs
// movement away from that pose.
std::unique_ptr<AttributeMap> MotionEventCondition::initialValues(double linearTolerance, double angularTolerance,
                                                                  const ProxySample& proxy) {
    auto values = std::make_unique<AttributeMap>();
    values->declare<double>(QM_EVENT_MOTION_LINEAR_TOLERANCE);
    values->declare<double>(QM_EVENT_MOTION_ANGULAR_TOLERANCE);
    values->declareArray<double>(QM_INT_EVENT_LAST_MOTION_POSITION, 3);
    values->declareArray<double>(QM_INT_EVENT_LAST_MOTION_ROTATION, 4);
    values->set<double>(QM_EVENT_MOTION_LINEAR_TOLERANCE, linearTolerance);
    values->set<double>(QM_EVENT_MOTION_ANGULAR_TOLERANCE, angularTolerance);
    values->setArray<double>(QM_INT_EVENT_LAST_MOTION_POSITION, proxy.position);
    values->setArray<double>(QM_INT_EVENT_LAST_MOTION_ROTATION, proxy.rotation);
    return values;
}

// d = conj(from) * to, normalised; its angle is 2 atan2(|v|, |w|). Taking
// |w| measures the shorter way round, so a quaternion that flipped sign
// (the same rotation) has not turned at all.
double MotionEventCondition::rotationAngle(const double from[4], const double to[4]) {
    const double aw = from[0];
    const double ax = -from[1];
    const double ay = -from[2];
    const double az = -from[3];
    const double bw = to[0];
    const double bx = to[1];
    const double by = to[2];
    const double bz = to[3];
    // These are the components of conj(from) * to. For example, going from the identity to (cos
    // 45°, 0, 0, sin 45°) gives w = z ≈ 0.707, so the angle is 2·atan2(0.707, 0.707) = π/2.
    const double w = aw * bw - ax * bx - ay * by - az * bz;
    const double x = aw * bx + ax * bw + ay * bz - az * by;
    const double y = aw * by - ax * bz + ay * bw + az * bx;
    const double z = aw * bz + ax * by - ay * bx + az * bw;
    const double vector = std::sqrt(x * x + y * y + z * z);
    // An unchanged rotation (zero vector part) or a value that is not finite yields 0, so it never
    // crosses an angular tolerance.
    if (!(vector > 0.0) || !std::isfinite(vector) || !std::isfinite(w)) {
        return 0.0;
    }
    return 2.0 * std::atan2(vector, std::fabs(w));
}

// ---------------------------------------------------------------- subscriptions

bool EventManager::Key::operator<(const Key& other) const {
    // std::less gives a total order over unrelated pointers, which plain < does not guarantee.
    // Event symbols are therefore ordered by identity.
    const std::less<const char*> before;
    if (event != other.event) {
        return before(event, other.event);
    }
    if (object != other.object) {
        return object < other.object;
    }
    return sequence < other.sequence;
}

// Sequence numbers start at 1, so {event, object, 0} is the first key of
// the run of (event, object).
EventManager::Map::iterator EventManager::findLocked(EventCallback callback, QMenum event, unsigned object,
                                                     QMenum thread) {
    for (auto it = subscriptions_.lower_bound(Key{event, object, 0});
         it != subscriptions_.end() && it->first.event == event && it->first.object == object; ++it) {
        if (it->second.callback == callback && it->second.thread == thread) {
            return it;
        }
    }
    return subscriptions_.end();
}

EventManager::Map::const_iterator EventManager::findLocked(EventCallback callback, QMenum event, unsigned object,
                                                           QMenum thread) const {
    return const_cast<EventManager*>(this)->findLocked(callback, event, object, thread);
}

void EventManager::add(EventCallback callback, QMenum event, unsigned object, QMenum thread, void* userData,
                       std::unique_ptr<AttributeMap> values) {
    // A null map is replaced by an empty one, so a condition can always dereference the
    // subscription's values.
    if (values == nullptr) {
        values = std::make_unique<AttributeMap>();
    }
    sched::LockGuard guard(lock_);
    // Adding the same callback, event, object and thread again replaces the earlier entry and its
    // values. The new entry gets a new sequence number, which moves it to the end of its run.
    const auto old = findLocked(callback, event, object, thread);
    if (old != subscriptions_.end()) {
        subscriptions_.erase(old);
    }
    subscriptions_.emplace(Key{event, object, ++sequence_},
                           Subscription{callback, thread, userData, std::move(values)});
}

// Once the subscription is gone no new call of it starts (every call looks
// it up first, under the lock); a call already under way is waited for
// here, so that the application may free the user data when this returns.
// Callbacks are short by contract, so the wait polls.
void EventManager::remove(EventCallback callback, QMenum event, unsigned object, QMenum thread, QMenum callingThread) {
    {
        sched::LockGuard guard(lock_);
        const auto it = findLocked(callback, event, object, thread);
        if (it != subscriptions_.end()) {
            subscriptions_.erase(it);
        }
    }
    for (;;) {
        {
            sched::LockGuard guard(lock_);
            if (!mustWaitLocked(callback, event, object, thread, callingThread)) {
                return;
            }
        }
        // The poll sleeps 0.2 ms and takes the lock again on each round.
        plat::sleepFor(0.0002);
    }
}

bool EventManager::mustWaitLocked(EventCallback callback, QMenum event, unsigned object, QMenum thread,
                                  QMenum callingThread) const {
    // A call that this same thread is making is skipped, so a callback that removes its own
    // subscription does not wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    for (const Running& r : running_) {
        if (r.callback != callback || r.event != event || r.object != object || r.thread != thread ||
            r.caller == self) {
            continue;
        }
        // A removal from the collision thread does not wait for calls running on the client
        // thread.
        if (same(callingThread, QM_COLLISION_THREAD) && same(r.thread, QM_CLIENT_THREAD)) {
            continue;
        }
        return true;
    }
    return false;
}

bool EventManager::contains(EventCallback callback, QMenum event, unsigned object, QMenum thread) const {
    sched::LockGuard guard(lock_);
    return findLocked(callback, event, object, thread) != subscriptions_.end();
}

std::size_t EventManager::count(QMenum event, unsigned object) const {
    sched::LockGuard guard(lock_);
    std::size_t n = 0;
    for (auto it = subscriptions_.lower_bound(Key{event, object, 0});
         it != subscriptions_.end() && it->first.event == event && it->first.object == object; ++it) {
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------- raising and dispatching

// The run is read under the lock and the callbacks are called after it is
// released: a callback may then add or remove subscriptions, and one that
// takes library locks cannot meet a thread that holds those and waits for
// this lock. A subscription removed by an earlier callback of the same run
// is not called.
int EventManager::trigger(QMenum event, unsigned object, unsigned shape, const IStateCache& cache,
                          sched::Lock& cacheLock, QMenum callingThread, const ITriggerCondition* condition) {
    struct Due {
        EventCallback callback;
        QMenum thread;
    };
    std::vector<Due> due;
    {
        sched::LockGuard guard(lock_);
        for (auto it = subscriptions_.lower_bound(Key{event, object, 0});
             it != subscriptions_.end() && it->first.event == event && it->first.object == object; ++it) {
            Subscription& s = it->second;
            // The condition runs under the lock and may update the subscription's values, for
            // example the motion references.
            if (condition != nullptr && !condition->holds(s.callback, event, object, s.thread, *s.values)) {
                continue;
            }
            due.push_back({s.callback, s.thread});
        }
    }
    int dispatched = 0;
    for (const Due& d : due) {
        Pending pending{d.callback, event, object, shape, d.thread, snapshotOf(cache, cacheLock)};
        // A call runs at once only when it is raised on the collision thread for the collision
        // thread. A collision subscriber raised from the client thread is queued instead.
        if (same(d.thread, QM_COLLISION_THREAD) && same(callingThread, QM_COLLISION_THREAD)) {
            if (callIfLive(pending)) {
                ++dispatched;
            }
            continue;
        }
        sched::LockGuard guard(lock_);
        std::deque<Pending>* queue = queueFor(d.thread);
        // A subscription for a thread that has no queue is skipped and does not count as
        // dispatched.
        if (queue == nullptr) {
            continue;
        }
        // Once the queue reaches kMaxQueued, a new motion event is dropped and counted in
        // dropped_.
        if (queue->size() >= kMaxQueued && !makeRoomLocked(*queue, pending)) {
            ++dropped_;
            continue;
        }
        queue->push_back(std::move(pending));
        ++dispatched;
    }
    return dispatched;
}

int EventManager::dispatchQueued(QMenum thread) {
    std::deque<Pending> taken;
    {
        sched::LockGuard guard(lock_);
        std::deque<Pending>* queue = queueFor(thread);
        if (queue == nullptr || queue->empty()) {
            return 0;
        }
        // The whole queue is taken in one swap, so events raised during this dispatch go to the
        // emptied queue and wait for the next call.
        taken.swap(*queue);
    }
    CountGuard counting(lock_, clientDispatches_, same(thread, QM_CLIENT_THREAD));
    int ran = 0;
    for (const Pending& pending : taken) {
        if (callIfLive(pending)) {
            ++ran;
        }
    }
    return ran;
}

// The subscription is looked up at call time, and the user data is read then, so a re-added
// subscription's new user data is the one passed.
bool EventManager::callIfLive(const Pending& event) {
    void* userData = nullptr;
    {
        sched::LockGuard guard(lock_);
        const auto it = findLocked(event.callback, event.event, event.object, event.thread);
        if (it == subscriptions_.end()) {
            return false;
        }
        userData = it->second.userData;
        // The call is registered before the lock is released, so a concurrent remove sees it and
        // waits.
        running_.push_back({event.callback, event.event, event.object, event.thread, std::this_thread::get_id()});
    }
    call(event, userData);
    sched::LockGuard guard(lock_);
    const std::thread::id self = std::this_thread::get_id();
    // The search runs from the back and erases only this thread's last matching entry, so a nested
    // call of the same subscription leaves the outer call's entry in place.
    for (auto it = running_.end(); it != running_.begin();) {
        --it;
        if (it->caller == self && it->callback == event.callback && it->event == event.event &&
            it->object == event.object && it->thread == event.thread) {
            running_.erase(it);
            break;
        }
    }
    return true;
}

// Motion events say where the proxy is now; a newer one supersedes an older
// one. State changes say what happened, and each one counts.
bool EventManager::makeRoomLocked(std::deque<Pending>& queue, const Pending& event) {
    if (same(event.event, QM_EVENT_MOTION)) {
        return false;
    }
    // The oldest queued motion event is the one dropped, to make room for a state change.
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (same(it->event, QM_EVENT_MOTION)) {
            queue.erase(it);
            ++dropped_;
            return true;
        }
    }
    // When no motion event is queued, the state change is still accepted, so state changes can
    // take the queue past kMaxQueued.
    return true;
}

std::deque<EventManager::Pending>* EventManager::queueFor(QMenum thread) {
    if (same(thread, QM_CLIENT_THREAD)) {
        return &clientQueue_;
    }
    if (same(thread, QM_COLLISION_THREAD)) {
        return &collisionQueue_;
    }
    return nullptr;
}

// Callbacks are the application's C functions; should one throw all the
// same (a C++ application), the exception ends with this call so that the
// other subscriptions, and the collision step around them, carry on.
void EventManager::call(const Pending& event, void* userData) noexcept {
    try {
        // The snapshot belongs to the pending event and lives until the event is destroyed after
        // this call.
        IStateCache* cache = event.snapshot.get();
        event.callback(event.event, event.shape, event.thread, reinterpret_cast<QMcache>(cache), userData);
    } catch (...) {
    }
}

std::size_t EventManager::queued(QMenum thread) const {
    sched::LockGuard guard(lock_);
    if (same(thread, QM_CLIENT_THREAD)) {
        return clientQueue_.size();
    }
    if (same(thread, QM_COLLISION_THREAD)) {
        return collisionQueue_.size();
    }
    return 0;
}

bool EventManager::isDispatchingClientEvents() const {
    sched::LockGuard guard(lock_);
    return clientDispatches_ > 0;
}

std::uint64_t EventManager::dropped() const {
    sched::LockGuard guard(lock_);
    return dropped_;
}

// The results are replaced under the lock, and each reader gets a copy.
void EventManager::setStepResult(const std::vector<unsigned>& touched, int calibrationStatus) {
    sched::LockGuard guard(lock_);
    touched_ = touched;
    calibrationStatus_ = calibrationStatus;
}

std::vector<unsigned> EventManager::touchedShapes() const {
    sched::LockGuard guard(lock_);
    return touched_;
}

int EventManager::calibrationStatus() const {
    sched::LockGuard guard(lock_);
    return calibrationStatus_;
}

}  // namespace QM
