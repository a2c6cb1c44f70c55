// robust_alloc_test.cpp - every allocation path of the utility layer and the
// password front end, with the memory manager failing the Nth request (alone,
// and every request from the Nth on), for each N until the operation no
// longer reaches the failure: each run gives either the right result or the
// documented failure status, and leaves no block live.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>

#include "kvdu.h"
#include "kvduf.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvduu.h"
#include "rt_fault.h"
#include "rt.h"
#include "vdx_test.h"

namespace {

enum class Outcome { done, refused, wrong };

struct AllocCase {
    const char *name;
    // Runs the operation once, checks its result, releases what it got.
    std::function<Outcome(kvductx *)> run;
    // Runs before the memory manager is armed (optional).
    std::function<void(kvductx *)> prepare = nullptr;
};

kvductx *context() {
    kvductx *ctx = nullptr;
    EXPECT_EQ(kvduinit(&ctx), KVDU_OK);
    return ctx;
}

size_t live(kvductx *ctx) {
    return rt_mem_live_count(ctx->mem_ctx, ctx->top_heap);
}

using vdx_test::read_file;

class RobustAlloc : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = context();
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { rt_fault_disarm_all(); }

    // Fails the Nth allocation (and, when sticky, every later one) for each N
    // from 1 until a run sees fewer than N requests.
    void exhaust(const AllocCase &c) {
        for (int sticky = 0; sticky <= 1; ++sticky) {
            bool finished = false, reached = false;
            for (long n = 1; n <= 500 && !finished; ++n) {
                SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) +
                             (sticky ? " sticky" : ""));
                size_t before = live(ctx_);
                if (c.prepare) c.prepare(ctx_);
                rt_fault_arm(RT_FAULT_ALLOC, n, sticky);
                Outcome o = c.run(ctx_);
                long calls = rt_fault_calls(RT_FAULT_ALLOC);
                rt_fault_disarm_all();
                EXPECT_NE(o, Outcome::wrong);
                EXPECT_EQ(live(ctx_), before);
                reached = reached || calls >= n;
                if (calls < n) {
                    // The failure was never reached: the operation must succeed.
                    EXPECT_EQ(o, Outcome::done);
                    finished = true;
                } else if (sticky) {
                    // No memory from some point on: nothing can succeed that
                    // needed it.
                    EXPECT_EQ(o, Outcome::refused);
                }
            }
            EXPECT_TRUE(finished) << c.name;
            EXPECT_TRUE(reached) << c.name << " never asked for memory";
        }
    }

    kvductx *ctx_ = nullptr;
    vdx_test::TempDir tmp_{"robust_alloc"};
    std::string dir_ = tmp_.path();
};

TEST_F(RobustAlloc, TextOperations) {
    const AllocCase cases[] = {
        {"strdup",
         [](kvductx *ctx) {
             char *p = kvdussdStrdup(ctx, "caf\xC3\xA9 au lait");
             if (!p) return Outcome::refused;
             Outcome o =
                 std::strcmp(p, "caf\xC3\xA9 au lait") == 0 ? Outcome::done : Outcome::wrong;
             kvdumfFree(ctx, p);
             return o;
         }},
        {"strcasedup",
         [](kvductx *ctx) {
             char *p = kvdussiStrcasedup(ctx, "MiXeD CaSe");
             if (!p) return Outcome::refused;
             Outcome o = std::strcmp(p, "mixed case") == 0 ? Outcome::done : Outcome::wrong;
             kvdumfFree(ctx, p);
             return o;
         }},
        // A token whose copy could not be had is null in its node; any
        // other failure gives no list at all.
        {"tokenize",
         [](kvductx *ctx) {
             const char *expected[] = {"a", "bb", "", "c"};
             int32_t count = -1;
             kvdutoken *list = kvdusistokenize(ctx, "a,bb,,c", ",", &count);
             if (!list) return count == 0 ? Outcome::refused : Outcome::wrong;
             Outcome o = count == 4 ? Outcome::done : Outcome::wrong;
             int i = 0;
             for (kvdutoken *t = list; t; ++i) {
                 if (i >= 4) {
                     o = Outcome::wrong;
                 } else if (!t->token) {
                     if (o == Outcome::done) o = Outcome::refused;
                 } else if (std::strcmp(t->token, expected[i]) != 0) {
                     o = Outcome::wrong;
                 }
                 kvdutoken *next = t->next;
                 kvdumfFree(ctx, t->token);
                 kvdumfFree(ctx, t);
                 t = next;
             }
             return i == count ? o : Outcome::wrong;
         }},
    };
    for (const AllocCase &c : cases)
        exhaust(c);
}

TEST_F(RobustAlloc, ConversionWithSeparateResult) {
    exhaust({"convert input", [](kvductx *ctx) {
                 char text[] = "caf\xC3\xA9";
                 char *result = reinterpret_cast<char *>(1);
                 int32_t length = -1;
                 int rc = kvduuciConvertInput(ctx, text, 5, &result, &length);
                 if (rc == KVDU_ENOMEM)
                     return result == nullptr && length == 0 ? Outcome::refused : Outcome::wrong;
                 Outcome o = rc == 0 && length == 5 && std::memcmp(result, text, 5) == 0
                                 ? Outcome::done
                                 : Outcome::wrong;
                 if (result) kvdumfFree(ctx, result);
                 return o;
             }});
}

TEST_F(RobustAlloc, OpenAndFormattedPrint) {
    const std::string path = dir_ + "/out.txt";
    exhaust({"open", [&path](kvductx *ctx) {
                 kvdufile *f = reinterpret_cast<kvdufile *>(1);
                 int rc = kvdufoOpen(ctx, path.c_str(), KVDUF_WRITE, &f);
                 if (rc == KVDU_EFILE) return f == nullptr ? Outcome::refused : Outcome::wrong;
                 if (rc != 0 || !f) return Outcome::wrong;
                 return kvdufcClose(ctx, f) == 0 ? Outcome::done : Outcome::wrong;
             }});

    // A text longer than the formatter's stack area takes the heap path,
    // which grows its block until the text fits.
    const std::string text(9000, 'x');
    kvdufile *f = nullptr;
    exhaust({"fprintf",
             [&](kvductx *ctx) {
                 int rc = kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, text.c_str(), RT_FMT_END);
                 kvdufcClose(ctx, f);
                 std::string got = read_file(path);
                 if (rc == KVDU_ENOMEM) return got.empty() ? Outcome::refused : Outcome::wrong;
                 return rc == 0 && got == text ? Outcome::done : Outcome::wrong;
             },
             [&](kvductx *ctx) {
                 ASSERT_EQ(kvdufoOpen(ctx, path.c_str(), KVDUF_WRITE, &f), KVDU_OK);
             }});
}

TEST_F(RobustAlloc, PasswordFrontEnd) {
    const AllocCase cases[] = {
        {"scheme prefix",
         [](kvductx *ctx) {
             int scheme = kvduupxParseUserPassword(ctx, "{ssha}c2FsdGVkdmFsdWU=");
             return scheme == KVDUU_SCHEME_SSHA ? Outcome::done
                    : scheme == KVDUU_ENOMEM    ? Outcome::refused
                                                : Outcome::wrong;
         }},
        // The NT verifier widens the password in a block of its own; without
        // it the output is cleared and 24 comes back.
        {"NT verifier",
         [](kvductx *ctx) {
             char out[64];
             std::memset(out, '#', sizeof out);
             int32_t length = sizeof out;
             int rc = kvduuesEncryptString(ctx, "ZRVNNT", nullptr, nullptr, nullptr, "password",
                                           out, &length);
             if (rc == KVDUU_ENOMEM) {
                 for (int i = 0; i < 50; ++i)
                     if (out[i] != 0) return Outcome::wrong;
                 return Outcome::refused;
             }
             return rc == 0 && std::strcmp(out, "{X- ZRVNNTV}8846F7EAEE8FB117AD06BDD830B7586C") == 0
                        ? Outcome::done
                        : Outcome::wrong;
         }},
    };
    for (const AllocCase &c : cases)
        exhaust(c);
}

TEST_F(RobustAlloc, GlobalIdentifier) {
    exhaust({"global id", [](kvductx *ctx) {
                 char *id = kvduugidGlobalID(ctx);
                 if (!id) return Outcome::refused;
                 Outcome o = std::strlen(id) == 32 ? Outcome::done : Outcome::wrong;
                 kvdumfFree(ctx, id);
                 return o;
             }});
}

// The LDIF reader cannot report a failed allocation: it ends the process
// with status 1 and writes nothing, both for the first block and for growing
// it under a longer entry.
TEST_F(RobustAlloc, LdifReaderExitsWhenItsBufferCannotGrow) {
    const std::string path = dir_ + "/out.txt";
    vdx_test::write_file(
        path, "dn: cn=small\n\ndn: cn=large\ndescription: " + std::string(6000, 'd') + "\n");
    auto read_with_fault_at = [&](long n) {
        kvductx *ctx = context();
        kvdufile *f = nullptr;
        if (kvdufoOpen(ctx, path.c_str(), KVDUF_RECREAD, &f) != 0) std::exit(3);
        char *entry = nullptr;
        rt_fault_arm(RT_FAULT_ALLOC, n, 1);
        while (kvduuReadLdifEntry(f, &entry) == 0) {
        }
        std::exit(0);
    };
    EXPECT_EXIT(read_with_fault_at(1), ::testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(read_with_fault_at(2), ::testing::ExitedWithCode(1), "^$");
    // With memory for both blocks the file reads to its end.
    EXPECT_EXIT(read_with_fault_at(3), ::testing::ExitedWithCode(0), "^$");
}

} // namespace
