// ldif_fuzz.cpp - the LDIF entry reader on arbitrary file content. The file
// is read entry by entry until -1; the entries are exactly the runs of lines
// between blank lines with the comment lines left out, every other byte
// preserved, and the buffer's remembered capacity always holds its entry.
#include "fuzz_support.h"

#include "kvduf.h"
#include "kvdum.h"
#include "kvduu.h"

#include <unistd.h>

namespace {

// The reader's own rules, applied to whole lines of the file.
std::vector<std::string> reference_entries(const std::string &content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        size_t end = nl == std::string::npos ? content.size() : nl + 1;
        lines.push_back(content.substr(start, end - start));
        start = end;
    }
    std::vector<std::string> entries;
    std::string current;
    for (const std::string &line : lines) {
        bool blank = line.size() <= 1 || line == "\r\n";
        bool comment = line.size() >= 2 && line[0] == '#';
        if (blank) {
            if (!current.empty()) entries.push_back(current);
            current.clear();
        } else if (!comment) {
            current += line;
        }
    }
    if (!current.empty()) entries.push_back(current);
    return entries;
}

const std::string &scratch_file() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/ldif_fuzz_XXXXXX";
        int fd = mkstemp(tmpl);
        FUZZ_CHECK(fd >= 0);
        close(fd);
        return std::string(tmpl);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kvductx *ctx = fuzz::context();
    const std::string content(reinterpret_cast<const char *>(data), size);
    const std::string &path = scratch_file();
    FILE *out = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), out) == content.size());
    std::fclose(out);

    size_t before = fuzz::live_blocks();
    kvdufile *file = nullptr;
    FUZZ_CHECK(kvdufoOpen(ctx, path.c_str(), KVDUF_RECREAD, &file) == 0);
    std::vector<std::string> entries;
    char *buffer = nullptr;
    while (kvduuReadLdifEntry(file, &buffer) == 0) {
        FUZZ_CHECK(buffer != nullptr);
        size_t length = std::strlen(buffer);
        FUZZ_CHECK(prev_rec_alloc > 0 && prev_rec_alloc % 4096 == 0);
        FUZZ_CHECK(length < static_cast<size_t>(prev_rec_alloc));
        entries.emplace_back(buffer, length);
        FUZZ_CHECK(entries.size() <= size);
    }
    kvdumfFree(ctx, buffer);
    FUZZ_CHECK(kvdufcClose(ctx, file) == 0);
    FUZZ_CHECK(fuzz::live_blocks() == before);

    for (const std::string &e : entries)
        FUZZ_CHECK(!e.empty());
    // A zero byte ends a line's text early; elsewhere the reader is exact.
    if (content.find('\0') == std::string::npos) {
        std::vector<std::string> expected = reference_entries(content);
        FUZZ_CHECK(entries == expected);
    }
    return 0;
}
