/* crypto_fault.h - failure seam of the crypto stand-in. The kernel's random
 * source is the one call here that can fail for outside reasons; tests arm
 * this seam to make it fail and reach the callers' error paths. */
#ifndef VDX_CRYPTO_FAULT_H
#define VDX_CRYPTO_FAULT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero: every later read of the kernel's randomness fails until disarmed
 * with 0. */
void crypto_fault_random(int fail);

#ifdef __cplusplus
}
#endif

#endif
