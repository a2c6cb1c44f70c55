/* name_clash.c - a program with functions of its own named like the
 * Windows calls and the platform functions the libraries carry inside,
 * linked against the static libraries as they are installed. Its own
 * functions must be the ones it calls, and the libraries must go on using
 * theirs. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Windows type names of its own: the installed headers must not define
 * them. */
typedef unsigned char BOOL;
typedef unsigned long DWORD;
typedef unsigned long SIZE_T;

#include "jrvgw.h"
#include "kvdu.h"
#include "kvdum.h"
#include "kvdup.h"

static int own_sleep_calls;
static int own_close_calls;

void Sleep(unsigned milliseconds) {
    (void)milliseconds;
    ++own_sleep_calls;
}

int CloseHandle(void *handle) {
    (void)handle;
    ++own_close_calls;
    return 1;
}

/* Named like functions of the crypto, nls, rt and client stand-ins, with
 * other signatures: the library must neither call them nor clash with them. */
static int own_platform_calls;

int crypto_encrypt(void) {
    return ++own_platform_calls;
}

long nls_convert(void) {
    return ++own_platform_calls;
}

void rt_str_upper(void) {
    ++own_platform_calls;
}

int client_version_banner(void) {
    return ++own_platform_calls;
}

int main(void) {
    kvductx *ctx = NULL;
    if (kvduinit(&ctx) != KVDU_OK) return 1;
    int failures = 0;
    /* The library sleeps and opens and closes a process handle through its
     * own stand-ins. */
    if (kvdupslSleep(ctx, 1) != KVDU_OK) ++failures, puts("kvdupslSleep");
    uint32_t bytes = 0;
    if (skvduugGetProcessMemInfo(ctx, &bytes) != KVDU_OK || bytes == 0)
        ++failures, puts("skvduugGetProcessMemInfo");
    if (own_sleep_calls != 0 || own_close_calls != 0) ++failures, puts("library called ours");
    /* The LAN Manager verifier upper-cases and encrypts through the library's
     * own rt and crypto functions. */
    jrv_verifier v;
    memset(&v, 0, sizeof v);
    if (jrvglmv("password", 8, &v) != 0 ||
        memcmp(v.body.win, "E52CAC67419A9A224A3B108F3FA6CB6D", 32) != 0)
        ++failures, puts("jrvglmv");
    if (own_platform_calls != 0) ++failures, puts("library called our platform names");
    crypto_encrypt();
    nls_convert();
    rt_str_upper();
    client_version_banner();
    if (own_platform_calls != 4) ++failures, puts("our platform names not called");
    Sleep(1);
    CloseHandle(NULL);
    if (own_sleep_calls != 1 || own_close_calls != 1) ++failures, puts("ours not called");
    kvdushut(ctx);
    return failures ? 1 : 0;
}
