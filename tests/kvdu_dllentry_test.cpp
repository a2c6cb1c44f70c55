// Tests of the utility layer built as a shared library: loading it allocates
// the thread-local slot, and the current context then lives per thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kvdu.h"

namespace {

class SharedLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = std::string(VDX_BINARY_DIR) + "/libkvdu.so";
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is built with the project";
        lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    // The library stays loaded: the process-lifetime blocks its registry
    // keeps must stay reachable.
    template <typename T> T sym(const char *name) {
        void *p = dlsym(lib_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<T>(p);
    }
    void *lib_ = nullptr;
};

TEST_F(SharedLayer, LoadingAllocatesASlotAndTheContextIsPerThread) {
    auto *index = sym<uint32_t *>("skvduTlsIndex");
    auto *flag = sym<int32_t *>("skvduzTlsFlag");
    auto init = sym<int (*)(kvductx **)>("kvduinit");
    auto shut = sym<int (*)(kvductx *)>("kvdushut");
    auto current = sym<kvductx *(*)()>("skvduugGetContext");
    auto lookup = sym<kvductx *(*)()>("kvduizgcGetContext");
    auto dll_main = sym<int (*)(void *, uint32_t, void *)>("DllMain");
    ASSERT_TRUE(index && flag && init && shut && current && lookup && dll_main);

    EXPECT_NE(*index, 0u);
    EXPECT_NE(*index, 0xFFFFFFFFu);
    ASSERT_NE(*flag, 1234);

    kvductx *ctx = nullptr;
    ASSERT_EQ(init(&ctx), KVDU_OK);
    EXPECT_EQ(current(), ctx);
    // Another thread has no current context of its own but finds the
    // registered one.
    kvductx *other_current = reinterpret_cast<kvductx *>(0x1);
    kvductx *other_lookup = nullptr;
    std::thread([&] {
        other_current = current();
        other_lookup = lookup();
    }).join();
    EXPECT_EQ(other_current, nullptr);
    EXPECT_EQ(other_lookup, ctx);

    // A thread notification clears the calling thread's slot.
    EXPECT_EQ(dll_main(nullptr, DLL_THREAD_DETACH, nullptr), 1);
    EXPECT_EQ(current(), nullptr);
    EXPECT_EQ(lookup(), ctx);
    EXPECT_EQ(shut(ctx), KVDU_OK);
}

} // namespace
