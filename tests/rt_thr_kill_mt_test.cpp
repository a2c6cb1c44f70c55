// rt_thr_kill_mt_test.cpp - a kill ends a thread blocked in a read that
// nothing will ever satisfy. The read is a cancellation point on POSIX only;
// on Windows a kill takes effect at the threads library's own waits.
#include "rt.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

struct Blocked {
    int fd;
    std::atomic<bool> ready{false};
};

void *block_in_read(void *arg) {
    auto *b = static_cast<Blocked *>(arg);
    b->ready = true;
    char c;
    // Nothing is ever written: only cancellation ends this read.
    (void)!read(b->fd, &c, 1);
    return reinterpret_cast<void *>(1);
}

TEST(ThrKill, KillEndsABlockedThread) {
    rt_thr *t = rt_thr_init();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Blocked b{fds[0]};
    rt_thread th;
    ASSERT_EQ(rt_thread_spawn(t, &th, block_in_read, &b, 0, nullptr, nullptr), 0);
    while (!b.ready)
        std::this_thread::yield();
    EXPECT_EQ(rt_thread_kill(t, &th), 0);
    EXPECT_EQ(rt_thread_close(t, &th), 0);
    EXPECT_EQ(rt_thread_close(t, &th), EINVAL) << "the handle was released";
    close(fds[0]);
    close(fds[1]);
}

} // namespace
