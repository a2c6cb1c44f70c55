// nls_fuzz.cpp - the NLS iterators and nls_convert on arbitrary bytes in
// several character sets: iterators step inside the text and end exactly at
// its length, output iterators and conversions never write past their room,
// and text that converts comes back the same.
#include "fuzz_support.h"

#include "nls.h"

namespace {

const char *const settings[] = {".AL32UTF8", ".ISO-8859-1",  ".Shift_JIS", ".EUC-JP",
                                ".GB18030",  ".ISO-2022-JP", ".UTF-16BE"};
constexpr size_t setting_count = sizeof settings / sizeof settings[0];

struct Sets {
    nls_ctx ctx{};
    alignas(8) unsigned char bufs[setting_count][NLS_ENV_SIZE]{};
    nls_env *env[setting_count]{};
    Sets() {
        int32_t err = 0;
        nls_ctx_init(&ctx, nls_open(0, 1, &err));
        for (size_t i = 0; i < setting_count; ++i) {
            env[i] = nls_env_from_name(settings[i], -1, bufs[i], 2, &ctx);
            FUZZ_CHECK(env[i] != nullptr);
        }
    }
};

Sets &sets() {
    static Sets s;
    return s;
}

void check_iteration(const std::string &text, const nls_env *env, nls_ctx *ctx) {
    std::vector<char> bytes(text.begin(), text.end());
    bytes.resize(bytes.size() + 4, 0);
    long len = static_cast<long>(text.size());
    nls_iter it;
    long start = nls_iter_string(bytes.data(), len, &it, env, ctx);
    FUZZ_CHECK(start >= 0 && start <= len);
    long steps = 0;
    while (it.pos < len) {
        long before = it.pos;
        int clen = nls_iter_char_len(&it);
        (void)nls_is_digit(&it);
        (void)nls_is_alpha(&it);
        (void)nls_is_space(&it);
        (void)nls_is_punct(&it);
        (void)nls_is_graph(&it);
        int n = nls_iter_next(&it);
        FUZZ_CHECK(n >= 1 && n <= 4);
        FUZZ_CHECK(it.pos == before + n);
        FUZZ_CHECK(clen >= 1);
        FUZZ_CHECK(it.pos <= len);
        FUZZ_CHECK(++steps <= len);
    }
    FUZZ_CHECK(it.pos == len);
    // Past the end an iterator moves one byte and reports nothing.
    FUZZ_CHECK(nls_iter_next(&it) == 0);

    // Whole characters into a small output iterator: never a byte past its
    // capacity, never a cut character.
    long cap = len / 2 + 1;
    CanaryBuffer out(static_cast<size_t>(cap));
    nls_iter w, in;
    nls_iter_open(out.data(), cap, &w, env, ctx, 1);
    nls_iter_string(bytes.data(), len, &in, env, ctx);
    long copied = nls_copy_str(&w, cap, &in, len, 0);
    FUZZ_CHECK(out.intact());
    FUZZ_CHECK(copied >= 0 && copied <= cap);
}

long convert(std::vector<char> *dst, long size, int to, const std::string &src, int from,
             nls_ctx *ctx) {
    CanaryBuffer out(static_cast<size_t>(size));
    ctx->error = 0;
    long n =
        nls_convert(out.data(), to, size, src.data(), from, static_cast<long>(src.size()), ctx);
    FUZZ_CHECK(out.intact());
    if (ctx->error) {
        FUZZ_CHECK(n == NLS_CONVERT_EINVALID || n == NLS_CONVERT_ESPACE);
        return -1;
    }
    FUZZ_CHECK(n >= 0 && n <= size);
    dst->assign(out.data(), out.data() + n);
    return n;
}

void check_conversion(const std::string &text, int cs, nls_ctx *ctx) {
    long len = static_cast<long>(text.size());
    std::vector<char> utf8;
    if (convert(&utf8, 4 * len + 16, NLS_CS_AL32UTF8, text, cs, ctx) < 0) return;
    std::string u(utf8.begin(), utf8.end());
    std::vector<char> back;
    long n = convert(&back, 8 * static_cast<long>(u.size()) + 16, cs, u, NLS_CS_AL32UTF8, ctx);
    FUZZ_CHECK(n >= 0);
    std::vector<char> again;
    FUZZ_CHECK(convert(&again, 4 * n + 16, NLS_CS_AL32UTF8, std::string(back.begin(), back.end()),
                       cs, ctx) >= 0);
    FUZZ_CHECK(again == utf8);
    // One byte short of the result: refused, nothing written past the room.
    if (n > 0) {
        std::vector<char> tight;
        FUZZ_CHECK(convert(&tight, n - 1, cs, u, NLS_CS_AL32UTF8, ctx) < 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    Sets &s = sets();
    size_t which = data[0] % setting_count;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const nls_env *env = s.env[which];
    check_iteration(text, env, &s.ctx);
    check_conversion(text, env->charset, &s.ctx);

    // UTF-8 to Latin-1 and back: whatever converts returns unchanged, and
    // every Latin-1 text converts.
    const nls_env *latin = s.env[1];
    std::vector<char> l1;
    if (convert(&l1, static_cast<long>(text.size()) + 1, latin->charset, text, NLS_CS_AL32UTF8,
                &s.ctx) >= 0) {
        std::vector<char> u;
        FUZZ_CHECK(convert(&u, 2 * static_cast<long>(l1.size()) + 1, NLS_CS_AL32UTF8,
                           std::string(l1.begin(), l1.end()), latin->charset, &s.ctx) >= 0);
        FUZZ_CHECK(std::string(u.begin(), u.end()) == text);
    }
    std::vector<char> from_latin;
    FUZZ_CHECK(convert(&from_latin, 2 * static_cast<long>(text.size()) + 1, NLS_CS_AL32UTF8, text,
                       latin->charset, &s.ctx) >= 0);
    return 0;
}
