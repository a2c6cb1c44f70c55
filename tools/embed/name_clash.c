/* name_clash.c - a program with functions of its own named like the
 * Windows calls the stand-ins provide, linked against the static libraries.
 * Its own Sleep and CloseHandle must be the ones it calls, and the
 * libraries must go on using theirs. */
#include <stdint.h>
#include <stdio.h>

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
    Sleep(1);
    CloseHandle(NULL);
    if (own_sleep_calls != 1 || own_close_calls != 1) ++failures, puts("ours not called");
    kvdushut(ctx);
    return failures ? 1 : 0;
}
