// kvdusmb_fuzz.cpp - the text operations with the working character set
// switched to multi-byte, shift-state and two-byte sets: on arbitrary bytes
// the quoted copy never passes its 256 bytes, tokens and character steps
// stay inside the text, and nothing stays allocated.
#include "fuzz_support.h"

#include "kvdum.h"
#include "kvdus.h"

namespace {

const char *const settings[] = {".Shift_JIS",   ".EUC-JP",   ".GB18030",
                                ".ISO-2022-JP", ".UTF-16BE", ".ISO-8859-1"};
constexpr size_t setting_count = sizeof settings / sizeof settings[0];

struct Sets {
    alignas(8) unsigned char bufs[setting_count][NLS_ENV_SIZE]{};
    nls_env *env[setting_count]{};
    explicit Sets(kvductx *ctx) {
        for (size_t i = 0; i < setting_count; ++i) {
            env[i] = nls_env_from_name(settings[i], -1, bufs[i], 2, &ctx->nls_ctx);
            FUZZ_CHECK(env[i] != nullptr);
        }
    }
};

// Points the context's working environment elsewhere for one input.
class Working {
  public:
    Working(kvductx *ctx, nls_env *env) : ctx_(ctx), saved_(ctx->nls_env) { ctx->nls_env = env; }
    ~Working() { ctx_->nls_env = saved_; }
    Working(const Working &) = delete;
    Working &operator=(const Working &) = delete;

  private:
    kvductx *ctx_;
    nls_env *saved_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    kvductx *ctx = fuzz::context();
    static Sets sets(ctx);
    size_t which = data[0] % setting_count;
    Working working(ctx, sets.env[which]);
    size_t before = fuzz::live_blocks();

    // Text and delimiters, each ended by four zero bytes so that every
    // form of terminator is there.
    const uint8_t *payload = data + 2;
    size_t n = size - 2;
    size_t cut = data[1] % (n + 1);
    std::vector<char> text(payload, payload + cut);
    std::vector<char> delims(payload + cut, payload + n);
    text.insert(text.end(), 4, 0);
    delims.insert(delims.end(), 4, 0);
    const long len = kvdusslStrlen(ctx, text.data());
    FUZZ_CHECK(len >= 0 && static_cast<size_t>(len) <= text.size() - 2);

    fuzz::Guarded quoted(256);
    FUZZ_CHECK(kvdusnIsSingleQuoted(ctx, text.data(), quoted.data()) == 0);
    FUZZ_CHECK(quoted.intact());

    int32_t count = -1;
    kvdutoken *list = kvdusistokenize(ctx, text.data(), delims.data(), &count);
    int32_t nodes = 0;
    size_t token_bytes = 0;
    for (kvdutoken *t = list; t; ++nodes) {
        FUZZ_CHECK(t->token != nullptr);
        token_bytes += static_cast<size_t>(kvdusslStrlen(ctx, t->token));
        kvdutoken *next = t->next;
        kvdumfFree(ctx, t->token);
        kvdumfFree(ctx, t);
        t = next;
    }
    FUZZ_CHECK(nodes == count);
    // Each token starts in the single-byte state: in a set with shift states
    // it may need its own three-byte switch into the multi-byte state and
    // another back out, which the text held only once.
    FUZZ_CHECK(token_bytes <= static_cast<size_t>(len) + 6 * static_cast<size_t>(nodes));

    int32_t value = 0;
    int rc = kvdussiIsStrNum(ctx, text.data(), &value);
    FUZZ_CHECK(rc == 0 || rc == KVDU_ELOWER);

    // Character by character to the terminator, never past it.
    long pos = 0;
    while (pos < len) {
        int32_t step = kvdusicIsIncPtr(ctx, text.data() + pos, 1);
        FUZZ_CHECK(step >= 1 && step <= 4);
        pos += step;
        FUZZ_CHECK(static_cast<size_t>(pos) <= text.size());
    }
    (void)kvdusmIsMultibyte(ctx, text.data());
    (void)kvdusstStrChr(ctx, text.data(), 0x20);
    (void)kvdusstStrrChr(ctx, text.data(), 0x20);
    (void)kvdusstStrpBrk(ctx, text.data(), delims.data());
    char *dup = kvdussdStrdup(ctx, text.data());
    FUZZ_CHECK(dup != nullptr);
    FUZZ_CHECK(std::memcmp(dup, text.data(), static_cast<size_t>(len)) == 0);
    kvdumfFree(ctx, dup);
    FUZZ_CHECK(fuzz::live_blocks() == before);
    return 0;
}
