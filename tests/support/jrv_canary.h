// jrv_canary.h - output buffers followed by guard bytes, so a test sees any
// write past the capacity it handed to the code under test.
#ifndef VDX_TEST_JRV_CANARY_H
#define VDX_TEST_JRV_CANARY_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

class CanaryBuffer {
  public:
    static constexpr unsigned char guard = 0xA5;
    static constexpr size_t guard_size = 16;

    explicit CanaryBuffer(size_t capacity, unsigned char fill = 0x5A)
        : capacity_(capacity), storage_(capacity + guard_size, guard) {
        std::memset(storage_.data(), fill, capacity);
    }
    char *data() { return reinterpret_cast<char *>(storage_.data()); }
    unsigned char *bytes() { return storage_.data(); }
    size_t capacity() const { return capacity_; }
    bool intact() const {
        for (size_t i = capacity_; i < storage_.size(); i++)
            if (storage_[i] != guard) return false;
        return true;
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
    std::vector<unsigned char> storage_;
};

#endif
