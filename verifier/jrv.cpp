// jrv.cpp - the table of known verifier tags and the generic rendering and
// reading of "{tag}value" verifier texts.
#include "jrv.h"

#include "crypto.h"
#include "jrvgc.h"
#include "jrvgh.h"
#include "jrvgo.h"
#include "jrvgw.h"
#include "rt.h"

#include <cstring>

// Table order decides jrvGetTagByString: the three database rows share one
// tag and the first of them stands for all until the value names its version.
extern "C" const jrv_tag_entry jrv_known_tags[JRV_KNOWN_TAG_COUNT] = {
    {JRV_MD5, "MD5", 3, jrvghashl, jrvghashf, jrvghashp},
    {JRV_MD4, "MD4", 3, jrvghashl, jrvghashf, jrvghashp},
    {JRV_SHA, "SHA", 3, jrvghashl, jrvghashf, jrvghashp},
    {JRV_SMD5, "SMD5", 4, jrvghashsl, jrvghashsf, jrvghashsp},
    {JRV_SMD4, "SMD4", 4, jrvghashsl, jrvghashsf, jrvghashsp},
    {JRV_SSHA, "SSHA", 4, jrvghashsl, jrvghashsf, jrvghashsp},
    {JRV_SASLMD5, "SASL/MD5", 8, jrvghashl, jrvghashf, jrvghashp},
    {JRV_WEBDAV, "X- ZRVNWEBDAV", 13, jrvghashl, jrvghashf, jrvghashp},
    {JRV_DBPWD10, "X- ZRVNDBPWD", 12, jrvgzrvnl, jrvgzrvnf, jrvgzrvnp},
    {JRV_DBPWD1E, "X- ZRVNDBPWD", 12, jrvgzrvnl, jrvgzrvnf, jrvgzrvnp},
    {JRV_DBPWD1C, "X- ZRVNDBPWD", 12, jrvgzrvnl, jrvgzrvnf, jrvgzrvnp},
    {JRV_CRYPT, "CRYPT", 5, jrvgcryptl, jrvgcryptf, jrvgcryptp},
    {JRV_NTV, "X- ZRVNNTV", 10, jrvgwinl, jrvgwinf, jrvgwinp},
    {JRV_LMV, "X- ZRVNLMV", 10, jrvgwinl, jrvgwinf, jrvgwinp},
};

// Each id maps to a fixed row by the switch, and the row's own type is checked again, so a
// reordered table yields null rather than another type's row; a row without a length operation
// also counts as absent.
extern "C" const jrv_tag_entry *jrvGetTagStruct(uint32_t type) noexcept {
    int row;
    switch (type) {
    case JRV_MD5:
        row = 0;
        break;
    case JRV_MD4:
        row = 1;
        break;
    case JRV_SHA:
        row = 2;
        break;
    case JRV_SMD5:
        row = 3;
        break;
    case JRV_SMD4:
        row = 4;
        break;
    case JRV_SSHA:
        row = 5;
        break;
    case JRV_SASLMD5:
        row = 6;
        break;
    case JRV_WEBDAV:
        row = 7;
        break;
    case JRV_DBPWD10:
        row = 8;
        break;
    case JRV_DBPWD1E:
        row = 9;
        break;
    case JRV_DBPWD1C:
        row = 10;
        break;
    case JRV_CRYPT:
        row = 11;
        break;
    case JRV_NTV:
        row = 12;
        break;
    case JRV_LMV:
        row = 13;
        break;
    default:
        return nullptr;
    }
    const jrv_tag_entry *e = &jrv_known_tags[row];
    return e->type == type && e->length_op != nullptr ? e : nullptr;
}

// Tags match only at exactly the given length: "SMD" with length 3 finds no row, and "smd5" with
// length 4 finds SMD5 because case is ignored.
extern "C" const jrv_tag_entry *jrvGetTagByString(const char *tag, size_t length) noexcept {
    // A null tag with length 0 gets through here but matches nothing, since every row's tag is at
    // least three characters long.
    if (tag == nullptr && length != 0) return nullptr;
    for (const jrv_tag_entry &e : jrv_known_tags) {
        if (e.tag_length == length && e.length_op != nullptr &&
            rt_str_ncasecmp(e.tag, tag, length) == 0)
            return &e;
    }
    return nullptr;
}

// The three extra characters are the two braces and the terminator, so an SHA text needs the value
// length plus 3 for the tag plus 3.
extern "C" size_t jrvfmtl(uint32_t type) noexcept {
    const jrv_tag_entry *e = jrvGetTagStruct(type);
    if (e == nullptr) return 1;
    return e->length_op(type) + e->tag_length + 3;
}

extern "C" int jrvfmt(const jrv_verifier *v, char *out, size_t *length) noexcept {
    if (v == nullptr || out == nullptr || length == nullptr) return JRV_EUNSUPPORTED;
    const jrv_tag_entry *e = jrvGetTagStruct(v->type);
    if (e == nullptr) return JRV_EUNSUPPORTED;
    // The capacity is split in two: the tag part takes what it needs, and the value gets the rest.
    size_t capacity = *length;
    crypto_verifier_parts parts = {e->tag, e->tag_length, nullptr, 0};
    size_t prefix = capacity;
    int status = crypto_verifier_compose(&parts, out, &prefix);
    // Every failure returns before *length is written, so the caller still sees its capacity.
    if (status != 0) return status;
    size_t value = capacity - prefix;
    status = e->format_op(v, out + prefix, &value);
    if (status != 0) return status;
    size_t total = prefix + value;
    // When the text fills the buffer exactly, no zero follows it.
    if (total < capacity) std::memset(out + total, 0, capacity - total);
    *length = total;
    return 0;
}

extern "C" int jrvparse(const char *text, size_t length, jrv_verifier *v) noexcept {
    if (v == nullptr) return JRV_EUNSUPPORTED;
    crypto_verifier_parts parts{};
    int status = crypto_verifier_split(text, length, &parts);
    // A text with no tag at all is a valid untagged verifier; only the type is set, and the body
    // is left as the caller zeroed it.
    if (status == CRYPTO_ENOTAG) {
        v->type = JRV_UNTAGGED;
        return 0;
    }
    if (status != 0) return status;
    // The tag must begin right after the first character and the value must not begin the text;
    // anything else is also treated as untagged.
    if (parts.value == text || parts.tag != text + 1) {
        v->type = JRV_UNTAGGED;
        return 0;
    }
    const jrv_tag_entry *e = jrvGetTagByString(parts.tag, parts.tag_length);
    if (e == nullptr) return JRV_EUNSUPPORTED;
    // The type is stored before the row's parser runs, because parse operations read into a record
    // whose type is already set.
    v->type = e->type;
    return e->parse_op(parts.value, parts.value_length, v);
}
