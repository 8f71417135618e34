// heap.h - the working-memory heap of the operations: the process heap on Windows, the C
// allocator elsewhere, with a failure countdown and a live-block count for tests
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {

// A block of `bytes` bytes, zero-filled on request, or null.
void* HeapAllocate(size_t bytes, bool zeroFill);
void HeapRelease(void* block);  // null is ignored

// Tests: the n-th HeapAllocate from now on the calling thread fails (0 disarms), and the number
// of blocks not yet released.
void HeapFailNth(uint32_t n);
int32_t HeapLiveBlocks();

// A typed block released when it goes out of scope, so every path frees what it obtained.
template <typename T>
class HeapBuffer {
public:
    HeapBuffer() = default;
    HeapBuffer(size_t count, bool zeroFill)
        : data_(static_cast<T*>(HeapAllocate(count * sizeof(T), zeroFill)))
    {
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    HeapBuffer(HeapBuffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    HeapBuffer& operator=(HeapBuffer&& other) noexcept
    {
        if (this != &other) {
            HeapRelease(data_);
            data_ = other.data_;
            other.data_ = nullptr;
        }
        return *this;
    }
    ~HeapBuffer() { HeapRelease(data_); }

    T* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    T& operator[](size_t i) const { return data_[i]; }
    T* operator->() const { return data_; }

private:
    T* data_ = nullptr;
};

}  // namespace tav
