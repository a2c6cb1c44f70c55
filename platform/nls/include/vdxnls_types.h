/* vdxnls_types.h - the NLS library's types that the utility layer's context
 * record and public API carry: the call context, the language environment
 * record and the message catalogue area. Types and constants only, so that
 * the public headers can be installed without the library's own header. */
#ifndef VDX_NLS_TYPES_H
#define VDX_NLS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nls_charset nls_charset;

/* The character tables that the call context's fourth word points at. */
typedef struct nls_tables {
    const nls_charset *const *charsets;
    uint32_t count;
} nls_tables;

typedef struct nls_handle nls_handle;

/* The 16-byte call context of the original layout, widened to native words.
 * error is non-zero after a failed operation (conversion). */
typedef struct nls_ctx {
    int32_t error;
    int32_t saved; /* state that nls_env_clear_saved drops */
    nls_handle *handle;
    const nls_tables *tables;
} nls_ctx;

#define NLS_ENV_SIZE 528
#define NLS_ITEM_LANGUAGE 60
#define NLS_ITEM_TERRITORY 78
#define NLS_ITEM_CHARSET 79

/* A language environment in caller storage of NLS_ENV_SIZE bytes. Two
 * environments of the same setting are equal byte for byte except in
 * use_count, flags and scratch, which callers leave out of comparisons. */
typedef struct nls_env {
    uint32_t magic;
    uint16_t charset;  /* character-set number */
    uint16_t language; /* index into the library's language table */
    uint16_t territory;
    uint16_t reserved0;
    char language_name[32];
    char territory_name[32];
    char charset_name[32];
    /* The three items that a comparison leaves out. */
    uint32_t use_count;
    uint32_t flags; /* NLS_CS_* of the character set */
    uint16_t scratch;
    uint8_t pad[NLS_ENV_SIZE - 4 - 8 - 96 - 4 - 4 - 2];
} nls_env;

typedef struct nls_msg_catalogue {
    const void *impl;
    char *buffer;
    size_t buffer_size;
    int32_t detail; /* handed back to the caller of a successful lookup */
    int32_t status; /* 0 after a successful call */
    char language[16];
} nls_msg_catalogue;

#ifdef __cplusplus
}
#endif

#endif
