/* kvdus.h - text in the context's working character set: lengths, copies,
 * comparisons, searches, classes, the tokenizer, quoting, numbers, message
 * lookup and formatted print into a buffer. A null context is the calling
 * thread's context. */
#ifndef VDX_KVDUS_H
#define VDX_KVDUS_H

#include <stdint.h>

#include "kvdu.h"

#ifdef __cplusplus
extern "C" {
#endif

KVDU_API int32_t kvdusslStrlen(kvductx *ctx, const char *s);
KVDU_API int kvdusspStrcpy(kvductx *ctx, char *dst, const char *src);
KVDU_API int kvdussnStrncpy(kvductx *ctx, char *dst, const char *src, int32_t n);
KVDU_API char *kvdussdStrdup(kvductx *ctx, const char *s);
KVDU_API char *kvdussiStrcasedup(kvductx *ctx, const char *s);
KVDU_API int kvdusscStrcat(kvductx *ctx, char *dst, const char *src);
KVDU_API int kvdusscStrncat(kvductx *ctx, char *dst, const char *src, int32_t n);
KVDU_API int kvduscmStrcmp(kvductx *ctx, const char *a, const char *b);
KVDU_API int kvduscmStrncmp(kvductx *ctx, const char *a, const char *b, int32_t n);
KVDU_API int kvdusicStrcasecmp(kvductx *ctx, const char *a, const char *b);
KVDU_API int kvdusicStrncasecmp(kvductx *ctx, const char *a, const char *b, int32_t n);
KVDU_API char *kvdusstStrChr(kvductx *ctx, const char *s, int32_t c);
KVDU_API char *kvdusstStrrChr(kvductx *ctx, const char *s, int32_t c);
KVDU_API char *kvdusstStrStr(kvductx *ctx, const char *s, const char *t);
KVDU_API char *kvdusstStrpBrk(kvductx *ctx, const char *s, const char *set);
KVDU_API char *kvdusstStrTrim(kvductx *ctx, char *s);
KVDU_API int kvdusibIsDigit(kvductx *ctx, const char *p);
KVDU_API int kvdusibIsAlpha(kvductx *ctx, const char *p);
KVDU_API int kvdusibIsGraph(kvductx *ctx, const char *p);
KVDU_API int kvdusibIsPunct(kvductx *ctx, const char *p);
KVDU_API int kvdusibIsSpace(kvductx *ctx, const char *p);
KVDU_API int kvdusicIsEqual(kvductx *ctx, const char *p, int32_t c);
KVDU_API int32_t kvdusicIsIncPtr(kvductx *ctx, const char *p, int32_t n);
/* Bytes from the start of the n-th character before p up to p. Without the
 * text's start the step takes the shortest whole character that ends at a
 * boundary, so it never reads before that character when the text is valid:
 * a caller steps back only over whole characters of its text (a stray
 * trailing byte at the start of a buffer makes it look up to four bytes
 * further back). Where a character's last bytes are a character by
 * themselves, those win: the step is one byte for GB18030's four-byte
 * characters (their last byte is a digit) and for Shift_JIS, Big5 or GB18030
 * characters whose second byte is ASCII, two for EUC-JP's three-byte ones.
 * In a set with shift states the bytes are read in the single-byte state. */
KVDU_API int32_t kvdusicIsDecPtr(kvductx *ctx, const char *p, int32_t n);
KVDU_API int kvdusmIsMultibyte(kvductx *ctx, const char *s);

/* One node of a token list; the caller frees every token and node with
 * kvdumfFree. */
typedef struct kvdutoken {
    char *token;
    struct kvdutoken *next;
} kvdutoken;

KVDU_API kvdutoken *kvdusistokenize(kvductx *ctx, const char *text, const char *delimiters,
                                    int32_t *count);
/* Copies src into the 256-byte dst with every single quote doubled; always 0. */
KVDU_API int kvdusnIsSingleQuoted(kvductx *ctx, const char *src, char *dst);
/* 0 with the value stored when text is a whole number, else 2. */
KVDU_API int kvdussiIsStrNum(kvductx *ctx, const char *text, int32_t *value);
KVDU_API int32_t kvdusicIsatoi(kvductx *ctx, const char *text);

/* 0 with the message text; 3 with message 9999's text or the fallback text.
 * The text is never null and is not freed by the caller. */
KVDU_API int kvdusgmGetMessage(kvductx *ctx, int32_t number, const char **text, int32_t *status);
/* Typed values (code, pointer) ended by 0. 0 formatted; 2 the formatter
 * failed; 3 null buffer or format. No size limit. */
KVDU_API int kvduspSprintf(kvductx *ctx, char *buffer, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
