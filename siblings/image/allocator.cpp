// allocator.cpp - the family's allocator, with a live-block count and a failure countdown for tests
#include <atomic>
#include <cstdlib>

#include "image_object.h"

namespace {

std::atomic<int32_t> liveBlocks{0};
thread_local int32_t failCountdown = 0;  // per thread, so parallel tests cannot disturb each other

}  // namespace

TAV_API(void*) TavImgAlloc(uint32_t flags, uint32_t bytes)
{
    if (failCountdown > 0 && --failCountdown == 0) return nullptr;
    // A zero-byte request still gets a block of its own, so that every success can be freed.
    size_t size = bytes == 0 ? 1 : bytes;
    void* block = (flags & TAV_ALLOC_ZERO) ? std::calloc(1, size) : std::malloc(size);
    if (block) ++liveBlocks;
    return block;
}

TAV_API(void) TavImgFree(void* block)
{
    if (block == nullptr) return;
    --liveBlocks;
    std::free(block);
}

TAV_API(int32_t) TavImgFailAlloc(int32_t n)
{
    if (n < 0) return TAV_ERR_BAD_PARAM;
    failCountdown = n;
    return TAV_OK;
}

TAV_API(int32_t) TavImgLiveCount(int32_t what)
{
    switch (what) {
    case TAV_LIVE_IMAGES: return tavimg::CountLive(false);
    case TAV_LIVE_WORKING: return tavimg::CountLive(true);
    case TAV_LIVE_BLOCKS: return liveBlocks.load();
    default: return -1;
    }
}
