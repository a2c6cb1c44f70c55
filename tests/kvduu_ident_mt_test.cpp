// Identifiers taken by several threads at once stay distinct.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvduu.h"
#include "vdx_test.h"

namespace {

TEST(IdentConcurrency, FourThreadsTakeOneTurnOfTheSequenceWithoutRepeats) {
    kvductx *ctx = nullptr;
    ASSERT_EQ(kvduinit(&ctx), KVDU_OK);
    constexpr int kThreads = 4;
    constexpr int kEach = 2500;
    std::vector<std::vector<std::string>> taken(kThreads);
    // The latch holds every thread until all four have arrived, so the calls overlap instead of
    // running one after another.
    vdx_test::Latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            char buf[64];
            for (int i = 0; i < kEach; ++i) {
                // A failed call ends that thread early; the shortfall shows up in the list size
                // check below rather than here.
                if (kvduunidNewGlobalID(ctx, buf, sizeof buf) != 0) return;
                // Each thread writes only its own vector, so no lock is needed, and the vectors
                // are read only after every join.
                taken[t].emplace_back(buf);
            }
        });
    }
    for (auto &th : threads)
        th.join();

    std::set<std::string> ids, sequences;
    for (const auto &list : taken) {
        EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
        for (const auto &id : list) {
            ids.insert(id);
            // Characters 19 to 22 hold the four-digit sequence number. Four threads times 2500
            // calls is 10000, exactly one turn of 0000 to 9999, so 10000 distinct values means no
            // number was handed out twice.
            sequences.insert(id.substr(19, 4));
        }
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
    // Each thread got its own sequence numbers: one full turn, no repeats.
    EXPECT_EQ(sequences.size(), static_cast<size_t>(kThreads * kEach));
}

} // namespace
