// crypto_random.cpp - the small random generator: kernel randomness mixed
// with caller bytes, then a SHA-256 based step function over two words.
#include "crypto.h"
#include "crypto_fault.h"

#include <nettle/sha2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace {

std::atomic<int> random_fault{0};

// Fills buf from the kernel, retrying short reads and interruptions.
bool kernel_random(uint8_t *buf, size_t length) {
    if (random_fault.load(std::memory_order_relaxed) != 0) return false;
    size_t got = 0;
    while (got < length) {
        ssize_t n = getrandom(buf + got, length - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

const char seed_label[] = "vdx random seed";
const char step_label[] = "vdx random step";

} // namespace

extern "C" void crypto_fault_random(int fail) {
    random_fault.store(fail);
}

extern "C" int crypto_random_seed(const void *seed, size_t length, uint32_t flags,
                                  crypto_random *state) {
    if (state == nullptr || flags != 0 || (seed == nullptr && length != 0)) return CRYPTO_EARG;
    // The seed bytes alone (a password, for a crypt salt) would make the
    // output predictable from them; the kernel's bytes keep it secret.
    uint8_t entropy[32];
    if (!kernel_random(entropy, sizeof entropy)) return CRYPTO_ERANDOM;
    sha256_ctx h;
    sha256_init(&h);
    sha256_update(&h, sizeof seed_label, reinterpret_cast<const uint8_t *>(seed_label));
    sha256_update(&h, sizeof entropy, entropy);
    if (length != 0) sha256_update(&h, length, static_cast<const uint8_t *>(seed));
    uint8_t out[SHA256_DIGEST_SIZE];
    sha256_digest(&h, sizeof out, out);
    std::memcpy(state->words, out, sizeof state->words);
    // An all-zero state means "not seeded"; keep a seeded one away from it.
    if (state->words[0] == 0 && state->words[1] == 0) state->words[1] = 1;
    crypto_wipe(entropy, sizeof entropy);
    crypto_wipe(out, sizeof out);
    crypto_wipe(&h, sizeof h);
    return 0;
}

extern "C" int crypto_random_number(crypto_random *state, uint32_t *out) {
    if (state == nullptr || out == nullptr) return CRYPTO_EARG;
    if (state->words[0] == 0 && state->words[1] == 0) return CRYPTO_ERANDOM;
    sha256_ctx h;
    sha256_init(&h);
    sha256_update(&h, sizeof step_label, reinterpret_cast<const uint8_t *>(step_label));
    sha256_update(&h, sizeof state->words, reinterpret_cast<const uint8_t *>(state->words));
    uint8_t block[SHA256_DIGEST_SIZE];
    sha256_digest(&h, sizeof block, block);
    std::memcpy(out, block, sizeof *out);
    std::memcpy(state->words, block + 8, sizeof state->words);
    if (state->words[0] == 0 && state->words[1] == 0) state->words[1] = 1;
    crypto_wipe(block, sizeof block);
    crypto_wipe(&h, sizeof h);
    return 0;
}

extern "C" void crypto_random_finish(crypto_random *state) {
    if (state != nullptr) crypto_wipe(state, sizeof *state);
}
