// bench_pin.h - pins each thread of a multi-threaded benchmark to its own
// CPU for the length of the run, so that two-thread figures do not depend on
// where the scheduler happens to put the threads.
#ifndef VDX_BENCH_PIN_H
#define VDX_BENCH_PIN_H

#include <pthread.h>
#include <sched.h>

namespace vdxbench {

class Pin {
  public:
    // Thread index i goes to the i-th CPU this process may use (wrapping).
    explicit Pin(int index) {
        pinned_ = pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) == 0;
        if (!pinned_) return;
        int n = CPU_COUNT(&saved_);
        if (n <= 0) return;
        int want = index % n;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            if (want-- > 0) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            break;
        }
    }
    ~Pin() {
        if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;

  private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

} // namespace vdxbench

#endif
