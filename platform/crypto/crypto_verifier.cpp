// crypto_verifier.cpp - the "{tag}value" framing of stored verifier texts.
#include "crypto.h"

#include <cstring>

extern "C" int crypto_verifier_compose(const crypto_verifier_parts *parts, char *out,
                                       size_t *length) {
    if (parts == nullptr || out == nullptr || length == nullptr ||
        (parts->tag == nullptr && parts->tag_length != 0) ||
        (parts->value == nullptr && parts->value_length != 0))
        return CRYPTO_EARG;
    // The two extra bytes are the braces: tag "x" and value "abc" need 1 + 2 + 3 = 6 bytes. A sum
    // smaller than the tag length has wrapped around and is refused as ESPACE.
    size_t need = parts->tag_length + 2 + parts->value_length;
    if (need < parts->tag_length || need > *length) return CRYPTO_ESPACE;
    // No terminator is written, so exactly need bytes of out are used.
    char *p = out;
    *p++ = '{';
    if (parts->tag_length != 0) std::memcpy(p, parts->tag, parts->tag_length);
    p += parts->tag_length;
    *p++ = '}';
    if (parts->value_length != 0) std::memcpy(p, parts->value, parts->value_length);
    *length = need;
    return 0;
}

extern "C" int crypto_verifier_split(const char *text, size_t length,
                                     crypto_verifier_parts *parts) {
    if (parts == nullptr || (text == nullptr && length != 0)) return CRYPTO_EARG;
    if (length == 0 || text[0] != '{') return CRYPTO_ENOTAG;
    // The search starts after '{' and covers the rest of the text. The first '}' ends the tag, and
    // any later braces belong to the value.
    auto close = static_cast<const char *>(std::memchr(text + 1, '}', length - 1));
    if (close == nullptr) return CRYPTO_EARG;
    // The parts point into text, which must outlive them. "{x}abc" gives tag "x" (length 1) and
    // value "abc" (length 3), while "{}" gives two empty parts.
    parts->tag = text + 1;
    parts->tag_length = static_cast<size_t>(close - parts->tag);
    parts->value = close + 1;
    parts->value_length = length - static_cast<size_t>(parts->value - text);
    return 0;
}
