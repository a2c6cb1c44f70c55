// rt_param.cpp - the parameter manager: checks a command line against a
// definition table and hands out the values given or the table's defaults.
//
// Syntax: a switch is "-name", a valued parameter "name=value"; names are
// compared exactly. "-version" (when the table defines no parameter of that
// name) calls the behaviour record's version callback with its argument and
// parsing goes on with the next argument; without a callback it is an
// unknown name.
#include "rt.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Given {
    bool set = false;
    std::string text; // the value as typed; empty for switches
    int32_t number = 0;
};

uint32_t kind_of(const rt_param_def &d) {
    return d.kind >> 16;
}

} // namespace

struct rt_param {
    const rt_param_def *defs = nullptr;
    std::vector<Given> given; // one per row of defs
};

namespace {

long find_row(const rt_param_def *defs, std::string_view name) {
    if (defs == nullptr) return -1;
    for (long i = 0; defs[i].name != nullptr; ++i)
        if (name == defs[i].name) return i;
    return -1;
}

bool parse_int(std::string_view text, int32_t *out) {
    const char *first = text.data();
    const char *last = first + text.size();
    int32_t v = 0;
    auto r = std::from_chars(first, last, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != last) return false;
    *out = v;
    return true;
}

int parse_one(rt_param *p, const rt_param_behaviour *beh, const char *arg) {
    std::string_view a(arg);
    if (!a.empty() && a[0] == '-') {
        std::string_view name = a.substr(1);
        long row = find_row(p->defs, name);
        if (row < 0) {
            if (name == "version" && beh != nullptr && beh->version != nullptr) {
                beh->version(beh->version_arg);
                return 0;
            }
            return RT_PARAM_EUNKNOWN;
        }
        if (kind_of(p->defs[row]) != RT_PARAM_SWITCH) return RT_PARAM_EVALUE;
        Given &g = p->given[row];
        if (g.set) return RT_PARAM_ETWICE;
        g.set = true;
        return 0;
    }
    size_t eq = a.find('=');
    if (eq == std::string_view::npos) return RT_PARAM_EWORD;
    std::string_view name = a.substr(0, eq);
    std::string_view value = a.substr(eq + 1);
    long row = find_row(p->defs, name);
    if (row < 0) return RT_PARAM_EUNKNOWN;
    uint32_t kind = kind_of(p->defs[row]);
    if (kind == RT_PARAM_SWITCH) return RT_PARAM_ESWITCH;
    Given &g = p->given[row];
    if (g.set) return RT_PARAM_ETWICE;
    if (kind == RT_PARAM_INT && !parse_int(value, &g.number)) return RT_PARAM_EINT;
    g.text.assign(value);
    g.set = true;
    return 0;
}

// The value of a given or defaulted parameter, or null when there is none.
const Given *lookup(rt_param *p, const char *name, long *row_out) {
    if (p == nullptr || name == nullptr) return nullptr;
    long row = find_row(p->defs, name);
    if (row < 0) return nullptr;
    *row_out = row;
    return &p->given[row];
}

} // namespace

extern "C" rt_param *rt_param_open(const struct nls_env * /*env*/) {
    return new (std::nothrow) rt_param;
}

extern "C" int rt_param_parse(rt_param *p, const rt_param_behaviour *beh, const rt_param_def *defs,
                              char **argv, int count) {
    if (p == nullptr || defs == nullptr || count < 0 || (argv == nullptr && count > 0))
        return RT_PARAM_EARG;
    try {
        long rows = 0;
        while (defs[rows].name != nullptr)
            ++rows;
        p->defs = defs;
        p->given.assign(static_cast<size_t>(rows), Given{});
        for (int i = 0; i < count; ++i) {
            int rc = argv[i] != nullptr ? parse_one(p, beh, argv[i]) : RT_PARAM_EWORD;
            if (rc != 0) {
                // A refused command line leaves nothing half-applied.
                p->given.assign(static_cast<size_t>(rows), Given{});
                return rc;
            }
        }
        return 0;
    } catch (...) {
        p->defs = nullptr;
        p->given.clear();
        return RT_PARAM_ENOMEM;
    }
}

extern "C" int rt_param_get_string(rt_param *p, const char *name, char *buf, size_t size) {
    long row = 0;
    const Given *g = lookup(p, name, &row);
    if (g == nullptr || buf == nullptr) return 1;
    const rt_param_def &d = p->defs[row];
    char number[16];
    std::string_view value;
    // NOLINTBEGIN(bugprone-branch-clone): no default and an unknown kind fail for different reasons
    if (g->set) {
        value = g->text;
    } else if (d.default_value == nullptr) {
        return 1;
    } else if (kind_of(d) == RT_PARAM_TEXT) {
        value = static_cast<const char *>(d.default_value);
    } else if (kind_of(d) == RT_PARAM_INT) {
        int32_t v = *static_cast<const int32_t *>(d.default_value);
        auto r = std::to_chars(number, number + sizeof number, v);
        value = std::string_view(number, static_cast<size_t>(r.ptr - number));
    } else {
        return 1;
    }
    // NOLINTEND(bugprone-branch-clone)
    if (kind_of(d) == RT_PARAM_SWITCH || value.size() >= size) return 1;
    std::memcpy(buf, value.data(), value.size());
    buf[value.size()] = '\0';
    return 0;
}

extern "C" int rt_param_get_int(rt_param *p, const char *name, int32_t *result) {
    long row = 0;
    const Given *g = lookup(p, name, &row);
    if (g == nullptr || result == nullptr) return 1;
    const rt_param_def &d = p->defs[row];
    if (kind_of(d) != RT_PARAM_INT) return 1;
    if (g->set) {
        *result = g->number;
        return 0;
    }
    if (d.default_value == nullptr) return 1;
    *result = *static_cast<const int32_t *>(d.default_value);
    return 0;
}

extern "C" int rt_param_get_switch(rt_param *p, const char *name) {
    long row = 0;
    const Given *g = lookup(p, name, &row);
    return g != nullptr && kind_of(p->defs[row]) == RT_PARAM_SWITCH && g->set;
}

extern "C" void rt_param_close(rt_param *p) {
    delete p;
}
