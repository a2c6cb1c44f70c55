// kvdver.h - the controller's version banner, which the parameter manager
// prints when the user asks for the version.
#ifndef VDX_KVDVER_H
#define VDX_KVDVER_H

#include <cstddef>
#include <cstdint>

struct kvdguardversion {
    int32_t name_index; // into kvdverpnames
    uint32_t release;   // packed 8.4.8.4.8 bits from the most significant end
    uint32_t status;    // handed to the banner formatter
    uint32_t unused[3];
};

extern const kvdguardversion kvdguardversioninfo;
extern const char *const kvdverpnames[];

// Zero-fills buf and writes the banner into it; returns the banner's length.
int kvdverstring(const kvdguardversion *rec, char *buf, size_t size);
// Writes the banner to standard error and marks the context; 0, or 1 for a
// null record.
int kvdversion(const void *rec);

#endif
