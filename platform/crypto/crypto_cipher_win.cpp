// crypto_cipher_win.cpp - single-block DES on CryptoAPI (BCrypt has DES on
// Windows but not under Wine; CryptoAPI has it on both).
#include "crypto.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstring>

namespace {

constexpr size_t des_key_size = 8;
constexpr size_t des_block_size = 8;

// The provider, acquired once for the process without a key container.
HCRYPTPROV des_provider() {
    static const HCRYPTPROV prov = [] {
        HCRYPTPROV p = 0;
        if (!CryptAcquireContextW(&p, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL,
                                  CRYPT_VERIFYCONTEXT))
            return static_cast<HCRYPTPROV>(0);
        return p;
    }();
    return prov;
}

struct des_key_blob {
    BLOBHEADER header;
    DWORD size;
    BYTE key[des_key_size];
};

} // namespace

extern "C" int crypto_encrypt(uint32_t selector, const crypto_key *key, uint32_t flags,
                              const uint8_t *in, size_t in_length, uint8_t *out,
                              size_t *out_length) {
    if (selector != CRYPTO_DES_BLOCK) return CRYPTO_EALG;
    if (key == nullptr || key->bytes == nullptr || key->length != des_key_size || flags != 0 ||
        in == nullptr || in_length != des_block_size || out == nullptr)
        return CRYPTO_EARG;
    HCRYPTPROV prov = des_provider();
    if (prov == 0) return CRYPTO_EALG;
    des_key_blob blob{};
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.aiKeyAlg = CALG_DES;
    blob.size = des_key_size;
    std::memcpy(blob.key, key->bytes, des_key_size);
    HCRYPTKEY k = 0;
    BOOL ok = CryptImportKey(prov, reinterpret_cast<const BYTE *>(&blob), sizeof blob, 0, 0, &k);
    crypto_wipe(&blob, sizeof blob);
    if (!ok) return CRYPTO_EARG;
    // One block, no chaining and no padding: ECB, and not the final block
    // (the final one would gain a padding block).
    DWORD mode = CRYPT_MODE_ECB;
    DWORD length = des_block_size;
    std::memcpy(out, in, des_block_size);
    ok = CryptSetKeyParam(k, KP_MODE, reinterpret_cast<const BYTE *>(&mode), 0) &&
         CryptEncrypt(k, 0, FALSE, 0, out, &length, des_block_size);
    CryptDestroyKey(k);
    if (!ok || length != des_block_size) {
        crypto_wipe(out, des_block_size);
        return CRYPTO_EARG;
    }
    if (out_length != nullptr) *out_length = des_block_size;
    return 0;
}
