/*
 * Keeps one context pointer per thread in a thread-local slot that is created at load and freed at
 * unload. Every accessor first checks that the slot exists and is valid. currentContext peeks, so
 * a thread without a cell gets null. setCurrentContext goes through local, which creates the cell.
 */
#include "qm/base/CurrentContext.h"

#include "common/ThreadData.h"

namespace QM {

namespace {
sched::ThreadData<ContextWrapper>* gSlot = nullptr;
}

bool initialiseCurrentContextSlot() {
    if (gSlot == nullptr) {
        gSlot = new sched::ThreadData<ContextWrapper>();
    }
    if (!gSlot->isValid()) {
        return false;
    }
    // This creates the loading thread's cell now, at load.
    gSlot->local();
    return true;
}

void releaseCurrentContextSlot() {
    if (gSlot == nullptr) {
        return;
    }
    if (gSlot->isValid()) {
        gSlot->releaseLocal();
    }
    delete gSlot;
    gSlot = nullptr;
}

bool currentContextAvailable() { return gSlot != nullptr && gSlot->isValid(); }

Context* currentContext() {
    if (!currentContextAvailable()) {
        return nullptr;
    }
    ContextWrapper* cell = gSlot->peek();
    return cell == nullptr ? nullptr : cell->context;
}

void setCurrentContext(Context* context) {
    if (!currentContextAvailable()) {
        return;
    }
    gSlot->local().context = context;
}

}  // namespace QM
