// crypto_random.cpp - the small random generator: kernel randomness mixed
// with caller bytes, then a SHA-256 based step function over two words.
#include "crypto.h"
#include "crypto_fault.h"
#include "crypto_os.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

std::atomic<int> random_fault{0};

bool kernel_random(uint8_t *buf, size_t length) {
    if (random_fault.load(std::memory_order_relaxed) != 0) return false;
    return crypto_os_random(buf, length);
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
    uint8_t out[CRYPTO_SHA256_SIZE];
    try {
        // Reserved at once so that no copy of the seed is left behind by a
        // growing buffer.
        std::vector<uint8_t> block;
        block.reserve(sizeof seed_label + sizeof entropy + length);
        block.insert(block.end(), seed_label, seed_label + sizeof seed_label);
        block.insert(block.end(), entropy, entropy + sizeof entropy);
        if (length != 0) {
            auto p = static_cast<const uint8_t *>(seed);
            block.insert(block.end(), p, p + length);
        }
        crypto_sha256(block.data(), block.size(), out);
        crypto_wipe(block.data(), block.size());
    } catch (...) {
        crypto_wipe(entropy, sizeof entropy);
        return CRYPTO_ERANDOM;
    }
    std::memcpy(state->words, out, sizeof state->words);
    // An all-zero state means "not seeded"; keep a seeded one away from it.
    if (state->words[0] == 0 && state->words[1] == 0) state->words[1] = 1;
    crypto_wipe(entropy, sizeof entropy);
    crypto_wipe(out, sizeof out);
    return 0;
}

extern "C" int crypto_random_number(crypto_random *state, uint32_t *out) {
    if (state == nullptr || out == nullptr) return CRYPTO_EARG;
    if (state->words[0] == 0 && state->words[1] == 0) return CRYPTO_ERANDOM;
    uint8_t input[sizeof step_label + sizeof state->words];
    std::memcpy(input, step_label, sizeof step_label);
    std::memcpy(input + sizeof step_label, state->words, sizeof state->words);
    uint8_t block[CRYPTO_SHA256_SIZE];
    crypto_sha256(input, sizeof input, block);
    std::memcpy(out, block, sizeof *out);
    std::memcpy(state->words, block + 8, sizeof state->words);
    if (state->words[0] == 0 && state->words[1] == 0) state->words[1] = 1;
    crypto_wipe(block, sizeof block);
    crypto_wipe(input, sizeof input);
    return 0;
}

extern "C" void crypto_random_finish(crypto_random *state) {
    if (state != nullptr) crypto_wipe(state, sizeof *state);
}
