// canary_buffer.h - output buffers followed by guard bytes, so that a test or
// a fuzz target sees any write past the capacity it handed to the code under
// test. The capacity itself is pre-filled, so that a missing terminator or a
// write where none was due shows too. Header only and free of the test
// framework: the fuzz targets include it as well.
#ifndef VDX_TEST_CANARY_BUFFER_H
#define VDX_TEST_CANARY_BUFFER_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

class CanaryBuffer {
  public:
    static constexpr unsigned char guard = 0xA5;
    static constexpr size_t guard_size = 32;

    explicit CanaryBuffer(size_t capacity, unsigned char fill = 0x5A)
        : capacity_(capacity), fill_(fill), storage_(capacity + guard_size, guard) {
        std::memset(storage_.data(), fill, capacity);
    }
    char *data() { return reinterpret_cast<char *>(storage_.data()); }
    unsigned char *bytes() { return storage_.data(); }
    size_t capacity() const { return capacity_; }
    // True when no byte past the capacity was written.
    bool intact() const {
        for (size_t i = capacity_; i < storage_.size(); i++)
            if (storage_[i] != guard) return false;
        return true;
    }
    // True when nothing was written from position from on: the capacity
    // still holds the fill there and the guard is intact.
    bool untouched_from(size_t from) const {
        for (size_t i = from; i < capacity_; i++)
            if (storage_[i] != fill_) return false;
        return intact();
    }
    std::string text(size_t length) const {
        return std::string(reinterpret_cast<const char *>(storage_.data()), length);
    }
    // True when every byte from position from to the end of the capacity is
    // zero.
    bool zero_from(size_t from) const {
        for (size_t i = from; i < capacity_; i++)
            if (storage_[i] != 0) return false;
        return true;
    }

  private:
    size_t capacity_;
    unsigned char fill_;
    std::vector<unsigned char> storage_;
};

#endif
