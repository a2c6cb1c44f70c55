// Message catalogues: the caller's English texts, a second language from a
// message file in the caller's folder, and failed lookups.
#include "nls.h"
#include "vdx_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// The caller's compiled-in English texts.
const nls_msg_text kEnglish[] = {
    {8716, "Usage: %s start | stop | remove [connect=<descriptor>] [sleep=<seconds>]\n"},
    {8719, "  remove   deletes the Guardian service from the service list\n"},
    {8720, "  connect  the connect descriptor of the directory database\n"},
    {9999, "Message not found in the catalogue\n"},
};

// Each test gets a temporary home with an empty ldap/mesg folder, a catalogue, and a 2048-byte
// buffer that open binds to it. TearDown closes the catalogue even when open failed.
struct MsgTest : ::testing::Test {
    nls_ctx ctx{};
    alignas(8) unsigned char envbuf[NLS_ENV_SIZE];
    nls_msg_catalogue cat{};
    char buf[2048];
    vdx_test::TempDir dir{"nls_msg"};
    // home is read from dir, which is declared first, so dir already exists when home is
    // initialised.
    std::string home = dir.path();
    std::string folder;
    void SetUp() override {
        int32_t err = 0;
        nls_ctx_init(&ctx, nls_open(0, 1, &err));
        fs::create_directories(home + "/ldap/mesg");
        folder = home + "/ldap/mesg";
    }
    void TearDown() override { nls_msg_close(&cat); }
    // Tests that want German copy the source tree's ldap_de.msg into the folder before calling
    // open.
    void install_german() {
        fs::copy_file(fs::path(VDX_SOURCE_DIR) / "data/mesg/ldap_de.msg",
                      home + "/ldap/mesg/ldap_de.msg");
    }
    // Opens a catalogue for the "ldap" facility with the fixture's folder and the English texts,
    // then prepares and binds buf. Returns null when nls_msg_open refuses.
    nls_msg_catalogue *open(const char *setting) {
        nls_env *env = nls_env_from_name(setting, -1, envbuf, 2, &ctx);
        EXPECT_NE(env, nullptr);
        const nls_msg_source source = {"ldap", folder.c_str(), kEnglish, std::size(kEnglish)};
        nls_msg_catalogue *c = nls_msg_open(&cat, &source, env, &ctx);
        if (c) {
            nls_msg_buffer_init(buf, sizeof buf, 1);
            nls_msg_bind(c, buf, sizeof buf);
            EXPECT_EQ(c->status, 0);
        }
        return c;
    }
};

// An English setting gives language "en". Every get returns buf itself, so each text replaces the
// one before it.
TEST_F(MsgTest, EnglishTextsAsTheCallerGaveThem) {
    nls_msg_catalogue *c = open("ENGLISH_UNITED STATES.AL32UTF8");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->language, "en");
    for (const nls_msg_text &m : kEnglish) {
        SCOPED_TRACE(m.number);
        const char *t = nls_msg_get(c, m.number, nullptr, 0);
        EXPECT_EQ(c->status, 0);
        EXPECT_EQ(c->detail, 0);
        EXPECT_EQ(t, buf); // texts live in the bound buffer
        EXPECT_STREQ(t, m.text);
    }
}

// With ldap_de.msg present, a GERMAN setting gives language "de" and German texts, 9999 included.
TEST_F(MsgTest, GermanFromTheMessageFile) {
    install_german();
    nls_msg_catalogue *c = open("GERMAN_GERMANY.AL32UTF8");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->language, "de");
    EXPECT_STREQ(nls_msg_get(c, 8716, nullptr, 0),
                 "Aufruf: %s start | stop | remove [connect=<Deskriptor>] [sleep=<Sekunden>]\n");
    EXPECT_EQ(c->status, 0);
    EXPECT_EQ(c->detail, 0);
    EXPECT_STREQ(nls_msg_get(c, 8719, nullptr, 0),
                 "  remove   l\xC3\xB6scht den Guardian-Dienst aus der Dienstliste\n");
    EXPECT_STREQ(nls_msg_get(c, 9999, nullptr, 0), "Meldung nicht im Katalog gefunden\n");
}

// The same file read under ISO-8859-1 yields ö as the single byte 0xF6 instead of the UTF-8 pair
// C3 B6.
TEST_F(MsgTest, TextsFollowTheEnvironmentsCharacterSet) {
    install_german();
    nls_msg_catalogue *c = open("GERMAN_GERMANY.ISO-8859-1");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(nls_msg_get(c, 8719, nullptr, 0),
                 "  remove   l\xF6scht den Guardian-Dienst aus der Dienstliste\n");
}

// With no ldap_fr.msg in the folder, a FRENCH setting falls back to language "en".
TEST_F(MsgTest, MissingFileFallsBackToEnglish) {
    nls_msg_catalogue *c = open("FRENCH_FRANCE.AL32UTF8");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->language, "en");
    EXPECT_STREQ(nls_msg_get(c, 9999, nullptr, 0), "Message not found in the catalogue\n");
}

TEST_F(MsgTest, FileFormatAndPerMessageFallback) {
    std::ofstream(home + "/ldap/mesg/ldap_fr.msg", std::ios::binary)
        << "# comment line\n"
        << "\n"
        << "8716 Usage : %s\\tstart\\\\stop\\n\r\n"
        << "not a message\n"
        << "8717\n"      // no separator: not a message line
        << "8720 \xFF\n" // not UTF-8: skipped
        << "9999 Message introuvable\\n";
    nls_msg_catalogue *c = open("FRENCH_FRANCE.AL32UTF8");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->language, "fr");
    EXPECT_STREQ(nls_msg_get(c, 8716, nullptr, 0), "Usage : %s\tstart\\stop\n");
    EXPECT_EQ(c->detail, 0);
    EXPECT_STREQ(nls_msg_get(c, 9999, nullptr, 0), "Message introuvable\n");
    // Numbers the file lacks come from the English catalogue.
    EXPECT_STREQ(nls_msg_get(c, 8720, nullptr, 0),
                 "  connect  the connect descriptor of the directory database\n");
    EXPECT_EQ(c->status, 0);
    // detail turns 1 when a text came from the English fallback, while status stays 0.
    EXPECT_EQ(c->detail, 1);
}

// An unknown number sets a non-zero status and returns an empty string, even though buf held 'x'
// bytes. -1 fails the same way without returning null, and a later successful get resets status to
// 0.
TEST_F(MsgTest, MissingNumberFails) {
    nls_msg_catalogue *c = open("ENGLISH_UNITED STATES.AL32UTF8");
    ASSERT_NE(c, nullptr);
    std::memset(buf, 'x', 16);
    const char *t = nls_msg_get(c, 4242, nullptr, 0);
    EXPECT_NE(c->status, 0);
    EXPECT_STREQ(t, "");
    EXPECT_NE(nls_msg_get(c, -1, nullptr, 0), nullptr);
    EXPECT_NE(c->status, 0);
    nls_msg_get(c, 9999, nullptr, 0);
    EXPECT_EQ(c->status, 0);
}

TEST_F(MsgTest, SmallBufferCutsAtACharacter) {
    install_german();
    nls_msg_catalogue *c = open("GERMAN_GERMANY.AL32UTF8");
    ASSERT_NE(c, nullptr);
    char small[14];
    std::memset(small, '#', sizeof small);
    // Binding 13 of the 14 bytes leaves small[13] as a guard, and "  remove   l" plus its
    // terminator fills 13.
    nls_msg_bind(c, small, 13);
    // "  remove   lö..." : byte 12 is the first byte of ö, which does not fit whole.
    EXPECT_STREQ(nls_msg_get(c, 8719, nullptr, 0), "  remove   l");
    EXPECT_EQ(small[13], '#');
}

// A source is refused, with a null return and a non-zero status, when its facility is null or
// empty, its English texts are null, its count is 0, or the source itself is null. status is reset
// before each call so every check sees that call's own result.
TEST_F(MsgTest, SourceWithoutFacilityOrEnglishTextsIsRefused) {
    nls_env *env = nls_env_from_name(".AL32UTF8", -1, envbuf, 2, &ctx);
    const nls_msg_source rows[] = {
        {nullptr, folder.c_str(), kEnglish, std::size(kEnglish)},
        {"", folder.c_str(), kEnglish, std::size(kEnglish)},
        {"ldap", folder.c_str(), nullptr, std::size(kEnglish)},
        {"ldap", folder.c_str(), kEnglish, 0},
    };
    for (const nls_msg_source &row : rows) {
        cat.status = 0;
        EXPECT_EQ(nls_msg_open(&cat, &row, env, &ctx), nullptr);
        EXPECT_NE(cat.status, 0);
    }
    cat.status = 0;
    EXPECT_EQ(nls_msg_open(&cat, nullptr, env, &ctx), nullptr);
    EXPECT_NE(cat.status, 0);
}

// The folder is the caller's word alone: no variable of the environment
// adds one, and without it every language is English.
TEST_F(MsgTest, WithoutAFolderEveryLanguageIsEnglish) {
    install_german();
    // ZORVAN_HOME points at the home where the German file sits, yet the empty folder still gives
    // English.
    vdx_test::ScopedEnv zorvan_home("ZORVAN_HOME", home);
    // folder.c_str() is passed as an empty string once folder is cleared.
    folder.clear();
    nls_msg_catalogue *c = open("GERMAN_GERMANY.AL32UTF8");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->language, "en");
    EXPECT_STREQ(nls_msg_get(c, 8719, nullptr, 0), kEnglish[1].text);
}

} // namespace
