// scm_user.h - an unprivileged user for the service manager tests. Run as
// root, the tests create one (useradd) and do the other user's part in a
// forked child that has become that user; run as anyone else, the test
// process itself is the unprivileged user.
#ifndef VDX_TESTS_SCM_USER_H
#define VDX_TESTS_SCM_USER_H

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

extern char **environ;

namespace scm_test {

constexpr const char *kTestUser = "vdxscmtest";

// The user to act as, or null with the reason in *why.
inline const passwd *other_user(std::string *why) {
    if (geteuid() != 0) {
        *why = "not root: the test process is the unprivileged user already";
        return nullptr;
    }
    if (const passwd *pw = getpwnam(kTestUser)) return pw;
    char *argv[] = {const_cast<char *>("useradd"),
                    const_cast<char *>("--system"),
                    const_cast<char *>("--no-create-home"),
                    const_cast<char *>("--shell"),
                    const_cast<char *>("/usr/sbin/nologin"),
                    const_cast<char *>(kTestUser),
                    nullptr};
    pid_t pid = 0;
    int status = -1;
    for (const char *path : {"/usr/sbin/useradd", "/sbin/useradd"}) {
        if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0) {
            waitpid(pid, &status, 0);
            break;
        }
    }
    if (const passwd *pw = getpwnam(kTestUser)) return pw;
    *why = "useradd could not create " + std::string(kTestUser);
    return nullptr;
}

// Runs fn in a child that has become pw (or is this process's user when pw
// is null); the child's exit status is fn's result, 99 when the change of
// user failed, 128 + signal when it died.
inline int run_as(const passwd *pw, const std::function<int()> &fn) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (pw != nullptr &&
            (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0))
            _exit(99);
        _exit(fn());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace scm_test

#endif
