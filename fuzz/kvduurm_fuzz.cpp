// kvduurm_fuzz.cpp - the wildcard matcher on arbitrary text and pattern
// (split at the first zero byte), against a small reference matcher over
// the characters of valid UTF-8; on any input the answer is 0 or 1, a text
// matches itself and "*" matches everything.
#include "fuzz_support.h"

#include "kvduu.h"

namespace {

// Code points of strict UTF-8, or false for anything else.
bool decode(const std::string &s, std::vector<uint32_t> *out) {
    out->clear();
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (b < 0x80) {
            n = 0, cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, cp = b & 0x07;
        } else {
            return false;
        }
        if (n > 0 && i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out->push_back(cp);
        i += n + 1;
    }
    return true;
}

// Whole-text match, '*' any run; table over (text, pattern) positions.
bool reference_match(const std::vector<uint32_t> &t, const std::vector<uint32_t> &p) {
    std::vector<std::vector<char>> m(t.size() + 1, std::vector<char>(p.size() + 1, 0));
    m[t.size()][p.size()] = 1;
    for (size_t j = p.size(); j-- > 0;)
        m[t.size()][j] = p[j] == '*' && m[t.size()][j + 1];
    for (size_t i = t.size(); i-- > 0;)
        for (size_t j = p.size(); j-- > 0;)
            m[i][j] =
                p[j] == '*' ? (m[i][j + 1] || m[i + 1][j]) : (p[j] == t[i] && m[i + 1][j + 1]);
    return m[0][0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 512) return 0; // quadratic by design; long inputs add nothing
    kvductx *ctx = fuzz::context();
    std::vector<std::string> parts = fuzz::split_zero(data, size);
    const std::string &text = parts[0];
    const std::string pattern = parts.size() > 1 ? parts[1] : std::string("*");

    int got = kvduurmExpressionMatch(ctx, text.c_str(), pattern.c_str());
    FUZZ_CHECK(got == 0 || got == 1);
    FUZZ_CHECK(kvduurmExpressionMatch(ctx, text.c_str(), "*") == 1);
    if (text.find('*') == std::string::npos)
        FUZZ_CHECK(kvduurmExpressionMatch(ctx, text.c_str(), text.c_str()) == 1);

    std::vector<uint32_t> t, p;
    if (decode(text, &t) && decode(pattern, &p)) FUZZ_CHECK(got == (reference_match(t, p) ? 1 : 0));
    return 0;
}
