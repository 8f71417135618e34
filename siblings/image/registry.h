// registry.h - the registry of live image handles: slot and generation packed into the handle
// value. Lookups are inline, since every row request makes one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tavimg32.h"

namespace tavimg {

struct ImageObject;

namespace registry {

// A handle is (generation << kSlotBits) | slot. Emptying a slot moves its generation on, so the
// handle of the image it held never names the slot's next image; garbage values almost never
// decode to a live pair and are never dereferenced either way. A slot whose generation would
// wrap back to a value an old handle may still hold is retired instead of reused: on 32-bit
// systems, with 12 generation bits, a slot serves 4,095 images and the table about four
// thousand million in a process's life; on 64-bit systems the generations do not run out.
constexpr int kSlotBits = sizeof(uintptr_t) >= 8 ? 32 : 20;
constexpr uintptr_t kSlotMask = (uintptr_t{1} << kSlotBits) - 1;
constexpr uint32_t kGenerationMask = sizeof(uintptr_t) >= 8 ? 0xFFFFFFFFu : 0xFFFu;

constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kMaxChunks = 1024;  // at most about a million images at once

// Every row request looks its handle up, so lookups take no lock. A lookup reads the slot's
// generation, then its image, then the generation again, and takes the image only when both
// readings match the handle: a slot emptied and filled again in between changes the
// generation, so the lookup never hands out a later image for an earlier handle. Changes (new
// and destroyed images) take the lock, and chunks are never freed.
struct Slot {
    std::atomic<uint32_t> generation;  // 0 until first used, and for a retired slot
    std::atomic<ImageObject*> image;
    uint32_t nextFree;  // free list, 0 = end; under the lock
};

struct Registry {
    std::mutex lock;
    std::atomic<Slot*> chunks[kMaxChunks];
    std::atomic<uint32_t> slotCount;  // slots in use, free or retired; slot 0 never used
    uint32_t firstFree;               // under the lock
    int32_t liveImages;               // under the lock
    int32_t liveWorking;              // under the lock
};

// One table for the process. Where the C library's mutex is constant-initialised (glibc), so is
// the table, and reaching it costs no guard; elsewhere (MinGW) it is made on first use.
inline Registry& TheRegistry()
{
    static Registry registry{};
    return registry;
}

inline Slot* SlotAt(Registry& r, uint32_t index)
{
    uint32_t chunk = index / kChunkSlots;
    if (chunk >= kMaxChunks) return nullptr;
    Slot* slots = r.chunks[chunk].load(std::memory_order_acquire);
    return slots ? &slots[index % kChunkSlots] : nullptr;
}

// The live image a handle names, and its slot index, or null.
inline ImageObject* Decode(Registry& r, TavImage handle, uint32_t* index)
{
    auto value = reinterpret_cast<uintptr_t>(handle);
    auto slotIndex = static_cast<uint32_t>(value & kSlotMask);
    auto generation = static_cast<uint32_t>((value >> kSlotBits) & kGenerationMask);
    if (slotIndex == 0 || slotIndex >= r.slotCount.load(std::memory_order_acquire) || generation == 0)
        return nullptr;
    Slot* slot = SlotAt(r, slotIndex);
    if (slot == nullptr || slot->generation.load() != generation) return nullptr;
    ImageObject* image = slot->image.load();
    if (image == nullptr || slot->generation.load() != generation) return nullptr;
    if (index) *index = slotIndex;
    return image;
}

}  // namespace registry

// The registry's operations. Lookups never dereference a handle; they decode it into a slot
// and a generation and compare both with the table.
TavImage RegisterImage(ImageObject* image);  // takes ownership; null when the table is full
// The live image of a check value and its handle, or null.
ImageObject* LookUpSlot(int32_t slot, TavImage* handle);
ImageObject* Unregister(TavImage handle);  // removes and hands back ownership, or null
int32_t CountLive(bool working);

// Null for an unknown or destroyed handle.
inline ImageObject* LookUp(TavImage handle)
{
    return registry::Decode(registry::TheRegistry(), handle, nullptr);
}

// The check value of a live handle, or -1.
inline int32_t SlotOf(TavImage handle)
{
    uint32_t index = 0;
    return registry::Decode(registry::TheRegistry(), handle, &index) ? static_cast<int32_t>(index) : -1;
}

}  // namespace tavimg
