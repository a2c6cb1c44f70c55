/* kvduu.h - identifiers, character-set conversion, wildcard matching, the
 * LDIF entry reader and the password front end. */
#ifndef VDX_KVDUU_H
#define VDX_KVDUU_H

#include <stdint.h>

#include "kvdu.h"
#include "kvduf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Identifiers. A null context below is the calling thread's context. */

/* The decimal identifier (prefix, time, fraction, sequence and host numbers,
 * cut to 31 digits, or to capacity - 1) and a terminator into buffer.
 * KVDU_OK; KVDU_EBADARG null buffer, capacity below 1, no context. */
KVDU_API int kvduunidNewGlobalID(kvductx *ctx, char *buffer, int32_t capacity);
/* A new UUID as 32 upper-case hexadecimal digits and a terminator: KVDU_OK;
 * KVDU_EBADARG for a null buffer or a capacity other than 33; KVDU_ELOWER
 * (checked first) without a context or UUID source, or when printing fails. */
KVDU_API int kvduudidDCECompliantGuid(kvductx *ctx, char *buffer, int32_t capacity);
/* The same text in a 33-byte block from kvdummMalloc, freed by the caller
 * with kvdumfFree; empty when no UUID could be made; null without a context or
 * memory. */
KVDU_API char *kvduugidGlobalID(kvductx *ctx);

/* Character-set conversion. */
typedef struct kvduconv {
    kvductx *ctx;
    char *text;
    char *result;
    int32_t length;
    int32_t size;
    int32_t kind;
    int32_t status;
} kvduconv;

#define KVDUU_CONV_WORK_TO_INPUT 0
#define KVDUU_CONV_WORK_TO_OUTPUT 1
#define KVDUU_CONV_INPUT_TO_WORK 2
#define KVDUU_CONV_OUTPUT_TO_WORK 3
#define KVDUU_CONV_INPUT_TO_OUTPUT 4

/* Input to working set. result null: in place (up to a zero byte), the text
 * buffer holding 5 * length + 10 bytes. Otherwise *result is a new block of
 * that size, freed by the caller with kvdumfFree, also after a failure.
 * *result_length: the converted length, 0 on failure. KVDU_OK; KVDU_EBADARG
 * conversion failed, negative length or no context; KVDU_ENOMEM. */
KVDU_API int kvduuciConvertInput(kvductx *ctx, char *text, int32_t length, char **result,
                                 int32_t *result_length);
/* The same from the working set to the output set. */
KVDU_API int kvduucoConvertOutput(kvductx *ctx, char *text, int32_t length, char **result,
                                  int32_t *result_length);
/* Converts conv->length bytes of conv->text as conv->kind says into
 * conv->result (conv->size bytes), or into temporary (as big) and back over
 * conv->text; sets conv->size (0 on failure) and conv->status (KVDU_OK or
 * KVDU_EBADARG). The converted length, a negative error, or 0 for no conv. */
KVDU_API int32_t kvduucvConvert(kvduconv *conv, char *temporary);
/* The input environment from language (null or empty: ".AL32UTF8"; ".SET"
 * changes the character set only), NLS_LANG its rendering; input conversion
 * turns on, never off. KVDU_OK; KVDU_EBADARG without a context, when language
 * is refused (the process setting or AL32UTF8 then serves) or NLS_LANG cannot
 * be set. */
KVDU_API int kvduucaSetInputLanguage(kvductx *ctx, const char *language);
/* env as "language_territory.charset" into out, which holds at least 511
 * bytes. KVDU_OK; KVDU_EBADARG with ".AL32UTF8" in out when env is null, or
 * without a context (out untouched). */
KVDU_API int kvduuczGetCurrentLanguage(kvductx *ctx, const nls_env *env, char *out);

/* 1 when the whole text matches the wildcard pattern ('*' any run of
 * characters), else 0, also for a null argument or without a context. */
KVDU_API int kvduurmExpressionMatch(kvductx *ctx, const char *text, const char *pattern);

/* The entry buffer's capacity after the last entry read; unguarded. */
KVDU_API extern int32_t prev_rec_alloc;
/* The next entry: its lines up to a blank line, comments left out, line ends
 * kept, in the working set, terminated. *buffer is null or the block the last
 * call left there, grown as needed; the caller frees it with kvdumfFree. 0;
 * -1 at the end of the input, for a null buffer, or for a *buffer that is no
 * live block (the caller keeps it). No context or memory: exit(1). */
KVDU_API int kvduuReadLdifEntry(kvdufile *file, char **buffer);

/* Password front end. */
#define KVDUU_SCHEME_NONE 7000
#define KVDUU_SCHEME_MD4 7001
#define KVDUU_SCHEME_MD5 7002
#define KVDUU_SCHEME_SHA 7003
#define KVDUU_SCHEME_SSHA 7004
#define KVDUU_SCHEME_SMD5 7005
#define KVDUU_SCHEME_CRYPT 7006
#define KVDUU_SCHEME_EXT 7007
#define KVDUU_ENOMEM 24
#define KVDUU_EBADSALTED 6001

#define KVDUU_MISMATCH 1

/* Builds "{tag}value" of the named type ("MD4", "MD5", "SHA", "CRYPT",
 * "ZRVNNT", "ZRVNLM", "ZRVNWEBDAV", "SASL/MD5", letter case ignored) into out
 * of *out_length bytes (at least 50); *out_length becomes the text length.
 * The password is text in the working character set; "ZRVNNT" hashes it as
 * UTF-16LE. salt (CRYPT only): null for a random one, else its first two
 * characters, which must be of ./0-9A-Za-z. realm and user (SASL/MD5,
 * ZRVNWEBDAV; null: empty). KVDU_OK; KVDU_EBADARG bad argument, unknown type,
 * bad salt or a password that is not valid text (*out_length then 0 for the
 * argument checks); KVDUU_ENOMEM; a verifier library status (JRV_ESPACE: out
 * too small). */
KVDU_API int kvduuesEncryptString(kvductx *ctx, const char *type, const char *salt,
                                  const char *realm, const char *user, const char *password,
                                  char *out, int32_t *out_length);
/* Builds "{tag}value" of any verifier type of the tag table (JRV_SSHA, JRV_NTV,
 * JRV_DBPWD1E, ...) into out of *out_length bytes; *out_length becomes the
 * text length, which for the database verifier counts 16 raw bytes that may
 * hold a zero byte. salt: the salt of a salted digest (1 to 16 bytes), two
 * crypt characters of ./0-9A-Za-z, or the database verifier's salt, each
 * salt_length bytes; null draws a random one (8 bytes for a salted digest)
 * and for the database verifier means none. realm and user as for
 * kvduuesEncryptString; the database verifier takes user as its user name and
 * realm as its label. KVDU_OK; KVDU_EBADARG bad argument, a type without a row
 * or a bad salt (a salted digest's of 0 or more than 16 bytes); KVDUU_ENOMEM;
 * a verifier library status (JRV_ESPACE: out too small). */
KVDU_API int kvduuetEncryptByType(kvductx *ctx, uint32_t type, const char *salt,
                                  int32_t salt_length, const char *realm, const char *user,
                                  const char *password, char *out, int32_t *out_length);
/* Checks a clear password against a stored "{tag}value" of any of the 14
 * tags, comparing in constant time: KVDU_OK it matches, KVDUU_MISMATCH it does
 * not. stored is stored_length bytes, or with stored_length -1 the bytes up
 * to its first zero byte; a database verifier's 16 raw bytes may hold a zero
 * byte, so give its length. The password, user and realm are text in the
 * working character set (null user or realm: empty); user and realm are
 * those the SASL/MD5 and WebDAV digests were built with. The database
 * verifier takes user as its user name, the salt_length bytes at salt as its
 * salt (null with 0: none) and realm as its label, with the generator's
 * default iteration count; other types ignore the salt. Errors: KVDU_EBADARG
 * null stored or password, a negative salt_length, stored_length below -1, a
 * salt_length without a salt, a text without a tag or with "{" and no "}", a crypt salt
 * outside ./0-9A-Za-z, Windows digits that are not hexadecimal, or a password
 * that is not valid text (NT); KVDUU_EBADSALTED a salted value that is not
 * the canonical base64 of a digest and 1 to 16 salt bytes; KVDUU_ENOMEM;
 * JRV_EUNSUPPORTED an unknown tag or a value of the wrong length or form;
 * JRV_EDBVALUE a malformed database value. */
KVDU_API int kvduuvpVerifyPassword(kvductx *ctx, const char *stored, int32_t stored_length,
                                   const char *salt, int32_t salt_length, const char *realm,
                                   const char *user, const char *password);
/* The scheme of a stored value's braced prefix, letter case ignored: the
 * KVDUU_SCHEME_ code of {MD4}, {MD5}, {SHA}, {CRYPT}, {SSHA} or {SMD5}, _EXT
 * for "{x-...}", _NONE for any other value or null; KVDUU_ENOMEM. */
KVDU_API int kvduupxParseUserPassword(kvductx *ctx, const char *value);
/* The salt of a stored {SSHA} (scheme 7004) or {SMD5} (7005) value, given
 * without its prefix as a zero-ended run of ASCII bytes (whatever the working
 * set), as text in salt (17 bytes): it ends at the salt's first zero byte.
 * Any other scheme: KVDU_OK, salt untouched. KVDU_EBADARG null text or salt;
 * KVDUU_EBADSALTED the value does not decode. */
KVDU_API int kvduuSGetSaltFromHashValue(const char *text, int scheme, char *salt);
/* The same with every salt byte: salt (17 bytes) receives all of them and a
 * zero byte, *salt_length their count (0 for another scheme, salt then
 * untouched). KVDU_EBADARG for a null argument (a null salt_length whatever
 * the scheme); KVDUU_EBADSALTED the value does not decode. */
KVDU_API int kvduuSGetSaltFromHashValueLength(const char *text, int scheme, char *salt,
                                              int32_t *salt_length);

#ifdef __cplusplus
}
#endif

#endif
