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

/* Bytes before the terminator (two zero bytes in a two-byte set); 0 for a
 * null s. */
KVDU_API int32_t kvdusslStrlen(kvductx *ctx, const char *s);
/* Copies src and its terminator into dst, which must hold both. KVDU_OK;
 * KVDU_EBADARG for a null dst or src or without a context (likewise below). */
KVDU_API int kvdusspStrcpy(kvductx *ctx, char *dst, const char *src);
/* Copies the whole characters among the first n bytes of src (n below 0: all
 * of it); terminated only when src ended there, else the caller terminates.
 * KVDU_OK; KVDU_EBADARG. */
KVDU_API int kvdussnStrncpy(kvductx *ctx, char *dst, const char *src, int32_t n);
/* A copy of s from kvdummMalloc, freed by the caller with kvdumfFree; null
 * for a null s, without a context or when memory is not available. */
KVDU_API char *kvdussdStrdup(kvductx *ctx, const char *s);
/* The same for s case-folded as kvdusicStrcasecmp folds it; the copy may be
 * longer than s. */
KVDU_API char *kvdussiStrcasedup(kvductx *ctx, const char *s);
/* Appends src and its terminator to dst, which must hold them. KVDU_OK;
 * KVDU_EBADARG. */
KVDU_API int kvdusscStrcat(kvductx *ctx, char *dst, const char *src);
/* Appends the whole characters among the first n bytes of src (n below 0:
 * all of it) and a terminator. KVDU_OK; KVDU_EBADARG. */
KVDU_API int kvdusscStrncat(kvductx *ctx, char *dst, const char *src, int32_t n);
/* 0 when equal, else -1 or 1 by byte order; two null texts are equal, one
 * null text gives 1. */
KVDU_API int kvduscmStrcmp(kvductx *ctx, const char *a, const char *b);
/* The same over at most the first n bytes of each. */
KVDU_API int kvduscmStrncmp(kvductx *ctx, const char *a, const char *b, int32_t n);
/* The same ignoring letter case (simple Unicode folding); 1 without a
 * context. */
KVDU_API int kvdusicStrcasecmp(kvductx *ctx, const char *a, const char *b);
/* The same over at most the first n bytes of each. */
KVDU_API int kvdusicStrncasecmp(kvductx *ctx, const char *a, const char *b, int32_t n);
/* The first character c in s, or null (also for a null s). c holds the
 * character's first byte in bits 0-7 and its second in bits 8-15: a character
 * of three or more bytes cannot be searched for. */
KVDU_API char *kvdusstStrChr(kvductx *ctx, const char *s, int32_t c);
/* The last character c in s, or null; c as for kvdusstStrChr. */
KVDU_API char *kvdusstStrrChr(kvductx *ctx, const char *s, int32_t c);
/* The first occurrence of t in s, or null (also for a null s); t must not be
 * null. */
KVDU_API char *kvdusstStrStr(kvductx *ctx, const char *s, const char *t);
/* The first character of s that occurs in set, or null (also for a null s or
 * set and an empty set). */
KVDU_API char *kvdusstStrpBrk(kvductx *ctx, const char *s, const char *set);
/* Skips s's leading white space and ends the text at the first blank after
 * it: returns the first word, in place. s must not be null. */
KVDU_API char *kvdusstStrTrim(kvductx *ctx, char *s);
/* Non-zero when the character at p (not null) is a digit, else 0 (also
 * without a context; likewise the four below). */
KVDU_API int kvdusibIsDigit(kvductx *ctx, const char *p);
/* Non-zero for a letter. */
KVDU_API int kvdusibIsAlpha(kvductx *ctx, const char *p);
/* Non-zero for a letter, a digit or punctuation. */
KVDU_API int kvdusibIsGraph(kvductx *ctx, const char *p);
/* Non-zero for punctuation. */
KVDU_API int kvdusibIsPunct(kvductx *ctx, const char *p);
/* Non-zero for white space. */
KVDU_API int kvdusibIsSpace(kvductx *ctx, const char *p);
/* 1 when the character at p (not null) is c, else 0: a single-byte character
 * is compared with bits 0-7 of c, any other with the whole of c. */
KVDU_API int kvdusicIsEqual(kvductx *ctx, const char *p, int32_t c);
/* Bytes of the n characters that begin at p; 0 for n of 0 or less or without
 * a context. */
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
 * In a set with shift states the bytes are read in the single-byte state.
 * 0 for n of 0 or less or without a context. */
KVDU_API int32_t kvdusicIsDecPtr(kvductx *ctx, const char *p, int32_t n);
/* 1 when s holds a character longer than one byte, else 0 (also for a null
 * s). */
KVDU_API int kvdusmIsMultibyte(kvductx *ctx, const char *s);

/* One node of a token list; the caller frees every token and node with
 * kvdumfFree. A token whose copy could not be allocated is null. */
typedef struct kvdutoken {
    char *token;
    struct kvdutoken *next;
} kvdutoken;

/* Splits text at every character of delimiters: k delimiters give k + 1
 * tokens, empty ones included, and *count says how many. Null and *count 0
 * for an empty or null text, without a context or memory; count not null. */
KVDU_API kvdutoken *kvdusistokenize(kvductx *ctx, const char *text, const char *delimiters,
                                    int32_t *count);
/* Copies src into the 256-byte dst with every single quote doubled, up to
 * the last whole character (or doubled quote) that fits, and terminates it.
 * Always 0; nothing is written for a null argument or without a context. */
KVDU_API int kvdusnIsSingleQuoted(kvductx *ctx, const char *src, char *dst);
/* KVDU_OK with the value stored when text is a whole number that fits 32
 * bits, a sign allowed first except in a two-byte set (an empty text and a
 * lone sign pass); else KVDU_ELOWER with *value untouched. */
KVDU_API int kvdussiIsStrNum(kvductx *ctx, const char *text, int32_t *value);
/* The number at the start of text (not null), after leading blanks; 0
 * without a context. */
KVDU_API int32_t kvdusicIsatoi(kvductx *ctx, const char *text);

/* KVDU_OK with the message text and *status the catalogue's detail word;
 * KVDU_EBADARG (*status untouched) with message 9999's text, or without a
 * catalogue the fallback text in a buffer the process shares. *text is never
 * null; the caller frees nothing. */
KVDU_API int kvdusgmGetMessage(kvductx *ctx, int32_t number, const char **text, int32_t *status);
/* Typed values (code, pointer) ended by 0, formatted into buffer, which must
 * hold the whole text and its terminator. KVDU_OK; KVDU_ELOWER the formatter
 * failed or there is no context; KVDU_EBADARG null buffer or format. */
KVDU_API int kvduspSprintf(kvductx *ctx, char *buffer, const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
