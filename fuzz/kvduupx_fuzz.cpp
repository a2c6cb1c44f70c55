// kvduupx_fuzz.cpp - the password front end's readers on arbitrary stored
// values: the scheme of a value agrees with a small reference classifier,
// the salt readers never write past their 17 bytes, the verify call gives
// one of its statuses, and no block stays live.
#include "fuzz_support.h"

#include "kvduu.h"

namespace {

int reference_scheme(const std::string &value, bool *ascii) {
    *ascii = true;
    if (value.empty() || value[0] != '{') return KVDUU_SCHEME_NONE;
    size_t close = value.find('}');
    if (close == std::string::npos) return KVDUU_SCHEME_NONE;
    std::string prefix = value.substr(0, close + 1);
    for (char &c : prefix) {
        if (static_cast<unsigned char>(c) >= 0x80) *ascii = false;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static const struct {
        const char *prefix;
        int scheme;
    } schemes[] = {{"{MD4}", KVDUU_SCHEME_MD4},   {"{MD5}", KVDUU_SCHEME_MD5},
                   {"{SHA}", KVDUU_SCHEME_SHA},   {"{CRYPT}", KVDUU_SCHEME_CRYPT},
                   {"{SSHA}", KVDUU_SCHEME_SSHA}, {"{SMD5}", KVDUU_SCHEME_SMD5}};
    for (const auto &s : schemes)
        if (prefix == s.prefix) return s.scheme;
    // Only the lower-case x introduces a site's own scheme.
    if (value.size() > 2 && value[1] == 'x' && value[2] == '-') return KVDUU_SCHEME_EXT;
    return KVDUU_SCHEME_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvductx *ctx = fuzz::context();
    size_t before = fuzz::live_blocks();
    std::string value(reinterpret_cast<const char *>(data), size);
    // The verify call takes every byte, zero bytes included (a database
    // value's raw bytes), with the documented statuses only.
    int verdict = kvduuvpVerifyPassword(ctx, value.data(), static_cast<int32_t>(value.size()),
                                        "Na\0Cl", 5, "realm", "user", "pw");
    FUZZ_CHECK(verdict == 0 || verdict == KVDUU_MISMATCH || verdict == 3 ||
               verdict == KVDUU_EBADSALTED || verdict == KVDUU_ENOMEM || verdict == -1 ||
               verdict == -15);
    value = value.substr(0, value.find('\0'));

    int scheme = kvduupxParseUserPassword(ctx, value.c_str());
    FUZZ_CHECK(scheme >= KVDUU_SCHEME_NONE && scheme <= KVDUU_SCHEME_EXT);
    bool ascii;
    int expected = reference_scheme(value, &ascii);
    // Letter case outside ASCII folds by Unicode rules; compare plain prefixes.
    if (ascii) FUZZ_CHECK(scheme == expected);

    // The value after a closing brace, read as each salted kind.
    size_t close = value.find('}');
    std::string body = close == std::string::npos ? value : value.substr(close + 1);
    for (int kind : {KVDUU_SCHEME_SSHA, KVDUU_SCHEME_SMD5, KVDUU_SCHEME_SHA}) {
        CanaryBuffer salt(17);
        int rc = kvduuSGetSaltFromHashValue(body.c_str(), kind, salt.data());
        FUZZ_CHECK(salt.intact());
        if (kind == KVDUU_SCHEME_SHA) {
            FUZZ_CHECK(rc == 0);
            FUZZ_CHECK(salt.bytes()[0] == 0x5A);
        } else if (rc == 0) {
            FUZZ_CHECK(std::memchr(salt.data(), 0, 17) != nullptr);
            FUZZ_CHECK(std::strlen(salt.data()) <= 16);
        } else {
            FUZZ_CHECK(rc == KVDUU_EBADSALTED);
            for (size_t i = 0; i < 17; ++i)
                FUZZ_CHECK(salt.bytes()[i] == 0x5A);
        }
        // Every salt byte: the same status, and the text above is its run
        // up to the first zero byte.
        CanaryBuffer full(17);
        int32_t length = -1;
        FUZZ_CHECK(kvduuSGetSaltFromHashValueLength(body.c_str(), kind, full.data(), &length) ==
                   rc);
        FUZZ_CHECK(full.intact());
        if (rc == 0 && kind != KVDUU_SCHEME_SHA) {
            FUZZ_CHECK(length >= 1 && length <= 16);
            FUZZ_CHECK(full.data()[length] == 0);
            FUZZ_CHECK(std::strcmp(salt.data(), full.data()) == 0);
        } else {
            FUZZ_CHECK(length == 0);
        }
    }
    // The verify call on any stored value: a match, no match, or one of its
    // statuses, and nothing left allocated.
    verdict = kvduuvpVerifyPassword(ctx, value.c_str(), -1, "NaCl", 4, "realm", "user", "pw");
    FUZZ_CHECK(verdict == 0 || verdict == KVDUU_MISMATCH || verdict == 3 ||
               verdict == KVDUU_EBADSALTED || verdict == KVDUU_ENOMEM || verdict == -1 ||
               verdict == -15);
    FUZZ_CHECK(fuzz::live_blocks() == before);
    return 0;
}
