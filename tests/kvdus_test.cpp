// Tests of the string operations in UTF-8, a single-byte and a two-byte
// working character set, with null arguments, invalid UTF-8 and canary bytes
// after output buffers.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "canary_buffer.h"
#include "guard_pages.h"
#include "kvdu.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvdus_env.h"
#include "rt_fault.h"
#include "nls.h"
#include "rt.h"

using kvdus_test::live_blocks;
using kvdus_test::SizeRecorder;
using kvdus_test::WorkingSet;

namespace {

// Setting strings that WorkingSet takes to switch the working character set of ctx for one test.
// The two-byte setting is expected to raise NLS_CS_TWO_BYTE in the environment flags.
constexpr char kLatin1[] = ".ISO-8859-1";
constexpr char kTwoByte[] = ".UTF-16LE";
// Fill byte of each CanaryBuffer: any byte past the expected result that no longer holds it shows
// a write beyond the result.
constexpr unsigned char kCanary = 0xA5;

// Each test runs against the shared process context. TearDown disarms every injected fault, so an
// allocation failure armed in one test cannot reach the next.
class KvdusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = kvdus_test::process_context();
        // An assertion in SetUp ends the test before its body runs when no context is available.
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { rt_fault_disarm_all(); }
    kvductx *ctx = nullptr;
};

// Text in the working set of ctx converted from UTF-8, with its terminator.
std::string in_working_set(kvductx *ctx, const std::string &utf8) {
    // Four output bytes for each input byte, plus slack, all zeroed; a one-byte input such as "/"
    // gets a 12-byte buffer.
    std::vector<char> out(utf8.size() * 4 + 8, 0);
    // Converts from UTF-8 into whatever charset the working set of ctx currently names, and
    // returns the byte count written.
    long n =
        nls_convert(out.data(), ctx->nls_env->charset, static_cast<long>(out.size()), utf8.data(),
                    NLS_CS_AL32UTF8, static_cast<long>(utf8.size()), &ctx->nls_ctx);
    // A failed conversion yields an empty string, so the size and search checks of the caller fail
    // visibly instead of reading garbage.
    if (n < 0 || ctx->nls_ctx.error != 0) return std::string();
    // Two zero bytes are appended so the result is terminated in the two-byte set too: "ab", one
    // three-byte character, then "c/d" is 6 characters, giving 12 bytes plus 2, which is the 14
    // the two-byte test asserts.
    return std::string(out.data(), static_cast<size_t>(n)) + std::string(2, '\0');
}

// ---- Null arguments ------------------------------------------------------

TEST_F(KvdusTest, NullArgumentsGiveTheirFixedResults) {
    // The buffer starts as "keep" so the check after the calls shows that no rejected call wrote
    // into it.
    char buf[8] = "keep";
    // Every call runs once with the real context and once with a null one, so the fixed results
    // must not depend on ctx.
    for (kvductx *c : {ctx, static_cast<kvductx *>(nullptr)}) {
        EXPECT_EQ(kvdusslStrlen(c, nullptr), 0);
        EXPECT_EQ(kvdusspStrcpy(c, buf, nullptr), KVDU_EBADARG);
        EXPECT_EQ(kvdusspStrcpy(c, nullptr, "a"), KVDU_EBADARG);
        EXPECT_EQ(kvdussnStrncpy(c, buf, nullptr, 2), KVDU_EBADARG);
        EXPECT_EQ(kvdusscStrcat(c, buf, nullptr), KVDU_EBADARG);
        EXPECT_EQ(kvdusscStrncat(c, nullptr, "a", 1), KVDU_EBADARG);
        EXPECT_STREQ(buf, "keep");
        EXPECT_EQ(kvdusstStrChr(c, nullptr, ' '), nullptr);
        EXPECT_EQ(kvdusstStrrChr(c, nullptr, ' '), nullptr);
        EXPECT_EQ(kvdusstStrStr(c, nullptr, "a"), nullptr);
        EXPECT_EQ(kvdusstStrpBrk(c, nullptr, ","), nullptr);
        EXPECT_EQ(kvdusstStrpBrk(c, "a,b", nullptr), nullptr);
        EXPECT_EQ(kvdusmIsMultibyte(c, nullptr), 0);
        // A step of zero characters moves nothing and returns 0.
        EXPECT_EQ(kvdusicIsIncPtr(c, "abc", 0), 0);
        // &"abc"[3] points at the terminator; stepping back zero characters from it also returns
        // 0.
        EXPECT_EQ(kvdusicIsDecPtr(c, &"abc"[3], 0), 0);
    }
}

TEST_F(KvdusTest, NullTextsCompareEqualOnlyToEachOther) {
    using Cmp = int (*)(kvductx *, const char *, const char *);
    // Captureless lambdas fix the count at 3 and convert to the same function-pointer type, so one
    // loop checks all four comparisons.
    const Cmp cmps[] = {
        kvduscmStrcmp,
        kvdusicStrcasecmp,
        [](kvductx *c, const char *a, const char *b) { return kvduscmStrncmp(c, a, b, 3); },
        [](kvductx *c, const char *a, const char *b) { return kvdusicStrncasecmp(c, a, b, 3); },
    };
    for (Cmp cmp : cmps) {
        EXPECT_EQ(cmp(ctx, nullptr, nullptr), 0);
        // Null against a non-null text gives 1 in either order, not a sign that flips with the
        // argument order.
        EXPECT_EQ(cmp(ctx, nullptr, "a"), 1);
        EXPECT_EQ(cmp(ctx, "a", nullptr), 1);
        // With a null context, null against "" still gives 1, so an empty text is not taken for a
        // null one.
        EXPECT_EQ(cmp(nullptr, nullptr, ""), 1);
    }
}

TEST_F(KvdusTest, DuplicatingNullAllocatesNothing) {
    // live_blocks counts blocks held by the memory manager of ctx; an equal count afterwards shows
    // that no block was allocated, or none was left behind.
    size_t before = live_blocks(ctx);
    EXPECT_EQ(kvdussdStrdup(ctx, nullptr), nullptr);
    EXPECT_EQ(kvdussiStrcasedup(nullptr, nullptr), nullptr);
    EXPECT_EQ(live_blocks(ctx), before);
}

// ---- Lengths, copies, appends --------------------------------------------

TEST_F(KvdusTest, StrlenCountsBytesBeforeTheTerminator) {
    // Lengths are bytes, not characters: "a" plus a three-byte and a four-byte character is 1+3+4
    // = 8, and a lone lead byte "\xC3" still counts as 1.
    struct Row {
        const char *text;
        int32_t len;
    } rows[] = {
        {"", 0}, {"abc", 3}, {"\xC3\xA9", 2}, {"a\xE6\x97\xA5\xF0\x9F\x98\x80", 8}, {"\xC3", 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(kvdusslStrlen(ctx, r.text), r.len) << r.text;
}

TEST_F(KvdusTest, CopiesAndAppendsKeepTheBytesAfterTheResult) {
    {
        // The 64 bytes are all canary. The text "h\xC3\xA9llo" is 6 bytes with its terminator at
        // index 6, so every byte from 7 on must be untouched.
        CanaryBuffer b(64, kCanary);
        ASSERT_EQ(kvdusspStrcpy(ctx, b.data(), "h\xC3\xA9llo"), KVDU_OK);
        EXPECT_STREQ(b.data(), "h\xC3\xA9llo");
        EXPECT_TRUE(b.untouched_from(7));
    }
    {
        CanaryBuffer b(64, kCanary);
        ASSERT_EQ(kvdusspStrcpy(ctx, b.data(), "ab"), KVDU_OK);
        // "ab" plus a three-byte character is 5 bytes with its terminator at 5, so the canary must
        // hold from 6 on.
        ASSERT_EQ(kvdusscStrcat(ctx, b.data(), "\xE6\x97\xA5"), KVDU_OK);
        EXPECT_STREQ(b.data(), "ab\xE6\x97\xA5");
        EXPECT_TRUE(b.untouched_from(6));
    }
    // Strncpy copies whole characters only and leaves the terminator to the
    // caller.
    struct Row {
        // Each row gives the byte count passed and the bytes expected copied. With "a\xC3\xA9z"
        // and 2, the two-byte character would be split, so only "a" is copied; 3 fits both.
        const char *src;
        int32_t n;
        size_t copied;
    } rows[] = {
        {"abcdef", 3, 3},
        {"a\xC3\xA9z", 2, 1},
        {"a\xC3\xA9z", 3, 3},
        {"ab", 0, 0},
    };
    for (const Row &r : rows) {
        CanaryBuffer b(64, kCanary);
        ASSERT_EQ(kvdussnStrncpy(ctx, b.data(), r.src, r.n), KVDU_OK);
        EXPECT_EQ(std::memcmp(b.data(), r.src, r.copied), 0) << r.src;
        // Canaries from `copied` on also show that no terminator was written after the copy.
        EXPECT_TRUE(b.untouched_from(r.copied)) << r.src << " n=" << r.n;
    }
    {
        // A count beyond the text never copies what lies after it.
        CanaryBuffer b(64, kCanary);
        ASSERT_EQ(kvdussnStrncpy(ctx, b.data(), "ab", 40), KVDU_OK);
        // Byte 2 may hold the terminator, so it is left unchecked; from 3 on nothing may be
        // written.
        EXPECT_EQ(std::memcmp(b.data(), "ab", 2), 0);
        EXPECT_TRUE(b.untouched_from(3));
    }
    {
        CanaryBuffer b(64, kCanary);
        ASSERT_EQ(kvdusspStrcpy(ctx, b.data(), "x"), KVDU_OK);
        // Appending with a count of 2 takes "y", and then the two-byte character would not fit. So
        // only "y" follows "x", and the next byte must not be its lead byte.
        ASSERT_EQ(kvdusscStrncat(ctx, b.data(), "y\xC3\xA9z", 2), KVDU_OK);
        EXPECT_EQ(std::memcmp(b.data(), "xy", 2), 0);
        EXPECT_NE(b.bytes()[2], 0xC3); // never half a character
    }
}

TEST_F(KvdusTest, StrdupCopiesAndFreesThroughTheMemoryManager) {
    size_t before = live_blocks(ctx);
    // One byte, a three-byte character and one byte: 5 bytes plus the terminator, in a single
    // block from the memory manager.
    char *d = kvdussdStrdup(ctx, "a\xE6\x97\xA5z");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "a\xE6\x97\xA5z");
    EXPECT_EQ(live_blocks(ctx), before + 1);
    EXPECT_EQ(kvdumfFree(ctx, d), KVDU_OK);
    EXPECT_EQ(live_blocks(ctx), before);

    // An allocation failure is armed before each call, and each call then returns null. The
    // unchanged block count afterwards shows that neither call kept a partial allocation.
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(kvdussdStrdup(ctx, "abc"), nullptr);
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(kvdussiStrcasedup(ctx, "abc"), nullptr);
    EXPECT_EQ(live_blocks(ctx), before);
}

// The size asked for is the byte length plus the terminator, rounded up to a multiple of 4. "ABC"
// gives 3+1 = 4; "AbCd" gives 5, rounded to 8; "" gives 1, rounded to 4; the two two-byte
// characters with "T" between them give 5+1 = 6, rounded to 8.
TEST_F(KvdusTest, StrcasedupFoldsAndAsksForTheRoundedSize) {
    struct Row {
        const char *text;
        size_t asked;
    } rows[] = {{"ABC", 4}, {"AbCd", 8}, {"", 4}, {"\xC3\x89T\xC3\x89", 8}};
    for (const Row &r : rows) {
        // SizeRecorder collects every size asked of the allocator of ctx while it lives, so
        // exactly one allocation per duplicate is expected.
        SizeRecorder rec(ctx);
        char *d = kvdussiStrcasedup(ctx, r.text);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(rec.sizes.size(), 1u);
        EXPECT_EQ(rec.sizes[0], r.asked) << r.text;
        EXPECT_EQ(kvdusicStrcasecmp(ctx, d, r.text), 0) << r.text;
        // Every non-empty row holds an upper-case letter, so the folded copy differs byte for byte
        // from its source, and only the empty text compares equal.
        EXPECT_EQ(kvduscmStrcmp(ctx, d, r.text) == 0, std::strlen(r.text) == 0) << r.text;
        kvdumfFree(ctx, d);
    }
}

// ---- Comparisons ---------------------------------------------------------

TEST_F(KvdusTest, ComparisonsGiveTheSignOfTheOrder) {
    enum Op { Cmp, NCmp, CaseCmp, NCaseCmp };
    // Results are exact -1, 0 or 1. Plain comparison is by byte: "\xC3\xA9" beats "e" because 0xC3
    // > 0x65, and "abc" beats "ABC". Case-blind comparison folds to lower case: "Z" beats "a"
    // because z > a, and "a_" beats "A[" because 0x5F > 0x5B. A count of 0 always gives 0, and a
    // count past both texts compares them whole; "abcdefghijkX" with 11 stops just before the
    // differing byte.
    struct Row {
        Op op;
        const char *a, *b;
        int32_t n;
        int want;
    } rows[] = {
        {Cmp, "abc", "abc", 0, 0},
        {Cmp, "abc", "abd", 0, -1},
        {Cmp, "b", "a", 0, 1},
        {Cmp, "ab", "abc", 0, -1},
        {Cmp, "\xC3\xA9", "e", 0, 1},
        {Cmp, "abc", "ABC", 0, 1},
        {NCmp, "abcX", "abcY", 3, 0},
        {NCmp, "abcX", "abcY", 4, -1},
        {NCmp, "ab", "abc", 40, -1},
        {NCmp, "xyz", "abc", 0, 0},
        {CaseCmp, "HeLLo", "hello", 0, 0},
        {CaseCmp, "abc", "ABD", 0, -1},
        {CaseCmp, "Z", "a", 0, 1},
        {CaseCmp, "a_", "A[", 0, 1},
        {CaseCmp, "", "", 0, 0},
        {CaseCmp, "", "a", 0, -1},
        {CaseCmp, "\xC3\x89\x43OLE", "\xC3\xA9\x63ole", 0, 0},
        {CaseCmp, "na\xC3\xAFve", "NA\xC3\x8FVE", 0, 0},
        {CaseCmp, "caf\xC3\xA9", "CAFE", 0, 1},
        {CaseCmp, "The quick brown fox jumps over the lazy dog",
         "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG", 0, 0},
        {CaseCmp, "The quick brown fox jumps over the lazy dog",
         "THE QUICK BROWN FOX JUMPS OVER THE LAZY COG", 0, 1},
        {CaseCmp, "abcdefgh", "abcdefghi", 0, -1},
        {CaseCmp, "abcdefghi", "abcdefgh", 0, 1},
        {NCaseCmp, "HELLO world", "hello WORLD!", 11, 0},
        {NCaseCmp, "abcd", "ABCE", 3, 0},
        {NCaseCmp, "abcd", "ABCE", 4, -1},
        {NCaseCmp, "x", "y", 0, 0},
        {NCaseCmp, "ab", "AB", 40, 0},
        {NCaseCmp, "\xC3\xA9t\xC3\xA9 long", "\xC3\x89T\xC3\x89 LONG", 12, 0},
        {NCaseCmp, "abcdefghijkX", "ABCDEFGHIJKY", 11, 0},
    };
    // Dispatching by op lets one table mix the four comparisons; n is ignored by the two unbounded
    // ones.
    for (const Row &r : rows) {
        int got = 0;
        switch (r.op) {
        case Cmp:
            got = kvduscmStrcmp(ctx, r.a, r.b);
            break;
        case NCmp:
            got = kvduscmStrncmp(ctx, r.a, r.b, r.n);
            break;
        case CaseCmp:
            got = kvdusicStrcasecmp(ctx, r.a, r.b);
            break;
        case NCaseCmp:
            got = kvdusicStrncasecmp(ctx, r.a, r.b, r.n);
            break;
        }
        EXPECT_EQ(got, r.want) << r.op << " '" << r.a << "' '" << r.b << "' " << r.n;
    }
}

TEST_F(KvdusTest, CaseBlindComparisonAgreesWithStrcasecmpOnAscii) {
    // A fixed seed makes every generated case repeat from run to run.
    std::mt19937 rng(20240611);
    // Besides letters and digits, the alphabet holds '@', '[', '`' and '{', which sit just outside
    // the letter ranges and must not be folded.
    const char alphabet[] = "aAbBzZ09_[@`{ ~";
    for (int i = 0; i < 3000; ++i) {
        std::string a, b;
        size_t la = rng() % 20, lb = rng() % 20;
        for (size_t k = 0; k < la; ++k)
            a += alphabet[rng() % (sizeof alphabet - 1)];
        // b starts as a prefix of a, so the pair agrees for a while before the lengths or the
        // later bytes differ.
        b = a.substr(0, std::min(la, lb));
        for (size_t k = b.size(); k < lb; ++k)
            b += alphabet[rng() % (sizeof alphabet - 1)];
        // Flipping bit 0x20 of one byte makes a letter change case, but turns '[' into '{' and '@'
        // into '`', which must stay different. A flipped space becomes a terminator and shortens
        // b.
        if (!b.empty() && rng() % 2) b[rng() % b.size()] ^= 0x20;
        int want = strcasecmp(a.c_str(), b.c_str());
        // The C library may return any magnitude, so its result is reduced to its sign before
        // comparing.
        want = want < 0 ? -1 : (want > 0 ? 1 : 0);
        ASSERT_EQ(kvdusicStrcasecmp(ctx, a.c_str(), b.c_str()), want) << a << " | " << b;
        // Counts run up to 23, past the longest text of 19, so some bounded comparisons cover
        // whole texts.
        int32_t n = static_cast<int32_t>(rng() % 24);
        int wantn = strncasecmp(a.c_str(), b.c_str(), static_cast<size_t>(n));
        wantn = wantn < 0 ? -1 : (wantn > 0 ? 1 : 0);
        ASSERT_EQ(kvdusicStrncasecmp(ctx, a.c_str(), b.c_str(), n), wantn)
            << a << " | " << b << " n=" << n;
    }
}

// Every pair of ASCII bytes, at varying places of a text long enough for the
// vector scans, against the C library's comparison.
TEST_F(KvdusTest, CaseBlindComparisonOfEveryAsciiPairInTheLanes) {
    // `place` moves by 7 modulo 190 for each pair, spreading the differing byte across the
    // 200-byte texts. Byte 0 is skipped because it would end the text there.
    int place = 0;
    for (int x = 1; x < 128; ++x)
        for (int y = 1; y < 128; ++y) {
            // 'k' and 'K' agree case-blind, so only the placed pair of bytes can decide the
            // result.
            std::string a(200, 'k'), b(200, 'K');
            place = (place + 7) % 190;
            a[static_cast<size_t>(place)] = static_cast<char>(x);
            b[static_cast<size_t>(place)] = static_cast<char>(y);
            int want = strcasecmp(a.c_str(), b.c_str());
            want = want < 0 ? -1 : (want > 0 ? 1 : 0);
            ASSERT_EQ(kvdusicStrcasecmp(ctx, a.c_str(), b.c_str()), want)
                << x << " " << y << " at " << place;
        }
}

// Long texts take the vector scans: case differences anywhere in the lanes,
// and UTF-8 texts whose identical runs are skipped up to the character in
// which they part. The character-by-character comparison is the reference.
TEST_F(KvdusTest, CaseBlindComparisonOfLongTextsAgreesWithTheReference) {
    std::mt19937 rng(20240612);
    const char *pieces[] = {"a",
                            "B",
                            "z",
                            "_",
                            "@",
                            "\xC3\xA9",
                            "\xC3\x89",
                            "\xC3\xAA",
                            "\xE6\x97\xA5",
                            "\xE6\x97\xA6",
                            "\xC3\x9F",
                            "Q"};
    for (int i = 0; i < 2000; ++i) {
        const bool ascii = i % 2 == 0;
        // Even rounds draw only the first five pieces, which are ASCII; odd rounds also use the
        // multi-byte ones.
        const size_t kinds = ascii ? 5 : std::size(pieces);
        std::vector<size_t> pa;
        // Between 60 and 259 pieces, so every text is long enough to pass through the vector
        // scans.
        size_t count = 60 + rng() % 200;
        for (size_t k = 0; k < count; ++k)
            pa.push_back(rng() % kinds);
        std::vector<size_t> pb = pa;
        switch (rng() % 3) {
        case 0: // one piece replaced
            pb[rng() % pb.size()] = rng() % kinds;
            break;
        case 1: // cut short
            // A cut to a random length, possibly to nothing, makes b a piece-wise prefix of a.
            pb.resize(rng() % pb.size());
            break;
        default: // identical pieces
            break;
        }
        std::string a, b;
        for (size_t k : pa)
            a += pieces[k];
        for (size_t k : pb)
            b += pieces[k];
        if (ascii && !b.empty()) // and a case flip of a letter
            for (char &c : b)
                if (rng() % 8 == 0 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) c ^= 0x20;
        // The reference is nls_compare over whole terminated texts (-1 lengths), in text mode
        // ignoring case, in the environment of ctx.
        int want = nls_compare(a.c_str(), -1, b.c_str(), -1, NLS_MODE_TEXT | NLS_MODE_IGNORE_CASE,
                               ctx->nls_env, &ctx->nls_ctx);
        want = want < 0 ? -1 : (want > 0 ? 1 : 0);
        ASSERT_EQ(kvdusicStrcasecmp(ctx, a.c_str(), b.c_str()), want) << a << " | " << b;
        // Swapping the arguments must negate the result exactly.
        ASSERT_EQ(kvdusicStrcasecmp(ctx, b.c_str(), a.c_str()), -want) << b << " | " << a;
    }
}

TEST_F(KvdusTest, CaseBlindComparisonStopsAtTheEndOfAPage) {
    // Two pages are mapped and the second is made unreadable, so a text placed to end at the last
    // byte of the first page faults on any read past its terminator.
    const long page = static_cast<long>(vdx_test::page_size());
    char *base = vdx_test::map_pages(2);
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(vdx_test::guard_page(base + page));
    for (size_t len = 0; len < 12; ++len) {
        // For len 3, a starts 4 bytes before the guard: three 'Q' bytes, then the terminator in
        // the page's last byte.
        char *a = base + page - static_cast<long>(len) - 1;
        std::memset(a, 'Q', len);
        a[len] = 0;
        std::string b(len, 'q');
        EXPECT_EQ(kvdusicStrcasecmp(ctx, a, b.c_str()), 0) << len;
        EXPECT_EQ(kvdusicStrcasecmp(ctx, b.c_str(), a), 0) << len;
    }
    vdx_test::unmap_pages(base, 2);
}

// ---- Searches ------------------------------------------------------------

// Two pages of text, each followed by a page that cannot be read: a text
// placed to end at the last byte before the guard makes any read past its
// terminator fault.
class GuardedPages {
  public:
    // Four pages: text, guard, text, guard. If either guard cannot be set, all four pages are
    // unmapped and ok() reports false.
    GuardedPages() {
        page_ = static_cast<long>(vdx_test::page_size());
        base_ = vdx_test::map_pages(4);
        if (!base_) return;
        if (!vdx_test::guard_page(base_ + page_) || !vdx_test::guard_page(base_ + 3 * page_)) {
            vdx_test::unmap_pages(base_, 4);
            base_ = nullptr;
        }
    }
    ~GuardedPages() {
        if (base_) vdx_test::unmap_pages(base_, 4);
    }
    // Copying is deleted because two owners would unmap the same pages twice.
    GuardedPages(const GuardedPages &) = delete;
    GuardedPages &operator=(const GuardedPages &) = delete;
    bool ok() const { return base_ != nullptr; }
    // Copies text with its terminator so that the terminator, then gap
    // further bytes, are the last before guard `which` (0 or 1).
    char *place(int which, const std::string &text, long gap) {
        // `end` is the first byte of guard page `which`: base_ + page_ for 0 and base_ + 3 * page_
        // for 1.
        char *end = base_ + (2 * which + 1) * page_;
        // For a 5-byte text with gap 3, p is end - 9: the text fills end-9..end-5, the terminator
        // sits at end-4, and three 'G' bytes follow.
        char *p = end - gap - static_cast<long>(text.size()) - 1;
        std::memcpy(p, text.c_str(), text.size() + 1);
        // The gap is filled with 'G' rather than zeros, so a read past the terminator meets
        // readable, non-zero bytes and not a second terminator.
        std::memset(p + text.size() + 1, 'G', static_cast<size_t>(gap));
        return p;
    }

  private:
    long page_ = 0;
    char *base_ = nullptr;
};

// The vector scans of the case-blind comparisons (not built under the
// sanitizer) against the library's plain character loop, with texts that
// end at every offset before a guard page and part at every position.
TEST_F(KvdusTest, VectorScansAgreeWithThePlainLoopUpToAGuardPage) {
    GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    // The reference compares whole terminated texts when n is negative, and otherwise compares n
    // bytes of each in limited mode, ignoring case in both.
    auto plain = [&](const char *a, const char *b, long n) {
        int r = n < 0 ? nls_compare(a, -1, b, -1, NLS_MODE_TEXT | NLS_MODE_IGNORE_CASE,
                                    ctx->nls_env, &ctx->nls_ctx)
                      : nls_compare(a, n, b, n, NLS_MODE_LIMITED | NLS_MODE_IGNORE_CASE,
                                    ctx->nls_env, &ctx->nls_ctx);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    };
    std::mt19937 rng(4096);
    const char *const alphabet = "aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789 .,;@[`{";
    // Each working set changes how bytes above 0x7F are read, so both are checked with the same
    // texts.
    for (const char *setting : {".AL32UTF8", kLatin1}) {
        WorkingSet ws(ctx, setting);
        ASSERT_TRUE(ws.ok());
        // Lengths 0 through 130 put the end of a text at every offset within the scanned lanes.
        for (long len = 0; len <= 130; ++len) {
            std::string a;
            for (long i = 0; i < len; ++i)
                a.push_back(alphabet[rng() % std::strlen(alphabet)]);
            // Where b parts from a, and how: in case only, another letter,
            // a byte above 0x7F, a terminator, a longer text.
            for (int how = 0; how < 6; ++how) {
                std::string b = a;
                // `at` is a random position inside a; for an empty a it is 0, and the changes that
                // need a byte at `at` are skipped.
                long at = len > 0 ? static_cast<long>(rng() % static_cast<unsigned>(len)) : 0;
                for (char &c : b)
                    if (how == 0 && std::isalpha(static_cast<unsigned char>(c)))
                        c = static_cast<char>(c ^ 0x20);
                if (len > 0 && how == 1) b[at] = b[at] == 'x' ? 'y' : 'x';
                if (len > 0 && how == 2) b[at] = static_cast<char>(0xE9);
                // Cutting at `at` makes b a strict prefix of a, or equal to a when len is 0.
                if (how == 3) b = b.substr(0, at);
                if (how == 4) b += "Z";
                // '[' follows 'Z' in ASCII and must not be taken for a folded letter.
                if (len > 0 && how == 5) b[at] = '[';
                // a always ends right at its guard; b ends 0 to 31 bytes before its own, so the
                // two texts meet the guard at different offsets.
                for (long gap : {0L, 1L, 3L, 17L, 31L}) {
                    const char *pa = pages.place(0, a, 0);
                    const char *pb = pages.place(1, b, gap);
                    // -1 compares the whole texts; the other counts stop halfway, at the length of
                    // a, and past both ends.
                    for (long n : {-1L, len / 2, len, len + 8}) {
                        int got = n < 0 ? kvdusicStrcasecmp(ctx, pa, pb)
                                        : kvdusicStrncasecmp(ctx, pa, pb, static_cast<int32_t>(n));
                        int back = n < 0 ? kvdusicStrcasecmp(ctx, pb, pa)
                                         : kvdusicStrncasecmp(ctx, pb, pa, static_cast<int32_t>(n));
                        ASSERT_EQ(got, plain(pa, pb, n))
                            << setting << " len " << len << " how " << how << " gap " << gap
                            << " n " << n << ": " << a << " / " << b;
                        ASSERT_EQ(back, plain(pb, pa, n))
                            << setting << " len " << len << " how " << how << " gap " << gap
                            << " n " << n << ": " << b << " / " << a;
                    }
                }
            }
        }
    }
}

TEST_F(KvdusTest, StrChrAndStrrChrFindCharactersOnBoundaries) {
    // A character code packs its bytes with the first in the low byte, so the two-byte "\xC3\xA9"
    // is 0xA9C3. A one-byte character compares only the low byte, and a code of 0 is not found,
    // not even at the terminator.
    enum Op { First, Last };
    struct Row {
        Op op;
        const char *text;
        int32_t c;
        long at; // -1: null
    } rows[] = {
        {First, "a b", 0x20, 1},
        {First, "", 'a', -1},
        {First, "abc", 0, -1},
        {First, "abc", 'z', -1},
        {First, "abca", 0x2061, 0}, // a one-byte character ignores the second byte
        {First, "x\xC3\xA9y", 0xA9C3, 1},
        {First, "\xC3\xA9", 0xA9, -1}, // a trailing byte is no character
        {First, "\xE6\x97\xA5\xC3\xA9", 0xA9C3, 3},
        {First,
         "\xC3"
         "A",
         'A', 1}, // invalid lead byte, then A
        {Last, "a/b/c", '/', 3},
        {Last, "", '/', -1},
        {Last, "abc", 0, -1},
        {Last,
         "\xC3\xA9"
         "a\xC3\xA9",
         0xA9C3, 3},
        {Last, "\xC3\xA9z", 0xA9, -1},
        {Last, "\xE6\x97\xA5/\xE6\x97\xA5/x", '/', 7},
        {Last,
         "a\xFF"
         "a\xFF",
         'a', 2},
    };
    // An expected offset of -1 means the search returns null.
    for (const Row &r : rows) {
        const char *got =
            r.op == First ? kvdusstStrChr(ctx, r.text, r.c) : kvdusstStrrChr(ctx, r.text, r.c);
        if (r.at < 0)
            EXPECT_EQ(got, nullptr) << r.op << " " << r.text;
        else
            EXPECT_EQ(got, r.text + r.at) << r.op << " " << r.text;
    }
}

TEST_F(KvdusTest, StrStrAndStrpBrkFindTheFirstMatch) {
    // An empty substring matches at the start of the text, and an empty set matches nothing. A
    // byte inside a longer character is never matched, while the same byte standing alone counts
    // as a character: in "\xC3\xA9\xC3" the lone "\xC3" is found at 2, not at 0.
    enum Op { Sub, Brk };
    struct Row {
        Op op;
        const char *text, *arg;
        long at;
    } rows[] = {
        {Sub, "hello world", "wor", 6},
        {Sub, "hello world", "word", -1},
        {Sub, "abc", "", 0},
        {Sub, "", "a", -1},
        {Sub, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE8\xAA\x9E", 6},
        {Sub, "caf\xC3\xA9 na\xC3\xAFve", "na\xC3\xAF", 6},
        {Sub, "ab\xC3\xA9", "\xA9", -1}, // inside a character
        {Sub,
         "a\xA9"
         "b",
         "\xA9", 1}, // a stray byte is a character of its own
        {Sub, "\xC3\xA9\xC3", "\xC3", 2},
        {Brk, "a,b;c", ";,", 1},
        {Brk, "a,b", ",;", 1},
        {Brk, "abc", "", -1},
        {Brk, "abc", "xyz", -1},
        {Brk, "\xE6\x97\xA5\xE6\x9C\xAC,\xE8\xAA\x9E", "\xE8\xAA\x9E,", 6},
        {Brk, "x\xE8\xAA\x9Ey", "\xE8\xAA\x9E", 1},
        {Brk, "\xC3\xA9", "\xA9", -1},
    };
    for (const Row &r : rows) {
        const char *got =
            r.op == Sub ? kvdusstStrStr(ctx, r.text, r.arg) : kvdusstStrpBrk(ctx, r.text, r.arg);
        if (r.at < 0)
            EXPECT_EQ(got, nullptr) << r.op << " " << r.text << " / " << r.arg;
        else
            EXPECT_EQ(got, r.text + r.at) << r.op << " " << r.text << " / " << r.arg;
    }
}

TEST_F(KvdusTest, StrTrimKeepsTheFirstWord) {
    // Leading spaces, including the three-byte ideographic one and a tab, are skipped. The word
    // then ends at the first space, where a terminator is written; a tab inside the word does not
    // end it, and `rest` is read just after that terminator.
    struct Row {
        const char *in;
        const char *word;
        const char *rest; // what follows the word's terminator, or null
    } rows[] = {
        {"  ab cd", "ab", "cd"},
        {"\tab\tcd", "ab\tcd", nullptr},
        {"ab", "ab", nullptr},
        {"   ", "", nullptr},
        {"\xE3\x80\x80"
         "ab cd",
         "ab", "cd"}, // an ideographic space is skipped whole
        {"\xC3\xA9t\xC3\xA9 x", "\xC3\xA9t\xC3\xA9", "x"},
    };
    for (const Row &r : rows) {
        // The text is copied into a writable string because the trim writes a terminator into it.
        std::string buf(r.in);
        char *s = buf.data();
        char *w = kvdusstStrTrim(ctx, s);
        EXPECT_STREQ(w, r.word) << r.in;
        if (r.rest) {
            EXPECT_STREQ(w + std::strlen(r.word) + 1, r.rest) << r.in;
        }
    }
}

// ---- Classes, equality, stepping -----------------------------------------

TEST_F(KvdusTest, ClassTestsInUtf8) {
    struct Row {
        // Each test counts as true only when it returns a positive value. An invalid lead byte or
        // a stray trailing byte fails every class.
        const char *p;
        bool digit, alpha, graph, punct, space;
    } rows[] = {
        {"5", true, false, true, false, false},
        {"a", false, true, true, false, false},
        {"!", false, false, true, true, false},
        {" ", false, false, false, false, true},
        {"\t", false, false, false, false, true},
        {"\xC3\xA9", false, true, true, false, false},      // é
        {"\xD9\xA3", true, false, true, false, false},      // Arabic-Indic three
        {"\xE3\x80\x80", false, false, false, false, true}, // ideographic space
        {"\xE3\x80\x82", false, false, true, true, false},  // ideographic full stop
        {"\xC3(", false, false, false, false, false},       // invalid lead byte
        {"\x80", false, false, false, false, false},        // stray trailing byte
    };
    for (const Row &r : rows) {
        EXPECT_EQ(kvdusibIsDigit(ctx, r.p) > 0, r.digit) << r.p;
        EXPECT_EQ(kvdusibIsAlpha(ctx, r.p) > 0, r.alpha) << r.p;
        EXPECT_EQ(kvdusibIsGraph(ctx, r.p) > 0, r.graph) << r.p;
        EXPECT_EQ(kvdusibIsPunct(ctx, r.p) > 0, r.punct) << r.p;
        // The space test is called with a null context and must still classify UTF-8 the same way.
        EXPECT_EQ(kvdusibIsSpace(nullptr, r.p) > 0, r.space) << r.p;
    }
}

TEST_F(KvdusTest, IsEqualComparesWholeCharacters) {
    // The code is packed with the first byte low. 0x7861 equals "a" because a one-byte character
    // looks only at 0x61; 0xC3 alone is not the two-byte character, and 0xA8C3 differs in its
    // second byte.
    struct Row {
        const char *p;
        int32_t c;
        int want;
    } rows[] = {
        {"a", 'a', 1},           {"a", 'b', 0},         {"a", 0x7861, 1},
        {"\xC3\xA9", 0xA9C3, 1}, {"\xC3\xA9", 0xC3, 0}, {"\xC3\xA9", 0xA8C3, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(kvdusicIsEqual(ctx, r.p, r.c), r.want) << r.p;
}

TEST_F(KvdusTest, StepsForwardAndBackOverEveryKindOfCharacter) {
    // Each text with the byte length of each of its characters; invalid
    // bytes count as characters of one byte.
    struct Row {
        // A truncated sequence splits into one-byte characters: "\xE2\x82" gives two, and
        // "\xF0\x9F\x98" gives three.
        std::string text;
        std::vector<int> widths;
    } rows[] = {
        {"abc", {1, 1, 1}},
        {"\xC3\xA9"
         "a\xE6\x97\xA5\xF0\x9F\x98\x80z",
         {2, 1, 3, 4, 1}},
        {"\xC3"
         "A",
         {1, 1}},
        {"a\x80\x80"
         "b",
         {1, 1, 1, 1}},
        {"\xE2\x82"
         "A\xE2\x82\xAC",
         {1, 1, 1, 3}},
        {"\xF0\x9F\x98", {1, 1, 1}},
        {"\xE6\x97\xA5\xBF", {3, 1}},
    };
    for (const Row &r : rows) {
        // At the start of an allocation, so that a look before the text is
        // caught by the address sanitizer.
        std::vector<char> heap(r.text.begin(), r.text.end());
        heap.push_back(0);
        const char *s = heap.data();
        long at = 0;
        for (size_t i = 0; i < r.widths.size(); ++i) {
            // The step returns the bytes moved. Stepping back from each boundary must give the
            // same width as stepping forward into it, so the backward step finds the same
            // character starts.
            EXPECT_EQ(kvdusicIsIncPtr(ctx, s + at, 1), r.widths[i]) << i;
            at += r.widths[i];
            EXPECT_EQ(kvdusicIsDecPtr(ctx, s + at, 1), r.widths[i]) << i;
        }
        long total = at;
        // A step over every character at once returns the whole byte length, in both directions.
        EXPECT_EQ(kvdusicIsIncPtr(ctx, s, static_cast<int32_t>(r.widths.size())), total);
        EXPECT_EQ(kvdusicIsDecPtr(ctx, s + total, static_cast<int32_t>(r.widths.size())), total);
        // Past the terminator a step adds nothing.
        EXPECT_EQ(kvdusicIsIncPtr(ctx, s, static_cast<int32_t>(r.widths.size()) + 3), total);
    }
}

TEST_F(KvdusTest, IsMultibyteLooksForLongCharacters) {
    // The result is 1 only for a valid character longer than one byte; a lone lead byte or stray
    // trailing bytes give 0.
    struct Row {
        const char *s;
        int want;
    } rows[] = {
        {"", 0},
        {"plain ascii", 0},
        {"caf\xC3\xA9", 1},
        {"\xE6\x97\xA5", 1},
        {"\xC3"
         "A",
         0},
        {"\x80\xBF", 0},
        {"ab\xF0\x9F\x98\x80", 1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(kvdusmIsMultibyte(ctx, r.s), r.want) << r.s;
}

// ---- Other working sets --------------------------------------------------

TEST_F(KvdusTest, SingleByteSetTreatsEveryByteAsACharacter) {
    // In the single-byte set every byte is a character: 'c' 'a' 'f' at 0-2, 0xE9 at 3, space at 4,
    // 0xC9 at 5, 't' at 6, 0xE9 at 7, for a length of 8.
    WorkingSet latin1(ctx, kLatin1);
    ASSERT_TRUE(latin1.ok());
    const char text[] = "caf\xE9 \xC9t\xE9";
    EXPECT_EQ(kvdusslStrlen(ctx, text), 8);
    EXPECT_EQ(kvdusstStrChr(ctx, text, 0xE9), text + 3);
    EXPECT_EQ(kvdusstStrrChr(ctx, text, 0xE9), text + 7);
    EXPECT_EQ(kvdusstStrStr(ctx, text, "\xC9t"), text + 5);
    // The set holds 0xC9 and a space; the space at 4 comes before 0xC9 at 5.
    EXPECT_EQ(kvdusstStrpBrk(ctx, text, "\xC9 "), text + 4);
    EXPECT_EQ(kvdusicIsEqual(ctx, text + 3, 0xE9), 1);
    EXPECT_GT(kvdusibIsAlpha(ctx, text + 3), 0);
    EXPECT_GT(kvdusibIsAlpha(ctx, text + 5), 0);
    EXPECT_EQ(kvdusibIsDigit(ctx, text + 3), 0);
    EXPECT_EQ(kvdusicIsIncPtr(ctx, text, 4), 4);
    EXPECT_EQ(kvdusicIsDecPtr(ctx, text + 8, 4), 4);
    EXPECT_EQ(kvdusmIsMultibyte(ctx, text), 0);
    EXPECT_EQ(kvdusicStrcasecmp(ctx, "CAF\xC9", "caf\xE9"), 0);
    // 'E' folds to 0x65, which is below 0xE9, so "CAFE" orders first.
    EXPECT_EQ(kvdusicStrcasecmp(ctx, "CAFE", "caf\xE9"), -1);
    char *d = kvdussiStrcasedup(ctx, "\xC9T\xC9");
    ASSERT_NE(d, nullptr);
    // The duplicate folds to lower case, turning 0xC9 into 0xE9 and 'T' into 't'.
    EXPECT_STREQ(d, "\xE9t\xE9");
    kvdumfFree(ctx, d);
}

TEST_F(KvdusTest, TwoByteSetEndsTextWithTwoZeroBytes) {
    WorkingSet wide(ctx, kTwoByte);
    ASSERT_TRUE(wide.ok());
    ASSERT_NE(ctx->nls_env->flags & NLS_CS_TWO_BYTE, 0u);
    // Six characters of two bytes each plus a two-byte terminator give 14 bytes, and the length
    // counts the 12 before it: a, b, the character, c, / and d sit at 0, 2, 4, 6, 8 and 10.
    std::string t = in_working_set(ctx, "ab\xE6\x97\xA5"
                                        "c/d");
    ASSERT_EQ(t.size(), 14u);
    const char *s = t.data();
    EXPECT_EQ(kvdusslStrlen(ctx, s), 12);

    std::string slash = in_working_set(ctx, "/");
    // The code packs the first byte of "/" low and the second high, the same order the UTF-8 rows
    // use.
    int32_t code =
        static_cast<unsigned char>(slash[0]) | (static_cast<unsigned char>(slash[1]) << 8);
    EXPECT_EQ(kvdusstStrChr(ctx, s, code), s + 8);
    EXPECT_EQ(kvdusstStrrChr(ctx, s, code), s + 8);
    std::string needle = in_working_set(ctx, "\xE6\x97\xA5"
                                             "c");
    // The needle is the character at 4 followed by "c", so the match is at offset 4.
    EXPECT_EQ(kvdusstStrStr(ctx, s, needle.data()), s + 4);
    EXPECT_EQ(kvdusmIsMultibyte(ctx, s), 1);

    size_t before = live_blocks(ctx);
    char *d = kvdussdStrdup(ctx, s);
    ASSERT_NE(d, nullptr);
    // The duplicate must hold all 14 bytes, both terminator bytes included.
    EXPECT_EQ(std::memcmp(d, s, 14), 0);
    EXPECT_EQ(kvduscmStrcmp(ctx, d, s), 0);
    kvdumfFree(ctx, d);
    EXPECT_EQ(live_blocks(ctx), before);

    std::string upper = in_working_set(ctx, "AB\xE6\x97\xA5"
                                            "C/D");
    // Case folding applies to the two-byte letters, while the plain comparison still tells the
    // upper-case text apart.
    EXPECT_EQ(kvdusicStrcasecmp(ctx, upper.data(), s), 0);
    EXPECT_NE(kvduscmStrcmp(ctx, upper.data(), s), 0);
    // Three characters are 6 bytes in the two-byte set, forward and back.
    EXPECT_EQ(kvdusicIsIncPtr(ctx, s, 3), 6);
    EXPECT_EQ(kvdusicIsDecPtr(ctx, s + 6, 3), 6);
}

} // namespace
