/* embed_kvdu.c - a C program that calls the utility layer alone: it finds
 * the verifier library only through the utility library's own
 * dependencies. */
#include <stdio.h>

#include <vdxmon/kvdu.h>
#include <vdxmon/kvdus.h>

int main(void) {
    kvductx *ctx = NULL;
    if (kvduinit(&ctx) != KVDU_OK || !ctx) {
        puts("kvduinit failed");
        return 1;
    }
    int failures = 0;
    if (kvdusslStrlen(ctx, "guardian") != 8) ++failures, puts("kvdusslStrlen");
    if (kvdushut(ctx) != KVDU_OK) ++failures, puts("kvdushut");
    printf("kvdu: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
