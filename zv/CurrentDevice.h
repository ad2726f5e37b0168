// The calling thread's current device.
#pragma once

#include <cstdint>
#include <memory>

#include "zv/zv.h"

namespace zv {

class IDeviceState;

// Holder of one thread's current device, and of the state the device
// registry last gave this thread for it: every call on the current device
// needs that state, and asking the registry each time (its lock, its map)
// was most of the cost of a parameter read. The state is looked up again
// when the current device or the registry (any open or close) changed.
struct HZVWrapper {
    HZV handle = ZV_INVALID_HANDLE;
    std::shared_ptr<IDeviceState> state;
    HZV stateHandle = ZV_INVALID_HANDLE;
    std::uint64_t stateGeneration = 0;
};

// The calling thread's current device (ZV_INVALID_HANDLE when none was made
// current on it). A thread's holder is created on its first use.
HZV currentDevice();
void setCurrentDevice(HZV device);
HZVWrapper& currentDeviceHolder();

}  // namespace zv
