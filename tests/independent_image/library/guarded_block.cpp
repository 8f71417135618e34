// guarded_block.cpp - blocks between guard bytes, poisoned for AddressSanitizer where it runs
#include "guarded_block.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define INDEP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INDEP_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef INDEP_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif
#if defined(_WIN64)
#include <windows.h>
#endif

namespace indep {
namespace {

#if defined(_WIN64)
// The C heap of a 64-bit Windows process lies below 4 GiB, where an address cut to 32 bits still
// works; these blocks are put at the top of the address space instead, where it faults.
void* Allocate(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
}
void Release(void* base)
{
    VirtualFree(base, 0, MEM_RELEASE);
}
#else
void* Allocate(size_t bytes)
{
    return std::malloc(bytes);
}
void Release(void* base)
{
    std::free(base);
}
#endif

constexpr size_t kGuardBytes = 32;
constexpr size_t kPlacement = 64;  // the block's offset is chosen within this many bytes

// The byte a guard holds at distance i from the start of the allocation: not one value, so an
// overrun that copies a neighbour's guard is still seen.
uint8_t GuardByte(size_t i)
{
    return static_cast<uint8_t>(0xA7u ^ (i * 29u));
}

void FillGuards(const GuardedBlock& b)
{
    const size_t front = static_cast<size_t>(b.data - b.base);
    for (size_t i = 0; i < front; ++i) b.base[i] = GuardByte(i);
    for (size_t i = front + b.size; i < b.baseSize; ++i) b.base[i] = GuardByte(i);
}

}  // namespace

GuardedBlock NewBlock(size_t size, uint32_t offset, bool zero, uint8_t fill)
{
    GuardedBlock b;
    b.size = size == 0 ? 1 : size;
    b.baseSize = kGuardBytes + kPlacement + b.size + kGuardBytes;
    b.base = static_cast<uint8_t*>(Allocate(b.baseSize));
    if (b.base == nullptr) return GuardedBlock{};
    const auto address = reinterpret_cast<uintptr_t>(b.base) + kGuardBytes;
    const uintptr_t shift = (offset % kPlacement + kPlacement - address % kPlacement) % kPlacement;
    b.data = b.base + kGuardBytes + shift;
    std::memset(b.data, zero ? 0 : fill, b.size);
    FillGuards(b);
#ifdef INDEP_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(b.base, static_cast<size_t>(b.data - b.base));
    ASAN_POISON_MEMORY_REGION(b.data + b.size, b.baseSize - static_cast<size_t>(b.data - b.base) - b.size);
#endif
    return b;
}

bool GuardsIntact(const GuardedBlock& b)
{
#ifdef INDEP_ADDRESS_SANITIZER
    (void)b;
    return true;  // the sanitizer reports any access to a guard itself, and reading one would be one
#else
    if (b.base == nullptr) return true;
    const size_t front = static_cast<size_t>(b.data - b.base);
    bool intact = true;
    for (size_t i = 0; i < front; ++i) intact = intact && b.base[i] == GuardByte(i);
    for (size_t i = front + b.size; i < b.baseSize; ++i) intact = intact && b.base[i] == GuardByte(i);
    if (!intact) FillGuards(b);
    return intact;
#endif
}

void FreeBlock(GuardedBlock& b)
{
    if (b.base == nullptr) return;
#ifdef INDEP_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(b.base, b.baseSize);
#endif
    Release(b.base);
    b = GuardedBlock{};
}

}  // namespace indep
