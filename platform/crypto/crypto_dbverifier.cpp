// crypto_dbverifier.cpp - the database verifier generator: PBKDF2-HMAC-SHA256
// with the password as key over a salt block that binds the mode, the user
// name, the caller's salt and the caller's label.
#include "crypto.h"
#include "crypto_os.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t default_iterations = 10000;
constexpr uint32_t max_iterations = 10000000;

// One label per mode keeps the three versions' verifiers unrelated even for
// equal inputs.
const char *mode_label(int mode) {
    switch (mode) {
    case 1:
        return "vdx dbverifier 1.0";
    case 2:
        return "vdx dbverifier 1.E";
    case 3:
        return "vdx dbverifier 1.C";
    default:
        return nullptr;
    }
}

bool blob_ok(const crypto_blob *b) {
    return b == nullptr || b->data != nullptr || b->length == 0;
}

// Length-prefixed so that moving bytes from one field into the next changes
// the salt block ("ab"+"c" and "a"+"bc" differ).
bool append_field(std::vector<uint8_t> &out, const crypto_blob *b) {
    size_t n = b == nullptr ? 0 : b->length;
    if (n > 0xFFFFFFFFu) return false;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(n >> shift));
    if (n != 0) {
        auto p = static_cast<const uint8_t *>(b->data);
        out.insert(out.end(), p, p + n);
    }
    return true;
}

// Decimal text of 1 to max_iterations; absent or empty means the default.
bool parse_iterations(const crypto_blob *b, uint32_t *count) {
    if (b == nullptr || b->length == 0) {
        *count = default_iterations;
        return true;
    }
    if (b->length > 8) return false;
    auto p = static_cast<const char *>(b->data);
    uint32_t v = 0;
    for (size_t i = 0; i < b->length; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(p[i] - '0');
    }
    if (v == 0 || v > max_iterations) return false;
    *count = v;
    return true;
}

} // namespace

extern "C" int crypto_dbverifier_generate(uint8_t out[16], const crypto_blob *in1,
                                          const crypto_blob *in2, const crypto_blob *in3,
                                          const crypto_blob *in4, const crypto_blob *in5,
                                          int mode) {
    const char *label = mode_label(mode);
    if (label == nullptr) return CRYPTO_EALG;
    if (out == nullptr || in2 == nullptr || !blob_ok(in1) || !blob_ok(in2) || !blob_ok(in3) ||
        !blob_ok(in4) || !blob_ok(in5))
        return CRYPTO_EARG;
    uint32_t iterations;
    if (!parse_iterations(in4, &iterations)) return CRYPTO_EARG;
    try {
        std::vector<uint8_t> salt(label, label + std::strlen(label) + 1);
        if (!append_field(salt, in1) || !append_field(salt, in3) || !append_field(salt, in5))
            return CRYPTO_EARG;
        bool derived = crypto_os_pbkdf2_sha256(static_cast<const uint8_t *>(in2->data), in2->length,
                                               iterations, salt.data(), salt.size(), out, 16);
        // The user name and label are not secret, but the block may be read
        // back from freed memory together with other account data.
        crypto_wipe(salt.data(), salt.size());
        if (!derived) return CRYPTO_EARG;
    } catch (...) {
        return CRYPTO_EARG;
    }
    return 0;
}
