// The text operations, the matcher and the conversion wrappers in every
// working character set of the table below, against answers that ICU gives
// directly: texts are made from Unicode through ICU's own converters, and
// character boundaries, case folding, classes, search positions and quote
// doubling are worked out on the code points.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kvdu.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvdus_env.h"
#include "kvduu.h"
#include "nls.h"

using kvdus_test::WorkingSet;

namespace {

// Each working set with the name ICU's converter goes by and its kind.
struct SetRow {
    // The name handed to WorkingSet and to nls_env_from_name, always written with a leading dot in
    // the table.
    const char *setting;
    const char *icu;
    bool shift;    // width depends on a state that escape sequences switch
    bool two_byte; // units of two bytes, ended by two zero bytes
};
// Eleven sets: ISO-2022-JP is the only one marked as having shift states, and the two UTF-16
// orders are the only two-byte ones.
const SetRow kSets[] = {
    {".AL32UTF8", "UTF-8", false, false},
    {".ISO-8859-1", "ISO-8859-1", false, false},
    {".WINDOWS-1252", "windows-1252", false, false},
    {".IBM037", "IBM037", false, false},
    {".Shift_JIS", "Shift_JIS", false, false},
    {".EUC-JP", "EUC-JP", false, false},
    {".GB18030", "GB18030", false, false},
    {".Big5", "Big5", false, false},
    {".UTF-16LE", "UTF-16LE", false, true},
    {".UTF-16BE", "UTF-16BE", false, true},
    {".ISO-2022-JP", "ISO-2022-JP", true, false},
};

using Cps = std::u32string;

// ICU's converter for one set, stopping at anything invalid or unmappable.
class Icu {
  public:
    // A failed open leaves cv_ null, so ok() is false. The STOP callbacks make an invalid or
    // unmappable character an error rather than a substitute, which lets encode and decode report
    // failure instead of quietly changing the text.
    explicit Icu(const char *name) {
        UErrorCode err = U_ZERO_ERROR;
        cv_ = ucnv_open(name, &err);
        if (U_FAILURE(err)) cv_ = nullptr;
        if (!cv_) return;
        ucnv_setToUCallBack(cv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(cv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    }
    ~Icu() {
        if (cv_) ucnv_close(cv_);
    }
    Icu(const Icu &) = delete;
    Icu &operator=(const Icu &) = delete;
    bool ok() const { return cv_ != nullptr; }

    // The bytes of s; false when a character is not in the set.
    bool encode(const Cps &s, std::string *out) const {
        // Code points become UTF-16 with U16_APPEND_UNSAFE, which does no checking, so s must hold
        // valid code points only, as the pool does.
        std::u16string u;
        for (char32_t c : s) {
            UChar b[2];
            int n = 0;
            U16_APPEND_UNSAFE(b, n, UChar32(c));
            u.append(reinterpret_cast<const char16_t *>(b), size_t(n));
        }
        // Resetting first means no state from an earlier call leaks in; ucnv_fromUChars then
        // flushes, so a stateful set's output ends back in its initial state.
        ucnv_resetFromUnicode(cv_);
        // Eight bytes for each UTF-16 unit plus 16 leaves room for the widest characters and for
        // escape sequences. A buffer that was still too small would fail as a buffer overflow, and
        // encode would return false.
        std::vector<char> buf(u.size() * 8 + 16);
        UErrorCode err = U_ZERO_ERROR;
        int32_t n =
            ucnv_fromUChars(cv_, buf.data(), int32_t(buf.size()),
                            reinterpret_cast<const UChar *>(u.data()), int32_t(u.size()), &err);
        if (U_FAILURE(err)) return false;
        out->assign(buf.data(), size_t(n));
        return true;
    }
    std::string enc(const Cps &s) const {
        std::string out;
        return encode(s, &out) ? out : std::string("<not in the set>");
    }
    // The code points of bytes and the byte offset after each; false at the
    // first byte that is no valid character.
    bool decode(const std::string &bytes, Cps *cps, std::vector<size_t> *ends = nullptr) const {
        // Characters are read one at a time with ucnv_getNextUChar so that the byte offset after
        // each one can be recorded; those offsets are the character boundaries the tests compare
        // against.
        ucnv_resetToUnicode(cv_);
        const char *p = bytes.data(), *end = p + bytes.size();
        cps->clear();
        if (ends) ends->clear();
        while (p < end) {
            UErrorCode err = U_ZERO_ERROR;
            UChar32 c = ucnv_getNextUChar(cv_, &p, end, &err);
            if (err == U_INDEX_OUTOFBOUNDS_ERROR) break; // only a switch of state was left
            if (U_FAILURE(err)) return false;
            cps->push_back(char32_t(c));
            if (ends) ends->push_back(size_t(p - bytes.data()));
        }
        return true;
    }
    // Is c a character of the set, coming back unchanged?
    bool holds(char32_t c) const {
        // A round trip is required, so a character that ICU maps only by a fallback, which decodes
        // to something else, counts as not held.
        std::string b;
        Cps back;
        return encode(Cps(1, c), &b) && decode(b, &back) && back == Cps(1, c);
    }

  private:
    UConverter *cv_ = nullptr;
};

// Upper-case hex pairs joined by spaces, with the trailing space cut off: the bytes 0A FF give "0A
// FF", and an empty string gives "(empty)".
std::string hex(const std::string &s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out.empty() ? "(empty)" : out.substr(0, out.size() - 1);
}

// A text in the working set with room for every form of terminator.
struct Text {
    std::string bytes;
    std::vector<char> buf;
    // Four zero bytes follow the text in buf, enough for a one-byte terminator and for two-byte
    // units ended by two zero bytes; size() still counts the text alone.
    explicit Text(const std::string &b) : bytes(b), buf(b.begin(), b.end()) {
        buf.insert(buf.end(), 4, 0);
    }
    char *p() { return buf.data(); }
    size_t size() const { return bytes.size(); }
};

// Byte i goes to bits 8i to 8i+7, and only the first four bytes count: the UTF-8 bytes E2 82 AC of
// the euro sign pack to 0x00AC82E2. The checks below compare the library's character codes against
// this form.
uint32_t packed(const std::string &bytes) {
    uint32_t c = 0;
    for (size_t i = 0; i < bytes.size() && i < 4; ++i)
        c |= uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return c;
}

class SetsTest : public ::testing::Test {
  public:
    void SetUp() override {
        ctx = kvdus_test::process_context();
        ASSERT_NE(ctx, nullptr);
    }
    // Walks the list that kvdusistokenize returns, copying each token up to the length
    // kvdusslStrlen reports, so UTF-16 tokens keep whole units. It frees each token and its node
    // with kvdumfFree, reading next before the node is freed, and the count written out must equal
    // the number of nodes.
    std::vector<std::string> tokens(const char *text, const char *delims) {
        int32_t count = -1;
        std::vector<std::string> out;
        for (kvdutoken *t = kvdusistokenize(ctx, text, delims, &count); t;) {
            out.emplace_back(t->token ? std::string(t->token, size_t(kvdusslStrlen(ctx, t->token)))
                                      : "<null>");
            kvdutoken *next = t->next;
            kvdumfFree(ctx, t->token);
            kvdumfFree(ctx, t);
            t = next;
        }
        EXPECT_EQ(count, static_cast<int32_t>(out.size()));
        return out;
    }
    kvductx *ctx = nullptr;
};

// ---- One case for each finding ---------------------------------------------

// bytes copied so that the last one lies right before a page that cannot be
// read: a read past them faults.
char *before_guard(const std::string &bytes) {
    // Two pages are mapped once, on the first call, and the second is made unreadable; every later
    // call reuses the same region.
    static char *region = [] {
        void *m =
            mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return static_cast<char *>(nullptr);
        mprotect(static_cast<char *>(m) + 4096, 4096, PROT_NONE);
        return static_cast<char *>(m);
    }();
    // Null when the mapping failed or the bytes do not fit in one page; the callers treat null as
    // a failed check.
    if (!region || bytes.size() > 4096) return nullptr;
    // Two bytes are placed at offsets 4094 and 4095, so the next byte read falls in the protected
    // page.
    char *p = region + 4096 - bytes.size();
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// An empty string means the values agree, so a check may join several results and pass only when
// every one is empty.
std::string got_want(long long got, long long want) {
    return got == want ? "" : "got " + std::to_string(got) + ", want " + std::to_string(want);
}

// Each case runs under a WorkingSet made from its setting and an ICU converter of the same set,
// and returns an empty string on success or a description of what was found.
TEST_F(SetsTest, EachFindingGivesTheSoundResult) {
    struct Case {
        const char *finding;
        const char *setting;
        const char *icu;
        std::function<std::string(SetsTest &, const Icu &)> check;
    };
    // Steps back from the end of the text over its last character.
    auto dec_last = [](const Cps &before, const Cps &last) {
        // Both parts are encoded separately, and one step back from the end of the joined text
        // must cover exactly the bytes of the last character. In Shift_JIS, "a" followed by あ
        // wants 2; in UTF-16, U+1F600 wants the 4 bytes of its surrogate pair.
        return [before, last](SetsTest &t, const Icu &icu) {
            std::string head = icu.enc(before), tail = icu.enc(last);
            Text text(head + tail);
            return got_want(kvdusicIsDecPtr(t.ctx, text.p() + text.size(), 1),
                            static_cast<long long>(tail.size()));
        };
    };
    // The case-folded copy, read back through ICU.
    auto folds_to = [](const Cps &src, const Cps &want) {
        // The folded copy is decoded with ICU and compared as code points; a null copy becomes
        // "<null>", which fails the comparison.
        return [src, want](SetsTest &t, const Icu &icu) {
            Text text(icu.enc(src));
            char *dup = kvdussiStrcasedup(t.ctx, text.p());
            std::string got = dup ? dup : "<null>";
            kvdumfFree(t.ctx, dup);
            Cps cps;
            return icu.decode(got, &cps) && cps == want ? "" : "got " + hex(got);
        };
    };
    const Case cases[] = {
        {"1: back over a double-byte character", ".Shift_JIS", "Shift_JIS", dec_last(U"a", U"あ")},
        {"1: back over a double-byte character", ".EUC-JP", "EUC-JP", dec_last(U"a", U"あ")},
        {"1: back over a double-byte character", ".GB18030", "GB18030", dec_last(U"a", U"あ")},
        {"1: back over a double-byte character", ".Big5", "Big5", dec_last(U"a", U"\u4E2D")},
        {"1: back over a double-byte character", ".GB18030", "GB18030",
         dec_last(U"\u4E2D", U"\u6587")},
        {"1: back over a surrogate pair", ".UTF-16LE", "UTF-16LE", dec_last(U"a", U"\U0001F600")},
        {"1: back over a surrogate pair", ".UTF-16BE", "UTF-16BE", dec_last(U"a", U"\U0001F600")},
        {"2: a three-byte character equals its code", ".AL32UTF8", "UTF-8",
         [](SetsTest &t, const Icu &icu) {
             // The euro sign is three bytes in UTF-8, and its packed bytes must compare equal to
             // the character at the start of the text.
             Text euro(icu.enc(U"€"));
             return got_want(kvdusicIsEqual(t.ctx, euro.p(), int32_t(packed(euro.bytes))), 1);
         }},
        {"2: a four-byte character equals its code", ".AL32UTF8", "UTF-8",
         [](SetsTest &t, const Icu &icu) {
             Text smile(icu.enc(U"\U0001F600"));
             return got_want(kvdusicIsEqual(t.ctx, smile.p(), int32_t(packed(smile.bytes))), 1);
         }},
        {"3: the quote doubled in UTF-16BE", ".UTF-16BE", "UTF-16BE",
         [](SetsTest &t, const Icu &icu) {
             // In UTF-16BE "O'B" must become "O''B" followed by two zero bytes. The fill makes a
             // lone single zero byte, or none at all, show up in the bytes compared.
             Text src(icu.enc(U"O'B"));
             char dst[256];
             std::memset(dst, 0x5A, sizeof dst);
             kvdusnIsSingleQuoted(t.ctx, src.p(), dst);
             std::string want = icu.enc(U"O''B");
             std::string got(dst, want.size() + 2);
             return got == want + std::string(2, '\0') ? "" : "got " + hex(got);
         }},
        {"3: the quote doubled in EBCDIC", ".IBM037", "IBM037",
         [](SetsTest &t, const Icu &icu) {
             Text src(icu.enc(U"O'B"));
             char dst[256];
             // std::string(dst) stops at the first zero byte, which is the terminator of a
             // one-byte set such as IBM037.
             kvdusnIsSingleQuoted(t.ctx, src.p(), dst);
             std::string want = icu.enc(U"O''B");
             return std::string(dst) == want ? "" : "got " + hex(dst);
         }},
        {"4: EBCDIC '.' and ',' differ ignoring case", ".IBM037", "IBM037",
         [](SetsTest &t, const Icu &icu) {
             // Punctuation has no case, so the case-blind comparison must not treat these two
             // EBCDIC characters as the same.
             Text a(icu.enc(U".")), b(icu.enc(U","));
             return got_want(kvdusicStrcasecmp(t.ctx, a.p(), b.p()) != 0, 1);
         }},
        {"4: EBCDIC '<' and '%' differ ignoring case, bounded", ".IBM037", "IBM037",
         [](SetsTest &t, const Icu &icu) {
             Text a(icu.enc(U"<x")), b(icu.enc(U"%X"));
             // The bounded form with a limit of 2 covers both characters, so the lower-case letter
             // after each of them is compared too.
             return got_want(kvdusicStrncasecmp(t.ctx, a.p(), b.p(), 2) != 0, 1);
         }},
        {"4: EBCDIC letters still fold", ".IBM037", "IBM037",
         [](SetsTest &t, const Icu &icu) {
             Text a(icu.enc(U"Abc")), b(icu.enc(U"aBC"));
             return got_want(kvdusicStrcasecmp(t.ctx, a.p(), b.p()), 0);
         }},
        {"5: the Kelvin sign folds as the comparison folds it", ".AL32UTF8", "UTF-8",
         folds_to(U"\u212A\u023A", U"k\u2C65")},
        {"5: fullwidth A folds in Shift_JIS", ".Shift_JIS", "Shift_JIS",
         folds_to(U"\uFF21B", U"\uFF41b")},
        {"5: fullwidth A folds in ISO-2022-JP", ".ISO-2022-JP", "ISO-2022-JP",
         folds_to(U"\uFF21B", U"\uFF41b")},
        {"6: leading blanks skipped in UTF-16LE", ".UTF-16LE", "UTF-16LE",
         [](SetsTest &t, const Icu &icu) {
             // The two blanks are each a full two-byte unit; the number is read only after them.
             Text src(icu.enc(U"  42"));
             return got_want(kvdusicIsatoi(t.ctx, src.p()), 42);
         }},
        {"6: leading blanks skipped in UTF-16BE", ".UTF-16BE", "UTF-16BE",
         [](SetsTest &t, const Icu &icu) {
             Text src(icu.enc(U"  42"));
             return got_want(kvdusicIsatoi(t.ctx, src.p()), 42);
         }},
        {"7: a token ending in the double-byte state switches back", ".ISO-2022-JP", "ISO-2022-JP",
         [](SetsTest &t, const Icu &icu) {
             // Splitting 日本語 at 本 gives two tokens. The first must decode to 日 alone and end in
             // 'B', the last byte of the escape that returns to the initial state.
             Text src(icu.enc(U"日本語"));
             Text delim(icu.enc(U"本"));
             std::vector<std::string> got = t.tokens(src.p(), delim.p());
             Cps first;
             if (got.size() != 2)
                 return std::string("got ") + std::to_string(got.size()) + " tokens";
             return icu.decode(got[0], &first) && first == U"日" && got[0].back() == 'B'
                        ? ""
                        : "first token " + hex(got[0]);
         }},
        {"7: a quoted copy ending in the double-byte state switches back", ".ISO-2022-JP",
         "ISO-2022-JP",
         [](SetsTest &t, const Icu &icu) {
             std::string bytes = icu.enc(U"'日");
             // The three bytes removed are the closing escape that ICU's flush adds.
             bytes.resize(bytes.size() - 3); // the text itself stops in the kanji state
             Text src(bytes);
             char dst[256];
             kvdusnIsSingleQuoted(t.ctx, src.p(), dst);
             std::string got(dst);
             Cps cps;
             return icu.decode(got, &cps) && cps == U"''日" && got.back() == 'B'
                        ? ""
                        : "got " + hex(got);
         }},
        // Found by the break test.
        {"break 1: a set ending in a cut lead byte is read no further", ".AL32UTF8", "UTF-8",
         [](SetsTest &t, const Icu &) {
             // The set is a UTF-8 lead byte that wants two more bytes, then its terminator, placed
             // against the unreadable page; "hello" holds no member of the set, so the search must
             // give null without reading past the zero.
             char *set = before_guard(std::string("\xE2\0", 2));
             char text[] = "hello";
             return set && kvdusstStrpBrk(t.ctx, text, set) == nullptr ? "" : "found";
         }},
        {"break 1: a set ending in a cut lead byte is read no further", ".EUC-JP", "EUC-JP",
         [](SetsTest &t, const Icu &) {
             // 0x8F begins a three-byte character in EUC-JP, so the same cut set is tried there.
             char *set = before_guard(std::string("\x8F\0", 2));
             char text[] = "hello";
             return set && kvdusstStrpBrk(t.ctx, text, set) == nullptr ? "" : "found";
         }},
        {"break 2: trimming in UTF-16BE cuts at the blank", ".UTF-16BE", "UTF-16BE",
         [](SetsTest &t, const Icu &icu) {
             Text src(icu.enc(U"a b"));
             // The result is read with kvdusslStrlen, so the check also needs a proper two-byte
             // terminator right after the "a".
             char *r = kvdusstStrTrim(t.ctx, src.p());
             std::string got(r, size_t(kvdusslStrlen(t.ctx, r)));
             return got == icu.enc(U"a") ? "" : "got " + hex(got);
         }},
        {"break 3: tokens in ISO-2022-JP carry no empty switches", ".ISO-2022-JP", "ISO-2022-JP",
         [](SetsTest &t, const Icu &icu) {
             struct Row {
                 Cps text, delims;
                 std::vector<Cps> want;
             };
             // A delimiter at the start gives an empty first token, and the ASCII comma and the
             // ideographic comma 、 are different delimiters. Each mismatch adds the input and the
             // tokens received to the report.
             const Row rows[] = {
                 {U"、あ", U"、", {U"", U"あ"}},
                 {U",、x", U",", {U"", U"、x"}},
                 {U",、x", U"、", {U",", U"x"}},
                 {U"日本語", U"本", {U"日", U"語"}},
             };
             std::string r;
             for (const Row &row : rows) {
                 Text text(icu.enc(row.text)), delims(icu.enc(row.delims));
                 std::vector<std::string> got = t.tokens(text.p(), delims.p());
                 std::vector<std::string> want;
                 for (const Cps &w : row.want)
                     want.push_back(icu.enc(w));
                 if (got != want) {
                     r += " [" + hex(text.bytes) + "]:";
                     for (const std::string &g : got)
                         r += " <" + hex(g) + ">";
                 }
             }
             return r;
         }},
        {"break 4: a quoted copy that runs out of room stops at a whole character", ".ISO-2022-JP",
         "ISO-2022-JP",
         [](SetsTest &t, const Icu &icu) {
             std::string r;
             // Below 250 the text ends in あい, so the switch into the kanji state falls close to
             // the 256-byte limit; the longer runs of plain 'a' test the limit without any switch.
             for (int n : {247, 248, 249, 252, 253, 254, 255, 256}) {
                 Cps src(size_t(n), U'a');
                 if (n < 250) src += U"あい";
                 // The longest run of the source whose copy and terminator
                 // fit in the 256 bytes.
                 Cps want;
                 for (char32_t ch : src) {
                     Cps longer = want + ch;
                     // ICU's encoding of the growing prefix includes the closing escape, and one
                     // more byte is counted for the terminator. The source has no quotes, so the
                     // quoted copy has the same characters as the source.
                     if (icu.enc(longer).size() + 1 > 256) break;
                     want = longer;
                 }
                 Text text(icu.enc(src));
                 char dst[256];
                 kvdusnIsSingleQuoted(t.ctx, text.p(), dst);
                 // strnlen keeps the read inside dst even if no terminator was written.
                 std::string got(dst, strnlen(dst, sizeof dst));
                 if (got != icu.enc(want))
                     r += " n=" + std::to_string(n) + ": " + std::to_string(got.size()) +
                          " bytes ending " + hex(got.substr(got.size() > 8 ? got.size() - 8 : 0));
             }
             return r;
         }},
        {"break 5: wildcards next to double-byte characters in ISO-2022-JP", ".ISO-2022-JP",
         "ISO-2022-JP",
         [](SetsTest &t, const Icu &icu) {
             struct Row {
                 Cps text, pattern;
                 int want;
             };
             // "あい" against "*あ" gives 0 because the text does not end in あ, and "表" against "表*表"
             // gives 0 because the pattern needs two 表.
             const Row rows[] = {
                 {U"表表", U"表*", 1}, {U"あい", U"*い", 1},  {U"aあい", U"a*い", 1},
                 {U"あい", U"*あ", 0}, {U"aあい", U"*a*", 1}, {U"表", U"表*表", 0},
             };
             std::string r;
             for (const Row &row : rows) {
                 Text text(icu.enc(row.text)), pattern(icu.enc(row.pattern));
                 if (kvduurmExpressionMatch(t.ctx, text.p(), pattern.p()) != row.want)
                     r += " [" + hex(text.bytes) + "] vs [" + hex(pattern.bytes) + "]";
             }
             return r;
         }},
        {"break 6: a text beginning with a double-byte character in ISO-2022-JP", ".ISO-2022-JP",
         "ISO-2022-JP",
         [](SetsTest &t, const Icu &icu) {
             std::string r;
             // U+3000 must count as a space, 表 as a letter and as graphic, and the fullwidth digit
             // as a digit, each while it is the first character behind a switch of state.
             Text space(icu.enc(U"\u3000ab")), kanji(icu.enc(U"表")), digit(icu.enc(U"１"));
             r += got_want(kvdusibIsSpace(t.ctx, space.p()) > 0, 1);
             r += got_want(kvdusibIsAlpha(t.ctx, kanji.p()) > 0, 1);
             r += got_want(kvdusibIsGraph(t.ctx, kanji.p()) > 0, 1);
             r += got_want(kvdusibIsDigit(t.ctx, digit.p()) > 0, 1);
             Text number(icu.enc(U"１２"));
             int32_t value = -1;
             // The fullwidth "１２" must parse to 12 both through kvdussiIsStrNum and through
             // kvdusicIsatoi.
             r += got_want(kvdussiIsStrNum(t.ctx, number.p(), &value), 0);
             r += got_want(value, 12);
             r += got_want(kvdusicIsatoi(t.ctx, number.p()), 12);
             return r;
         }},
        {"10: JIS X 0212 is one character of three bytes", ".EUC-JP", "EUC-JP",
         [](SetsTest &t, const Icu &icu) {
             // U+4E02 is a JIS X 0212 character, three bytes in EUC-JP, so with the "a" the text
             // must be four bytes; any other length is reported as ICU's result rather than
             // checked.
             Text src(icu.enc(U"\u4E02a"));
             if (src.size() != 4) return "ICU gave " + hex(src.bytes);
             // Three checks run in order and stop at the first difference: a step of three bytes,
             // equality with the packed first three bytes, then the multibyte flag.
             std::string r = got_want(kvdusicIsIncPtr(t.ctx, src.p(), 1), 3);
             if (r.empty())
                 r = got_want(
                     kvdusicIsEqual(t.ctx, src.p(), int32_t(packed(src.bytes.substr(0, 3)))), 1);
             if (r.empty()) r = got_want(kvdusmIsMultibyte(t.ctx, src.p()), 1);
             return r;
         }},
    };
    for (const Case &c : cases) {
        WorkingSet ws(ctx, c.setting);
        ASSERT_TRUE(ws.ok()) << c.setting;
        Icu icu(c.icu);
        ASSERT_TRUE(icu.ok()) << c.icu;
        EXPECT_EQ(c.check(*this, icu), "") << "finding " << c.finding << " in " << c.setting;
    }
}

// Finding 8: numbers outside the 32-bit range are no numbers; the value stays.
TEST_F(SetsTest, NumbersOutsideThirtyTwoBitsAreRejected) {
    // Rejected rows expect the 0x5A5A5A5A fill to stay in value. Boundaries such as INT32_MIN,
    // leading zeros, and fullwidth digits mixed with ASCII ones are accepted, and only magnitudes
    // that do not fit 32 bits are refused.
    struct Row {
        const char32_t *text;
        int rc;
        int32_t value;
    } rows[] = {
        {U"2147483647", KVDU_OK, INT32_MAX},
        {U"-2147483648", KVDU_OK, INT32_MIN},
        {U"+2147483647", KVDU_OK, INT32_MAX},
        {U"2147483648", KVDU_ELOWER, 0x5A5A5A5A},
        {U"-2147483649", KVDU_ELOWER, 0x5A5A5A5A},
        {U"99999999999", KVDU_ELOWER, 0x5A5A5A5A},
        {U"0002147483647", KVDU_OK, INT32_MAX},
        {U"21474836470", KVDU_ELOWER, 0x5A5A5A5A},
        // Fullwidth digits, in the sets that have them (in ISO-2022-JP
        // behind a switch of state).
        {U"１２", KVDU_OK, 12},
        {U"２１４７４８３６４７", KVDU_OK, INT32_MAX},
        {U"２１４７４８３６４８", KVDU_ELOWER, 0x5A5A5A5A},
        {U"-２１４７４８３６４８", KVDU_OK, INT32_MIN},
        {U"214748364８", KVDU_ELOWER, 0x5A5A5A5A},
        {U"21474836４7", KVDU_OK, INT32_MAX},
    };
    for (const SetRow &set : kSets) {
        const char *setting = set.setting;
        WorkingSet ws(ctx, setting);
        ASSERT_TRUE(ws.ok());
        Icu icu(set.icu);
        for (const Row &r : rows) {
            // A two-byte set allows no sign at all.
            if (set.two_byte && (r.text[0] == U'-' || r.text[0] == U'+')) continue;
            std::string bytes;
            // Rows that ICU cannot encode, such as fullwidth digits in the Latin sets, are skipped
            // for that set.
            if (!icu.encode(Cps(r.text), &bytes)) continue;
            Text text(bytes);
            int32_t value = 0x5A5A5A5A;
            EXPECT_EQ(kvdussiIsStrNum(ctx, text.p(), &value), r.rc) << setting << " " << hex(bytes);
            EXPECT_EQ(value, r.value) << setting << " " << hex(bytes);
            // Only accepted rows are checked against kvdusicIsatoi, which must give the same
            // value.
            if (r.rc == 0) {
                EXPECT_EQ(kvdusicIsatoi(ctx, text.p()), r.value) << setting << " " << hex(bytes);
            }
        }
    }
}

// ---- The differential test over the table of sets ---------------------------

// Code points the texts are drawn from: ASCII of every class, Latin, Greek,
// Cyrillic, kana, CJK (one of JIS X 0212), fullwidth and halfwidth forms,
// signs that fold to another length, and characters beyond the BMP.
const char32_t kPool[] = {
    U'a',   U'Z',   U'q',   U'K',   U'0',   U'7',   U' ',   U'\t',  U',',   U';',    U'\'',
    U'*',   U'-',   U'.',   U'<',   U'%',   U'\\',  U'~',   0xE9,   0xC4,   0xDF,    0xFC,
    0x3A3,  0x3C3,  0x416,  0x436,  0x3042, 0x30A2, 0x65E5, 0x672C, 0x8A9E, 0x4E2D,  0x6587,
    0x4E02, 0xFF21, 0xFF41, 0xFF71, 0xFF10, 0x212A, 0x23A,  0x20AC, 0x3000, 0x1F600, 0x20000,
};

// Does the text t match the pattern p ('*' any run, anything else itself)?
bool reference_match(const Cps &t, const Cps &p) {
    // m[i][j] is true when the text from i on matches the pattern from j on. A star either matches
    // nothing, moving to j+1, or takes one character, moving to i+1; a past-the-end text matches
    // only a pattern rest made of stars. "ab" against "*b" is true through m[1][0] and then
    // m[1][1].
    std::vector<std::vector<char>> m(t.size() + 1, std::vector<char>(p.size() + 1, 0));
    m[t.size()][p.size()] = 1;
    for (size_t j = p.size(); j-- > 0;)
        m[t.size()][j] = p[j] == U'*' && m[t.size()][j + 1];
    for (size_t i = t.size(); i-- > 0;)
        for (size_t j = p.size(); j-- > 0;)
            m[i][j] =
                p[j] == U'*' ? (m[i][j + 1] || m[i + 1][j]) : (p[j] == t[i] && m[i + 1][j + 1]);
    return m[0][0];
}

// Simple folding, one code point for one, so foldings that change the length of the text are not
// used.
Cps folded(const Cps &s) {
    Cps out;
    for (char32_t c : s)
        out.push_back(char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT)));
    return out;
}

// Each delimiter starts a new piece, so ",a" gives {"", "a"} and adjacent delimiters give empty
// pieces; an empty text gives one empty piece.
std::vector<Cps> split(const Cps &s, const Cps &delims) {
    std::vector<Cps> out(1);
    for (char32_t c : s) {
        if (delims.find(c) != Cps::npos)
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

// Code points as U+XXXX, each followed by a space.
std::string show(const Cps &s) {
    std::string out;
    char b[12];
    for (char32_t c : s) {
        std::snprintf(b, sizeof b, "U+%04X ", unsigned(c));
        out += b;
    }
    return out.empty() ? "(empty)" : out;
}

class Differential {
  public:
    // Only pool characters that the set holds survive, so every random text can be encoded in this
    // set.
    Differential(SetsTest &t, const SetRow &set, const Icu &icu)
        : t_(t), ctx_(t.ctx), set_(set), icu_(icu) {
        for (char32_t c : kPool)
            if (icu.holds(c)) pool_.push_back(c);
    }

    Cps random_text(std::mt19937 &rng, size_t max_len) {
        Cps s;
        // The length is drawn from 0 to max_len, both included.
        size_t n = rng() % (max_len + 1);
        for (size_t i = 0; i < n; ++i)
            s.push_back(pool_[rng() % pool_.size()]);
        return s;
    }
    char32_t any(std::mt19937 &rng) { return pool_[rng() % pool_.size()]; }

    // Every check on one valid text.
    void run(const Cps &cps, std::mt19937 &rng) {
        // The text must survive a round trip through ICU before any check, and the decode also
        // gives the boundary after each character.
        std::string bytes;
        ASSERT_TRUE(icu_.encode(cps, &bytes)) << show(cps);
        Cps back;
        std::vector<size_t> ends;
        ASSERT_TRUE(icu_.decode(bytes, &back, &ends));
        ASSERT_EQ(back, cps);
        // starts is 0 followed by every end but the last, so character i spans starts[i] to
        // ends[i]; ends {1,3,4} gives starts {0,1,3}.
        std::vector<size_t> starts(1, 0);
        if (!ends.empty()) starts.insert(starts.end(), ends.begin(), ends.end() - 1);
        Text text(bytes);
        where_ = std::string(set_.setting) + " text " + hex(bytes) + " (" + show(cps) + ")";
        const long len = long(bytes.size());

        EXPECT_EQ(kvdusslStrlen(ctx_, text.p()), len) << where_;
        steps(text, ends);
        // In a set with shift states a character's bytes depend on state set earlier in the text,
        // so backward steps, checks at each character and searches run only in the other sets.
        if (!set_.shift) {
            back_steps(text, starts, ends);
            characters(text, cps, starts, ends, rng);
            searches(text, cps, starts, rng);
        } else if (!cps.empty()) {
            // A text begins in the initial state: its first character is
            // well defined even behind a switch.
            first_character(text, cps[0]);
        }
        matches(text, cps, rng);
        comparisons(text, cps, rng);
        copies(text, cps);
    }

    // Valid characters with invalid bytes put in at random: the walks stay
    // inside the text, and before the first invalid byte they agree with ICU.
    void run_invalid(const Cps &cps, std::mt19937 &rng) {
        // One to four invalid bytes go in at a random character boundary, or at 0 for an empty
        // text. In one-byte sets they lie in 0x80 to 0xFE; in two-byte sets they are whole units
        // from the surrogate range, which pair with nothing.
        std::string bytes;
        ASSERT_TRUE(icu_.encode(cps, &bytes));
        Cps ignored;
        std::vector<size_t> ends;
        icu_.decode(bytes, &ignored, &ends);
        size_t cut = ends.empty() ? 0 : ends[rng() % ends.size()];
        std::string junk;
        for (size_t n = 1 + rng() % 4; n > 0; --n) {
            if (!set_.two_byte) {
                junk.push_back(char(0x80 + rng() % 0x7F));
                continue;
            }
            // Whole units, unpaired surrogates, in the set's byte order.
            unsigned unit = 0xD800 + unsigned(rng() % 0x800);
            char hi = char(unit >> 8), lo = char(unit & 0xFF);
            junk += std::string(set_.icu[7] == 'B' ? std::string{hi, lo} : std::string{lo, hi});
        }
        std::string mixed = bytes.substr(0, cut) + junk + bytes.substr(cut);
        Text text(mixed);
        where_ = std::string(set_.setting) + " invalid text " + hex(mixed);
        // The reported length bounds the walk and may not exceed the bytes supplied.
        const long len = kvdusslStrlen(ctx_, text.p());
        ASSERT_LE(len, long(mixed.size()));
        std::vector<long> walk;
        long pos = 0;
        // Each step must advance at least one byte and stay within the length, so the walk ends
        // and never leaves the text.
        while (pos < len) {
            walk.push_back(pos);
            int32_t step = kvdusicIsIncPtr(ctx_, text.p() + pos, 1);
            ASSERT_GE(step, 1) << where_ << " at " << pos;
            ASSERT_LE(pos + step, len) << where_ << " at " << pos;
            pos += step;
        }
        if (!set_.shift) {
            // Every boundary up to the cut must be one of the walk's positions.
            for (size_t i = 0; i < ends.size() && ends[i] <= cut; ++i) {
                EXPECT_NE(std::find(walk.begin(), walk.end(), long(ends[i])), walk.end())
                    << where_ << " boundary " << ends[i];
            }
            // Back from every boundary far enough from the start that no
            // search can leave the buffer.
            for (long b : walk) {
                if (b < 4) continue;
                int32_t back = kvdusicIsDecPtr(ctx_, text.p() + b, 1);
                EXPECT_GE(back, 1) << where_ << " at " << b;
                EXPECT_LE(back, 4) << where_ << " at " << b;
            }
        }
        // Any text, valid or not, must compare equal to itself.
        EXPECT_EQ(kvdusicStrcasecmp(ctx_, text.p(), text.p()), 0) << where_;
        // Eight fill bytes past the 256 checked here show whether the quoted copy stays within 256
        // bytes.
        char quoted[256 + 8];
        std::memset(quoted, 0x5A, sizeof quoted);
        kvdusnIsSingleQuoted(ctx_, text.p(), quoted);
        for (size_t i = 256; i < sizeof quoted; ++i)
            ASSERT_EQ(quoted[i], 0x5A) << where_;
        int32_t value = 0x5A5A5A5A;
        int rc = kvdussiIsStrNum(ctx_, text.p(), &value);
        // Either a number or a refusal that leaves the value untouched.
        EXPECT_TRUE(rc == 0 || (rc == 2 && value == 0x5A5A5A5A)) << where_;
        // The folded copy must still be allocated for invalid input.
        char *dup = kvdussiStrcasedup(ctx_, text.p());
        EXPECT_NE(dup, nullptr) << where_;
        kvdumfFree(ctx_, dup);
        // The result is not checked; the call need only come back.
        kvduurmExpressionMatch(ctx_, text.p(), text.p());
    }

  private:
    // Character by character forward: the steps land on ICU's boundaries
    // (in a set with shift states also on the switches between them).
    void steps(Text &text, const std::vector<size_t> &ends) {
        // Without shift states the positions after each step must equal ICU's boundaries exactly.
        // With them, steps may stop at escape sequences as well, so only each boundary's presence
        // among the positions is required.
        std::vector<size_t> walk;
        size_t pos = 0;
        while (pos < text.size()) {
            int32_t step = kvdusicIsIncPtr(ctx_, text.p() + pos, 1);
            ASSERT_GE(step, 1) << where_ << " at " << pos;
            pos += size_t(step);
            walk.push_back(pos);
        }
        if (set_.shift) {
            for (size_t e : ends)
                EXPECT_NE(std::find(walk.begin(), walk.end(), e), walk.end())
                    << where_ << " no step ends at " << e;
        } else {
            EXPECT_EQ(walk, ends) << where_;
        }
        if (!set_.shift) {
            // One call asked to step over every character must land on the end of the text.
            EXPECT_EQ(kvdusicIsIncPtr(ctx_, text.p(), int32_t(ends.size())), long(text.size()))
                << where_;
        }
    }

    // Back over each character: the shortest run of its last bytes that ICU
    // reads as one character, so that no byte before it is ever needed.
    void back_steps(Text &text, const std::vector<size_t> &starts,
                    const std::vector<size_t> &ends) {
        // The default is the whole character. A shorter tail that ICU reads as exactly one
        // character wins: the UTF-8 é, C3 A9, gives 2, because A9 alone is no character.
        for (size_t i = 0; i < ends.size(); ++i) {
            size_t want = ends[i] - starts[i];
            for (size_t k = 1; k < ends[i] - starts[i]; ++k) {
                Cps one;
                if (icu_.decode(text.bytes.substr(ends[i] - k, k), &one) && one.size() == 1) {
                    want = k;
                    break;
                }
            }
            EXPECT_EQ(kvdusicIsDecPtr(ctx_, text.p() + ends[i], 1), long(want))
                << where_ << " back from " << ends[i];
        }
    }

    // A punctuation character is taken to be graphic and neither digit, letter nor space, and a
    // graphic one is a digit, letter or punctuation. The library's results count as true when
    // positive.
    void classes(const char *p, char32_t ch, const std::string &at) {
        const UChar32 c = UChar32(ch);
        const bool digit = u_isdigit(c), alpha = u_isalpha(c), space = u_isUWhiteSpace(c);
        const bool punct = !digit && !alpha && !space && u_isgraph(c);
        EXPECT_EQ(kvdusibIsDigit(ctx_, p) > 0, digit) << at;
        EXPECT_EQ(kvdusibIsAlpha(ctx_, p) > 0, alpha) << at;
        EXPECT_EQ(kvdusibIsSpace(ctx_, p) > 0, space) << at;
        EXPECT_EQ(kvdusibIsPunct(ctx_, p) > 0, punct) << at;
        EXPECT_EQ(kvdusibIsGraph(ctx_, p) > 0, digit || alpha || punct) << at;
    }

    void first_character(Text &text, char32_t c) {
        classes(text.p(), c, where_ + " first character");
    }

    // Equality with a character code, the classes and the test for long
    // characters, at every character.
    void characters(Text &text, const Cps &cps, const std::vector<size_t> &starts,
                    const std::vector<size_t> &ends, std::mt19937 &rng) {
        // Each character must equal its own packed bytes and differ from the packed encoding of a
        // random other pool character. kvdusmIsMultibyte must give 1 exactly when some character
        // is longer than one byte.
        bool multibyte = false;
        for (size_t i = 0; i < cps.size(); ++i) {
            const char *p = text.p() + starts[i];
            std::string own = text.bytes.substr(starts[i], ends[i] - starts[i]);
            multibyte = multibyte || own.size() > 1;
            std::string at = where_ + " character " + std::to_string(i);
            EXPECT_EQ(kvdusicIsEqual(ctx_, p, int32_t(packed(own))), 1) << at;
            char32_t other = any(rng);
            if (other != cps[i]) {
                EXPECT_EQ(kvdusicIsEqual(ctx_, p, int32_t(packed(icu_.enc(Cps(1, other))))), 0)
                    << at << " against " << show(Cps(1, other));
            }
            classes(p, cps[i], at);
        }
        EXPECT_EQ(kvdusmIsMultibyte(ctx_, text.p()), multibyte ? 1 : 0) << where_;
    }

    // Byte offset of a result into the text, or -1 for null, so a missing find compares with the
    // -1 the helpers give.
    long offset(const char *found, Text &text) { return found ? long(found - text.p()) : -1; }

    // First and last occurrences of characters, of runs of characters and
    // of any character of a set.
    void searches(Text &text, const Cps &cps, const std::vector<size_t> &starts,
                  std::mt19937 &rng) {
        // The start offset of the first character that pred accepts, or -1.
        auto first_of = [&](auto pred) {
            for (size_t i = 0; i < cps.size(); ++i)
                if (pred(i)) return long(starts[i]);
            return -1L;
        };
        for (int round = 0; round < 4; ++round) {
            // Rounds 0 to 2 search for a character taken from the text; round 3, and every round
            // on an empty text, uses a random pool character that may be absent.
            char32_t c = cps.empty() || round == 3 ? any(rng) : cps[rng() % cps.size()];
            std::string enc = icu_.enc(Cps(1, c));
            long last = -1;
            for (size_t i = 0; i < cps.size(); ++i)
                if (cps[i] == c) last = long(starts[i]);
            std::string at = where_ + " looking for " + show(Cps(1, c));
            // kvdusstStrChr is checked only for encodings of at most two bytes, while
            // kvdusstStrrChr is checked for every character.
            if (enc.size() <= 2) {
                EXPECT_EQ(offset(kvdusstStrChr(ctx_, text.p(), int32_t(packed(enc))), text),
                          first_of([&](size_t i) { return cps[i] == c; }))
                    << at;
            }
            EXPECT_EQ(offset(kvdusstStrrChr(ctx_, text.p(), int32_t(packed(enc))), text), last)
                << at;

            // The needle is one to three characters copied from the text, with substr clamping at
            // the end, or two random ones. The expected offset is the start of the first place
            // where its code points appear.
            Cps needle;
            if (!cps.empty() && round < 3) {
                size_t i = rng() % cps.size();
                needle = cps.substr(i, 1 + rng() % 3);
            } else {
                needle = Cps(1, any(rng)) + Cps(1, any(rng));
            }
            Text n(icu_.enc(needle));
            long want = -1;
            for (size_t i = 0; i + needle.size() <= cps.size() && want < 0; ++i)
                if (cps.compare(i, needle.size(), needle) == 0) want = long(starts[i]);
            EXPECT_EQ(offset(kvdusstStrStr(ctx_, text.p(), n.p()), text), want)
                << where_ << " looking for " << hex(n.bytes);

            // One random character and one from the text; the expected result is the first text
            // character that belongs to the set.
            Cps set = Cps(1, any(rng)) + Cps(1, cps.empty() ? any(rng) : cps[rng() % cps.size()]);
            Text s(icu_.enc(set));
            EXPECT_EQ(offset(kvdusstStrpBrk(ctx_, text.p(), s.p()), text),
                      first_of([&](size_t i) { return set.find(cps[i]) != Cps::npos; }))
                << where_ << " looking for any of " << show(set);
        }
    }

    // Each text character is turned at random into a star, nothing, a star followed by the
    // character, a random character, or itself (three chances in seven). A third of patterns also
    // end in a star, and reference_match decides the expected result.
    void matches(Text &text, const Cps &cps, std::mt19937 &rng) {
        for (int round = 0; round < 4; ++round) {
            Cps pattern;
            for (char32_t c : cps) {
                switch (rng() % 7) {
                case 0:
                    pattern.push_back(U'*');
                    break;
                case 1:
                    break;
                case 2:
                    pattern.push_back(U'*');
                    pattern.push_back(c);
                    break;
                case 3:
                    pattern.push_back(any(rng));
                    break;
                default:
                    pattern.push_back(c);
                }
            }
            if (rng() % 3 == 0) pattern.push_back(U'*');
            Text p(icu_.enc(pattern));
            EXPECT_EQ(kvduurmExpressionMatch(ctx_, text.p(), p.p()),
                      reference_match(cps, pattern) ? 1 : 0)
                << where_ << " pattern " << hex(p.bytes) << " (" << show(pattern) << ")";
        }
    }

    // Case-blind comparisons against the same text in other cases.
    void comparisons(Text &text, const Cps &cps, std::mt19937 &rng) {
        // A case change is kept only when the changed character round-trips in this set. In a
        // third of the texts one character is then replaced at random, so the comparisons also
        // meet texts that differ.
        Cps other = cps;
        for (char32_t &c : other) {
            char32_t changed = char32_t(rng() % 2 ? u_toupper(UChar32(c)) : u_tolower(UChar32(c)));
            if (icu_.holds(changed)) c = changed;
        }
        if (!other.empty() && rng() % 3 == 0) other[rng() % other.size()] = any(rng);
        Text b(icu_.enc(other));
        // Equality under simple folding decides what both case-blind comparisons must report.
        const bool same = folded(cps) == folded(other);
        std::string at = where_ + " against " + hex(b.bytes);
        EXPECT_EQ(kvdusicStrcasecmp(ctx_, text.p(), b.p()) == 0, same) << at;
        long n = long(std::max(text.size(), b.size()));
        // The limit is the longer byte length, so the bounded comparison must agree with the
        // unbounded one.
        EXPECT_EQ(kvdusicStrncasecmp(ctx_, text.p(), b.p(), int32_t(n)) == 0, same) << at;
        // The exact comparison must agree with byte equality.
        EXPECT_EQ(kvduscmStrcmp(ctx_, text.p(), b.p()) == 0, text.bytes == b.bytes) << at;
    }

    // Folded, quoted and split copies, read back through ICU.
    void copies(Text &text, const Cps &cps) {
        // The expected folded copy keeps a character unchanged when its folded form is not in the
        // set.
        Cps want;
        for (char32_t c : cps) {
            char32_t f = char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT));
            want.push_back(icu_.holds(f) ? f : c);
        }
        char *dup = kvdussiStrcasedup(ctx_, text.p());
        ASSERT_NE(dup, nullptr) << where_;
        Text d(std::string(dup, size_t(kvdusslStrlen(ctx_, dup))));
        kvdumfFree(ctx_, dup);
        Cps got;
        EXPECT_TRUE(icu_.decode(d.bytes, &got) && got == want)
            << where_ << " folded to " << hex(d.bytes) << ", want " << show(want);

        char quoted[256];
        kvdusnIsSingleQuoted(ctx_, text.p(), quoted);
        // Every quote is doubled in the expected copy, and every other character is kept as it is.
        Cps q;
        for (char32_t c : cps) {
            if (c == U'\'') q.push_back(c);
            q.push_back(c);
        }
        std::string qbytes(quoted, size_t(kvdusslStrlen(ctx_, quoted)));
        EXPECT_TRUE(icu_.decode(qbytes, &got) && got == q)
            << where_ << " quoted to " << hex(qbytes) << ", want " << show(q);

        // A double-byte delimiter too, where the set has one: tokens then
        // begin and end next to switches of state.
        Cps delim_cps = U",;";
        // Where the set holds あ it is added as a delimiter, so tokens begin and end next to
        // switches into and out of a double-byte state.
        if (icu_.holds(U'\u3042')) delim_cps += U'\u3042';
        Text delims(icu_.enc(delim_cps));
        std::vector<Cps> want_tokens = split(cps, delim_cps);
        std::vector<std::string> tokens = t_.tokens(text.p(), delims.p());
        // An empty text gives no tokens at all, while split gives one empty piece.
        if (cps.empty()) want_tokens.clear();
        ASSERT_EQ(tokens.size(), want_tokens.size()) << where_;
        for (size_t i = 0; i < tokens.size(); ++i) {
            // Byte for byte what ICU makes of the token: no switch to
            // nothing, none that repeats the state in force.
            EXPECT_EQ(tokens[i], icu_.enc(want_tokens[i]))
                << where_ << " token " << i << " is " << hex(tokens[i]) << ", want "
                << show(want_tokens[i]);
        }
    }

    // The fixture, kept for its tokens helper.
    SetsTest &t_;
    kvductx *ctx_;
    // The set's row, used for its name and for the shift and two_byte flags that choose which
    // checks run.
    const SetRow &set_;
    const Icu &icu_;
    // The pool characters that this set holds, from which every random text is drawn.
    std::vector<char32_t> pool_;
    // The prefix of every failure message, set again by each run to the set and the text under
    // test.
    std::string where_;
};

TEST_F(SetsTest, EveryOperationAgreesWithIcuInEverySet) {
    for (const SetRow &set : kSets) {
        SCOPED_TRACE(set.setting);
        Icu icu(set.icu);
        ASSERT_TRUE(icu.ok());
        WorkingSet ws(ctx, set.setting);
        ASSERT_TRUE(ws.ok());
        Differential d(*this, set, icu);
        // A fixed seed, made again for each set, so a failure repeats from run to run.
        std::mt19937 rng(20261213);
        for (int i = 0; i < 60; ++i) {
            d.run(d.random_text(rng, 12), rng);
            // An ASSERT inside a helper returns only from that helper, so the test stops here once
            // one has failed.
            if (HasFatalFailure()) return;
        }
        for (int i = 0; i < 30; ++i)
            d.run_invalid(d.random_text(rng, 8), rng);
        if (HasFatalFailure()) return;
    }
}

// The conversion wrappers between the working set and each set of the
// table as input and output set.
TEST_F(SetsTest, ConversionWrappersAgreeWithIcu) {
    // The input and output environments are saved here and restored at the end.
    nls_env *saved_in = ctx->nls_input_env, *saved_out = ctx->nls_output_env;
    Icu utf8("UTF-8");
    for (const SetRow &set : kSets) {
        Icu icu(set.icu);
        // The environment for the set is built in this buffer, and both context environments point
        // into it during the set's pass.
        alignas(8) unsigned char buf[NLS_ENV_SIZE] = {};
        nls_env *env =
            nls_env_from_name(set.setting, long(std::strlen(set.setting)), buf, 2, &ctx->nls_ctx);
        ASSERT_NE(env, nullptr) << set.setting;
        ctx->nls_input_env = env;
        ctx->nls_output_env = env;
        std::mt19937 rng(7);
        Differential d(*this, set, icu);
        // Input conversion from the set must give ICU's UTF-8 byte for byte. Output conversion is
        // judged on the code points ICU decodes from it, so only the characters must match.
        for (int i = 0; i < 20; ++i) {
            Cps cps = d.random_text(rng, 10);
            std::string there = icu.enc(cps), here = utf8.enc(cps);
            char *result = nullptr;
            int32_t n = -1;
            EXPECT_EQ(kvduuciConvertInput(ctx, there.data(), int32_t(there.size()), &result, &n),
                      KVDU_OK)
                << set.setting << " " << hex(there);
            EXPECT_EQ(result ? std::string(result, size_t(n)) : "<null>", here)
                << set.setting << " input " << hex(there);
            kvdumfFree(ctx, result);
            result = nullptr;
            EXPECT_EQ(kvduucoConvertOutput(ctx, here.data(), int32_t(here.size()), &result, &n),
                      KVDU_OK)
                << set.setting << " " << hex(here);
            Cps got;
            EXPECT_TRUE(result && icu.decode(std::string(result, size_t(n)), &got) && got == cps)
                << set.setting << " output of " << hex(here) << " is "
                << (result ? hex(std::string(result, size_t(n))) : "<null>");
            kvdumfFree(ctx, result);
        }
    }
    ctx->nls_input_env = saved_in;
    ctx->nls_output_env = saved_out;
}

} // namespace
