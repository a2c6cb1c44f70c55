// Language environments and the character-set registry.
#include "nls.h"
#include "nls_test_sets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each test gets a fresh context and two environment buffers filled with different byte patterns.
// A record built into either buffer must then come out the same whatever the buffer held before.
struct EnvTest : ::testing::Test {
    nls_ctx ctx{};
    // The buffers are 8-byte aligned because environments are built in place and the functions
    // return them as nls_env pointers into these bytes.
    alignas(8) unsigned char a[NLS_ENV_SIZE];
    alignas(8) unsigned char b[NLS_ENV_SIZE];
    void SetUp() override {
        int32_t err = -1;
        nls_handle *h = nls_open(0, 1, &err);
        // err starts at -1, so nls_open must both return a handle and set err to 0 for setup to
        // pass.
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(err, 0);
        nls_ctx_init(&ctx, h);
        std::memset(a, 0xAB, sizeof a); // garbage that building must not keep
        // A different pattern from a, so a byte the builder leaves untouched would differ between
        // the two buffers and make same_setting fail.
        std::memset(b, 0x5C, sizeof b);
    }
    // Closes the context that SetUp bound to the handle from nls_open.
    void TearDown() override { nls_close(&ctx); }
    // Passes an explicit byte length from strlen rather than -1, and builds into whichever buffer
    // the test names. Returns null when the setting is refused.
    nls_env *from(const char *s, void *buf) {
        return nls_env_from_name(s, long(std::strlen(s)), buf, 2, &ctx);
    }
    // Joins language, territory and character set as LANGUAGE_TERRITORY.CHARSET, the same shape a
    // setting has, so the result can be passed back to from. The zeroed buffers make a part that
    // nls_env_info does not fill come out empty.
    std::string render(const nls_env *e) {
        char l[100] = {}, t[100] = {}, c[100] = {};
        nls_env_info(e, NLS_ITEM_LANGUAGE, l, sizeof l, &ctx);
        nls_env_info(e, NLS_ITEM_TERRITORY, t, sizeof t, &ctx);
        nls_env_info(e, NLS_ITEM_CHARSET, c, sizeof c, &ctx);
        return std::string(l) + "_" + t + "." + c;
    }
};

// Sets NLS_LANG, or removes it for null.
void set_nls_lang(const char *value) {
#ifdef _WIN32
    ASSERT_EQ(_putenv_s("NLS_LANG", value ? value : ""), 0); // "" removes it
#else
    // The overwrite argument 1 replaces any value NLS_LANG already has.
    ASSERT_EQ(value ? setenv("NLS_LANG", value, 1) : unsetenv("NLS_LANG"), 0);
#endif
}

// Compares two environments the way the utility context does.
bool same_setting(const nls_env *x, const nls_env *y) {
    // Works on copies so the callers' records are untouched. It zeroes use count, flags and
    // scratch, then compares every remaining byte. Padding is compared too, which is why the
    // fixture fills its buffers with garbage first.
    nls_env u = *x, v = *y;
    u.use_count = v.use_count = 0;
    u.flags = v.flags = 0;
    u.scratch = v.scratch = 0;
    return std::memcmp(&u, &v, sizeof u) == 0;
}

// A missing language and territory default to ENGLISH_UNITED STATES, a missing territory follows
// the language (GERMAN gives GERMANY), and a missing set gives AL32UTF8. Language and territory
// render in capitals, while the set renders in the registry's spelling: iso-8859-1 becomes
// ISO-8859-1 but windows-1252 keeps its case, and UTF-8 renders as AL32UTF8.
TEST_F(EnvTest, SettingsAcceptedAndRenderedBack) {
    struct Case {
        const char *setting;
        const char *rendered;
        uint32_t flags;
    } cases[] = {
        {".AL32UTF8", "ENGLISH_UNITED STATES.AL32UTF8", 0},
        {"ENGLISH_UNITED STATES.AL32UTF8", "ENGLISH_UNITED STATES.AL32UTF8", 0},
        {"german_germany.iso-8859-1", "GERMAN_GERMANY.ISO-8859-1",
         NLS_CS_SINGLE_BYTE | NLS_CS_ONE_BYTE_STEP},
        {"FRENCH_FRANCE.windows-1252", "FRENCH_FRANCE.windows-1252",
         NLS_CS_SINGLE_BYTE | NLS_CS_ONE_BYTE_STEP},
        {"JAPANESE_JAPAN.Shift_JIS", "JAPANESE_JAPAN.Shift_JIS", 0},
        {"JAPANESE_JAPAN.ISO-2022-JP", "JAPANESE_JAPAN.ISO-2022-JP", NLS_CS_SHIFT},
        {"ENGLISH_UNITED KINGDOM.UTF-16BE", "ENGLISH_UNITED KINGDOM.UTF-16BE", NLS_CS_TWO_BYTE},
        {"GERMAN.UTF-8", "GERMAN_GERMANY.AL32UTF8", 0}, // UTF-8 is the working set
        {"GERMAN_AUSTRIA", "GERMAN_AUSTRIA.AL32UTF8", 0},
        {".UTF-16LE", "ENGLISH_UNITED STATES.UTF-16LE", NLS_CS_TWO_BYTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        const char *dot = std::strchr(c.setting, '.');
        // Only settings that name a set are skipped, and only when this build does not offer that
        // set. Settings without a dot always run.
        if (dot && !set_offered_here(dot + 1)) continue;
        nls_env *e = from(c.setting, a);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(render(e), c.rendered);
        EXPECT_EQ(e->flags, c.flags);
        const nls_charset *cs = nls_env_charset(e, &ctx);
        ASSERT_NE(cs, nullptr);
        // The record nls_env_charset returns must be the same pointer the registry holds at index
        // e->charset.
        EXPECT_EQ(ctx.tables->charsets[e->charset], cs);
        // The rendering is itself a setting naming the same environment.
        std::string r = render(e);
        // Built into the other buffer, so the round trip also starts from different garbage.
        nls_env *again = from(r.c_str(), b);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(same_setting(e, again));
    }
}

// Each setting here must give null: an empty setting, a lone dot, an unknown language, territory
// or set, an empty territory or set part, and UTF-16's neighbour UTF-32.
TEST_F(EnvTest, UnusableSettingsGiveNull) {
    const char *bad[] = {"",
                         ".",
                         "KLINGON_UNITED STATES.AL32UTF8",
                         "ENGLISH_ATLANTIS.AL32UTF8",
                         "ENGLISH_UNITED STATES.NO-SUCH-SET",
                         "ENGLISH_UNITED STATES.",
                         "ENGLISH_.AL32UTF8",
                         ".UTF-32"};
    for (const char *s : bad) {
        SCOPED_TRACE(s);
        EXPECT_EQ(from(s, a), nullptr);
    }
}

// A set that this build lacks fails every way an unknown name does.
TEST_F(EnvTest, SetsThisBuildLacksAreRefusedLikeUnknownNames) {
    // For each set, building an environment that names it succeeds exactly when set_offered_here
    // says so, and nls_env_change returns 1 or 0 on the same condition.
    for (const char *name : {"GB18030", "ISO-2022-JP", "EUC-JP"}) {
        SCOPED_TRACE(name);
        const bool offered = set_offered_here(name);
        std::string setting = std::string("JAPANESE_JAPAN.") + name;
        EXPECT_EQ(from(setting.c_str(), a) != nullptr, offered);
        nls_env *e = from("GERMAN_GERMANY.ISO-8859-1", b);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(nls_env_change(e, name, long(std::strlen(name)), NLS_ITEM_CHARSET, 0, 0, &ctx),
                  offered ? 1 : 0);
        // A refused change must leave the environment rendering exactly as before.
        if (!offered) {
            EXPECT_EQ(render(e), "GERMAN_GERMANY.ISO-8859-1");
        }
    }
    // An unknown name fails whatever this build offers.
    EXPECT_EQ(from("JAPANESE_JAPAN.NO-SUCH-SET", a), nullptr);
}

// The same setting built over the 0xAB and 0x5C patterns must give equal records, while changing
// only the set must give a different one.
TEST_F(EnvTest, SameSettingGivesEqualRecordsWhateverTheBufferHeld) {
    nls_env *x = from("GERMAN_GERMANY.ISO-8859-1", a);
    nls_env *y = from("GERMAN_GERMANY.ISO-8859-1", b);
    ASSERT_TRUE(x && y);
    EXPECT_TRUE(same_setting(x, y));
    nls_env *z = from("GERMAN_GERMANY.AL32UTF8", b);
    ASSERT_TRUE(z);
    EXPECT_FALSE(same_setting(x, z));
}

// nls_env_from_setting takes its setting from NLS_LANG. A value it cannot parse, and a removed
// variable, both give null. The last call leaves NLS_LANG removed for later tests.
TEST_F(EnvTest, FromSettingReadsNlsLang) {
    set_nls_lang("FRENCH_FRANCE.ISO-8859-1");
    nls_env *e = nls_env_from_setting(a, 2, &ctx);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(render(e), "FRENCH_FRANCE.ISO-8859-1");
    set_nls_lang("NOWHERE");
    EXPECT_EQ(nls_env_from_setting(a, 2, &ctx), nullptr);
    set_nls_lang(nullptr);
    EXPECT_EQ(nls_env_from_setting(a, 2, &ctx), nullptr);
}

TEST_F(EnvTest, ChangeToWorkingSetMatchesFreshWorkingEnvironment) {
    // The context builds the working environment from the process setting
    // and switches its set to AL32UTF8; it must equal one built directly.
    nls_env *w = from("GERMAN_GERMANY.ISO-8859-1", a);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(nls_env_change(w, "AL32UTF8", 8, NLS_ITEM_CHARSET, 0, 0, &ctx), 1);
    EXPECT_EQ(w->charset, NLS_CS_AL32UTF8);
    // The switch also clears the NLS_CS_SINGLE_BYTE and NLS_CS_ONE_BYTE_STEP flags that ISO-8859-1
    // set, as a fresh AL32UTF8 record has none.
    EXPECT_EQ(w->flags, 0u);
    nls_env *d = from("GERMAN_GERMANY.AL32UTF8", b);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(same_setting(w, d));
}

// The cases run in order on one environment, so each "after" is the previous state with that
// change applied. For example, a full setting under NLS_ITEM_CHARSET with charset_only 0 moves
// language and territory to GERMAN_GERMANY as well as the set. The unknown item 61 is refused.
TEST_F(EnvTest, ChangeItems) {
    nls_env *e = from(".AL32UTF8", a);
    ASSERT_NE(e, nullptr);
    struct Case {
        const char *value;
        int item, charset_only, ok;
        const char *after;
    } cases[] = {
        {".ISO-8859-1", NLS_ITEM_CHARSET, 1, 1, "ENGLISH_UNITED STATES.ISO-8859-1"},
        {"GERMAN_GERMANY.AL32UTF8", NLS_ITEM_CHARSET, 0, 1, "GERMAN_GERMANY.AL32UTF8"},
        {"GERMAN_GERMANY.AL32UTF8", NLS_ITEM_CHARSET, 1, 1, "GERMAN_GERMANY.AL32UTF8"},
        {"EUC-KR", NLS_ITEM_CHARSET, 0, 1, "GERMAN_GERMANY.EUC-KR"},
        {"FRENCH", NLS_ITEM_LANGUAGE, 0, 1, "FRENCH_GERMANY.EUC-KR"},
        {"SWITZERLAND", NLS_ITEM_TERRITORY, 0, 1, "FRENCH_SWITZERLAND.EUC-KR"},
        // Failures leave the environment as it was.
        {"NO-SUCH-SET", NLS_ITEM_CHARSET, 0, 0, "FRENCH_SWITZERLAND.EUC-KR"},
        {".NO-SUCH-SET", NLS_ITEM_CHARSET, 1, 0, "FRENCH_SWITZERLAND.EUC-KR"},
        {"KLINGON_UNITED STATES.AL32UTF8", NLS_ITEM_CHARSET, 0, 0, "FRENCH_SWITZERLAND.EUC-KR"},
        {"KLINGON", NLS_ITEM_LANGUAGE, 0, 0, "FRENCH_SWITZERLAND.EUC-KR"},
        {"ATLANTIS", NLS_ITEM_TERRITORY, 0, 0, "FRENCH_SWITZERLAND.EUC-KR"},
        {"AL32UTF8", 61, 0, 0, "FRENCH_SWITZERLAND.EUC-KR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(
            nls_env_change(e, c.value, long(std::strlen(c.value)), c.item, c.charset_only, 0, &ctx),
            c.ok);
        EXPECT_EQ(render(e), c.after);
    }
}

// A 5-byte buffer takes 4 characters plus the terminator, so the return value is 4 and the text is
// "GERM". An unknown item returns 0.
TEST_F(EnvTest, InfoTruncatesAndRejectsUnknownItems) {
    nls_env *e = from("GERMAN_GERMANY.ISO-8859-1", a);
    ASSERT_NE(e, nullptr);
    char buf[5];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(nls_env_info(e, NLS_ITEM_LANGUAGE, buf, sizeof buf, &ctx), 4);
    EXPECT_STREQ(buf, "GERM");
    EXPECT_EQ(nls_env_info(e, 61, buf, sizeof buf, &ctx), 0);
}

// cls gives a class for each byte. For a lead byte, the bits under NLS_CLS_TRAIL_MASK count the
// trail bytes that follow: 0xC3 has 1, 0xE2 has 2 and 0xF0 has 3, matching UTF-8's two-, three-
// and four-byte forms.
TEST_F(EnvTest, ClassTablesOfTheSets) {
    nls_env *u = from(".AL32UTF8", a);
    const nls_charset *cs = nls_env_charset(u, &ctx);
    EXPECT_STREQ(cs->name, "AL32UTF8");
    EXPECT_EQ(cs->cls[uint8_t('7')], NLS_CLS_DIGIT);
    EXPECT_EQ(cs->cls[uint8_t(' ')], NLS_CLS_SPACE);
    EXPECT_EQ(cs->cls[uint8_t('\t')], NLS_CLS_SPACE);
    EXPECT_EQ(cs->cls[uint8_t('$')], NLS_CLS_PUNCT);
    EXPECT_EQ(cs->cls[uint8_t('q')], NLS_CLS_ALPHA);
    EXPECT_EQ(cs->cls[0xC3] & NLS_CLS_TRAIL_MASK, 1);
    EXPECT_EQ(cs->cls[0xE2] & NLS_CLS_TRAIL_MASK, 2);
    EXPECT_EQ(cs->cls[0xF0] & NLS_CLS_TRAIL_MASK, 3);
    EXPECT_EQ(cs->cls[0x82], 0); // a continuation byte begins nothing
    EXPECT_EQ(cs->max_width, 4);

    // In ISO-8859-1 every character is one byte, and high bytes have their own classes.
    nls_env *l = from(".ISO-8859-1", b);
    cs = nls_env_charset(l, &ctx);
    EXPECT_EQ(cs->cls[0xE9], NLS_CLS_ALPHA); // é
    EXPECT_EQ(cs->cls[0xA0], NLS_CLS_SPACE); // no-break space
    EXPECT_EQ(cs->max_width, 1);

    // When this build lacks ISO-2022-JP, the else branch confirms the registry agrees.
    if (nls_env *j = from(".ISO-2022-JP", b)) {
        cs = nls_env_charset(j, &ctx);
        EXPECT_EQ(cs->flags, NLS_CS_SHIFT);
        EXPECT_EQ(cs->max_width, 2);
        // 0x1B is the ESC byte that opens the set's escape sequences.
        EXPECT_EQ(cs->shift_in, 0x1B);
    } else {
        EXPECT_FALSE(set_offered_here("ISO-2022-JP"));
    }

    nls_env *s = from(".Shift_JIS", b);
    cs = nls_env_charset(s, &ctx);
    // In Shift_JIS, 0x82 is a lead byte with one trail byte.
    EXPECT_EQ(cs->cls[0x82] & NLS_CLS_TRAIL_MASK, 1);
    EXPECT_EQ(cs->cls[uint8_t('A')], NLS_CLS_ALPHA);
}

// nls_env_clear_saved resets the context's saved field to 0.
TEST_F(EnvTest, ClearSavedDropsState) {
    ctx.saved = 7;
    nls_env_clear_saved(&ctx);
    EXPECT_EQ(ctx.saved, 0);
}

} // namespace
