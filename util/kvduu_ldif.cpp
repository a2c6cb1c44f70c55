// kvduu_ldif.cpp - the LDIF entry reader: the next run of non-comment lines
// up to a blank line or the end of the file, gathered raw into a buffer that
// the caller hands back on every call.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvdu_internal.h"
#include "kvduf.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvduu.h"

extern "C" {
int32_t prev_rec_alloc = 0;
}

namespace {

constexpr int32_t kReadSize = 4096;
constexpr int32_t kGrowStep = 4096;
// Bytes of a character that a read boundary cut off, kept for the next read;
// less than the longest character of any set.
constexpr int32_t kCarryMax = 8;
constexpr int32_t kRawSize = kReadSize + kCarryMax;
// Input conversion can make n bytes into 5 * n + 10; one more for the zero.
constexpr int32_t kLineSize = 5 * kRawSize + 10;
constexpr uint32_t kLevelDefault = 0x4000;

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

// Reads one piece of a line and brings it into the working character set.
// A character that the read boundary cut in two is held back in raw and
// completed by the next read; a byte that the input set does not know
// becomes the substitution character and is reported, so that neither ends
// the entry or the file.
class piece_reader {
  public:
    piece_reader(kvductx *ctx, kvdufile *file) : ctx_(ctx), file_(file) {
        // In a set with shift states a read boundary may fall inside a
        // multi-byte run; only a conversion that keeps its state across the
        // reads knows what the next read's bytes are.
        // In two-byte sets a character is split by the boundary half the
        // time, and the record reads stop at a byte 0x0A that need not be a
        // line end.
        const uint32_t flags = ctx_->nls_input_env->flags;
        if (ctx_->convert_input == 0 || (flags & (NLS_CS_SHIFT | NLS_CS_TWO_BYTE)) == 0) return;
        stream_ = nls_stream_open(ctx_->nls_env->charset, ctx_->nls_input_env->charset);
        if ((flags & NLS_CS_TWO_BYTE) != 0) {
            two_byte_ = true;
            const nls_charset *cs = nls_env_charset(ctx_->nls_input_env, &ctx_->nls_ctx);
            little_endian_ = cs && cs->icu_name && std::strstr(cs->icu_name, "LE") != nullptr;
        }
    }
    ~piece_reader() { nls_stream_close(stream_); }
    piece_reader(const piece_reader &) = delete;
    piece_reader &operator=(const piece_reader &) = delete;

    // False at the end of the input (or a failed read) with nothing held
    // back; else the piece is in line, got bytes long and terminated. A piece
    // may be empty when all it brought is held back for the next one.
    bool next(int32_t *got) {
        // Without conversion nothing is ever held back and the piece is read
        // where it is wanted.
        const bool convert = ctx_->convert_input != 0;
        if (convert && stream_) return streamed(got);
        int32_t length = kReadSize;
        const bool read =
            kvdufrRead(ctx_, file_, convert ? raw_ + held_ : line_, &length, 0) == KVDU_OK &&
            length >= 0;
        if (!read) {
            if (held_ == 0) return false;
            length = 0;
        }
        if (!convert) {
            line_[length] = 0;
            *got = length;
            return true;
        }
        const int32_t total = held_ + length;
        held_ = 0;
        nls_ctx *nctx = &ctx_->nls_ctx;
        const int to = ctx_->nls_env->charset;
        const int from = ctx_->nls_input_env->charset;
        long n = nls_convert(line_, to, kLineSize, raw_, from, total, nctx);
        if (nctx->error != 0) {
            long partial = 0;
            long replaced = 0;
            // Only a read that filled its request stopped inside a line; a
            // shorter one ended the input, where a cut character stays cut.
            n = nls_convert_substituting(line_, to, kLineSize, raw_, from, total,
                                         read && length == kReadSize ? &partial : nullptr,
                                         &replaced, nctx);
            if (nctx->error != 0) {
                n = 0;
                partial = 0;
            }
            if (partial > 0 && partial <= kCarryMax) {
                std::memmove(raw_, raw_ + total - partial, static_cast<size_t>(partial));
                held_ = static_cast<int32_t>(partial);
            }
            report(replaced);
        }
        line_[n] = 0;
        *got = static_cast<int32_t>(n);
        return true;
    }

    // Reads on to the end of the current line without keeping its text.
    // True when a line end came; *cr says whether a CR stood before it.
    bool skip_rest(bool *cr) {
        held_ = 0;
        // The skipped bytes are not converted; a line end starts the next
        // line in the initial state.
        nls_stream_reset(stream_);
        if (two_byte_) {
            // U+000D before the line end, in either byte order.
            const char cr_unit[2] = {little_endian_ ? '\r' : '\0', little_endian_ ? '\0' : '\r'};
            for (;;) {
                int32_t length = 0;
                bool line_end = false;
                bool more = false;
                if (!read_units(&length, &line_end, &more)) return false;
                if (line_end) {
                    *cr = length >= 4 && raw_[length - 4] == cr_unit[0] &&
                          raw_[length - 3] == cr_unit[1];
                    return true;
                }
                if (!more) return false;
            }
        }
        for (;;) {
            int32_t length = kReadSize;
            if (kvdufrRead(ctx_, file_, raw_, &length, 0) != KVDU_OK || length <= 0) return false;
            if (raw_[length - 1] == '\n') {
                if (length >= 2) *cr = raw_[length - 2] == '\r';
                return true;
            }
            *cr = raw_[length - 1] == '\r';
        }
    }

    char *line() { return line_; }

  private:
    // One piece through the conversion with state. The text ends (and a
    // cut character is substituted) when the input ends.
    bool streamed(int32_t *got) {
        int32_t length = 0;
        bool line_end = false;
        bool more = false;
        const bool read = two_byte_ ? read_units(&length, &line_end, &more)
                                    : read_bytes(&length, &line_end, &more);
        const bool last = !read || (!line_end && !more);
        nls_ctx *nctx = &ctx_->nls_ctx;
        long replaced = 0;
        long n = nls_stream_convert(stream_, line_, kLineSize, raw_, read ? length : 0,
                                    last ? 1 : 0, &replaced, nctx);
        if (nctx->error != 0) n = 0;
        report(replaced);
        if (!read && n == 0) return false;
        line_[n] = 0;
        *got = static_cast<int32_t>(n);
        return true;
    }

    bool read_bytes(int32_t *length, bool *line_end, bool *more) {
        *length = kReadSize;
        if (kvdufrRead(ctx_, file_, raw_, length, 0) != KVDU_OK || *length < 0) return false;
        *line_end = *length > 0 && raw_[*length - 1] == '\n';
        *more = *length == kReadSize;
        return true;
    }

    // A record read of a two-byte set stops after any byte 0x0A; it ends
    // the line only when that byte belongs to the unit U+000A. Little-endian
    // that unit is 0A 00, and its second byte is fetched here, so that a
    // line never leaves a byte of itself to the next one.
    bool read_units(int32_t *length, bool *line_end, bool *more) {
        *length = kReadSize;
        if (kvdufrRead(ctx_, file_, raw_, length, 0) != KVDU_OK || *length <= 0) return false;
        const int32_t n = *length;
        *more = n == kReadSize;
        if (raw_[n - 1] == '\n') {
            const bool second_of_unit = ((line_offset_ + n - 1) & 1) != 0;
            if (!little_endian_) {
                const char first = n >= 2 ? raw_[n - 2] : last_byte_;
                *line_end = second_of_unit && first == 0;
                *more = !*line_end;
            } else if (!second_of_unit) {
                int32_t one = 1;
                if (kvdufrRead(ctx_, file_, raw_ + n, &one, 0) == KVDU_OK && one == 1) {
                    *line_end = raw_[n] == 0;
                    *more = !*line_end;
                    ++*length;
                } else {
                    *more = false;
                }
            } else {
                *more = true;
            }
        }
        last_byte_ = raw_[*length - 1];
        line_offset_ = *line_end ? 0 : line_offset_ + *length;
        return true;
    }

    static void report(long replaced) {
        if (replaced <= 0) return;
        int32_t count = static_cast<int32_t>(replaced);
        kvdufpFLog(kLevelDefault,
                   "LDIF input: %d character(s) not valid in the input character set replaced\n",
                   RT_FMT_INT, &count, RT_FMT_END);
    }

    kvductx *ctx_;
    kvdufile *file_;
    int32_t held_ = 0;
    nls_stream *stream_ = nullptr;
    bool two_byte_ = false;
    bool little_endian_ = false;
    int32_t line_offset_ = 0; // two-byte sets: bytes of the current line read so far
    char last_byte_ = 0;
    char raw_[kRawSize];
    char line_[kLineSize + 1];
};

} // namespace

extern "C" int kvduuReadLdifEntry(kvdufile *file, char **buffer) {
    kvductx *ctx = kvduizgcGetContext();
    if (!ctx) {
        std::fputs("Error retrieving core context.\n", stderr);
        std::exit(1);
    }

    if (!buffer) return -1;
    char *entry = *buffer;
    // The memory manager knows how big the handed-back block really is; the
    // capacity remembered from the last call may belong to another file's
    // buffer. Where it cannot tell, the first line resizes the block.
    int32_t capacity = 0;
    if (entry) {
        const size_t real = kvdu::block_size(ctx, entry);
        if (real == 0 && kvdu::blocks_known(ctx)) {
            // Resizing a pointer that the manager never handed out (or took
            // back) could only fail or corrupt the heap; the caller keeps it.
            kvdufpFLog(kLevelDefault,
                       "LDIF input: the buffer handed back is not a block of the memory "
                       "manager\n",
                       RT_FMT_END);
            return -1;
        }
        capacity = real <= static_cast<size_t>(INT32_MAX) ? static_cast<int32_t>(real) : 0;
    }
    int32_t used = 0;
    bool gathered = false;
    // A line longer than one read arrives in pieces; only the first piece
    // says what kind of line it is, the rest follow its fate.
    bool continues = false;
    bool keep_line = false;

    piece_reader reader(ctx, file);
    char *line = reader.line();
    for (;;) {
        int32_t got = 0;
        if (!reader.next(&got)) {
            if (!gathered) return -1;
            break;
        }
        if (got == 0) continue;
        int32_t length = kvdusslStrlen(ctx, line);
        bool line_ends = ends_line(line, got);
        if (length < got) {
            // A zero byte ends the line's text but not the line: its line
            // end stays, so the entry's lines stay apart.
            bool cr = false;
            if (line_ends)
                cr = got >= 2 && length < got - 2 && line[got - 2] == '\r';
            else
                cr = length < got - 1 && line[got - 1] == '\r';
            if (!line_ends) line_ends = reader.skip_rest(&cr);
            if (line_ends) {
                if (cr) line[length++] = '\r';
                line[length++] = '\n';
            }
            line[length] = 0;
            got = length;
        }

        if (!continues) {
            if (blank_line(line, length)) {
                if (gathered) break;
                continues = !line_ends && got > 1;
                keep_line = false;
                continue;
            }
            keep_line = !comment_line(line, length);
        }
        continues = !line_ends;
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
