// kvdustok_fuzz.cpp - tokenizer, number test and quote doubling on arbitrary
// bytes. Tokens and delimiters put back together give the text; a number
// agrees with a plain reading of its digits; the quoted copy stays inside
// its 256 bytes and undoubles to a prefix of the source; then the checks
// that hold in any set, in the working set that the first byte chooses.
#include "fuzz_sets.h"

#include "kvdum.h"
#include "kvdus.h"

namespace {

bool ascii(const std::string &s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

void check_tokens(kvductx *ctx, const std::string &text, const std::string &delims) {
    int32_t count = -1;
    kvdutoken *list = kvdusistokenize(ctx, text.c_str(), delims.c_str(), &count);
    std::vector<std::string> tokens;
    for (kvdutoken *t = list; t;) {
        FUZZ_CHECK(t->token != nullptr);
        tokens.emplace_back(t->token);
        kvdutoken *next = t->next;
        kvdumfFree(ctx, t->token);
        kvdumfFree(ctx, t);
        t = next;
    }
    FUZZ_CHECK(count == static_cast<int32_t>(tokens.size()));
    if (text.empty()) {
        FUZZ_CHECK(list == nullptr && count == 0);
        return;
    }
    FUZZ_CHECK(count >= 1);
    // An ASCII byte is a whole character in every input, so with ASCII
    // delimiters each delimiter byte of the text ends exactly one token.
    if (!ascii(delims)) return;
    std::string joined;
    size_t splits = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (delims.find(text[i]) != std::string::npos) ++splits;
    FUZZ_CHECK(tokens.size() == splits + 1);
    size_t pos = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        FUZZ_CHECK(text.compare(pos, tokens[i].size(), tokens[i]) == 0);
        for (char c : tokens[i])
            FUZZ_CHECK(delims.find(c) == std::string::npos);
        pos += tokens[i].size();
        if (i + 1 < tokens.size()) ++pos; // the delimiter
    }
    FUZZ_CHECK(pos == text.size());
}

void check_number(kvductx *ctx, const std::string &text) {
    int32_t value = 0x5A5A5A5A;
    int rc = kvdussiIsStrNum(ctx, text.c_str(), &value);
    FUZZ_CHECK(rc == 0 || rc == KVDU_ELOWER);
    if (rc != 0) FUZZ_CHECK(value == 0x5A5A5A5A);
    bool plain = true, other_ascii = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool sign = i == 0 && (c == '-' || c == '+');
        if (c >= '0' && c <= '9') continue;
        if (sign) continue;
        plain = false;
        if (static_cast<unsigned char>(c) < 0x80) other_ascii = true;
    }
    if (other_ascii) FUZZ_CHECK(rc == KVDU_ELOWER);
    if (plain) {
        // A number is one only within 32 bits; outside them the value stays.
        bool negative = !text.empty() && text[0] == '-';
        int64_t magnitude = 0;
        for (char c : text) {
            if (c < '0' || c > '9') continue;
            if (magnitude <= int64_t(INT32_MAX) + 1) magnitude = magnitude * 10 + (c - '0');
        }
        int64_t v = negative ? -magnitude : magnitude;
        if (v >= INT32_MIN && v <= INT32_MAX) {
            FUZZ_CHECK(rc == 0);
            bool digits = text.find_first_of("0123456789") != std::string::npos;
            if (digits) FUZZ_CHECK(value == static_cast<int32_t>(v));
        } else {
            FUZZ_CHECK(rc == KVDU_ELOWER && value == 0x5A5A5A5A);
        }
    }
}

void check_quoted(kvductx *ctx, const std::string &src) {
    CanaryBuffer dst(256);
    FUZZ_CHECK(kvdusnIsSingleQuoted(ctx, src.c_str(), dst.data()) == KVDU_OK);
    FUZZ_CHECK(dst.intact());
    const void *end = std::memchr(dst.data(), 0, 256);
    FUZZ_CHECK(end != nullptr);
    std::string out(dst.data());
    std::string undoubled;
    for (size_t i = 0; i < out.size(); ++i) {
        undoubled.push_back(out[i]);
        if (out[i] == '\'') {
            // Every quote comes doubled; never a lone one at the end.
            FUZZ_CHECK(i + 1 < out.size() && out[i + 1] == '\'');
            ++i;
        }
    }
    FUZZ_CHECK(src.compare(0, undoubled.size(), undoubled) == 0);
    // A short source fits whole.
    size_t quotes = 0;
    for (char c : src)
        quotes += c == '\'';
    if (src.size() + quotes < 255) FUZZ_CHECK(undoubled == src);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvductx *ctx = fuzz::context();
    size_t before = fuzz::live_blocks();
    std::vector<std::string> parts = fuzz::split_zero(data, size);
    const std::string &text = parts[0];
    std::string delims = parts.size() > 1 ? parts[1] : std::string(",");
    check_tokens(ctx, text, delims);
    check_number(ctx, text);
    check_quoted(ctx, text);
    // The same bytes in a working set that the first byte chooses.
    fuzz::check_in_set(size > 0 ? data[0] : 0, text, delims);
    FUZZ_CHECK(fuzz::live_blocks() == before);
    return 0;
}
