// Character sets are created on first use from any thread: threads that ask
// for the same set at once must all get the one record.
#include "nls.h"
#include "vdx_test.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CharsetThreads, ConcurrentFirstUseYieldsOneRecordPerSet) {
    int32_t err = 0;
    nls_handle *h = nls_open(0, 1, &err);
    const char *sets[] = {".KOI8-R", ".EUC-KR", ".Big5", ".ISO-8859-5"};
    constexpr int threads = 8;
    vdx_test::Latch go(threads);
    std::vector<std::vector<int>> ids(threads);
    std::vector<std::string> converted(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            nls_ctx ctx;
            nls_ctx_init(&ctx, h);
            alignas(8) unsigned char buf[NLS_ENV_SIZE];
            go.arrive_and_wait();
            for (const char *s : sets) {
                nls_env *e = nls_env_from_name(s, -1, buf, 2, &ctx);
                ids[size_t(t)].push_back(e ? e->charset : -1);
            }
            // Each thread converts through its own converters.
            char out[16];
            long n = nls_convert(out, ids[size_t(t)][0], sizeof out, "\xD0\x96", NLS_CS_AL32UTF8, 2,
                                 &ctx);
            converted[size_t(t)] = ctx.error ? "error" : std::string(out, size_t(n));
        });
    for (std::thread &th : pool)
        th.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(ids[size_t(t)], ids[0]);
        EXPECT_EQ(converted[size_t(t)], "\xF6"); // Ж in KOI8-R
    }
    for (int id : ids[0])
        EXPECT_GT(id, 0);
}

} // namespace
