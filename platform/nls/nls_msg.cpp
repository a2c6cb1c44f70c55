/* nls_msg.cpp - message catalogues. The caller compiles its English texts
 * in, so a fresh installation always has them; other languages come from
 * <facility>_<language>.msg in the caller's message folder and fall back to
 * English message by message. */
#include "nls_internal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <string>

using namespace nls;

namespace {

// Created by nls_msg_open and reached through area->impl until nls_msg_close deletes it. The
// English table is the caller's array, held by pointer, so it must outlive the catalogue. scratch
// keeps the last text handed out when no buffer is bound, so that pointer stays good only until
// the next nls_msg_get on the same catalogue.
struct catalogue {
    std::map<int32_t, std::string> own; // empty for English
    const nls_msg_text *english = nullptr;
    size_t english_count = 0;
    int charset = NLS_CS_AL32UTF8; // set the texts are handed out in
    std::string scratch;           // the text when no buffer is bound
};

// Linear scan of the caller's table; with duplicate numbers the first entry wins.
const char *english(const catalogue *cat, int32_t number) {
    for (size_t i = 0; i < cat->english_count; ++i)
        if (cat->english[i].number == number) return cat->english[i].text;
    return nullptr;
}

// A byte at or above 0x80 must begin a whole sequence as utf8_len measures it: "\xC3(" fails
// because '(' is not a continuation byte.
bool valid_utf8(const std::string &s) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        int k = utf8_len(p + i, s.size() - i);
        if (k == 1) return false;
        i += size_t(k);
    }
    return true;
}

/* One message line: a decimal number, one blank or tab, the text with the
 * escapes \n, \t and \\. Anything else is not a message line. */
bool parse_line(const std::string &line, int32_t *number, std::string *text) {
    // Leading blanks are skipped; an empty line or one starting with '#' is a comment.
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i == line.size() || line[i] == '#') return false;
    size_t digits = i;
    long long v = 0;
    // Digits stop being taken once v reaches 1000000000, so an eleven-digit number leaves a digit
    // where the separator must be and the line is refused.
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && v < 1000000000)
        v = v * 10 + (line[i++] - '0');
    if (i == digits || i == line.size() || (line[i] != ' ' && line[i] != '\t')) return false;
    ++i;
    text->clear();
    for (; i < line.size(); ++i) {
        char c = line[i];
        // A backslash before any other character, or at the end of the line, is kept as it is:
        // "\q" stays two characters.
        if (c == '\\' && i + 1 < line.size()) {
            char e = line[i + 1];
            if (e == 'n' || e == 't' || e == '\\') {
                *text += e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        *text += c;
    }
    // A text that is not valid UTF-8 drops the whole line, so that number falls back to English.
    if (!valid_utf8(*text)) return false;
    *number = int32_t(v);
    return true;
}

bool load_file(const std::string &path, catalogue *cat) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string line;
    int c;
    // A trailing '\r' is removed so files with CRLF endings parse; emplace keeps the first of
    // duplicate numbers.
    auto take = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        int32_t number;
        std::string text;
        if (parse_line(line, &number, &text)) cat->own.emplace(number, std::move(text));
        line.clear();
    };
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n')
            take();
        else
            line += char(c);
    }
    // The last line counts even without a closing newline.
    take();
    std::fclose(f);
    // A missing file, or one with no message line accepted, counts as no translation at all.
    return !cat->own.empty();
}

void set_language(nls_msg_catalogue *area, const char *code) {
    std::memset(area->language, 0, sizeof area->language);
    // The area is zeroed first and at most size-1 bytes copied, so the code is always terminated,
    // cut if too long.
    std::strncpy(area->language, code, sizeof area->language - 1);
}

/* Hands text out in the catalogue's set, in the bound buffer when there is
 * one (cut at a character boundary to fit). */
const char *deliver(nls_msg_catalogue *area, catalogue *cat, const char *text) {
    std::string conv;
    const char *out = text;
    size_t len = std::strlen(text);
    if (cat->charset != NLS_CS_AL32UTF8 && len) {
        // Four output bytes per UTF-8 input byte, plus room for any terminator or switches of
        // state.
        conv.resize(len * 4 + 8);
        nls_ctx ctx{};
        long n = nls_convert(conv.data(), cat->charset, long(conv.size()), text, NLS_CS_AL32UTF8,
                             long(len), &ctx);
        if (!ctx.error) { // a text the set cannot hold is handed out unconverted
            conv.resize(size_t(n));
            out = conv.c_str();
            len = conv.size();
        }
    }
    if (!area->buffer || area->buffer_size == 0) {
        cat->scratch.assign(out, len);
        return cat->scratch.c_str();
    }
    const charset *cs = charset_by_id(uint32_t(cat->charset));
    size_t term = size_t(terminator_len(cs));
    // A buffer smaller than the terminator gets nothing written and an empty text back.
    if (area->buffer_size < term) return "";
    size_t n = len;
    if (n > area->buffer_size - term) {
        n = area->buffer_size - term;
        // Buffer 5, one-byte terminator: room is 4; for "abc\xC3\xA9" out[4] is a continuation
        // byte, so n drops to 3 and "abc" is written. Other sets are cut at the byte count.
        if (cs->kind == cs_kind::utf8) // never leave half a character behind
            while (n > 0 && (uint8_t(out[n]) & 0xC0) == 0x80)
                --n;
    }
    std::memcpy(area->buffer, out, n);
    std::memset(area->buffer + n, 0, term);
    return area->buffer;
}

} // namespace

extern "C" nls_msg_catalogue *nls_msg_open(nls_msg_catalogue *area, const nls_msg_source *source,
                                           const nls_env *env, nls_ctx *) {
    if (!area) return nullptr;
    area->impl = nullptr;
    area->buffer = nullptr;
    area->buffer_size = 0;
    area->detail = 0;
    // The area looks unopened (status 1, impl null) until everything succeeds, including when
    // allocation throws.
    area->status = 1;
    set_language(area, "");
    if (!source || !source->facility || !*source->facility || !source->english ||
        source->english_count == 0)
        return nullptr;
    try {
        auto owned = std::make_unique<catalogue>();
        catalogue *cat = owned.get();
        cat->english = source->english;
        cat->english_count = source->english_count;
        cat->charset = env ? env_charset(env)->pub.id : NLS_CS_AL32UTF8;
        const char *code = env_language_code(env);
        const char *folder = source->folder;
        bool own = false;
        // English or no folder reads no file and relies on the compiled-in texts.
        if (std::strcmp(code, "en") != 0 && folder && *folder)
            own =
                load_file(std::string(folder) + "/" + source->facility + "_" + code + ".msg", cat);
        // The language shown is "en" whenever no translation was loaded.
        set_language(area, own ? code : "en");
        area->impl = owned.release();
        area->status = 0;
        return area;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void nls_msg_buffer_init(char *buf, size_t size, int) {
    if (buf && size) std::memset(buf, 0, size);
}

extern "C" void nls_msg_bind(nls_msg_catalogue *cat, char *buf, size_t size) {
    if (!cat) return;
    cat->buffer = buf;
    cat->buffer_size = buf ? size : 0;
    // Binding cannot make an unopened catalogue usable.
    cat->status = cat->impl ? 0 : 1;
}

extern "C" const char *nls_msg_get(nls_msg_catalogue *area, int32_t number, const char *dflt, int) {
    if (!area || !area->impl) {
        if (area) area->status = 1;
        return dflt ? dflt : "";
    }
    auto *cat = static_cast<catalogue *>(const_cast<void *>(area->impl));
    try {
        const char *text = nullptr;
        int32_t detail = 0;
        auto it = cat->own.find(number);
        if (it != cat->own.end()) {
            text = it->second.c_str();
        } else if ((text = english(cat, number)) != nullptr) {
            // detail 1 only when a translation is loaded but lacks this number.
            detail = cat->own.empty() ? 0 : 1; // 1: the English text stood in
        }
        if (!text) {
            area->status = 1;
            // An unknown number hands out the default through the same conversion and buffer, with
            // status 1.
            return deliver(area, cat, dflt ? dflt : "");
        }
        area->status = 0;
        area->detail = detail;
        return deliver(area, cat, text);
    } catch (...) {
        area->status = 2;
        return "";
    }
}

extern "C" void nls_msg_close(nls_msg_catalogue *area) {
    if (!area) return;
    delete static_cast<catalogue *>(const_cast<void *>(area->impl));
    area->impl = nullptr;
    // With impl null, later gets return the default with status 1.
    area->status = 0;
}
