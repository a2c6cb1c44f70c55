/* nls.h - the NLS library: character sets and language environments, text
 * operations and character iterators, conversion between character sets and
 * message catalogues. ICU does the conversion, the character properties and
 * the case folding; the byte-decidable paths never call it.
 *
 * Every operation has C linkage and takes the language environment and the
 * 16-byte call context last. */
#ifndef VDX_NLS_H
#define VDX_NLS_H

#include <stddef.h>
#include <stdint.h>

#include "vdxnls_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Character sets ---------------------------------------------------- */

/* Flags of a character set, copied into every environment's flags word. */
#define NLS_CS_ONE_BYTE_STEP 0x10u /* every character is one byte */
#define NLS_CS_SINGLE_BYTE 0x200u  /* single-byte set */
#define NLS_CS_SHIFT 0x1000u       /* set with shift states (ISO-2022) */
#define NLS_CS_TWO_BYTE 0x4000000u /* two-byte units, ended by two zero bytes */

/* Lead-byte class table entries. */
#define NLS_CLS_TRAIL_MASK 0x3u /* number of trailing bytes */
#define NLS_CLS_DIGIT 0x20u
#define NLS_CLS_SPACE 0x40u
#define NLS_CLS_PUNCT 0x80u
#define NLS_CLS_ALPHA 0x800u

struct nls_charset {
    uint16_t id;              /* index into the tables' array */
    uint32_t flags;           /* NLS_CS_* */
    uint8_t max_width;        /* longest character in bytes */
    uint8_t shift_in;         /* byte that returns to the single-byte state */
    uint8_t shift_out;        /* byte that enters the multi-byte state */
    uint8_t ascii_based;      /* every byte below 0x80 is that ASCII character */
    const char *shift_in_seq; /* whole sequence back to the single-byte state ("" without) */
    const char *name;         /* "AL32UTF8", "ISO-8859-1", ... */
    const char *icu_name;     /* converter name */
    uint16_t cls[256];        /* lead-byte classes */
};

/* Character-set numbers that the library always has. */
#define NLS_CS_AL32UTF8 0

/* ---- Set-up and the call context --------------------------------------- */

/* a and b are reserved (0, 1). error stays 0 on success. */
nls_handle *nls_open(int a, int b, int32_t *error);
void nls_ctx_init(nls_ctx *ctx, nls_handle *h);
void nls_close(nls_ctx *ctx);

/* ---- Language environments --------------------------------------------- */

/* Builds from NLS_LANG (language_territory.charset, or .charset alone) into
 * buf; null when the variable is unset or names an unknown language,
 * territory or character set. mode 2. */
nls_env *nls_env_from_setting(void *buf, int mode, nls_ctx *ctx);
/* The same from a setting text of len bytes. */
nls_env *nls_env_from_name(const char *name, long len, void *buf, int mode, nls_ctx *ctx);
/* Changes one item. For NLS_ITEM_CHARSET, value is a character-set name
 * (charset_only 0) or a setting text whose character set is taken
 * (charset_only 1: ".AL32UTF8"; 0 with a '_' or '.' in it: the whole setting).
 * Returns 0 on failure, the environment unchanged. */
int nls_env_change(nls_env *env, const char *value, long len, int item, int charset_only, int flag2,
                   nls_ctx *ctx);
/* Writes the item's name as text; returns its length, 0 for an unknown item. */
long nls_env_info(const nls_env *env, int item, char *buf, size_t size, nls_ctx *ctx);
void nls_env_clear_saved(nls_ctx *ctx);
const nls_charset *nls_env_charset(const nls_env *env, const nls_ctx *ctx);

/* ---- Texts ------------------------------------------------------------- */

/* Mode words. */
#define NLS_MODE_TEXT 0x10000000u    /* plain text operation */
#define NLS_MODE_IGNORE_CASE 0x10u   /* with NLS_MODE_TEXT or NLS_MODE_LIMITED */
#define NLS_MODE_LIMITED 0x20000000u /* lengths are limits, stop at a terminator */

/* Length in bytes of a text of two-byte units ended by two zero bytes. */
size_t nls_strlen(const char *s, const nls_env *env, nls_ctx *ctx);
char *nls_strcpy(char *dst, const char *src, const nls_env *env, nls_ctx *ctx);
char *nls_strcat(char *dst, const char *src, const nls_env *env, nls_ctx *ctx);
/* Copies at most srclen bytes (-1: up to the terminator) of whole
 * characters; dstlen -1 is no limit. Writes no terminator when it stops at
 * srclen. Returns the bytes copied. */
long nls_copy(char *dst, long dstlen, const char *src, long srclen, uint32_t mode,
              const nls_env *env, nls_ctx *ctx);
long nls_cat(char *dst, long dstlen, const char *src, long srclen, uint32_t mode,
             const nls_env *env, nls_ctx *ctx);
/* 0 when equal, else negative or positive by order (bytes, or Unicode case
 * folding with NLS_MODE_IGNORE_CASE). Lengths -1: up to the terminator. */
int nls_compare(const char *a, long alen, const char *b, long blen, uint32_t mode,
                const nls_env *env, nls_ctx *ctx);
/* Case-folded (lower-case) copy with its terminator; returns its length.
 * Each character folds as in nls_compare, to a form of any length that the
 * set can encode; a null dst only measures the folded text. */
long nls_case_convert(char *dst, long dstlen, const char *src, long srclen, uint32_t mode,
                      const nls_env *env, nls_ctx *ctx);

/* ---- Iterators --------------------------------------------------------- */

typedef struct nls_iter {
    char *base;          /* text, or the buffer of an output iterator */
    long pos;            /* byte offset of the current character */
    long start;          /* offset at which the text begins */
    long length;         /* byte length, or an output iterator's capacity */
    uint8_t single_byte; /* every character of the text is one byte */
    uint8_t shift_set;   /* the set has shift states */
    uint8_t shift_state; /* 0 single-byte state, 1 multi-byte state */
    uint8_t output;      /* 1 for an output iterator */
    const nls_charset *cs;
    const nls_env *env;
    nls_ctx *ctx;
} nls_iter;

/* Character codes pack the encoded bytes: the first in bits 0 to 7, the
 * second in bits 8 to 15, and so on. */

/* Opens over text of length bytes (-1: up to the terminator). Returns the
 * starting offset (0 for ordinary text). */
long nls_iter_string(const char *text, long length, nls_iter *it, const nls_env *env, nls_ctx *ctx);
/* mode 1: an output iterator over buf with capacity bytes, never written
 * past; mode 0: like nls_iter_string. Returns the starting offset. */
long nls_iter_open(char *buf, long capacity, nls_iter *it, const nls_env *env, nls_ctx *ctx,
                   int mode);
/* Steps one character; returns its byte length. An invalid byte counts as a
 * character of one byte; at or past the end it steps one byte and gives 0. */
int nls_iter_next(nls_iter *it);
/* Byte length of the current character without stepping. */
int nls_iter_char_len(const nls_iter *it);
int nls_iter_equal(const nls_iter *a, const nls_iter *b);
/* Non-zero when the character at the iterator is a whole character of its
 * set: not an invalid byte, a cut sequence or an unpaired surrogate. */
int nls_iter_valid(const nls_iter *it);
int nls_iter_is_char(const nls_iter *it, uint32_t c);
int nls_is_digit(const nls_iter *it);
int nls_is_alpha(const nls_iter *it);
int nls_is_graph(const nls_iter *it);
int nls_is_punct(const nls_iter *it);
int nls_is_space(const nls_iter *it);

#define NLS_COPY_KEEP_SOURCE 0x200u /* the source iterator stays where it is */
/* Copies the character at in to out (both step past it unless
 * NLS_COPY_KEEP_SOURCE); returns its byte length, 0 when it does not fit. */
long nls_copy_char(nls_iter *out, long out_limit, nls_iter *in, long in_limit, uint32_t mode);
/* Copies whole characters, at most count bytes and at most limit bytes of
 * output; returns the bytes copied. A character is never cut. */
long nls_copy_str(nls_iter *out, long limit, nls_iter *in, long count, uint32_t mode);
/* Writes the character c; returns its byte length, 0 when it does not fit. */
long nls_write_char(nls_iter *out, uint32_t c, uint32_t mode);
/* Byte offset (from hay's start) of the first match of the needle's
 * needle_len bytes within hay_len bytes, or -1. Lengths -1: up to the
 * terminator. Matches lie on character boundaries. */
long nls_search(nls_iter *hay, long hay_len, nls_iter *needle, long needle_len, uint32_t mode,
                nls_ctx *ctx);
/* Sign and decimal digits of any script; stops at the first other
 * character. mode 0x104. */
int32_t nls_str_to_int(nls_iter *it, long len, uint32_t mode, nls_ctx *ctx);

/* ---- Conversion -------------------------------------------------------- */

#define NLS_CONVERT_EINVALID 6 /* source not valid in its character set */
#define NLS_CONVERT_ESPACE 8   /* destination too small or unmappable */

/* Converts src_len bytes from src_cs to dst_cs into at most dst_size bytes;
 * returns the bytes written. On failure sets ctx->error and returns
 * NLS_CONVERT_EINVALID or NLS_CONVERT_ESPACE. */
long nls_convert(char *dst, int dst_cs, long dst_size, const char *src, int src_cs, long src_len,
                 nls_ctx *ctx);
/* Like nls_convert, but a source character that is not valid in src_cs or
 * cannot be represented in dst_cs becomes the substitution character of the
 * set concerned instead of failing the call; *substituted (when given)
 * receives how many were replaced. With partial given, a character cut off
 * at the end of the source is not converted and *partial receives its byte
 * count, for the caller to complete with the bytes that follow. Fails only
 * when the destination is too small (NLS_CONVERT_ESPACE). */
long nls_convert_substituting(char *dst, int dst_cs, long dst_size, const char *src, int src_cs,
                              long src_len, long *partial, long *substituted, nls_ctx *ctx);

/* A conversion that goes on over several calls: the source set's shift
 * state and a character cut off at the end of one call carry over to the
 * next, as if the pieces were one text. Characters are substituted and
 * counted as by nls_convert_substituting. Null when a set is unknown. */
typedef struct nls_stream nls_stream;
nls_stream *nls_stream_open(int dst_cs, int src_cs);
/* Converts the next piece; with last, ends the text (what is still pending
 * is substituted). Fails only when the destination is too small. */
long nls_stream_convert(nls_stream *stream, char *dst, long dst_size, const char *src, long src_len,
                        int last, long *substituted, nls_ctx *ctx);
/* Back to the initial state, anything pending dropped. */
void nls_stream_reset(nls_stream *stream);
void nls_stream_close(nls_stream *stream);

/* ---- Message catalogues ------------------------------------------------ */

/* One message compiled into the caller, in UTF-8. */
typedef struct nls_msg_text {
    int32_t number;
    const char *text;
} nls_msg_text;

/* What the caller knows of its catalogue: the facility, which names its
 * message files <facility>_<language>.msg; the folder that holds them (null
 * or empty: none); and its English texts, which stand in for every number a
 * language's file lacks. The texts must outlive the catalogue. */
typedef struct nls_msg_source {
    const char *facility;
    const char *folder;
    const nls_msg_text *english;
    size_t english_count;
} nls_msg_source;

/* Opens source's catalogue for env's language into area (English when that
 * language has no file). Returns area with status 0, or null for a source
 * without facility or English texts. */
nls_msg_catalogue *nls_msg_open(nls_msg_catalogue *area, const nls_msg_source *source,
                                const nls_env *env, nls_ctx *ctx);
void nls_msg_buffer_init(char *buf, size_t size, int mode);
void nls_msg_bind(nls_msg_catalogue *cat, char *buf, size_t size);
/* The message text, in the bound buffer; on a missing number status is
 * non-zero and the result is an empty text. */
const char *nls_msg_get(nls_msg_catalogue *cat, int32_t number, const char *dflt, int flags);
void nls_msg_close(nls_msg_catalogue *cat);

#ifdef __cplusplus
}
#endif

#endif
