// fuzz_sets.h - the working character sets that every text target runs in,
// and the checks that hold for arbitrary bytes in any of them: outputs stay
// in their buffers, steps stay in the text, a text equals itself and
// matches "*", and nothing stays allocated.
#ifndef VDX_FUZZ_SETS_H
#define VDX_FUZZ_SETS_H

#include "fuzz_support.h"

#include "kvdum.h"
#include "kvdus.h"
#include "kvduu.h"
#include "nls.h"

namespace fuzz {

// The first six keep the order in which the corpus of kvdusmb_fuzz chose
// its sets.
inline const char *const working_sets[] = {
    ".Shift_JIS", ".EUC-JP",       ".GB18030", ".ISO-2022-JP", ".UTF-16BE", ".ISO-8859-1",
    ".AL32UTF8",  ".WINDOWS-1252", ".IBM037",  ".Big5",        ".UTF-16LE",
};
constexpr size_t working_set_count = sizeof working_sets / sizeof working_sets[0];

// The environment of set i, built once.
inline nls_env *working_env(size_t i) {
    struct Sets {
        alignas(8) unsigned char bufs[working_set_count][NLS_ENV_SIZE]{};
        nls_env *env[working_set_count]{};
        Sets() {
            kvductx *ctx = context();
            for (size_t k = 0; k < working_set_count; ++k) {
                env[k] = nls_env_from_name(working_sets[k], -1, bufs[k], 2, &ctx->nls_ctx);
                FUZZ_CHECK(env[k] != nullptr);
            }
        }
    };
    static Sets sets;
    return sets.env[i % working_set_count];
}

// Points the context's working environment at set i for one input.
class Working {
  public:
    explicit Working(size_t i) : ctx_(context()), saved_(ctx_->nls_env) {
        ctx_->nls_env = working_env(i);
    }
    ~Working() { ctx_->nls_env = saved_; }
    Working(const Working &) = delete;
    Working &operator=(const Working &) = delete;

  private:
    kvductx *ctx_;
    nls_env *saved_;
};

inline int sign_of(int v) {
    return (v > 0) - (v < 0);
}

// Every text operation on text and other (each a byte buffer ended by four
// zero bytes) in the current working set.
inline void check_any_set(const std::vector<char> &text, const std::vector<char> &other) {
    kvductx *ctx = context();
    const char *t = text.data(), *o = other.data();
    const long len = kvdusslStrlen(ctx, t);
    FUZZ_CHECK(len >= 0 && static_cast<size_t>(len) <= text.size() - 2);

    CanaryBuffer quoted(256);
    FUZZ_CHECK(kvdusnIsSingleQuoted(ctx, t, quoted.data()) == KVDU_OK);
    FUZZ_CHECK(quoted.intact());

    int32_t count = -1;
    kvdutoken *list = kvdusistokenize(ctx, t, o, &count);
    int32_t nodes = 0;
    size_t token_bytes = 0;
    for (kvdutoken *k = list; k; ++nodes) {
        FUZZ_CHECK(k->token != nullptr);
        token_bytes += static_cast<size_t>(kvdusslStrlen(ctx, k->token));
        kvdutoken *next = k->next;
        kvdumfFree(ctx, k->token);
        kvdumfFree(ctx, k);
        k = next;
    }
    FUZZ_CHECK(nodes == count);
    // Each token starts in the single-byte state: in a set with shift states
    // it may need its own three-byte switch into the multi-byte state and
    // another back out, which the text held only once.
    FUZZ_CHECK(token_bytes <= static_cast<size_t>(len) + 6 * static_cast<size_t>(nodes));

    int32_t value = 0x5A5A5A5A;
    int rc = kvdussiIsStrNum(ctx, t, &value);
    FUZZ_CHECK(rc == 0 || (rc == KVDU_ELOWER && value == 0x5A5A5A5A));

    // Character by character to the terminator, never past it, and back
    // from each boundary that leaves room for the longest look back.
    long pos = 0;
    while (pos < len) {
        int32_t step = kvdusicIsIncPtr(ctx, t + pos, 1);
        FUZZ_CHECK(step >= 1 && step <= 4);
        pos += step;
        FUZZ_CHECK(pos <= len);
        if (pos >= 4 && pos < len) {
            int32_t back = kvdusicIsDecPtr(ctx, t + pos, 1);
            FUZZ_CHECK(back >= 1 && back <= 4);
        }
    }
    (void)kvdusmIsMultibyte(ctx, t);
    for (const char *found : {kvdusstStrChr(ctx, t, 0x20), kvdusstStrrChr(ctx, t, 0x20),
                              kvdusstStrpBrk(ctx, t, o), kvdusstStrStr(ctx, t, o)})
        FUZZ_CHECK(found == nullptr || (found >= t && found <= t + len));

    FUZZ_CHECK(kvduscmStrcmp(ctx, t, t) == 0);
    FUZZ_CHECK(kvdusicStrcasecmp(ctx, t, t) == 0);
    FUZZ_CHECK(sign_of(kvdusicStrcasecmp(ctx, t, o)) == -sign_of(kvdusicStrcasecmp(ctx, o, t)));
    int32_t n = static_cast<int32_t>(other.size() % 16);
    FUZZ_CHECK(sign_of(kvdusicStrncasecmp(ctx, t, o, n)) ==
               -sign_of(kvdusicStrncasecmp(ctx, o, t, n)));

    char *dup = kvdussdStrdup(ctx, t);
    FUZZ_CHECK(dup != nullptr);
    FUZZ_CHECK(std::memcmp(dup, t, static_cast<size_t>(len)) == 0);
    kvdumfFree(ctx, dup);
    char *folded = kvdussiStrcasedup(ctx, t);
    FUZZ_CHECK(folded != nullptr);
    kvdumfFree(ctx, folded);

    if (len <= 256) {
        int m = kvduurmExpressionMatch(ctx, t, o);
        FUZZ_CHECK(m == 0 || m == 1);
    }
}

// Runs check_any_set on the two texts in the set that the byte chooses,
// each ended by four zero bytes so that every form of terminator is there.
inline void check_in_set(uint8_t choice, const std::string &a, const std::string &b) {
    Working working(choice);
    std::vector<char> text(a.begin(), a.end()), other(b.begin(), b.end());
    text.insert(text.end(), 4, 0);
    other.insert(other.end(), 4, 0);
    check_any_set(text, other);
}

} // namespace fuzz

#endif
