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

/* Identifiers. */
int kvduunidNewGlobalID(kvductx *ctx, char *buffer, int32_t capacity);
/* 0; 3 when capacity is not 33; 2 when no UUID source can be set up. */
int kvduudidDCECompliantGuid(kvductx *ctx, char *buffer, int32_t capacity);
char *kvduugidGlobalID(kvductx *ctx);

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

/* result null: in place, the text buffer has room for 5 * length + 10
 * bytes. Otherwise a new buffer, freed by the caller with kvdumfFree.
 * 0; 3 conversion failed; 5 no memory. */
int kvduuciConvertInput(kvductx *ctx, char *text, int32_t length, char **result,
                        int32_t *result_length);
int kvduucoConvertOutput(kvductx *ctx, char *text, int32_t length, char **result,
                         int32_t *result_length);
int32_t kvduucvConvert(kvduconv *conv, char *temporary);
int kvduucaSetInputLanguage(kvductx *ctx, const char *language);
/* out holds at least 511 bytes. 0; 3 with ".AL32UTF8" when env is null. */
int kvduuczGetCurrentLanguage(kvductx *ctx, const nls_env *env, char *out);

/* 1 when text matches the wildcard pattern ('*' any run), else 0. */
int kvduurmExpressionMatch(kvductx *ctx, const char *text, const char *pattern);

/* LDIF: 0 with the next entry in *buffer; -1 at the end of the input. */
extern int32_t prev_rec_alloc;
int kvduuReadLdifEntry(kvdufile *file, char **buffer);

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

int kvduuesEncryptString(kvductx *ctx, const char *type, const char *salt, const char *realm,
                         const char *user, const char *password, char *out,
                         int32_t *out_length);
int kvduupxParseUserPassword(kvductx *ctx, const char *value);
int kvduuSGetSaltFromHashValue(const char *text, int scheme, char *salt);

#ifdef __cplusplus
}
#endif

#endif
