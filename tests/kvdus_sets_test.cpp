// The text operations, the matcher and the conversion wrappers in every
// working character set of the table below, against answers that ICU gives
// directly: texts are made from Unicode through ICU's own converters, and
// character boundaries, case folding, classes, search positions and quote
// doubling are worked out on the code points.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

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

using kvdus_test::WorkingSet;

namespace {

// Each working set with the name ICU's converter goes by and its kind.
struct SetRow {
    const char *setting;
    const char *icu;
    bool shift;    // width depends on a state that escape sequences switch
    bool two_byte; // units of two bytes, ended by two zero bytes
};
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
        std::u16string u;
        for (char32_t c : s) {
            UChar b[2];
            int n = 0;
            U16_APPEND_UNSAFE(b, n, UChar32(c));
            u.append(reinterpret_cast<const char16_t *>(b), size_t(n));
        }
        ucnv_resetFromUnicode(cv_);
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
        std::string b;
        Cps back;
        return encode(Cps(1, c), &b) && decode(b, &back) && back == Cps(1, c);
    }

  private:
    UConverter *cv_ = nullptr;
};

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
    explicit Text(const std::string &b) : bytes(b), buf(b.begin(), b.end()) {
        buf.insert(buf.end(), 4, 0);
    }
    char *p() { return buf.data(); }
    size_t size() const { return bytes.size(); }
};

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
    std::vector<std::string> tokens(const char *text, const char *delims) {
        int32_t count = -1;
        std::vector<std::string> out;
        for (kvdutoken *t = kvdusistokenize(ctx, text, delims, &count); t;) {
            out.emplace_back(t->token ? t->token : "<null>");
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

std::string got_want(long long got, long long want) {
    return got == want ? "" : "got " + std::to_string(got) + ", want " + std::to_string(want);
}

TEST_F(SetsTest, EachFindingGivesTheSoundResult) {
    struct Case {
        const char *finding;
        const char *setting;
        const char *icu;
        std::function<std::string(SetsTest &, const Icu &)> check;
    };
    // Steps back from the end of the text over its last character.
    auto dec_last = [](const Cps &before, const Cps &last) {
        return [before, last](SetsTest &t, const Icu &icu) {
            std::string head = icu.enc(before), tail = icu.enc(last);
            Text text(head + tail);
            return got_want(kvdusicIsDecPtr(t.ctx, text.p() + text.size(), 1),
                            static_cast<long long>(tail.size()));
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
             kvdusnIsSingleQuoted(t.ctx, src.p(), dst);
             std::string want = icu.enc(U"O''B");
             return std::string(dst) == want ? "" : "got " + hex(dst);
         }},
        {"4: EBCDIC '.' and ',' differ ignoring case", ".IBM037", "IBM037",
         [](SetsTest &t, const Icu &icu) {
             Text a(icu.enc(U".")), b(icu.enc(U","));
             return got_want(kvdusicStrcasecmp(t.ctx, a.p(), b.p()) != 0, 1);
         }},
        {"4: EBCDIC '<' and '%' differ ignoring case, bounded", ".IBM037", "IBM037",
         [](SetsTest &t, const Icu &icu) {
             Text a(icu.enc(U"<x")), b(icu.enc(U"%X"));
             return got_want(kvdusicStrncasecmp(t.ctx, a.p(), b.p(), 2) != 0, 1);
         }},
        {"4: EBCDIC letters still fold", ".IBM037", "IBM037",
         [](SetsTest &t, const Icu &icu) {
             Text a(icu.enc(U"Abc")), b(icu.enc(U"aBC"));
             return got_want(kvdusicStrcasecmp(t.ctx, a.p(), b.p()), 0);
         }},
        {"5: the Kelvin sign folds as the comparison folds it", ".AL32UTF8", "UTF-8",
         [](SetsTest &t, const Icu &icu) {
             Text src(icu.enc(U"\u212A\u023A"));
             char *dup = kvdussiStrcasedup(t.ctx, src.p());
             std::string got = dup ? dup : "<null>";
             kvdumfFree(t.ctx, dup);
             return got == icu.enc(U"k\u2C65") ? "" : "got " + hex(got);
         }},
        {"5: fullwidth A folds in Shift_JIS", ".Shift_JIS", "Shift_JIS",
         [](SetsTest &t, const Icu &icu) {
             Text src(icu.enc(U"\uFF21B"));
             char *dup = kvdussiStrcasedup(t.ctx, src.p());
             std::string got = dup ? dup : "<null>";
             kvdumfFree(t.ctx, dup);
             return got == icu.enc(U"\uFF41b") ? "" : "got " + hex(got);
         }},
        {"5: fullwidth A folds in ISO-2022-JP", ".ISO-2022-JP", "ISO-2022-JP",
         [](SetsTest &t, const Icu &icu) {
             Text src(icu.enc(U"\uFF21B"));
             char *dup = kvdussiStrcasedup(t.ctx, src.p());
             std::string got = dup ? dup : "<null>";
             kvdumfFree(t.ctx, dup);
             Cps cps;
             return icu.decode(got, &cps) && cps == U"\uFF41b" ? "" : "got " + hex(got);
         }},
        {"6: leading blanks skipped in UTF-16LE", ".UTF-16LE", "UTF-16LE",
         [](SetsTest &t, const Icu &icu) {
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
        {"10: JIS X 0212 is one character of three bytes", ".EUC-JP", "EUC-JP",
         [](SetsTest &t, const Icu &icu) {
             Text src(icu.enc(U"\u4E02a"));
             if (src.size() != 4) return "ICU gave " + hex(src.bytes);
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
    struct Row {
        const char *text;
        int rc;
        int32_t value;
    } rows[] = {
        {"2147483647", 0, INT32_MAX},    {"-2147483648", 0, INT32_MIN},
        {"+2147483647", 0, INT32_MAX},   {"2147483648", 2, 0x5A5A5A5A},
        {"-2147483649", 2, 0x5A5A5A5A},  {"99999999999", 2, 0x5A5A5A5A},
        {"0002147483647", 0, INT32_MAX}, {"21474836470", 2, 0x5A5A5A5A},
    };
    for (const SetRow &set : kSets) {
        const char *setting = set.setting;
        WorkingSet ws(ctx, setting);
        ASSERT_TRUE(ws.ok());
        Icu icu(set.icu);
        for (const Row &r : rows) {
            // A two-byte set allows no sign at all.
            if (set.two_byte && (r.text[0] == '-' || r.text[0] == '+')) continue;
            Cps cps(r.text, r.text + std::strlen(r.text));
            Text text(icu.enc(cps));
            int32_t value = 0x5A5A5A5A;
            EXPECT_EQ(kvdussiIsStrNum(ctx, text.p(), &value), r.rc) << setting << " " << r.text;
            EXPECT_EQ(value, r.value) << setting << " " << r.text;
        }
    }
}

} // namespace
