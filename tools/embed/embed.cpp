// embed.cpp - the same calls from C++: the public headers have C linkage and
// compile as C++.
#include <cstdio>
#include <string_view>

#include <vdxmon/jrvb64.h>
#include <vdxmon/kvdu.h>
#include <vdxmon/kvdus.h>

// Checks the context setup, two string calls, an encoder and shutdown from C++ against known
// answers, printing the name of each call that fails, then exits 1 if setup or any check failed.
int main() {
    kvductx *ctx = nullptr;
    if (kvduinit(&ctx) != KVDU_OK || ctx == nullptr) {
        std::puts("kvduinit failed");
        return 1;
    }
    int failures = 0;
    if (kvdusslStrlen(ctx, "directory") != 9) ++failures, std::puts("kvdusslStrlen");
    if (kvdusicStrcasecmp(ctx, "Guardian", "gUARDIAN") != 0)
        ++failures, std::puts("kvdusicStrcasecmp");
    char out[16] = {};
    size_t n = jrvb64e(reinterpret_cast<const uint8_t *>("foobar"), 6, out);
    // Comparing only the first n characters means the check never depends on out being
    // null-terminated; "foobar" is six bytes and becomes eight characters.
    if (std::string_view(out, n) != "Zm9vYmFy") ++failures, std::puts("jrvb64e");
    if (kvdushut(ctx) != KVDU_OK) ++failures, std::puts("kvdushut");
    std::printf("c++: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
