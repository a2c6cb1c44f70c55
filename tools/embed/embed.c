/* embed.c - a C program that embeds the installed libraries: a context, a
 * string call, a verifier call. Exits 0 when every result is right. */
#include <stdio.h>
#include <string.h>

#include <vdxmon/jrvb64.h>
#include <vdxmon/kvdu.h>
#include <vdxmon/kvdus.h>

int main(void) {
    kvductx *ctx = NULL;
    int failures = 0;
    if (kvduinit(&ctx) != KVDU_OK || !ctx) {
        puts("kvduinit failed");
        return 1;
    }
    if (kvdusslStrlen(ctx, "directory") != 9) ++failures, puts("kvdusslStrlen");
    if (kvdusicStrcasecmp(ctx, "Guardian", "gUARDIAN") != 0) ++failures, puts("kvdusicStrcasecmp");
    char out[16] = {0};
    size_t n = jrvb64e((const uint8_t *)"foobar", 6, out);
    if (n != 8 || memcmp(out, "Zm9vYmFy", 8) != 0) ++failures, puts("jrvb64e");
    if (kvdushut(ctx) != KVDU_OK) ++failures, puts("kvdushut");
    printf("c: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
