// heap.cpp - the working-memory heap
#include "heap.h"

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tav {
namespace {

// Shared by all threads, unlike the countdown, so a block released on another thread still
// balances.
std::atomic<int32_t> liveBlocks{0};
thread_local uint32_t failCountdown = 0;

}  // namespace

void* HeapAllocate(size_t bytes, bool zeroFill)
{
    // After HeapFailNth(2) the first call takes the countdown to 1 and allocates; the second
    // reaches 0 and fails, and later calls skip the test.
    if (failCountdown > 0 && --failCountdown == 0) return nullptr;
    if (bytes == 0) bytes = 1;  // every success is a block of its own
#ifdef _WIN32
    void* block = HeapAlloc(GetProcessHeap(), zeroFill ? HEAP_ZERO_MEMORY : 0, bytes);
#else
    void* block = zeroFill ? std::calloc(1, bytes) : std::malloc(bytes);
#endif
    if (block) ++liveBlocks;
    return block;
}

void HeapRelease(void* block)
{
    if (block == nullptr) return;
    // Null returned above, so this undoes exactly one counted success.
    --liveBlocks;
#ifdef _WIN32
    HeapFree(GetProcessHeap(), 0, block);
#else
    std::free(block);
#endif
}

void HeapFailNth(uint32_t n)
{
    failCountdown = n;
}

int32_t HeapLiveBlocks()
{
    return liveBlocks.load();
}

}  // namespace tav
