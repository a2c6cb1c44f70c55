// Tests of the utility context: creation, the language environments, slots,
// shut-down, current-context storage and the host-derived numbers.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "kvdu.h"
#include "kvdu_ctx_support.h"
#include "kvduf.h"
#include "kvdum.h"
#include "kvdup.h"
#include "rt_fault.h"
#include "vdx_test.h"
#include "win.h"
#include "rt.h"

namespace {

using vdx_test::ScopedEnv;

// A fresh context for the current environment: the old one is shut first.
kvductx *fresh_context() {
    // kvduinit returns an already registered context untouched. So the context registered under
    // "KVDUCTX" is shut first, and the new one is built under the current environment, NLS_LANG
    // included.
    if (kvductx *old = static_cast<kvductx *>(rt_reg_get(rt_reg_open(1), "KVDUCTX"))) kvdushut(old);
    kvductx *ctx = nullptr;
    EXPECT_EQ(kvduinit(&ctx), KVDU_OK);
    return ctx;
}

TEST(KvduInit, NullAddressIsRefused) {
    EXPECT_EQ(kvduinit(nullptr), KVDU_ENOARG);
}

// The second address is preset to 0x1 to show that the call overwrites it. state and server_kind
// are changed so that a set-up step run again would show, and they are restored afterwards so
// later tests find a ready context.
TEST(KvduInit, SecondCallReturnsTheRegisteredContextUntouched) {
    kvductx *first = nullptr;
    ASSERT_EQ(kvduinit(&first), KVDU_OK);
    ASSERT_NE(first, nullptr);
    // A set-up step run again would reset these.
    first->state = KVDU_STATE_BANNER;
    first->server_kind = 7;
    kvductx *second = reinterpret_cast<kvductx *>(0x1);
    EXPECT_EQ(kvduinit(&second), KVDU_OK);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->state, KVDU_STATE_BANNER);
    EXPECT_EQ(first->server_kind, 7);
    first->state = KVDU_STATE_READY;
    first->server_kind = 0;
    EXPECT_EQ(kvduizgcGetContext(), first);
}

// The current context is shut first, because otherwise kvduinit would return it without
// allocating. A failing start-up must set the address to null and register nothing. Once the fault
// is disarmed, start-up succeeds again.
TEST(KvduInit, AllocationFailureIsReportedAndLeavesNoContext) {
    fresh_context();
    kvdushut(kvduizgcGetContext());
    rt_fault_arm(RT_FAULT_ALLOC, 1, 1);
    kvductx *ctx = reinterpret_cast<kvductx *>(0x1);
    const int status = kvduinit(&ctx);
    rt_fault_disarm_all();
    EXPECT_EQ(status, KVDU_ENOMEM);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(rt_reg_get(rt_reg_open(1), "KVDUCTX"), nullptr);
    ASSERT_EQ(kvduinit(&ctx), KVDU_OK);
    EXPECT_NE(ctx, nullptr);
}

// The three language environment pointers point into buffers inside the context itself. Callbacks
// and the log file start out null.
TEST(KvduInit, ContextIsComplete) {
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->mem_ctx, nullptr);
    EXPECT_NE(ctx->top_heap, nullptr);
    EXPECT_NE(ctx->fmt_ctx, nullptr);
    EXPECT_NE(ctx->param_ctx, nullptr);
    EXPECT_NE(ctx->file_ctx, nullptr);
    EXPECT_EQ(ctx->msg_handle, &ctx->msg_catalogue);
    EXPECT_EQ(ctx->nls_env, &ctx->nls_env_buf.env);
    EXPECT_EQ(ctx->nls_input_env, &ctx->nls_input_env_buf.env);
    EXPECT_EQ(ctx->nls_output_env, &ctx->nls_output_env_buf.env);
    EXPECT_EQ(ctx->callbacks, nullptr);
    EXPECT_EQ(ctx->log_file, nullptr);
    EXPECT_EQ(ctx->state, KVDU_STATE_READY);
    EXPECT_EQ(rt_reg_get(rt_reg_open(1), "KVDUCTX"), ctx);
}

struct LanguageCase {
    const char *name;
    std::optional<std::string> nls_lang;
    int convert;
    const char *input_charset;
};

// Gives each parameter row its name in test output.
void PrintTo(const LanguageCase &c, std::ostream *os) {
    *os << c.name;
}

class LanguageEnvironments : public ::testing::TestWithParam<LanguageCase> {};

// NLS_LANG is set only while the context is built, and ScopedEnv restores it afterwards. The
// working set is always AL32UTF8. Input and output take the configured set, and conversion is 1
// only for a set other than UTF-8. Unset or unusable settings fall back to AL32UTF8 with no
// conversion.
TEST_P(LanguageEnvironments, WorkingSetIsUtf8AndConversionFollowsTheSetting) {
    const LanguageCase &c = GetParam();
    kvductx *ctx = nullptr;
    {
        ScopedEnv lang("NLS_LANG", c.nls_lang ? c.nls_lang->c_str() : nullptr);
        ctx = fresh_context();
    }
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->nls_env, nullptr);
    ASSERT_NE(ctx->nls_input_env, nullptr);
    ASSERT_NE(ctx->nls_output_env, nullptr);
    EXPECT_STREQ(ctx->nls_env->charset_name, "AL32UTF8");
    EXPECT_STREQ(ctx->nls_input_env->charset_name, c.input_charset);
    EXPECT_STREQ(ctx->nls_output_env->charset_name, c.input_charset);
    EXPECT_EQ(ctx->convert_input, c.convert);
    EXPECT_EQ(ctx->convert_output, c.convert);
    // Rebuilds the context under the restored environment so later tests do not inherit this row's
    // setting.
    fresh_context();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LanguageEnvironments,
    ::testing::Values(LanguageCase{"Utf8", std::string(".AL32UTF8"), 0, "AL32UTF8"},
                      LanguageCase{"Latin1", std::string(".ISO-8859-1"), 1, "ISO-8859-1"},
                      LanguageCase{"Unset", std::nullopt, 0, "AL32UTF8"},
                      LanguageCase{"Unusable", std::string("NOWHERE_NEVER.NOSUCHSET"), 0,
                                   "AL32UTF8"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(KvduSlots, StoreAndReadBackPerIndex) {
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    // A null context stands for the current one: a value stored through null reads back through
    // ctx, and the reverse.
    EXPECT_EQ(kvdustStoreContext(nullptr, 0, 11), KVDU_OK);
    EXPECT_EQ(kvdustStoreContext(ctx, 1, 22), KVDU_OK);
    EXPECT_EQ(kvdugtGetContext(ctx, 0), 11u);
    EXPECT_EQ(kvdugtGetContext(nullptr, 1), 22u);
}

// Only indexes 0 and 1 exist. Any other index is refused on store, reads as 0, and leaves both
// slots as they were.
TEST(KvduSlots, OutOfRangeIndexChangesNothing) {
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(kvdustStoreContext(ctx, 0, 5), KVDU_OK);
    ASSERT_EQ(kvdustStoreContext(ctx, 1, 6), KVDU_OK);
    for (int index : {2, -1, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(kvdustStoreContext(ctx, index, 99), KVDU_EBADARG);
        EXPECT_EQ(kvdugtGetContext(ctx, index), 0u);
    }
    EXPECT_EQ(ctx->slots[0], 5u);
    EXPECT_EQ(ctx->slots[1], 6u);
}

TEST(KvduShut, NullContextIsRefused) {
    EXPECT_EQ(kvdushut(nullptr), KVDU_ENOARG);
}

TEST(KvduShut, NextLookupBuildsAFreshContext) {
    const int32_t saved_flag = skvduzTlsFlag;
    // A non-zero flag selects the process-wide current context. That lets skvduugGetContext show
    // shut-down clearing it and the next lookup setting it again.
    skvduzTlsFlag = 1234;
    kvductx *old = fresh_context();
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(skvduugGetContext(), old);
    ASSERT_EQ(kvdushut(old), KVDU_OK);
    // After shut-down the record stays readable: its state is SHUT, its format context is gone,
    // and it is no longer registered.
    EXPECT_EQ(old->state, KVDU_STATE_SHUT);
    EXPECT_EQ(old->fmt_ctx, nullptr);
    EXPECT_EQ(skvduugGetContext(), nullptr);
    EXPECT_EQ(rt_reg_get(rt_reg_open(1), "KVDUCTX"), nullptr);

    kvductx *fresh = kvduizgcGetContext();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->state, KVDU_STATE_READY);
    EXPECT_EQ(skvduugGetContext(), fresh);
    EXPECT_EQ(rt_reg_get(rt_reg_open(1), "KVDUCTX"), fresh);
    skvduzTlsFlag = saved_flag;
}

// Logging with server_kind 5 under a temporary home directory opens a log file and a stamp.
// Shut-down must close and release both, and bring the live allocation count back to its earlier
// value. The file itself stays on disk.
TEST(KvduShut, LogFileAndItsStampAreReleased) {
    const vdx_test::TempDir dir("kvductx");
    const std::string home = dir.path();
    std::filesystem::create_directories(home + "/ldap/log");
    {
        ScopedEnv env("ZORVAN_HOME", home);
        kvductx *ctx = fresh_context();
        ASSERT_NE(ctx, nullptr);
        const size_t before = rt_mem_live_count(ctx->mem_ctx, ctx->top_heap);
        ctx->server_kind = 5;
        EXPECT_EQ(kvdufpFLog(0xFFFF, "first\n", RT_FMT_END), 0);
        ASSERT_NE(ctx->log_stamp, nullptr);
        ASSERT_NE(ctx->log_file, nullptr);
        EXPECT_EQ(kvdushut(ctx), KVDU_OK);
        EXPECT_EQ(ctx->log_stamp, nullptr);
        EXPECT_EQ(ctx->log_file, nullptr);
        EXPECT_EQ(rt_mem_live_count(ctx->mem_ctx, ctx->top_heap), before);
    }
    EXPECT_TRUE(std::filesystem::exists(home + "/ldap/log/vdxmon.log"));
    EXPECT_NE(kvduizgcGetContext(), nullptr);
}

TEST(KvduCurrentContext, ProcessWideAndThreadLocalModes) {
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    const int32_t saved_flag = skvduzTlsFlag;
    kvductx *const saved_global = skvduzGlobalContext;

    // With the flag non-zero, setting the context writes the process-wide variable, and null
    // clears it.
    skvduzTlsFlag = 1234;
    skvduusSetContext(ctx);
    EXPECT_EQ(skvduzGlobalContext, ctx);
    EXPECT_EQ(skvduugGetContext(), ctx);
    skvduusSetContext(nullptr);
    EXPECT_EQ(skvduugGetContext(), nullptr);

    // Linked in rather than loaded as a module, the layer has no slot: the
    // context is then found through the registry on every lookup.
    skvduzTlsFlag = 0;
    // With no slot index, setting the context leaves nothing that skvduugGetContext finds, yet
    // kvduizgcGetContext still returns ctx through the registry.
    ASSERT_EQ(skvduTlsIndex, 0u);
    skvduusSetContext(ctx);
    EXPECT_EQ(skvduugGetContext(), nullptr);
    EXPECT_EQ(kvduizgcGetContext(), ctx);

    // Restores both globals so later tests keep the mode they started in.
    skvduzTlsFlag = saved_flag;
    skvduzGlobalContext = saved_global;
}

// Numbers 1 to 4 pair host character i with character i + 4. Each is taken as a signed char plus
// one, the product is cast to unsigned, and the result is reduced mod 1000. For example,
// characters 97 and 101 give 98 × 102 = 9996, so 996. A byte 0xE9 gives −22, and −22 × 98 = −2156
// wraps to 4294965140, so 140. Bytes past a short name are zero and add a factor of 1.
TEST(KvduHostNumbers, DerivedFromTheHostNameWithSignedBytes) {
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_LT(ctx->instance_ids[0], 10000u);
    char host[8] = {};
    win_gethostname(host, sizeof host);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int32_t a = static_cast<signed char>(host[i + 4]) + 1;
        const int32_t b = static_cast<signed char>(host[i]) + 1;
        EXPECT_EQ(ctx->instance_ids[i + 1], static_cast<uint32_t>(a * b) % 1000u);
        EXPECT_LT(ctx->instance_ids[i + 1], 1000u);
    }
}

// Every host information entry starts null, and both lock counters are zero. The lock can then be
// taken shared and released.
TEST(KvduHostNumbers, HostInformationTableIsClearedAndItsLockFree) {
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    for (void *entry : kvduhiptr)
        EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(hostinfo_lock.readers_active, 0u);
    EXPECT_EQ(hostinfo_lock.writers_active, 0u);
    EXPECT_EQ(kvdupxsShare(ctx, &hostinfo_lock), KVDU_OK);
    EXPECT_EQ(kvdupxuUnlock(ctx, &hostinfo_lock), KVDU_OK);
}

TEST(KvduLanguage, SetLanguageWritesNlsLang) {
    // ScopedEnv restores NLS_LANG afterwards. Setting the language with a null context writes the
    // value into the process environment as given.
    ScopedEnv keep("NLS_LANG", nullptr);
    EXPECT_EQ(skvduuSetLanguage(nullptr, ".ISO-8859-1"), KVDU_OK);
    ASSERT_NE(std::getenv("NLS_LANG"), nullptr);
    EXPECT_STREQ(std::getenv("NLS_LANG"), ".ISO-8859-1");
}

} // namespace
