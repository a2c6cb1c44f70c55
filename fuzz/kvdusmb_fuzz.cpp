// kvdusmb_fuzz.cpp - the text operations with the working character set
// switched to each set of the table in fuzz_sets.h (the first byte chooses):
// on arbitrary bytes the quoted copy never passes its 256 bytes, tokens and
// character steps stay inside the text, and nothing stays allocated.
#include "fuzz_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t before = fuzz::live_blocks();
    // Text and delimiters, cut where the second byte says.
    const uint8_t *payload = data + 2;
    size_t n = size - 2;
    size_t cut = data[1] % (n + 1);
    std::string text(payload, payload + cut), delims(payload + cut, payload + n);
    fuzz::check_in_set(data[0], text, delims);
    FUZZ_CHECK(fuzz::live_blocks() == before);
    return 0;
}
