/*
 * Implements schedulers whose queued operations run only when their bound thread asks, and the
 * library-wide table that finds them by thread symbol. The table is created once at load, with the
 * client entry and then the collision entry, and is searched by comparing symbol pointers.
 * runPending empties the queue into a local list under the queue's lock, then runs that list
 * unlocked and puts back each operation that is not done. shutDown marks the scheduler stopped,
 * unbinds it and drains whatever is still queued.
 */
#include "qm/base/OperationSchedulers.h"

#include <utility>
#include <vector>

#include "qm/base/Symbols.h"

namespace QM {

OperationScheduler::OperationScheduler(QMenum name)
    : sched::SchedulerThreadImp(name != nullptr ? name : ""), symbol_(name) {}

OperationScheduler::~OperationScheduler() { shutDown(); }

void OperationScheduler::bindToCurrentThread() {
    // attach() detaches from a previous thread first.
    attach();
}

void OperationScheduler::unbind() {
    // Being bound is read as isRunning, so detach is called only when the scheduler is bound.
    if (isRunning()) {
        detach();
    }
}

bool OperationScheduler::schedule(sched::SchedulerOperation* operation, std::int32_t priority) {
    if (operation == nullptr) {
        return false;
    }
    // On a failed add the scheduler deletes the operation, so a caller must not touch the pointer
    // after false.
    if (!add(operation, priority)) {
        delete operation;
        return false;
    }
    return true;
}

int OperationScheduler::runPending() {
    struct Taken {
        sched::SchedulerOperation* operation;
        std::int32_t priority;
    };
    std::vector<Taken> taken;
    {
        sched::OperationList& list = operationList();
        sched::LockGuard guard(list);
        taken.reserve(static_cast<std::size_t>(list.count()));
        for (sched::OperationList::Node* node = list.head(); node != nullptr;) {
            // The next node is saved first, because removing a node from the list makes its own
            // link unusable.
            sched::OperationList::Node* next = node->next;
            taken.push_back({node->operation, node->priority});
            list.removeHandle(list.indexOf(node));
            node = next;
        }
    }
    for (const Taken& entry : taken) {
        sched::SchedulerOperation* operation = entry.operation;
        // Only the first run activates; an operation put back from an earlier run keeps its active
        // state.
        if (!operation->isActive()) {
            operation->activate();
        }
        if (!operation->isDone()) {
            operation->timedExecute();
        }
        // A not-done operation is requeued with its old priority. If the queue refuses it, it is
        // treated like a done one: deactivated, then deleted when it deletes itself.
        if (operation->isDone() || !add(operation, entry.priority)) {
            operation->deactivate();
            if (operation->autoDelete()) {
                delete operation;
            }
        }
    }
    // Counts every operation taken, including those put back for the next run.
    return static_cast<int>(taken.size());
}

void OperationScheduler::shutDown() {
    // Stopped first, so adds made while the queue drains are refused.
    setStopped(true);
    unbind();
    sched::OperationList& list = operationList();
    sched::LockGuard guard(list);
    while (sched::OperationList::Node* node = list.head()) {
        sched::SchedulerOperation* operation = list.removeHandle(list.indexOf(node));
        if (operation != nullptr) {
            operation->deactivate();
            if (operation->autoDelete()) {
                delete operation;
            }
        }
    }
}

namespace {

std::vector<std::pair<QMenum, OperationScheduler*>>* gSchedulers = nullptr;

}  // namespace

void initialiseOperationSchedulers() {
    // A second call leaves the existing table untouched.
    if (gSchedulers != nullptr) {
        return;
    }
    // The scheduler-thread manager first, so that binding never creates it.
    sched::SchedulerThreadManager::instance();
    gSchedulers = new std::vector<std::pair<QMenum, OperationScheduler*>>();
    gSchedulers->emplace_back(QM_CLIENT_THREAD, new OperationScheduler(QM_CLIENT_THREAD));
    gSchedulers->emplace_back(QM_COLLISION_THREAD, new OperationScheduler(QM_COLLISION_THREAD));
}

void releaseOperationSchedulers() {
    if (gSchedulers == nullptr) {
        return;
    }
    for (auto& entry : *gSchedulers) {
        delete entry.second;
    }
    delete gSchedulers;
    gSchedulers = nullptr;
    // The library's copy of the manager goes with the library.
    sched::SchedulerThreadManager::destroyInstance();
}

OperationScheduler* operationScheduler(QMenum thread) {
    // A null thread symbol returns null instead of being compared.
    if (gSchedulers == nullptr || thread == nullptr) {
        return nullptr;
    }
    for (const auto& entry : *gSchedulers) {
        // Symbols are interned, so pointer equality identifies the thread.
        if (entry.first == thread) {
            return entry.second;
        }
    }
    return nullptr;
}

}  // namespace QM
