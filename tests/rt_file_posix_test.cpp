// rt_file_posix_test.cpp - the runtime's files where only POSIX can show
// it: files it creates have no write right for others (Windows files have
// no such bits), and its standard files share the process's stdio streams,
// so that what goes through either comes out in order (shown in a child
// made with fork).
#include "rt.h"
#include "vdx_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

TEST(RtFilePosix, CreatedFilesAreNeverWritableByOthers) {
    vdx_test::TempDir tmp("rt_file_posix");
    for (int access : {RT_FILE_WRITE, RT_FILE_APPEND}) {
        SCOPED_TRACE(access);
        const std::string p = tmp.file("made" + std::to_string(access));
        rt_fname *name = rt_file_make_name(nullptr, nullptr, p.c_str(), 0, 1);
        rt_file *f = rt_file_create(nullptr, access, RT_FILE_STREAM, 0x40, 0, 1, "made");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(rt_file_open(nullptr, f, name), 0);
        rt_file_free_name(nullptr, name);
        EXPECT_EQ(rt_file_close(nullptr, f), 0);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0022, 0u);
    }
}

TEST(RtFilePosix, StandardFilesKeepOrderWithStdio) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        rt_file *out = rt_file_std(nullptr, 1);
        printf("one ");
        long n = rt_file_write(nullptr, out, "two ", 4);
        printf("three\n");
        // Closing a standard file leaves the process's stream usable.
        int rc = rt_file_close(nullptr, out);
        printf("%ld %d\n", n, rc);
        fflush(stdout);
        _exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(got, "one two three\n4 0\n");
}

} // namespace
