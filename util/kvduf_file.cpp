// kvduf_file.cpp - file handles: the standard files and files opened in the
// named modes, with character-set conversion on the way in and out.
#include <cstdint>
#include <cstring>

#include "kvdu_internal.h"
#include "kvduf.h"
#include "kvdum.h"
#include "kvduu.h"

namespace {

struct open_mode {
    const char *description; // null: the mode is not supported
    int access;
    int type;
    int format;
};

constexpr open_mode kModes[] = {
    {"KVDU Parameterfile", 1, 2, 0x40},
    {"KVDU Logfile", 6, 1, 2},
    {nullptr, 0, 0, 0},
    {"KVDU file In Read Mode", 1, 2, 0x40},
    {"KVDU file In Write Mode", 6, 2, 0x40},
    {"KVDU file In Read Write Mode", 3, 2, 0x40},
    {"KVDU file In Append Mode", 16, 2, 0x40},
    {"KVDU file In Record oriented Read Mode", 1, 1, 0x12},
};

constexpr uint32_t kSizeHint = 0xe000;

bool is_standard(const kvdufile *handle) {
    return reinterpret_cast<uintptr_t>(handle) <= reinterpret_cast<uintptr_t>(KVDUF_STDERR);
}

} // namespace

extern "C" {

rt_file *kvdufzglGetLFIL(kvductx *ctx, kvdufile *handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0) return nullptr;
    if (value <= reinterpret_cast<uintptr_t>(KVDUF_STDERR))
        return rt_file_std(ctx->file_ctx, static_cast<int>(value - 1));
    return handle->file;
}

int kvdufoOpen(kvductx *ctx, const char *name, uint16_t mode, kvdufile **out) {
    if (out) *out = nullptr;
    ctx = kvdu::context(ctx);
    if (!ctx || !out || mode >= sizeof kModes / sizeof kModes[0] || !kModes[mode].description)
        return KVDU_EFILE;
    const open_mode &m = kModes[mode];

    auto *record = static_cast<kvdufile *>(kvdummMalloc(ctx, sizeof(kvdufile)));
    if (!record) return KVDU_EFILE;
    std::memset(record, 0, sizeof *record);

    record->name = rt_file_make_name(ctx->file_ctx, nullptr, name, 0, 1);
    if (record->name) {
        record->file =
            rt_file_create(ctx->file_ctx, m.access, m.type, m.format, kSizeHint, 1, m.description);
        if (record->file && rt_file_open(ctx->file_ctx, record->file, record->name) == 0) {
            *out = record;
            return KVDU_OK;
        }
    }
    if (record->file) rt_file_close(ctx->file_ctx, record->file);
    if (record->name) rt_file_free_name(ctx->file_ctx, record->name);
    kvdumfFree(ctx, record);
    return KVDU_EFILE;
}

int kvdufcClose(kvductx *ctx, kvdufile *handle) {
    ctx = kvdu::context(ctx);
    if (!ctx || !handle) return KVDU_EFILE;
    // The standard files belong to the whole process.
    if (is_standard(handle)) return KVDU_OK;
    const int closed = rt_file_close(ctx->file_ctx, handle->file);
    // Nothing else ever releases the name object and the record, and the
    // handle is dead after a close whether or not the close succeeded.
    if (handle->name) rt_file_free_name(ctx->file_ctx, handle->name);
    kvdumfFree(ctx, handle);
    return closed == 0 ? KVDU_OK : KVDU_EFILE;
}

int kvdufrRead(kvductx *ctx, kvdufile *handle, char *buffer, int32_t *length, int32_t convert) {
    ctx = kvdu::context(ctx);
    if (!ctx || !length) return KVDU_EFILE;
    rt_file *file = kvdufzglGetLFIL(ctx, handle);
    if (!file) return KVDU_EFILE;
    const long n = rt_file_read(ctx->file_ctx, file, buffer, *length);
    if (n == RT_FILE_EOF) return KVDU_EREAD;
    if (n < 0) {
        *length = static_cast<int32_t>(n);
        return KVDU_EFILE;
    }
    if (convert && ctx->convert_input) {
        // Converted aside and copied back whole: the text may hold zero
        // bytes, and a failed conversion leaves the bytes as they were read.
        char *converted = nullptr;
        int32_t converted_length = 0;
        const int status = kvduuciConvertInput(ctx, buffer, static_cast<int32_t>(n), &converted,
                                               &converted_length);
        // A block of the memory wrappers says how much it holds; any other
        // buffer has the room the caller promised.
        const size_t room = kvdu::block_size(ctx, buffer);
        const bool fits = status == KVDU_OK && converted_length >= 0 &&
                          (room == 0 || static_cast<size_t>(converted_length) <= room);
        if (fits) std::memcpy(buffer, converted, static_cast<size_t>(converted_length));
        if (converted) kvdumfFree(ctx, converted);
        if (!fits) return KVDU_EFILE;
        *length = converted_length;
        return KVDU_OK;
    }
    *length = static_cast<int32_t>(n);
    return KVDU_OK;
}

int kvdufwWrite(kvductx *ctx, kvdufile *handle, const char *buffer, int32_t length,
                int32_t convert) {
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_EFILE;
    rt_file *file = kvdufzglGetLFIL(ctx, handle);
    if (!file) return KVDU_EFILE;

    const char *text = buffer;
    char *converted = nullptr;
    int32_t text_length = length;
    if (convert && ctx->convert_output) {
        // The conversion reads the caller's text and never writes it.
        if (kvduucoConvertOutput(ctx, const_cast<char *>(buffer), length, &converted,
                                 &text_length) != KVDU_OK) {
            if (converted) kvdumfFree(ctx, converted);
            return KVDU_EBADARG;
        }
        text = converted;
    }
    const long written = rt_file_write(ctx->file_ctx, file, text, text_length);
    if (converted) kvdumfFree(ctx, converted);
    return written == text_length ? KVDU_OK : KVDU_EFILE;
}

int kvdufsSeek(kvductx *ctx, kvdufile *handle, int32_t offset, int32_t origin) {
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_EFILE;
    rt_file *file = kvdufzglGetLFIL(ctx, handle);
    if (!file) return KVDU_EFILE;
    const uint8_t forward = offset >= 0 ? 1 : 0;
    // Negate in unsigned arithmetic so that the most negative offset has a
    // magnitude too.
    const uint32_t magnitude =
        forward ? static_cast<uint32_t>(offset) : 0u - static_cast<uint32_t>(offset);
    return rt_file_seek(ctx->file_ctx, file, origin, magnitude, forward) == 0 ? KVDU_OK
                                                                              : KVDU_EFILE;
}

int kvduftTell(kvductx *ctx, kvdufile *handle, uint32_t *position) {
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_EFILE;
    rt_file *file = kvdufzglGetLFIL(ctx, handle);
    if (!file) return KVDU_EFILE;
    uint32_t value = 0;
    if (rt_file_tell(ctx->file_ctx, file, &value) != 0) return KVDU_EFILE;
    if (position) *position = value;
    return KVDU_OK;
}

} // extern "C"
