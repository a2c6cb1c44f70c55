// kvduu_ldif.cpp - the LDIF entry reader: the next run of non-comment lines
// up to a blank line or the end of the file, gathered raw into a buffer that
// the caller hands back on every call.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvdu_internal.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvduu.h"

extern "C" {
int32_t prev_rec_alloc = 0;
}

namespace {

constexpr int32_t kReadSize = 4096;
constexpr int32_t kGrowStep = 4096;
// Input conversion can make n bytes into 5 * n + 10; one more for the zero.
constexpr size_t kLineBuffer = 5 * kReadSize + 10 + 1;

bool ends_line(const char *line, int32_t length) {
    return length > 0 && line[length - 1] == '\n';
}

// A line end alone, in either of the forms LDIF files use; a read of one
// byte counts too (the last character of a file without a line end).
bool blank_line(const char *line, int32_t length) {
    return length <= 1 || (length == 2 && line[0] == '\r' && line[1] == '\n');
}

bool comment_line(const char *line, int32_t length) {
    return length >= 2 && line[0] == '#';
}

} // namespace

extern "C" int kvduuReadLdifEntry(kvdufile *file, char **buffer) {
    kvductx *ctx = kvduizgcGetContext();
    if (!ctx) {
        std::fputs("Error retrieving core context.\n", stderr);
        std::exit(1);
    }

    if (!buffer) return -1;
    char *entry = *buffer;
    int32_t capacity = entry ? prev_rec_alloc : 0;
    int32_t used = 0;
    bool gathered = false;
    // A line longer than one read arrives in pieces; only the first piece
    // says what kind of line it is, the rest follow its fate.
    bool continues = false;
    bool keep_line = false;

    char line[kLineBuffer];
    for (;;) {
        int32_t length = kReadSize;
        if (kvdufrRead(ctx, file, line, &length, 1) != KVDU_OK || length < 0) {
            if (!gathered) return -1;
            break;
        }
        line[length] = 0;
        const int32_t raw = length;
        length = kvdusslStrlen(ctx, line);

        if (!continues) {
            if (blank_line(line, length)) {
                if (gathered) break;
                continues = !ends_line(line, raw) && raw > 1;
                keep_line = false;
                continue;
            }
            keep_line = !comment_line(line, length);
        }
        continues = !ends_line(line, raw);
        if (!keep_line) continue;

        const int32_t need = used + length + 1;
        if (need > capacity) {
            const int32_t grown = (need / kGrowStep + 1) * kGrowStep;
            char *moved =
                entry ? static_cast<char *>(kvdumrRealloc(ctx, static_cast<size_t>(grown), entry,
                                                          static_cast<size_t>(capacity)))
                      : static_cast<char *>(kvdummMalloc(ctx, static_cast<size_t>(grown)));
            if (!moved) std::exit(1);
            entry = moved;
            capacity = grown;
        }
        std::memcpy(entry + used, line, static_cast<size_t>(length) + 1);
        used += length;
        gathered = true;
    }

    *buffer = entry;
    prev_rec_alloc = capacity;
    return 0;
}
