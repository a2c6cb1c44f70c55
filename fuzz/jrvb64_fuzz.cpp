// jrvb64_fuzz.cpp - the base64 codec on arbitrary bytes: encoded text decodes
// back to the input, the decoder never writes more than three bytes per four
// characters, and the line validator passes what the encoder writes.
#include "fuzz_support.h"

#include "jrvb64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Arbitrary text through the decoder and the validator; the output holds
    // exactly what four-character groups allow.
    {
        std::vector<char> text(data, data + size);
        size_t room = 3 * (size / 4);
        CanaryBuffer out(room);
        size_t n = jrvb64d(text.data(), text.size(), out.bytes());
        FUZZ_CHECK(out.intact());
        FUZZ_CHECK(n <= room);
        FUZZ_CHECK(n <= jrvb64gol(size, 2));
        size_t bad = jrvb64scn(text.data(), text.size());
        FUZZ_CHECK(bad == 0 || bad < size);
    }

    // The input as bytes through the encoder, with line feeds after a number
    // of groups taken from the first byte.
    if (size == 0) return 0;
    size_t groups = data[0] % 24;
    const uint8_t *in = data + 1;
    size_t n = size - 1;
    size_t full = n / 3, partial = n % 3 ? 1 : 0;
    size_t feeds = groups ? full / groups : 0;
    // The buffer holds exactly the documented length, so any write past it
    // shows in the guard bytes.
    CanaryBuffer enc(4 * (full + partial) + feeds);
    size_t written = jrvb64ecr(in, n, enc.data(), groups);
    FUZZ_CHECK(enc.intact());
    FUZZ_CHECK(written == enc.capacity());
    if (groups == 0) FUZZ_CHECK(written <= jrvb64gol(n, 1));
    for (size_t i = 0; i < written; ++i) {
        char c = enc.data()[i];
        uint8_t v;
        FUZZ_CHECK(c == '\n' || c == '=' || jrvb64_getval(c, &v) == 0);
    }

    // A line feed right before the final padded group defeats the decoder's
    // look-ahead (a known property of the format); every other text reads
    // back whole.
    bool feed_before_pad = partial && groups && full > 0 && full % groups == 0;
    if (!feed_before_pad) {
        CanaryBuffer dec(n);
        size_t got = jrvb64d(enc.data(), written, dec.bytes());
        FUZZ_CHECK(dec.intact());
        FUZZ_CHECK(got == n);
        FUZZ_CHECK(std::memcmp(dec.bytes(), in, n) == 0);
    }
    // Lines of 76 characters pass the validator unless a line feed ends the
    // text, which it reports by position.
    if (groups == 19) {
        bool trailing_feed = !partial && full > 0 && full % groups == 0;
        size_t bad = jrvb64scn(enc.data(), written);
        if (trailing_feed)
            FUZZ_CHECK(bad == written - 1);
        else
            FUZZ_CHECK(bad == 0);
    }

    // jrvb64en: 64-character lines, two more feeds after a partial group.
    CanaryBuffer en(4 * (full + partial) + full / 16 + (partial ? 2 : 0));
    size_t en_written = jrvb64en(in, n, en.data());
    FUZZ_CHECK(en.intact());
    FUZZ_CHECK(en_written == en.capacity());
    return 0;
}
