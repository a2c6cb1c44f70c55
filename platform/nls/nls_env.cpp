/* nls_env.cpp - language environments: settings of the form
 * language_territory.charset, the language and territory names of the back
 * end's locale data, and the rendering that reads back as the same setting. */
#include "nls_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace nls {
namespace {

// build stamps every record with this; env_language_code and nls_env_change treat a record without
// it as no environment.
constexpr uint32_t env_magic = 0x4E4C5345; // "NLSE"

// The default setting's names hold index 0 of their tables. Settings that
// name only them are resolved without the tables, which the ICU back end
// builds from every ICU locale at a cost of milliseconds.
constexpr const char *default_language = "ENGLISH";
// What env_language_code returns for language 0, for an unstamped record, or for an index beyond
// the language table.
constexpr const char *default_language_code = "en";
constexpr const char *default_territory_name = "UNITED STATES";

enum class table { languages, territories };

// Finds a name's index by comparing it upper-cased in ASCII only. An empty name, or one over 31
// bytes that could not fit a 32-byte name field with its terminator, gives -1. The default names
// return 0 before locales() is touched, so "english" resolves without building the tables.
int find_name(table which, const char *s, size_t len) {
    if (len == 0 || len > 31) return -1;
    std::string key(s, len);
    for (char &c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (key == (which == table::languages ? default_language : default_territory_name)) return 0;
    const locale_names &ln = locales();
    const std::vector<locale_name> &v = which == table::languages ? ln.languages : ln.territories;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].name == key) return int(i);
    return -1;
}

// Index 0 skips the tables; any other index must come from find_name or likely_territory.
const char *language_name(int language) {
    return language == 0 ? default_language : locales().languages[size_t(language)].name.c_str();
}

const char *territory_name(int territory) {
    return territory == 0 ? default_territory_name
                          : locales().territories[size_t(territory)].name.c_str();
}

// A parsed setting; the defaults stand for the parts that a text leaves out.
struct setting {
    int language = 0;
    int territory = 0;
    int charset = NLS_CS_AL32UTF8;
    const char *charset_name = nullptr; // null: the set's own name
};

/* [language][_territory][.charset]; a missing language is ENGLISH, a
 * missing territory the language's own, a missing charset AL32UTF8. */
bool parse_setting(const char *s, size_t len, setting *out) {
    if (len == 0) return false;
    // Only the first '.' splits the text, so everything after it, later dots included, goes to the
    // charset lookup.
    const char *dot = static_cast<const char *>(std::memchr(s, '.', len));
    size_t lt_len = dot ? size_t(dot - s) : len;
    if (dot) {
        out->charset = charset_lookup_named(dot + 1, len - lt_len - 1, &out->charset_name);
        if (out->charset < 0) return false;
    }
    // The underscore is looked for only before the dot. For "_X" the language length is 0, so the
    // language stays ENGLISH and only the territory is looked up; for ".X" both stay at index 0.
    const char *us = static_cast<const char *>(std::memchr(s, '_', lt_len));
    size_t lang_len = us ? size_t(us - s) : lt_len;
    if (lang_len) {
        out->language = find_name(table::languages, s, lang_len);
        if (out->language < 0) return false;
    }
    if (us) {
        out->territory = find_name(table::territories, us + 1, lt_len - lang_len - 1);
        if (out->territory < 0) return false;
    } else {
        // A named language without a territory takes its likely territory; with no language named
        // the territory stays 0.
        out->territory = lang_len ? likely_territory(out->language) : 0;
    }
    return true;
}

// Truncates to 31 bytes and zero-fills the rest, so every field ends in 0 and two records of one
// setting match byte for byte.
void copy_name(char (&dst)[32], const char *src) {
    std::memset(dst, 0, sizeof dst);
    size_t n = std::strlen(src);
    std::memcpy(dst, src, n < 31 ? n : 31);
}

// The charset name shown is the one the setting was written with when there is one, otherwise the
// set's own name; the flags come from the set.
void apply(nls_env *env, const setting &st) {
    const charset *cs = charset_by_id(uint32_t(st.charset));
    env->charset = uint16_t(st.charset);
    env->language = uint16_t(st.language);
    env->territory = uint16_t(st.territory);
    copy_name(env->language_name, language_name(st.language));
    copy_name(env->territory_name, territory_name(st.territory));
    copy_name(env->charset_name, st.charset_name ? st.charset_name : cs->pub.name);
    env->flags = cs->pub.flags;
}

// Parsing runs before the buffer is cleared, so a null input or a setting that does not parse
// returns null and leaves buf as it was.
nls_env *build(const char *s, size_t len, void *buf) {
    if (!s || !buf) return nullptr;
    setting st;
    if (!parse_setting(s, len, &st)) return nullptr;
    // Zero everything first so that two environments of one setting are
    // equal byte for byte outside the items that comparisons leave out.
    std::memset(buf, 0, NLS_ENV_SIZE);
    auto *env = static_cast<nls_env *>(buf);
    env->magic = env_magic;
    env->use_count = 1;
    apply(env, st);
    return env;
}

} // namespace

const char *env_language_code(const nls_env *env) {
    if (!env || env->magic != env_magic || env->language == 0) return default_language_code;
    const locale_names &ln = locales();
    if (env->language >= ln.languages.size()) return default_language_code;
    return ln.languages[env->language].code.c_str();
}

} // namespace nls

using namespace nls;

static_assert(sizeof(nls_env) == NLS_ENV_SIZE, "environment record size");

// An unset NLS_LANG or one that does not parse gives null; any exception from building the locale
// tables also becomes null.
extern "C" nls_env *nls_env_from_setting(void *buf, int, nls_ctx *) {
    const char *v = std::getenv("NLS_LANG");
    if (!v) return nullptr;
    try {
        return build(v, std::strlen(v), buf);
    } catch (...) {
        return nullptr;
    }
}

extern "C" nls_env *nls_env_from_name(const char *name, long len, void *buf, int, nls_ctx *) {
    if (!name) return nullptr;
    try {
        return build(name, len < 0 ? std::strlen(name) : size_t(len), buf);
    } catch (...) {
        return nullptr;
    }
}

extern "C" int nls_env_change(nls_env *env, const char *value, long len, int item, int charset_only,
                              int, nls_ctx *) {
    if (!env || env->magic != env_magic || !value) return 0;
    size_t n = len < 0 ? std::strlen(value) : size_t(len);
    try {
        // The shown name is copied out because apply rewrites env->charset_name from
        // st.charset_name, which would otherwise point into that same field.
        char shown[32];
        std::memcpy(shown, env->charset_name, sizeof shown);
        shown[31] = 0;
        setting st{env->language, env->territory, env->charset, shown};
        switch (item) {
        case NLS_ITEM_CHARSET: {
            // NOLINTBEGIN(bugprone-not-null-terminated-result): looks for '.' and '_', not for 0
            const char *dot = static_cast<const char *>(std::memchr(value, '.', n));
            // A value holding '.' or '_' replaces the whole setting unless charset_only is set.
            // "X" changes only the charset, but ".X" parses as a full setting and so resets
            // language and territory to index 0.
            bool whole = !charset_only && (dot || std::memchr(value, '_', n));
            // NOLINTEND(bugprone-not-null-terminated-result)
            if (whole) {
                setting full;
                if (!parse_setting(value, n, &full)) return 0;
                st = full;
            } else {
                const char *name = dot ? dot + 1 : value;
                const char *traditional;
                int id = charset_lookup_named(name, n - size_t(name - value), &traditional);
                if (id < 0) return 0;
                st.charset = id;
                st.charset_name = traditional;
            }
            break;
        }
        // Changing the language or the territory keeps the other, even where the two no longer go
        // together.
        case NLS_ITEM_LANGUAGE:
            st.language = find_name(table::languages, value, n);
            if (st.language < 0) return 0;
            break;
        case NLS_ITEM_TERRITORY:
            st.territory = find_name(table::territories, value, n);
            if (st.territory < 0) return 0;
            break;
        default:
            return 0;
        }
        // st is built on a copy, so every failing case above returns 0 with env unchanged.
        apply(env, st);
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" long nls_env_info(const nls_env *env, int item, char *buf, size_t size, nls_ctx *) {
    if (!env || !buf || size == 0) return 0;
    const char *src;
    switch (item) {
    case NLS_ITEM_LANGUAGE:
        src = env->language_name;
        break;
    case NLS_ITEM_TERRITORY:
        src = env->territory_name;
        break;
    case NLS_ITEM_CHARSET:
        src = env->charset_name;
        break;
    default:
        return 0;
    }
    // The field may hold up to 32 bytes; the copy is cut to size - 1 and always terminated, and
    // the length copied is returned.
    size_t n = strnlen(src, 32);
    if (n >= size) n = size - 1;
    std::memcpy(buf, src, n);
    buf[n] = 0;
    return long(n);
}

extern "C" void nls_env_clear_saved(nls_ctx *ctx) {
    if (ctx) ctx->saved = 0;
}
