/*
 * Maps error codes through the table macros and keeps a fixed ring of error records that client
 * threads and the servo thread share. raise, pop, popDevice and the tick hooks change the ring and
 * counters under mutex_, then call mirror. The atomic copies that mirror writes let pop,
 * popDevice, tickStart and tickEnd return early without the lock when they have nothing to do.
 * tickStart clears the per-tick count, and tickEnd lifts both suppressions only when that count
 * stayed zero and the stack's top is empty. The free raise stamps each record with the calling
 * thread's current device and swallows any exception.
 */
#include "zv/Errors.h"

#include <mutex>

#include "zv/CurrentDevice.h"
#include "zv/ErrorTable.h"

namespace zv {

namespace {

// Returned when nothing is found, and used by raise as the top of an empty stack, so a
// {ZV_SUCCESS, 0, 0} record is not pushed onto an empty stack.
constexpr ZVErrorInfo kEmptyRecord{ZV_SUCCESS, 0, 0};

bool sameRecord(const ZVErrorInfo& a, const ZVErrorInfo& b) {
    return a.errorCode == b.errorCode && a.internalErrorCode == b.internalErrorCode && a.deviceHandle == b.deviceHandle;
}

}  // namespace

ErrorClass errorClass(ZVerror code) noexcept {
    switch (code) {
#define ZV_ERROR_CLASS(name, kind, text) \
    case name: return ErrorClass::kind;
        ZV_ERROR_MAP(ZV_ERROR_CLASS)
#undef ZV_ERROR_CLASS
    default: return ErrorClass::None;
    }
}

const char* errorMessage(ZVerror code) noexcept {
    switch (code) {
#define ZV_ERROR_MESSAGE(name, kind, text) \
    case name: return text;
        ZV_ERROR_MAP(ZV_ERROR_MESSAGE)
#undef ZV_ERROR_MESSAGE
    default: return "";
    }
}

ZVerror translateDeviceCode(int code) noexcept {
    switch (code) {
// ZV_TRANSLATE stays defined until translateServoCode, which reuses it for the servo table.
#define ZV_TRANSLATE(from, to) \
    case from: return to;
        ZV_DEVICE_CODE_MAP(ZV_TRANSLATE)
    default: return ZV_INVALID_OPERATION;
    }
}

ZVerror translateServoCode(int code) noexcept {
    switch (code) {
        ZV_SERVO_CODE_MAP(ZV_TRANSLATE)
#undef ZV_TRANSLATE
    default: return ZV_INVALID_OPERATION;
    }
}

void ErrorStack::mirror() noexcept {
    size_.store(count_, std::memory_order_release);
    tickDirty_.store(tickErrors_ != 0, std::memory_order_release);
    suppressing_.store(schedulerErrorsSuppressed_ || warningsSuppressed_, std::memory_order_release);
}

const ZVErrorInfo* ErrorStack::top() const noexcept {
    // Index of the newest record; for example oldest_ 1020 and count_ 10 give (1020 + 9) % 1024 =
    // 5.
    return count_ == 0 ? nullptr : &records_[(oldest_ + count_ - 1) % kCapacity];
}

void ErrorStack::raise(const ZVErrorInfo& record) noexcept {
    const ErrorClass kind = errorClass(record.errorCode);
    std::lock_guard<plat::PiMutex> lock(mutex_);
    // Counted before the suppression check, so a dropped record still keeps tickEnd from lifting
    // suppression in this tick.
    ++tickErrors_;
    if ((kind == ErrorClass::SchedulerComm && schedulerErrorsSuppressed_) ||
        (kind == ErrorClass::DeviceWarning && warningsSuppressed_)) {
        mirror();
        return;
    }
    const ZVErrorInfo* newest = top();
    if (!sameRecord(record, newest != nullptr ? *newest : kEmptyRecord)) {
        // Full ring: the oldest record is dropped by moving oldest_ on. For example oldest_ 0 and
        // count_ 1024 become 1 and 1023, and the new record lands at (1 + 1023) % 1024 = 0.
        if (count_ == kCapacity) {
            oldest_ = (oldest_ + 1) % kCapacity;
            --count_;
        }
        records_[(oldest_ + count_) % kCapacity] = record;
        ++count_;
    }
    // Suppression starts even when the record was a duplicate and was not pushed.
    if (kind == ErrorClass::SchedulerComm) {
        schedulerErrorsSuppressed_ = true;
    }
    if (kind == ErrorClass::DeviceWarning) {
        warningsSuppressed_ = true;
    }
    mirror();
}

ZVErrorInfo ErrorStack::pop() noexcept {
    // Reads the mirror without the lock, so an empty stack costs no locking.
    if (size_.load(std::memory_order_acquire) == 0) {
        return kEmptyRecord;
    }
    std::lock_guard<plat::PiMutex> lock(mutex_);
    const ZVErrorInfo* newest = top();
    if (newest == nullptr) {
        return kEmptyRecord;
    }
    const ZVErrorInfo record = *newest;
    // The newest record sits at the tail, so lowering count_ removes it and oldest_ stays.
    --count_;
    mirror();
    return record;
}

ZVErrorInfo ErrorStack::popDevice(HZV device) noexcept {
    if (size_.load(std::memory_order_acquire) == 0) {
        return kEmptyRecord;
    }
    std::lock_guard<plat::PiMutex> lock(mutex_);
    // Walks from the newest record (i = count_ - 1) down to the oldest, so the newest record of
    // the device is the one taken.
    for (std::size_t i = count_; i-- > 0;) {
        const std::size_t at = (oldest_ + i) % kCapacity;
        if (records_[at].deviceHandle != device) {
            continue;
        }
        const ZVErrorInfo record = records_[at];
        // The newer records close the gap, keeping their order.
        for (std::size_t j = i; j + 1 < count_; ++j) {
            records_[(oldest_ + j) % kCapacity] = records_[(oldest_ + j + 1) % kCapacity];
        }
        --count_;
        mirror();
        return record;
    }
    return kEmptyRecord;
}

std::size_t ErrorStack::size() const noexcept {
    std::lock_guard<plat::PiMutex> lock(mutex_);
    return count_;
}

// Nothing to reset when nothing was raised since the last reset.
void ErrorStack::tickStart() noexcept {
    if (!tickDirty_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<plat::PiMutex> lock(mutex_);
    tickErrors_ = 0;
    mirror();
}

// Nothing to lift when neither class is suppressed.
void ErrorStack::tickEnd() noexcept {
    if (!suppressing_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<plat::PiMutex> lock(mutex_);
    const ZVErrorInfo* newest = top();
    // A top record whose code is ZV_SUCCESS also counts as an empty stack.
    const bool empty = newest == nullptr || newest->errorCode == ZV_SUCCESS;
    if (empty && tickErrors_ == 0) {
        schedulerErrorsSuppressed_ = false;
        warningsSuppressed_ = false;
    }
    mirror();
}

// Only a thread's first use can fail (its current-device holder, the stack
// itself cannot be allocated); the record is then lost.
void raise(ZVerror code, int internalCode) noexcept {
    try {
        errorStack().raise(ZVErrorInfo{code, internalCode, currentDevice()});
    } catch (...) {
    }
}

}  // namespace zv
