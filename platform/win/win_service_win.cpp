// win_service_win.cpp - the service control manager calls our sources make,
// in UTF-8, over the system's UTF-16 calls.
#include "winsvc.h"

#include <string>
#include <vector>

#include "rt_utf16.h"

namespace {

// A converted argument, null where the caller gave null.
struct Wide {
    // The UTF-16 copy, filled only when an argument was given.
    std::wstring text;
    bool given = false;
    bool valid = true;

    // A null argument stays null and counts as valid. Only text that fails to convert marks the
    // argument invalid.
    explicit Wide(const char *utf8) : given(utf8 != nullptr) {
        if (given) valid = rt_utf8_to_utf16(utf8, &text);
    }
    // Null for a missing argument, so the system call sees the same null the caller passed.
    const wchar_t *get() const { return given ? text.c_str() : nullptr; }
};

// A list of names, each ended by a zero and the list by another.
bool wide_list(const char *list, std::wstring *out) {
    out->clear();
    if (!list) return true;
    // Steps past each name and its zero. E.g. "a\0b\0\0" becomes L"a\0b\0" before the closing zero
    // is added.
    for (const char *name = list; *name; name += std::char_traits<char>::length(name) + 1) {
        std::wstring one;
        if (!rt_utf8_to_utf16(name, &one)) return false;
        out->append(one).push_back(L'\0');
    }
    // Adds the list's closing zero. Even an empty list, one lone zero, then ends in two zeros once
    // the wstring's own terminator is counted.
    out->push_back(L'\0');
    return true;
}

} // namespace

extern "C" SC_HANDLE vdx_win_OpenSCManagerU8(const char *machine, const char *database,
                                             DWORD access) {
    const Wide m(machine), d(database);
    if (!m.valid || !d.valid) return nullptr;
    return OpenSCManagerW(m.get(), d.get(), access);
}

// Every argument is converted before the manager is called. Any bad text fails the whole call,
// with no service created.
extern "C" SC_HANDLE vdx_win_CreateServiceU8(SC_HANDLE manager, const char *name,
                                             const char *display, DWORD access, DWORD type,
                                             DWORD start, DWORD error_control,
                                             const char *binary_path, const char *load_order_group,
                                             DWORD *tag_id, const char *dependencies,
                                             const char *start_name, const char *password) {
    const Wide n(name), dn(display), path(binary_path), group(load_order_group), user(start_name),
        pass(password);
    std::wstring deps;
    if (!n.valid || !dn.valid || !path.valid || !group.valid || !user.valid || !pass.valid ||
        !wide_list(dependencies, &deps))
        return nullptr;
    return CreateServiceW(manager, n.get(), dn.get(), access, type, start, error_control,
                          path.get(), group.get(), tag_id, dependencies ? deps.c_str() : nullptr,
                          user.get(), pass.get());
}

extern "C" SC_HANDLE vdx_win_OpenServiceU8(SC_HANDLE manager, const char *name, DWORD access) {
    const Wide n(name);
    if (!n.valid) return nullptr;
    return OpenServiceW(manager, n.get(), access);
}

extern "C" BOOL vdx_win_StartServiceU8(SC_HANDLE service, DWORD argc, const char **argv) {
    std::vector<std::wstring> texts(argc);
    std::vector<const wchar_t *> wide(argc);
    for (DWORD i = 0; i < argc; ++i) {
        // Null entries stay null in `wide`, whose pointers start out null, and are passed on as
        // they are.
        if (!argv[i]) continue;
        if (!rt_utf8_to_utf16(argv[i], &texts[i])) return FALSE;
        wide[i] = texts[i].c_str();
    }
    // With no arguments, a null vector is passed rather than a pointer into an empty one.
    return StartServiceW(service, argc, argc ? wide.data() : nullptr);
}
