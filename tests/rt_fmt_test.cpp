// Formatted print: conversions over typed value lists, buffer limits and
// the argument lists that keep their own copies.
#include "canary_buffer.h"
#include "rt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Fill byte for the test buffers: any byte other than it past the expected text means the
// formatter wrote there.
constexpr char kCanary = '#';

struct Case {
    const char *what;
    long size;                              // size handed to the formatter
    std::function<int(char *, long)> print; // formats into the buffer
    // The formatter's return: the number of bytes written without the terminator, or an RT_FMT_
    // error code. For example, "abc" returns 3 whether the size is 3 or 4.
    int status;
    std::string text; // bytes expected at the start of the buffer
    bool terminated;  // a zero byte follows them
};

// Packs its variadic arguments into a va_list for rt_fmt_vprint. After the format, values come as
// pairs of a type code and a pointer, and a 0 code ends the list; reading stops there even if more
// pairs follow.
int P(char *b, long n, const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    int rc = rt_fmt_vprint(nullptr, b, n, f, ap);
    va_end(ap);
    return rc;
}

// Values are passed by address, so they live at namespace scope where the lambdas can reach them.
// imin and im1 test the sign edge: -1 read as unsigned gives 4294967295.
const int32_t i42 = 42, im3 = -3, i3 = 3, i5 = 5, im1 = -1, i255 = 255, i0 = 0, imin = INT32_MIN,
              ibig = 1234567890, iA = 'A';
const uint8_t b10 = 10, b255 = 255, b200 = 200;
const int16_t sm5 = -5;
const char *const sentence = "Unable To create LDAP error Message for error:";
// Eight zero-padded fields of 7, 9, 3, 4, 3, 3, 3 and 3 digits, 35 in all. One case cuts them at
// 32 bytes and another prints them whole.
const char *const id_format = "%07.7u%09.9u%03.3u%04.4u%03.3u%03.3u%03.3u%03.3u";
const uint32_t f1 = 0, f2 = 123456789, f3 = 987, f4 = 42, f5 = 1, f6 = 22, f7 = 333, f8 = 4;

std::vector<Case> cases() {
    return {
        {"precision pads unsigned", 64,
         [](char *b, long n) { return P(b, n, "%07.7u", 12, &i42, 0); }, 7, "0000042", true},
        {"more digits than precision", 64,
         [](char *b, long n) { return P(b, n, "%09.9u", 12, &ibig, 0); }, 10, "1234567890", true},
        {"short precision", 64,
         [](char *b, long n) { return P(b, n, "%.2d|%.2d", 5, &i3, 5, &im3, 0); }, 6, "03|-03",
         true},
        {"hex byte", 64, [](char *b, long n) { return P(b, n, "%02X%02X", 3, &b10, 3, &b255, 0); },
         4, "0AFF", true},
        {"hex of negative and alternate form", 64,
         [](char *b, long n) {
             // -1 prints as ffffffff, 32 bits wide. The # form adds 0x or 0X but not for zero,
             // which stays "0", giving 20 bytes in all.
             return P(b, n, "%x %#x %#X %#x", 8, &im1, 8, &i255, 8, &i255, 8, &i0, 0);
         },
         20, "ffffffff 0xff 0XFF 0", true},
        {"text and number", 128,
         [](char *b, long n) { return P(b, n, "%s%d\n", 25, sentence, 5, &i42, 0); }, 49,
         std::string(sentence) + "42\n", true},
        {"negative number", 128,
         [](char *b, long n) { return P(b, n, "%s%d\n", 25, "e:", 5, &im3, 0); }, 5, "e:-3\n",
         true},
        {"three texts", 64,
         [](char *b, long n) { return P(b, n, "%s_%s.%s", 25, "a", 25, "bc", 25, "log", 0); }, 8,
         "a_bc.log", true},
        {"width, left, zero", 64,
         [](char *b, long n) {
             // Left alignment beats the zero flag, so "%-05d" pads with spaces on the right, the
             // same as "%-5d".
             return P(b, n, "%5d|%-5d|%05d|%-05d|", 5, &i42, 5, &i42, 5, &i42, 5, &i42, 0);
         },
         24, "   42|42   |00042|42   |", true},
        {"zero flag loses to precision", 64,
         [](char *b, long n) { return P(b, n, "%06.3d", 5, &im3, 0); }, 6, "  -003", true},
        {"sign flags", 64,
         [](char *b, long n) { return P(b, n, "%+d|% d|%+d", 5, &i5, 5, &i5, 5, &im3, 0); }, 8,
         "+5| 5|-3", true},
        {"most negative", 64, [](char *b, long n) { return P(b, n, "%d", 5, &imin, 0); }, 11,
         "-2147483648", true},
        {"unsigned reads the word", 64, [](char *b, long n) { return P(b, n, "%u", 5, &im1, 0); },
         10, "4294967295", true},
        {"short and byte", 64,
         [](char *b, long n) { return P(b, n, "%d %u %i", 4, &sm5, 3, &b200, 14, &i42, 0); }, 9,
         "-5 200 42", true},
        {"character", 64,
         [](char *b, long n) { return P(b, n, "[%c][%3c][%-3c]", 8, &iA, 8, &iA, 3, &b200, 0); },
         13, "[A][  A][\xC8  ]", true},
        {"text precision and width", 64,
         [](char *b, long n) {
             // Precision 3 cuts "abcdef" to "abc"; widths of 6 pad "ab" on the left or the right.
             // That is 3+1+6+1+6+1 = 18 bytes.
             return P(b, n, "%.3s|%6s|%-6s|", 25, "abcdef", 25, "ab", 25, "ab", 0);
         },
         18, "abc|    ab|ab    |", true},
        {"null text", 64, [](char *b, long n) { return P(b, n, "%s", 25, nullptr, 0); }, 6,
         "(null)", true},
        {"percent signs", 64, [](char *b, long n) { return P(b, n, "100%%\n", 0); }, 5, "100%\n",
         true},
        {"zero with zero precision", 64,
         [](char *b, long n) { return P(b, n, "[%.0d]", 5, &i0, 0); }, 2, "[]", true},
        {"length letters are ignored", 64,
         [](char *b, long n) { return P(b, n, "%ld %hu", 5, &i42, 5, &i5, 0); }, 4, "42 5", true},

        {"missing value prints nothing", 64,
         [](char *b, long n) { return P(b, n, "%d-%d-%s.", 5, &i3, 0); }, 4, "3--.", true},
        {"empty list", 64, [](char *b, long n) { return P(b, n, "[%s]", 0); }, 2, "[]", true},
        {"nothing read past the end code", 64,
         [](char *b, long n) { return P(b, n, "%d %d", 5, &i3, 0, 5, &i5, 0); }, 2, "3 ", true},
        {"integer code with null pointer", 64,
         [](char *b, long n) { return P(b, n, "[%d]", 5, nullptr, 0); }, 2, "[]", true},
        {"type mismatch prints nothing", 64,
         [](char *b, long n) { return P(b, n, "[%d][%s]", 25, "t", 5, &i3, 0); }, 4, "[][]", true},

        {"exact fit, no room for terminator", 3, [](char *b, long n) { return P(b, n, "abc", 0); },
         3, "abc", false},
        {"fit with terminator", 4, [](char *b, long n) { return P(b, n, "abc", 0); }, 3, "abc",
         true},
        {"one short", 2, [](char *b, long n) { return P(b, n, "abc", 0); }, RT_FMT_ESMALL, "ab",
         false},
        {"size zero", 0, [](char *b, long n) { return P(b, n, "a", 0); }, RT_FMT_ESMALL, "", false},
        {"size zero, empty text", 0, [](char *b, long n) { return P(b, n, "", 0); }, 0, "", false},
        {"cut inside a padded number", 10,
         [](char *b, long n) { return P(b, n, "%07.7u%09.9u", 12, &i42, 12, &ibig, 0); },
         RT_FMT_ESMALL, "0000042123", false},
        {"cut inside width padding", 4, [](char *b, long n) { return P(b, n, "%8s", 25, "x", 0); },
         RT_FMT_ESMALL, "    ", false},
        {"identifier cut to 32", 32,
         [](char *b, long n) {
             // Size 32 holds the first 32 of the 35 digits, leaving out the last field "004" and
             // any terminator, and the result is RT_FMT_ESMALL.
             return P(b, n, id_format, 5, &f1, 5, &f2, 14, &f3, 12, &f4, 12, &f5, 12, &f6, 12, &f7,
                      12, &f8, 0);
         },
         RT_FMT_ESMALL, "00000001234567899870042001022333", false},
        {"identifier unlimited", -1,
         [](char *b, long n) {
             // Size -1 sets no limit: all 35 digits and a terminator are written.
             return P(b, n, id_format, 5, &f1, 5, &f2, 14, &f3, 12, &f4, 12, &f5, 12, &f6, 12, &f7,
                      12, &f8, 0);
         },
         35, "00000001234567899870042001022333004", true},

        {"unknown conversion", 64, [](char *b, long n) { return P(b, n, "%q", 5, &i3, 0); },
         RT_FMT_EFORMAT, "", false},
        {"percent at the end", 64, [](char *b, long n) { return P(b, n, "ab%", 0); },
         RT_FMT_EFORMAT, "ab", false},
        {"star width", 64, [](char *b, long n) { return P(b, n, "%*d", 5, &i3, 5, &i3, 0); },
         RT_FMT_EFORMAT, "", false},
        {"no %n", 64, [](char *b, long n) { return P(b, n, "%n", 5, &i3, 0); }, RT_FMT_EFORMAT, "",
         false},
        {"unknown type code", 64, [](char *b, long n) { return P(b, n, "%d", 99, &i3, 0); },
         RT_FMT_ECODE, "", false},
        {"size below -1", -2, [](char *b, long n) { return P(b, n, "x", 0); }, RT_FMT_EARG, "",
         false},
        {"null format", 64, [](char *b, long n) { return P(b, n, nullptr, 0); }, RT_FMT_EARG, "",
         false},
    };
}

TEST(FmtTest, Conversions) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        // A fresh canary-filled buffer for each case, so bytes left by one case cannot pass for
        // another's.
        CanaryBuffer buf(128, kCanary);
        int rc = c.print(buf.data(), c.size);
        // ASSERT so that a wrong status stops here before the byte checks run.
        ASSERT_EQ(rc, c.status);
        EXPECT_EQ(buf.text(c.text.size()), c.text);
        size_t end = c.text.size();
        // Cases that fill their whole size, or end with an error, expect no terminator, so the
        // untouched region starts straight after the text.
        if (c.terminated) {
            EXPECT_EQ(buf.data()[end], '\0');
            ++end;
        }
        // Nothing beyond what the case names may be written, and never past
        // the size.
        EXPECT_TRUE(buf.untouched_from(end));
    }
}

TEST(FmtTest, OpenNeedsTheLoadedPackage) {
    rt_registry *reg = rt_reg_open(1);
    rt_pkg *pkg = rt_pkg_load(reg, "lsf");
    ASSERT_NE(pkg, nullptr);
    // Opening without a package is refused with null.
    EXPECT_EQ(rt_fmt_open(nullptr, nullptr), nullptr);
    rt_fmt *f = rt_fmt_open(pkg, nullptr);
    ASSERT_NE(f, nullptr);
    char buf[8];
    // Code 3 with b10 under "%02X" gives "0A": 2 bytes, with a terminator that fits in the 8-byte
    // buffer.
    EXPECT_EQ(rt_fmt_print(f, buf, sizeof buf, "%02X", 3, &b10, 0), 2);
    EXPECT_STREQ(buf, "0A");
    // A null buffer is refused with RT_FMT_EARG even though the size is positive.
    EXPECT_EQ(rt_fmt_print(f, nullptr, 8, "x", 0), RT_FMT_EARG);
    rt_fmt_close(f);
    // Unloading succeeds once the formatter opened on the package has been closed.
    EXPECT_EQ(rt_pkg_unload(reg, "lsf"), 0);
}

// Values are copied when added: changing number to 99 and overwriting text afterwards must not
// change the output.
TEST(FmtTest, ArgumentListsKeepTheirOwnCopies) {
    rt_fmt_args *list = rt_fmt_args_new(nullptr, 0);
    ASSERT_NE(list, nullptr);
    int32_t number = 7;
    uint8_t byte = 0x0B;
    int16_t shrt = -2;
    char text[] = "first";
    ASSERT_EQ(rt_fmt_args_add(nullptr, list, -1, 25, text, 0), 0);
    ASSERT_EQ(rt_fmt_args_add(nullptr, list, -1, 8, &number, 0), 0);
    // A length of 3 keeps only "abc" of the text; -1 takes the text whole.
    ASSERT_EQ(rt_fmt_args_add(nullptr, list, 3, 25, "abcdef", 0), 0);
    ASSERT_EQ(rt_fmt_args_add(nullptr, list, -1, 3, &byte, 0), 0);
    ASSERT_EQ(rt_fmt_args_add(nullptr, list, -1, 4, &shrt, 0), 0);
    // A null text is accepted with code 25 and prints "(null)". The same null with code 5 is
    // refused in the refusal test.
    ASSERT_EQ(rt_fmt_args_add(nullptr, list, -1, 25, nullptr, 0), 0);
    ASSERT_EQ(rt_fmt_args_add(nullptr, list, -1, 8, &number, 0), 0);
    number = 99;
    std::strcpy(text, "XXXXX");

    char buf[64];
    std::memset(buf, kCanary, sizeof buf);
    // Eight conversions over seven values. %c on the number 7 gives byte 0x07, and the last %d
    // prints nothing. Counting: "first 7 abc 0B -2 (null) " is 25 bytes, then 0x07, a space and
    // the line end, 28 in all.
    EXPECT_EQ(rt_fmt_print_args(nullptr, buf, sizeof buf, "%s %d %s %02X %d %s %c %d\n", list), 28);
    EXPECT_STREQ(buf, "first 7 abc 0B -2 (null) \x07 \n") << "the last %d has no value";

    // Size 5 is filled exactly by "first", so the result is RT_FMT_ESMALL and there is no
    // terminator.
    EXPECT_EQ(rt_fmt_print_args(nullptr, buf, 5, "%s %d", list), RT_FMT_ESMALL);
    EXPECT_EQ(std::string(buf, 5), "first");
    rt_fmt_args_free(nullptr, list);
}

TEST(FmtTest, ArgumentListRefusals) {
    rt_fmt_args *list = rt_fmt_args_new(nullptr, 0);
    ASSERT_NE(list, nullptr);
    int32_t v = 1;
    // An unknown type code is refused with RT_FMT_ECODE; a null value pointer with code 5, a
    // length below -1 and a null list are refused with RT_FMT_EARG.
    EXPECT_EQ(rt_fmt_args_add(nullptr, list, -1, 99, &v, 0), RT_FMT_ECODE);
    EXPECT_EQ(rt_fmt_args_add(nullptr, list, -1, 5, nullptr, 0), RT_FMT_EARG);
    EXPECT_EQ(rt_fmt_args_add(nullptr, list, -2, 25, "x", 0), RT_FMT_EARG);
    EXPECT_EQ(rt_fmt_args_add(nullptr, nullptr, -1, 5, &v, 0), RT_FMT_EARG);
    EXPECT_EQ(rt_fmt_print_args(nullptr, nullptr, 8, "x", list), RT_FMT_EARG);
    char buf[8];
    EXPECT_EQ(rt_fmt_print_args(nullptr, buf, sizeof buf, "x", nullptr), RT_FMT_EARG);
    // Nothing was added, so a conversion finds no value.
    EXPECT_EQ(rt_fmt_print_args(nullptr, buf, sizeof buf, "[%d]", list), 2);
    EXPECT_STREQ(buf, "[]");
    rt_fmt_args_free(nullptr, list);
}

} // namespace
