/* nls_env_icu.cpp - the Linux back end of the language environments: the
 * language and territory names of every ICU locale, in English, and ICU's
 * likely territory of a language. */
#include "nls_internal.h"

#include <unicode/uloc.h>

namespace nls {
namespace {

/* Upper-case ASCII rendering of an English display name; empty when the
 * name holds anything that would not survive a setting text. */
std::string setting_name(const UChar *u, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        UChar c = u[i];
        if (c >= 'a' && c <= 'z')
            out += char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || c == ' ' || c == '-' || c == '\'')
            out += char(c);
        else
            return {};
    }
    return out.size() < 32 ? out : std::string();
}

void add_unique(std::vector<locale_name> &v, std::string name, const char *code) {
    if (name.empty()) return;
    for (const locale_name &e : v)
        if (e.name == name) return;
    v.push_back({std::move(name), code});
}

} // namespace

const locale_names &locales() {
    static locale_names *ln = [] {
        auto *t = new locale_names;
        // The default setting's names come first.
        t->languages.push_back({"ENGLISH", "en"});
        t->territories.push_back({"UNITED STATES", "US"});
        int32_t count = uloc_countAvailable();
        for (int32_t i = 0; i < count; ++i) {
            const char *loc = uloc_getAvailable(i);
            char code[16];
            UErrorCode err = U_ZERO_ERROR;
            int32_t n = uloc_getLanguage(loc, code, sizeof code, &err);
            if (U_SUCCESS(err) && n > 0 && n < 16) {
                UChar disp[64];
                err = U_ZERO_ERROR;
                int32_t dn = uloc_getDisplayLanguage(code, "en", disp, 64, &err);
                if (U_SUCCESS(err) && dn > 0 && dn < 64)
                    add_unique(t->languages, setting_name(disp, dn), code);
            }
            err = U_ZERO_ERROR;
            n = uloc_getCountry(loc, code, sizeof code, &err);
            if (U_SUCCESS(err) && n > 0 && n < 16) {
                std::string probe = std::string("und_") + code;
                UChar disp[64];
                err = U_ZERO_ERROR;
                int32_t dn = uloc_getDisplayCountry(probe.c_str(), "en", disp, 64, &err);
                if (U_SUCCESS(err) && dn > 0 && dn < 64)
                    add_unique(t->territories, setting_name(disp, dn), code);
            }
        }
        return t;
    }();
    return *ln;
}

int likely_territory(int language) {
    // English's likely territory is the United States, index 0.
    if (language == 0) return 0;
    const locale_names &ln = locales();
    char full[64];
    UErrorCode err = U_ZERO_ERROR;
    uloc_addLikelySubtags(ln.languages[size_t(language)].code.c_str(), full, sizeof full, &err);
    if (U_FAILURE(err)) return 0;
    char country[16];
    err = U_ZERO_ERROR;
    uloc_getCountry(full, country, sizeof country, &err);
    if (U_FAILURE(err)) return 0;
    for (size_t i = 0; i < ln.territories.size(); ++i)
        if (ln.territories[i].code == country) return int(i);
    return 0;
}

} // namespace nls
