// ldif_fuzz.cpp - the LDIF entry reader on arbitrary file content, read once
// in the working set (UTF-8, bytes as they are) and once with Shift_JIS as
// the input set (every line converted, invalid bytes substituted). The file
// is read entry by entry until -1; the entries are exactly the runs of lines
// between blank lines with the comment lines left out, a zero byte ending a
// line's text but not its line end, and the buffer always holds its entry.
#include "fuzz_support.h"

#include "../tests/support/icu_substitute.h"
#include "kvduf.h"
#include "kvdum.h"
#include "kvduu.h"
#include "rt.h"

#include <unistd.h>

#include <filesystem>

namespace {

// One line as the reader keeps it: its text up to a zero byte, then its
// line end, a CR LF only when the CR stands behind the zero byte.
std::string kept_line(const std::string &line) {
    const size_t zero = line.find('\0');
    if (zero == std::string::npos) return line;
    std::string kept = line.substr(0, zero);
    const size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n')
        kept += n >= 2 && line[n - 2] == '\r' && zero < n - 2 ? "\r\n" : "\n";
    return kept;
}

// The reader's own rules, applied to whole lines of the file; charset null
// for the working set, else the input set each line is converted from.
std::vector<std::string> reference_entries(const std::string &content, const char *charset) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        size_t end = nl == std::string::npos ? content.size() : nl + 1;
        std::string line = content.substr(start, end - start);
        lines.push_back(kept_line(charset ? icu_test::to_utf8(line, charset) : line));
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

// One file in the temporary folder (TMPDIR, /tmp without it) for the whole
// run, removed when the process ends normally.
class Scratch {
  public:
    Scratch() : path_((std::filesystem::temp_directory_path() / "ldif_fuzz_XXXXXX").string()) {
        int fd = mkstemp(path_.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
    }
    ~Scratch() { unlink(path_.c_str()); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

const std::string &scratch_file() {
    static const Scratch scratch;
    return scratch.path();
}

std::vector<std::string> read_entries(kvductx *ctx, const std::string &path, size_t size) {
    size_t before = fuzz::live_blocks();
    kvdufile *file = nullptr;
    FUZZ_CHECK(kvdufoOpen(ctx, path.c_str(), KVDUF_RECREAD, &file) == KVDU_OK);
    std::vector<std::string> entries;
    char *buffer = nullptr;
    while (kvduuReadLdifEntry(file, &buffer) == 0) {
        FUZZ_CHECK(buffer != nullptr);
        size_t length = std::strlen(buffer);
        FUZZ_CHECK(prev_rec_alloc > 0 && prev_rec_alloc % 4096 == 0);
        FUZZ_CHECK(length < static_cast<size_t>(prev_rec_alloc));
        FUZZ_CHECK(length < rt_mem_block_size(ctx->mem_ctx, ctx->top_heap, buffer));
        entries.emplace_back(buffer, length);
        FUZZ_CHECK(entries.size() <= size);
    }
    kvdumfFree(ctx, buffer);
    FUZZ_CHECK(kvdufcClose(ctx, file) == KVDU_OK);
    FUZZ_CHECK(fuzz::live_blocks() == before);
    for (const std::string &e : entries)
        FUZZ_CHECK(!e.empty());
    return entries;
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

    FUZZ_CHECK(read_entries(ctx, path, size) == reference_entries(content, nullptr));

    // The reader reports every substituted byte; the fuzzer needs no log.
    const uint32_t saved_debug = ldap_debug;
    ldap_debug = 0;
    FUZZ_CHECK(kvduucaSetInputLanguage(ctx, ".Shift_JIS") == KVDU_OK);
    FUZZ_CHECK(ctx->convert_input == 1);
    const std::vector<std::string> converted = read_entries(ctx, path, size);
    kvduucaSetInputLanguage(ctx, ".AL32UTF8");
    ctx->convert_input = 0;
    ldap_debug = saved_debug;
    FUZZ_CHECK(converted == reference_entries(content, "Shift_JIS"));
    return 0;
}
