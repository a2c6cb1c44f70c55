/* nls_env_win.cpp - the Windows back end of the language environments: the
 * language and territory names from the tables generated from ICU's locale
 * data, in the order the ICU back end finds them, so that an environment's
 * numbers are the same on both. */
#include "nls_internal.h"
#include "nls_tables_read.h"

namespace nls {

const locale_names &locales() {
    static const locale_names *ln = [] {
        auto *t = new locale_names;
        for (const gen::language &l : gen::languages)
            t->languages.push_back({l.name, l.code});
        for (const gen::territory &r : gen::territories)
            t->territories.push_back({r.name, r.code});
        return t;
    }();
    return *ln;
}

int likely_territory(int language) {
    if (language < 0 || size_t(language) >= std::size(gen::languages)) return 0;
    return gen::languages[language].territory;
}

} // namespace nls
