// kvduurm_fuzz.cpp - the wildcard matcher on arbitrary text and pattern
// (split at the first zero byte), against a small reference matcher over
// the characters of valid UTF-8; on any input the answer is 0 or 1, a text
// matches itself and "*" matches everything; then the checks that hold in
// any set, in the working set that the first byte chooses.
#include "fuzz_sets.h"

#include "kvduu.h"

namespace {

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
    if (fuzz::utf8_decode(text, &t) && fuzz::utf8_decode(pattern, &p))
        FUZZ_CHECK(got == (reference_match(t, p) ? 1 : 0));
    // The same bytes in a working set that the first byte chooses.
    fuzz::check_in_set(size > 0 ? data[0] : 0, text, pattern);
    return 0;
}
