/* jrvgcr_internal.h - the bit-by-bit reference forms of the DES key schedule
 * and encryption, kept beside the table-driven ones so the two can be checked
 * against each other. Not part of the library's interface. */
#ifndef VDX_JRVGCR_INTERNAL_H
#define VDX_JRVGCR_INTERNAL_H

#include "jrvgc.h"

#ifdef __cplusplus
extern "C" {
#endif

void jrvgcr_ref_ks(const uint8_t key[8], jrvgcr_schedule ks) JRV_NOEXCEPT;
void jrvgcr_ref_df(uint32_t block[2], const jrvgcr_schedule ks,
                   const uint8_t expansion[48]) JRV_NOEXCEPT;
/* jrvgcrdf count times in a row on one block, as crypt encrypts. */
void jrvgcr_repeat_df(uint32_t block[2], const jrvgcr_schedule ks, const uint8_t expansion[48],
                      unsigned count) JRV_NOEXCEPT;
/* The standard expansion table E (0-based). */
void jrvgcr_standard_expansion(uint8_t expansion[48]) JRV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
