/* jrv.h - the verifier record, its type ids, the table of known tags and the
 * generic rendering ("{tag}value") and reading of stored verifier texts. */
#ifndef VDX_JRV_H
#define VDX_JRV_H

#include <stddef.h>
#include <stdint.h>

/* Marks the library's entry points, the only names its shared library exports;
 * everything else is built hidden. */
#if defined(_WIN32)
#if defined(JRV_BUILDING_DLL)
#define JRV_API __declspec(dllexport)
#elif defined(JRV_USING_DLL)
#define JRV_API __declspec(dllimport)
#else
#define JRV_API
#endif
#else
#define JRV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define JRV_NOEXCEPT noexcept
extern "C" {
#else
#define JRV_NOEXCEPT
#endif

/* Type ids. */
#define JRV_MD5 0x9EE2u
#define JRV_MD4 0x5B1Au
#define JRV_SHA 0xB152u
#define JRV_SMD5 0xE92Eu
#define JRV_SMD4 0x15ABu
#define JRV_SSHA 0x1B25u
#define JRV_SASLMD5 0x3334u
#define JRV_WEBDAV 0xA43Cu
#define JRV_DBPWD10 0x0939u
#define JRV_DBPWD1E 0x9E6Bu
#define JRV_DBPWD1C 0x817Du
#define JRV_CRYPT 0x6FC5u
#define JRV_NTV 0x1E81u
#define JRV_LMV 0xF14Bu
/* Stored by jrvparse for a text that carries no tag; it has no table row. */
#define JRV_UNTAGGED 0xBEADu

/* Digest selectors, handed to the crypto library unchanged. */
#define JRV_ALG_MD4 0xF00Du
#define JRV_ALG_MD5 0xBEAFu
#define JRV_ALG_SHA1 0xDEADu

/* Statuses; the crypto library's own statuses pass through unchanged. */
#define JRV_OK 0              /* success */
#define JRV_EUNSUPPORTED (-1) /* type, tag or value length not supported */
#define JRV_ESPACE (-13)      /* output too small; decoded value too short */
#define JRV_ENOTAG (-14)      /* text without a tag (split operation only) */
#define JRV_EDBVALUE (-15)    /* malformed database verifier value */
#define JRV_ETOOLONG (-1002)  /* input too long for the operation */

#define JRV_DIGEST_MAX 20
#define JRV_SALT_MAX 16

/* One password verifier. Callers zero it before a builder fills it. */
typedef struct jrv_verifier {
    uint32_t type;
    union {
        struct {
            uint32_t digest_length;
            uint8_t digest[JRV_DIGEST_MAX];
            uint8_t salt[JRV_SALT_MAX]; /* salted types only */
            uint32_t salt_length;       /* salted types only */
        } digest;
        char win[32];   /* JRV_NTV, JRV_LMV: hexadecimal digits, no terminator */
        char crypt[13]; /* JRV_CRYPT: salt and result characters, no terminator */
        uint8_t db[16]; /* database versions */
    } body;
} jrv_verifier;

/* Row operations: the longest value text of a type; render the value at out
 * (*length: space on entry, value length on return; 0 or a status); read a
 * value into a record whose type the caller has set (0 or a status). */
typedef size_t (*jrv_length_fn)(uint32_t type);
typedef int (*jrv_format_fn)(const jrv_verifier *v, char *out, size_t *length);
typedef int (*jrv_parse_fn)(const char *value, size_t length, jrv_verifier *v);

typedef struct jrv_tag_entry {
    uint32_t type;
    const char *tag;
    size_t tag_length;
    jrv_length_fn length_op;
    jrv_format_fn format_op;
    jrv_parse_fn parse_op;
} jrv_tag_entry;

#define JRV_KNOWN_TAG_COUNT 14
JRV_API extern const jrv_tag_entry jrv_known_tags[JRV_KNOWN_TAG_COUNT];

/* The row of a type id; null when the id has no row. */
JRV_API const jrv_tag_entry *jrvGetTagStruct(uint32_t type) JRV_NOEXCEPT;
/* The first row whose tag equals the length bytes at tag, letter case
 * ignored (tag need not be terminated); null when none does. */
JRV_API const jrv_tag_entry *jrvGetTagByString(const char *tag, size_t length) JRV_NOEXCEPT;
/* Buffer size for the longest text of a type: value + tag + braces +
 * terminator; 1 for an id without a row. */
JRV_API size_t jrvfmtl(uint32_t type) JRV_NOEXCEPT;
/* Renders v as "{tag}value" into out; *length is the capacity on entry and
 * the text length on return, and the rest of the buffer is zero-filled. On
 * failure (-1 no row, -13 no room, or a row status) *length is unchanged. */
JRV_API int jrvfmt(const jrv_verifier *v, char *out, size_t *length) JRV_NOEXCEPT;
/* Reads a verifier text into v: JRV_UNTAGGED (body untouched) for a text
 * without a leading braced tag; -1 for a tag no row has; otherwise the row's
 * parse status. */
JRV_API int jrvparse(const char *text, size_t length, jrv_verifier *v) JRV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
