// jrvgo.cpp - the database password verifier and its "<version>:" value text.
#include "jrvgo.h"

#include "crypto.h"

#include <cstring>

namespace {

// Ties a verifier type to the three-character text written before the colon and to the mode number
// passed unchanged to crypto_dbverifier_generate.
struct Version {
    uint32_t type;
    const char *text;
    int mode;
};

const Version versions[] = {
    {JRV_DBPWD10, "1.0", 1},
    {JRV_DBPWD1E, "1.E", 2},
    {JRV_DBPWD1C, "1.C", 3},
};

// Searches the three-entry table in a line; any type not listed gives nullptr, which the callers
// turn into JRV_EUNSUPPORTED.
const Version *version_of(uint32_t type) {
    for (const Version &v : versions)
        if (v.type == type) return &v;
    return nullptr;
}

// A null input becomes the empty blob {nullptr, 0}, so callers may leave out any of the five
// inputs.
crypto_blob blob_of(const jrv_blob *b) {
    return b == nullptr ? crypto_blob{nullptr, 0} : crypto_blob{b->data, b->length};
}

} // namespace

// Checks the type before building any inputs, so an unknown type returns -1 with the record
// unchanged.
extern "C" int jrvgzrvn(const jrv_blob *in1, const jrv_blob *in2, const jrv_blob *in3,
                        const jrv_blob *in4, const jrv_blob *in5, uint32_t type,
                        jrv_verifier *v) noexcept {
    const Version *ver = version_of(type);
    if (ver == nullptr) return JRV_EUNSUPPORTED;
    crypto_blob b[5] = {blob_of(in1), blob_of(in2), blob_of(in3), blob_of(in4), blob_of(in5)};
    uint8_t out[16];
    int status = crypto_dbverifier_generate(out, &b[0], &b[1], &b[2], &b[3], &b[4], ver->mode);
    // The type and the 16 bytes reach the record only after the generator succeeds; the local copy
    // is wiped afterwards.
    if (status != 0) return status;
    v->type = type;
    std::memcpy(v->body.db, out, sizeof out);
    crypto_wipe(out, sizeof out);
    return 0;
}

// Space is checked before anything moves, so a -13 leaves cursor and left as they were; with left
// 5 and count 3, left becomes 2 and the cursor moves 3.
extern "C" int jrvullsafcpy(char **cursor, size_t *left, const void *src, size_t count) noexcept {
    if (*left < count) return JRV_ESPACE;
    if (count != 0) std::memcpy(*cursor, src, count);
    *cursor += count;
    *left -= count;
    return 0;
}

extern "C" size_t jrvgzrvnl(uint32_t) noexcept {
    return 20;
}

extern "C" int jrvgzrvnf(const jrv_verifier *v, char *out, size_t *length) noexcept {
    const Version *ver = version_of(v->type);
    if (ver == nullptr) return JRV_EUNSUPPORTED;
    char *cursor = out;
    size_t left = *length;
    int status = jrvullsafcpy(&cursor, &left, ver->text, 3);
    // Each append runs only if the one before it fit; 3 + 1 + 16 makes the 20 bytes that jrvgzrvnl
    // reports, and *length changes only on success.
    if (status == 0) status = jrvullsafcpy(&cursor, &left, ":", 1);
    if (status == 0) status = jrvullsafcpy(&cursor, &left, v->body.db, sizeof v->body.db);
    if (status != 0) return status;
    *length = static_cast<size_t>(cursor - out);
    return 0;
}

extern "C" int jrvgzrvnp(const char *value, size_t length, jrv_verifier *v) noexcept {
    auto colon = static_cast<const char *>(std::memchr(value, ':', length));
    // The first colon in the text must be at offset 3, right after the version text.
    if (colon == nullptr || colon != value + 3) return JRV_EDBVALUE;
    const Version *ver = nullptr;
    for (const Version &candidate : versions)
        if (std::memcmp(value, candidate.text, 3) == 0) {
            ver = &candidate;
            break;
        }
    if (ver == nullptr) return JRV_EDBVALUE;
    v->type = ver->type;
    // 20 is the 4-character prefix plus the 16 raw bytes, which are copied as they are, not
    // decoded.
    if (length != 20) return JRV_EDBVALUE;
    std::memcpy(v->body.db, value + 4, 16);
    return 0;
}
