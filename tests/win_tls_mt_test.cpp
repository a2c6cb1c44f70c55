// win_tls_mt_test.cpp - thread-local slots seen from a second thread.
#include "win.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WinTlsThreads, EachThreadHasItsOwnValue) {
    DWORD index = TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    int mine = 1;
    ASSERT_TRUE(TlsSetValue(index, &mine));

    int theirs = 2;
    void *seen_first = &theirs;
    void *seen_after = nullptr;
    std::thread other([&] {
        seen_first = TlsGetValue(index); // a new thread starts with null
        TlsSetValue(index, &theirs);
        seen_after = TlsGetValue(index);
    });
    other.join();
    EXPECT_EQ(seen_first, nullptr);
    EXPECT_EQ(seen_after, &theirs);
    EXPECT_EQ(TlsGetValue(index), &mine);
    EXPECT_TRUE(TlsFree(index));
}

} // namespace
