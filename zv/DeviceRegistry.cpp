#include "zv/DeviceRegistry.h"

#include "zv/CurrentDevice.h"
#include "zv/Errors.h"

namespace zv {

std::shared_ptr<IDeviceState> DeviceRegistry::find(HZV device) const {
    std::lock_guard<plat::PiMutex> lock(mutex_);
    const auto at = devices_.find(device);
    return at == devices_.end() ? nullptr : at->second;
}

bool DeviceRegistry::insert(std::shared_ptr<IDeviceState> state) {
    std::lock_guard<plat::PiMutex> lock(mutex_);
    const bool inserted = devices_.emplace(state->handle(), std::move(state)).second;
    generation_.fetch_add(1, std::memory_order_release);
    return inserted;
}

std::shared_ptr<IDeviceState> DeviceRegistry::erase(HZV device) {
    std::shared_ptr<IDeviceState> state;
    std::lock_guard<plat::PiMutex> lock(mutex_);
    const auto at = devices_.find(device);
    if (at != devices_.end()) {
        state = std::move(at->second);
        devices_.erase(at);
    }
    generation_.fetch_add(1, std::memory_order_release);
    return state;
}

// The generation is read before the lookup, so a change made meanwhile
// leaves the thread's copy stale by its generation and the next call looks
// again. A state the thread still holds for a device closed since then is
// only memory: the registry no longer hands it out.
std::shared_ptr<IDeviceState> findCurrentState() {
    HZVWrapper& holder = currentDeviceHolder();
    IDeviceRegistry& registry = deviceRegistry();
    const std::uint64_t generation = registry.generation();
    if (holder.stateGeneration != generation || holder.stateHandle != holder.handle) {
        holder.state = registry.find(holder.handle);
        holder.stateHandle = holder.handle;
        holder.stateGeneration = generation;
    }
    return holder.state;
}

std::shared_ptr<IDeviceState> currentState() {
    std::shared_ptr<IDeviceState> state = findCurrentState();
    if (!state) {
        throw ZvError{ZV_BAD_HANDLE, 0};
    }
    return state;
}

}  // namespace zv
