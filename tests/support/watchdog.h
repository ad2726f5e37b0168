// A bound on a test that may hang.
//
// A deadlock cannot be ended from inside the process: the threads that take
// part in it never return. A Watchdog therefore ends the whole process when
// its scope is not left within the bound, after printing what was under way,
// so that a hang fails the test in seconds with a message instead of waiting
// for the test runner's timeout. Each test case runs in a process of its own,
// so nothing else is lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace zvtest {

// A bound far above the normal time of any test that uses a watchdog, and
// longer under the sanitizers, which slow a test several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kHangSeconds = 150.0;
#else
inline constexpr double kHangSeconds = 30.0;
#endif

class Watchdog {
public:
    Watchdog(double seconds, std::string what) : what_(std::move(what)) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished_; })) {
                std::fprintf(stderr, "HANG: %s did not finish within %.0f s\n", what_.c_str(), seconds);
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace zvtest
