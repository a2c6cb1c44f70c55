// rt_thr.cpp - thread services on POSIX threads: mutexes, conditions and
// threads. Statuses are 0 or the positive errno value of the failing call.
#include "rt.h"

#include <cerrno>

struct rt_thr {
    int unused;
};

namespace {

rt_thr thread_services{0};

// rt_thread.valid: which kind of thread the handle names.
enum : int32_t { kNone = 0, kJoinable = 1, kDetached = 2, kSelf = 3 };

} // namespace

extern "C" rt_thr *rt_thr_init(void) {
    return &thread_services;
}

// The service handle may still be null while a caller is starting up (its
// first mutex exists before thread services do), so no call requires it.
extern "C" int rt_mutex_init(rt_thr *, rt_mutex *m) {
    if (m == nullptr) return EINVAL;
#if defined(__GLIBC__)
    // The runtime's mutexes guard a few loads and stores at a time: a caller
    // that finds one taken spins a little before it sleeps, since the holder
    // is about to give it back and a sleep and wake-up cost far more.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    int rc = pthread_mutex_init(&m->m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
#else
    return pthread_mutex_init(&m->m, nullptr);
#endif
}
extern "C" int rt_mutex_destroy(rt_thr *, rt_mutex *m) {
    return m != nullptr ? pthread_mutex_destroy(&m->m) : EINVAL;
}
extern "C" int rt_mutex_lock(rt_thr *, rt_mutex *m) {
    return m != nullptr ? pthread_mutex_lock(&m->m) : EINVAL;
}
extern "C" int rt_mutex_unlock(rt_thr *, rt_mutex *m) {
    return m != nullptr ? pthread_mutex_unlock(&m->m) : EINVAL;
}

extern "C" int rt_cond_init(rt_thr *, rt_cond *c) {
    return c != nullptr ? pthread_cond_init(&c->c, nullptr) : EINVAL;
}
extern "C" int rt_cond_destroy(rt_thr *, rt_cond *c) {
    return c != nullptr ? pthread_cond_destroy(&c->c) : EINVAL;
}
extern "C" int rt_cond_wait(rt_thr *, rt_cond *c, rt_mutex *m) {
    return c != nullptr && m != nullptr ? pthread_cond_wait(&c->c, &m->m) : EINVAL;
}
extern "C" int rt_cond_signal(rt_thr *, rt_cond *c) {
    return c != nullptr ? pthread_cond_signal(&c->c) : EINVAL;
}
extern "C" int rt_cond_broadcast(rt_thr *, rt_cond *c) {
    return c != nullptr ? pthread_cond_broadcast(&c->c) : EINVAL;
}

extern "C" void rt_static_lock(rt_static_mutex *m) {
    if (m != nullptr) pthread_mutex_lock(&m->m);
}
extern "C" void rt_static_unlock(rt_static_mutex *m) {
    if (m != nullptr) pthread_mutex_unlock(&m->m);
}

extern "C" int rt_thread_spawn(rt_thr *, rt_thread *handle, rt_thread_fn fn, void *arg,
                               uint32_t flags, void * /*reserved1*/, void * /*reserved2*/) {
    if (handle == nullptr || fn == nullptr) return EINVAL;
    bool detached = (flags & 1u) != 0;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    if (detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    if (rc == 0) rc = pthread_create(&id, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) return rc;
    handle->id = id;
    handle->valid = detached ? kDetached : kJoinable;
    return 0;
}

extern "C" int rt_thread_close(rt_thr *, rt_thread *handle) {
    if (handle == nullptr) return EINVAL;
    // A detached thread cannot be waited for, and an empty handle names none.
    if (handle->valid != kJoinable && handle->valid != kSelf) return EINVAL;
    // Answered here rather than by pthread_join, which not every thread
    // checker tolerates.
    if (pthread_equal(handle->id, pthread_self())) return EDEADLK;
    int rc = pthread_join(handle->id, nullptr);
    if (rc == 0) handle->valid = kNone;
    return rc;
}

extern "C" int rt_thread_kill(rt_thr *, rt_thread *handle) {
    if (handle == nullptr || handle->valid == kNone) return EINVAL;
    return pthread_cancel(handle->id);
}

extern "C" int rt_thread_handle_init(rt_thr *, rt_thread *handle) {
    if (handle == nullptr) return EINVAL;
    handle->id = pthread_t{};
    handle->valid = kNone;
    return 0;
}

extern "C" int rt_thread_self(rt_thr *, rt_thread *handle) {
    if (handle == nullptr) return EINVAL;
    handle->id = pthread_self();
    handle->valid = kSelf;
    return 0;
}
