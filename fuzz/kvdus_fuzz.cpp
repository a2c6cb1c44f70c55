// kvdus_fuzz.cpp - the string operations on arbitrary bytes in the working
// character set (AL32UTF8): copies stay inside their buffers, comparisons and
// searches agree with the byte functions wherever a byte decides, and
// stepping by characters never leaves the text; then the checks that hold
// in any set, in the working set that the first byte chooses.
#include "fuzz_sets.h"

#include "kvdum.h"
#include "kvdus.h"

#include <algorithm>
#include <strings.h>

namespace {

// Collapses a comparison result to -1, 0 or 1, because the checks here compare only the sign and
// never the size of the difference; for example, 42 gives 1 and -7 gives -1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

bool is_ascii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Only the success flag of the decode is used; the decoded code points are thrown away.
bool valid_utf8(const std::string &s) {
    std::vector<uint32_t> ignored;
    return fuzz::utf8_decode(s, &ignored);
}

void check_copies(kvductx *ctx, const std::string &a, const std::string &b) {
    int32_t len = kvdusslStrlen(ctx, a.c_str());
    FUZZ_CHECK(len == static_cast<int32_t>(a.size()));

    char *dup = kvdussdStrdup(ctx, a.c_str());
    FUZZ_CHECK(dup != nullptr && a == dup);
    kvdumfFree(ctx, dup);
    char *folded = kvdussiStrcasedup(ctx, a.c_str());
    FUZZ_CHECK(folded != nullptr);
    if (is_ascii(a)) {
        std::string lower = a;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        FUZZ_CHECK(lower == folded);
    }
    kvdumfFree(ctx, folded);

    CanaryBuffer copy(a.size() + 1);
    FUZZ_CHECK(kvdusspStrcpy(ctx, copy.data(), a.c_str()) == KVDU_OK);
    FUZZ_CHECK(copy.intact() && a == copy.data());

    // A bounded copy writes no more than n bytes and only whole characters
    // of the source's beginning.
    size_t n = b.size() % (a.size() + 1);
    // n lies between 0 and a.size(), so a bounded copy sometimes has to stop inside a multibyte
    // character; for example, a of 3 bytes and b of 7 bytes give 7 % 4 = 3.
    CanaryBuffer part(n);
    FUZZ_CHECK(kvdussnStrncpy(ctx, part.data(), a.c_str(), static_cast<int32_t>(n)) == KVDU_OK);
    FUZZ_CHECK(part.intact());
    // Counts the leading bytes up to the first 0x5A, which this loop treats as a byte the copy
    // left unwritten.
    size_t copied = 0;
    while (copied < n && part.bytes()[copied] != 0x5A)
        ++copied;
    FUZZ_CHECK(std::memcmp(part.data(), a.data(), copied) == 0 || copied == 0);

    CanaryBuffer joined(a.size() + b.size() + 1);
    std::memcpy(joined.data(), a.c_str(), a.size() + 1);
    FUZZ_CHECK(kvdusscStrcat(ctx, joined.data(), b.c_str()) == KVDU_OK);
    FUZZ_CHECK(joined.intact() && a + b == joined.data());

    CanaryBuffer njoined(a.size() + n + 1);
    std::memcpy(njoined.data(), a.c_str(), a.size() + 1);
    FUZZ_CHECK(kvdusscStrncat(ctx, njoined.data(), b.c_str(), static_cast<int32_t>(n)) == KVDU_OK);
    FUZZ_CHECK(njoined.intact());
    // Only the first a.size() bytes are compared, since the appended part of b may stop short of n
    // bytes at a character boundary.
    FUZZ_CHECK(std::strncmp(njoined.data(), a.c_str(), a.size()) == 0);
}

void check_compares(kvductx *ctx, const std::string &a, const std::string &b) {
    FUZZ_CHECK(sign(kvduscmStrcmp(ctx, a.c_str(), b.c_str())) ==
               sign(std::strcmp(a.c_str(), b.c_str())));
    // Any text compares equal to itself, whatever its bytes.
    FUZZ_CHECK(kvduscmStrcmp(ctx, a.c_str(), a.c_str()) == 0);
    int ab = kvdusicStrcasecmp(ctx, a.c_str(), b.c_str());
    int ba = kvdusicStrcasecmp(ctx, b.c_str(), a.c_str());
    // Swapping the arguments must flip the sign for any bytes, ASCII or not.
    FUZZ_CHECK(sign(ab) == -sign(ba));
    FUZZ_CHECK(kvdusicStrcasecmp(ctx, a.c_str(), a.c_str()) == 0);
    int32_t n = static_cast<int32_t>(std::min(a.size(), b.size()));
    // The byte functions serve as a reference only when both strings are ASCII, where each byte is
    // a whole character and case folding is the plain A-Z range.
    if (is_ascii(a) && is_ascii(b)) {
        FUZZ_CHECK(sign(kvduscmStrncmp(ctx, a.c_str(), b.c_str(), n)) ==
                   sign(std::strncmp(a.c_str(), b.c_str(), static_cast<size_t>(n))));
        FUZZ_CHECK(sign(ab) == sign(strcasecmp(a.c_str(), b.c_str())));
        FUZZ_CHECK(sign(kvdusicStrncasecmp(ctx, a.c_str(), b.c_str(), n)) ==
                   sign(strncasecmp(a.c_str(), b.c_str(), static_cast<size_t>(n))));
    }
}

void check_searches(kvductx *ctx, const std::string &a, const std::string &b) {
    const char *s = a.c_str();
    // Every ASCII byte is a whole character, so byte searches decide.
    for (unsigned char c : b) {
        // A zero byte is skipped because strchr would find the terminator, and bytes of 0x80 and
        // above can be parts of characters.
        if (c == 0 || c >= 0x80) continue;
        FUZZ_CHECK(kvdusstStrChr(ctx, s, c) == std::strchr(s, c));
        FUZZ_CHECK(kvdusstStrrChr(ctx, s, c) == std::strrchr(s, c));
    }
    if (is_ascii(b) && !b.empty())
        FUZZ_CHECK(kvdusstStrpBrk(ctx, s, b.c_str()) == std::strpbrk(s, b.c_str()));
    if (!b.empty()) {
        const char *hit = kvdusstStrStr(ctx, s, b.c_str());
        if (hit) {
            // A hit must lie wholly inside a and hold b's bytes, even where the byte strstr might
            // disagree.
            FUZZ_CHECK(hit >= s && hit + b.size() <= s + a.size());
            FUZZ_CHECK(std::memcmp(hit, b.data(), b.size()) == 0);
        }
        if (is_ascii(a) && is_ascii(b)) FUZZ_CHECK(hit == std::strstr(s, b.c_str()));
    }

    // The trim works in place, so it is given a writable copy rather than a itself.
    std::string trimmed = a;
    const char *word = kvdusstStrTrim(ctx, trimmed.data());
    FUZZ_CHECK(word >= trimmed.data() && word <= trimmed.data() + trimmed.size());
    FUZZ_CHECK(std::strchr(word, ' ') == nullptr);
}

void check_steps(kvductx *ctx, const std::string &a) {
    const char *s = a.c_str();
    std::vector<size_t> starts;
    size_t pos = 0;
    bool multibyte = false;
    // Walks forward one character at a time and records where each one starts, so the backward
    // pass can retrace the same starts.
    while (pos < a.size()) {
        starts.push_back(pos);
        int32_t step = kvdusicIsIncPtr(ctx, s + pos, 1);
        FUZZ_CHECK(step >= 1 && step <= 4);
        FUZZ_CHECK(pos + static_cast<size_t>(step) <= a.size());
        if (step > 1) multibyte = true;
        (void)kvdusibIsDigit(ctx, s + pos);
        (void)kvdusibIsAlpha(ctx, s + pos);
        (void)kvdusibIsGraph(ctx, s + pos);
        (void)kvdusibIsPunct(ctx, s + pos);
        (void)kvdusibIsSpace(ctx, s + pos);
        pos += static_cast<size_t>(step);
    }
    // The multibyte report must agree with whether any forward step took more than one byte.
    FUZZ_CHECK(kvdusmIsMultibyte(ctx, s) == (multibyte ? 1 : 0));
    if (!valid_utf8(a)) return;
    // In valid text, stepping back retraces the forward boundaries.
    for (size_t i = starts.size(); i-- > 0;) {
        // For a = "aé" (bytes 61 C3 A9), starts is {0, 1}; when i = 1, end = 3, and stepping back
        // from s + 3 must give 2.
        size_t end = i + 1 < starts.size() ? starts[i + 1] : a.size();
        FUZZ_CHECK(kvdusicIsDecPtr(ctx, s + end, 1) == static_cast<int32_t>(end - starts[i]));
    }
    // Stepping over every character in one call lands exactly at the end of the text.
    if (!starts.empty())
        FUZZ_CHECK(kvdusicIsIncPtr(ctx, s, static_cast<int32_t>(starts.size())) ==
                   static_cast<int32_t>(a.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvductx *ctx = fuzz::context();
    // The block count taken here is checked again at the end, so that every check in between frees
    // whatever it allocated.
    size_t before = fuzz::live_blocks();
    std::vector<std::string> parts = fuzz::split_zero(data, size);
    const std::string &a = parts[0];
    // Without a zero byte in the input there is no second part, and b stays empty.
    std::string b = parts.size() > 1 ? parts[1] : std::string();
    check_copies(ctx, a, b);
    check_compares(ctx, a, b);
    check_searches(ctx, a, b);
    check_steps(ctx, a);
    // The same bytes in a working set that the first byte chooses.
    fuzz::check_in_set(size > 0 ? data[0] : 0, a, b);
    FUZZ_CHECK(fuzz::live_blocks() == before);
    return 0;
}
