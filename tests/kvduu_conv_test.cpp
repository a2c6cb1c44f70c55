// Character-set conversion between the working, input and output sets, and
// the input language setting. The program starts without NLS_LANG, so all
// three environments begin as AL32UTF8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "canary_buffer.h"
#include "guard_pages.h"
#include "kvduf.h"
#include "kvduf_capture.h"
#include "kvdum.h"
#include "kvduu.h"
#include "rt_fault.h"
#include "nls.h"
#include "rt.h"
#include "vdx_test_os.h"

namespace {

using vdx_test::TempDir;
using vdx_test::write_file;

const std::string kLatin1 = "caf\xe9 \xe0 \xfc";           // café à ü in ISO-8859-1
const std::string kUtf8 = "caf\xc3\xa9 \xc3\xa0 \xc3\xbc"; // the same in UTF-8
const std::string kEuro = "\xe2\x82\xac";                  // not in ISO-8859-1

class ConvTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vdx_test::os_setenv("NLS_LANG", nullptr);
        ASSERT_EQ(kvduinit(&ctx), KVDU_OK);
    }
    void TearDown() override { rt_fault_disarm_all(); }

    static std::string charset_of(const nls_env *env) {
        char name[100] = {};
        nls_env_info(env, NLS_ITEM_CHARSET, name, sizeof name, &ctx->nls_ctx);
        return name;
    }
    static std::string rendering(const nls_env *env) {
        char out[512] = {};
        EXPECT_EQ(kvduuczGetCurrentLanguage(ctx, env, out), KVDU_OK);
        return out;
    }
    static std::string nls_lang() {
        const std::optional<std::string> v = vdx_test::os_getenv("NLS_LANG");
        return v ? *v : "<unset>";
    }
    std::string read_converted(const std::string &path, int32_t convert) {
        kvdufile *f = nullptr;
        EXPECT_EQ(kvdufoOpen(ctx, path.c_str(), KVDUF_READ, &f), KVDU_OK);
        if (!f) return "<no file>";
        char buf[256] = {};
        int32_t n = 40; // the rest of the buffer is room for growth
        const int rc = kvdufrRead(ctx, f, buf, &n, convert);
        kvdufcClose(ctx, f);
        return rc == 0 ? std::string(buf, static_cast<size_t>(n)) : "<failed>";
    }

    static kvductx *ctx;
    TempDir dir;
};
kvductx *ConvTest::ctx = nullptr;

TEST_F(ConvTest, CurrentLanguageRendersAnEnvironment) {
    char out[512];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(kvduuczGetCurrentLanguage(ctx, nullptr, out), KVDU_EBADARG);
    EXPECT_STREQ(out, ".AL32UTF8");

    const std::string text = rendering(ctx->nls_env);
    EXPECT_NE(text.find('_'), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find('.')), ".AL32UTF8") << text;
}

// Runs in order on the one context: the input language moves from the
// working set to ISO-8859-1 and back, and conversion stays on once on.
TEST_F(ConvTest, InputLanguageSwitchesConversionOnAndNeverOff) {
    const std::string latin1_file = dir.file("latin1");
    const std::string utf8_file = dir.file("utf8");
    write_file(latin1_file, kLatin1);
    write_file(utf8_file, kUtf8);

    ASSERT_EQ(ctx->convert_input, 0);
    const char *defaults[] = {nullptr, "", ".AL32UTF8"};
    for (const char *setting : defaults) {
        SCOPED_TRACE(setting ? std::string("'") + setting + "'" : "null");
        EXPECT_EQ(kvduucaSetInputLanguage(ctx, setting), KVDU_OK);
        EXPECT_EQ(charset_of(ctx->nls_input_env), "AL32UTF8");
        EXPECT_EQ(nls_lang(), rendering(ctx->nls_input_env));
        EXPECT_EQ(ctx->convert_input, 0);
        // No conversion at all: ISO-8859-1 bytes come through as they are.
        EXPECT_EQ(read_converted(latin1_file, 1), kLatin1);
    }

    EXPECT_EQ(kvduucaSetInputLanguage(ctx, ".ISO-8859-1"), KVDU_OK);
    EXPECT_EQ(charset_of(ctx->nls_input_env), "ISO-8859-1");
    EXPECT_EQ(nls_lang(), rendering(ctx->nls_input_env));
    EXPECT_EQ(ctx->convert_input, 1);
    EXPECT_EQ(read_converted(latin1_file, 1), kUtf8);
    EXPECT_EQ(read_converted(latin1_file, 0), kLatin1); // raw bytes without the flag

    EXPECT_EQ(kvduucaSetInputLanguage(ctx, ".AL32UTF8"), KVDU_OK);
    EXPECT_EQ(charset_of(ctx->nls_input_env), "AL32UTF8");
    EXPECT_EQ(ctx->convert_input, 1);
    EXPECT_EQ(read_converted(utf8_file, 1), kUtf8); // converted, unchanged

    // A setting the library rejects falls back to NLS_LANG, and without
    // that to AL32UTF8; either way the caller learns of the rejection.
    const char *rejected[] = {".NOSUCHSET", ".NOSUCH", "GERMAN_NOWHERE.ISO-8859-1"};
    for (const char *setting : rejected) {
        SCOPED_TRACE(setting);
        ASSERT_EQ(kvduucaSetInputLanguage(ctx, ".ISO-8859-1"), KVDU_OK);
        EXPECT_EQ(kvduucaSetInputLanguage(ctx, setting), KVDU_EBADARG);
        EXPECT_EQ(charset_of(ctx->nls_input_env), "ISO-8859-1");
        EXPECT_EQ(nls_lang(), rendering(ctx->nls_input_env));
        vdx_test::os_setenv("NLS_LANG", nullptr);
        EXPECT_EQ(kvduucaSetInputLanguage(ctx, setting), KVDU_EBADARG);
        EXPECT_EQ(charset_of(ctx->nls_input_env), "AL32UTF8");
    }
}

// Three different sets, so that every kind shows which way it converts:
// working AL32UTF8, input ISO-8859-1, output UTF-16LE.
TEST_F(ConvTest, EveryKindConvertsBetweenItsTwoSets) {
    ASSERT_EQ(kvduucaSetInputLanguage(ctx, ".ISO-8859-1"), KVDU_OK);
    alignas(8) unsigned char out_buf[NLS_ENV_SIZE] = {};
    nls_env *out_env = nls_env_from_name(".UTF-16LE", 9, out_buf, 2, &ctx->nls_ctx);
    ASSERT_NE(out_env, nullptr);
    struct Restore {
        nls_env *saved;
        ~Restore() { ctx->nls_output_env = saved; }
    } restore{ctx->nls_output_env};
    ctx->nls_output_env = out_env;
    // café à ü in UTF-16LE
    const std::string u16("c\0a\0f\0\xe9\0 \0\xe0\0 \0\xfc\0", 16);
    struct Row {
        int32_t kind;
        std::string from;
        std::string to;
    };
    const Row rows[] = {
        {KVDUU_CONV_WORK_TO_INPUT, kUtf8, kLatin1},
        {KVDUU_CONV_WORK_TO_OUTPUT, kUtf8, u16},
        {KVDUU_CONV_INPUT_TO_WORK, kLatin1, kUtf8},
        {KVDUU_CONV_OUTPUT_TO_WORK, u16, kUtf8},
        {KVDUU_CONV_INPUT_TO_OUTPUT, kLatin1, u16},
        {5, u16, kLatin1},
        {-1, u16, kLatin1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("kind " + std::to_string(row.kind));
        std::string text = row.from;
        const int32_t length = static_cast<int32_t>(text.size());
        std::string result(static_cast<size_t>(5 * length + 10), '\0');
        kvduconv conv{ctx, text.data(), result.data(), length, 5 * length + 10, row.kind, 0};
        EXPECT_EQ(kvduucvConvert(&conv, nullptr), static_cast<int32_t>(row.to.size()));
        EXPECT_EQ(conv.status, KVDU_OK);
        ASSERT_EQ(conv.size, static_cast<int32_t>(row.to.size()));
        EXPECT_EQ(result.substr(0, row.to.size()), row.to);
    }
}

TEST_F(ConvTest, FailedConversionReportsThreeAndLengthZero) {
    ASSERT_EQ(kvduucaSetInputLanguage(ctx, ".ISO-8859-1"), KVDU_OK);
    const std::string texts[] = {kEuro, "ok " + kEuro, "\xc3"};
    for (const std::string &source : texts) {
        std::string text = source;
        std::string result(64, '\0');
        kvduconv conv{ctx,
                      text.data(),
                      result.data(),
                      static_cast<int32_t>(text.size()),
                      64,
                      KVDUU_CONV_WORK_TO_INPUT,
                      0};
        kvduucvConvert(&conv, nullptr);
        EXPECT_EQ(conv.status, KVDU_EBADARG);
        EXPECT_EQ(conv.size, 0);
    }
    // The error of a failed call does not spill into the next one.
    std::string text = "plain";
    std::string result(64, '\0');
    kvduconv conv{ctx, text.data(), result.data(), 5, 64, KVDUU_CONV_WORK_TO_INPUT, 0};
    kvduucvConvert(&conv, nullptr);
    EXPECT_EQ(conv.status, KVDU_OK);
    EXPECT_EQ(conv.size, 5);
}

TEST_F(ConvTest, InPlaceInputConversionGrowsTheText) {
    ASSERT_EQ(kvduucaSetInputLanguage(ctx, ".ISO-8859-1"), KVDU_OK);
    const int32_t length = static_cast<int32_t>(kLatin1.size());
    const size_t room = static_cast<size_t>(5 * length + 10);
    CanaryBuffer buffer(room);
    std::memcpy(buffer.data(), kLatin1.data(), kLatin1.size());
    int32_t n = -1;
    EXPECT_EQ(kvduuciConvertInput(ctx, buffer.data(), length, nullptr, &n), KVDU_OK);
    ASSERT_EQ(n, static_cast<int32_t>(kUtf8.size()));
    EXPECT_EQ(buffer.text(kUtf8.size()), kUtf8);
    EXPECT_TRUE(buffer.intact());
}

TEST_F(ConvTest, SeparateResultIsTheCallersAndMayBeEmpty) {
    ASSERT_EQ(kvduucaSetInputLanguage(ctx, ".ISO-8859-1"), KVDU_OK);
    const size_t live = rt_mem_live_count(ctx->mem_ctx, ctx->top_heap);
    std::string text = kLatin1;
    char *result = nullptr;
    int32_t n = -1;
    EXPECT_EQ(kvduuciConvertInput(ctx, text.data(), static_cast<int32_t>(text.size()), &result, &n),
              KVDU_OK);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result, static_cast<size_t>(n)), kUtf8);
    EXPECT_EQ(text, kLatin1); // the source stays as it was
    EXPECT_EQ(kvdumfFree(ctx, result), KVDU_OK);

    result = nullptr;
    n = -1;
    EXPECT_EQ(kvduuciConvertInput(ctx, text.data(), 0, &result, &n), KVDU_OK);
    EXPECT_NE(result, nullptr);
    EXPECT_EQ(n, 0);
    kvdumfFree(ctx, result);
    EXPECT_EQ(rt_mem_live_count(ctx->mem_ctx, ctx->top_heap), live);

    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    result = reinterpret_cast<char *>(0x1);
    n = -1;
    EXPECT_EQ(kvduucoConvertOutput(ctx, text.data(), 4, &result, &n), KVDU_ENOMEM);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(n, 0);
}

// The setting is text in the working set, like every other text: in
// EBCDIC and UTF-16 it must be read as such. An ASCII setting in UTF-16
// (which no setting character written in the set can look like) is taken
// as ASCII and never measured in two-byte units past its one zero byte.
TEST_F(ConvTest, InputLanguageIsReadInTheWorkingSet) {
    struct Restore {
        nls_env *saved;
        ~Restore() {
            ctx->nls_env = saved;
            kvduucaSetInputLanguage(ctx, ".ISO-8859-1");
        }
    } restore{ctx->nls_env};
    // The ASCII setting as the last bytes before an unreadable page.
    const size_t size = vdx_test::page_size();
    char *page = vdx_test::map_pages(2);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(vdx_test::guard_page(page + size));
    auto utf16 = [](const std::string &ascii, bool big_endian) {
        std::string out;
        for (char c : ascii) {
            out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
        }
        return out + std::string(2, '\0');
    };
    struct Row {
        const char *working;
        std::string setting; // with its terminator
        int want;
        const char *charset; // of the input environment afterwards
    };
    // ".ISO-8859-1" and ".NOSUCH" in code page 037.
    const std::string ebcdic_latin1("\x4B\xC9\xE2\xD6\x60\xF8\xF8\xF5\xF9\x60\xF1\0", 12);
    const std::string ebcdic_nosuch("\x4B\xD5\xD6\xE2\xE4\xC3\xC8\0", 8);
    const Row rows[] = {
        {".IBM037", ebcdic_latin1, KVDU_OK, "ISO-8859-1"},
        {".IBM037", ebcdic_nosuch, KVDU_EBADARG, "AL32UTF8"},
        {".UTF-16LE", utf16(".ISO-8859-1", false), KVDU_OK, "ISO-8859-1"},
        {".UTF-16BE", utf16(".ISO-8859-1", true), KVDU_OK, "ISO-8859-1"},
        {".UTF-16BE", utf16(".NOSUCH", true), KVDU_EBADARG, "AL32UTF8"},
        // A rendering of odd length ("GERMAN_GERMANY.ISO-8859-1"): NLS_LANG
        // takes it as the ASCII it is.
        {".UTF-16LE", utf16("GERMAN_GERMANY.ISO-8859-1", false), KVDU_OK, "ISO-8859-1"},
        {".UTF-16LE", std::string(".ISO-8859-1\0", 12), KVDU_OK, "ISO-8859-1"},
        {".UTF-16BE", std::string(".ISO-8859-1\0", 12), KVDU_OK, "ISO-8859-1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.working) + " setting of " +
                     std::to_string(row.setting.size()) + " bytes");
        alignas(8) unsigned char buf[NLS_ENV_SIZE] = {};
        nls_env *work = nls_env_from_name(row.working, static_cast<long>(std::strlen(row.working)),
                                          buf, 2, &ctx->nls_ctx);
        ASSERT_NE(work, nullptr);
        ctx->nls_env = work;
        vdx_test::os_setenv("NLS_LANG", nullptr);
        char *setting = page + size - row.setting.size();
        std::memcpy(setting, row.setting.data(), row.setting.size());
        EXPECT_EQ(kvduucaSetInputLanguage(ctx, setting), row.want);
        EXPECT_EQ(charset_of(ctx->nls_input_env), row.charset);
        if (row.want == 0) {
            EXPECT_EQ(nls_lang(), rendering(ctx->nls_input_env));
        }
        ctx->nls_env = restore.saved;
    }
    vdx_test::unmap_pages(page, 2);
}

} // namespace
