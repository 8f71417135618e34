// registry.cpp - live image handles: slot and generation packed into the handle value
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "image_object.h"

namespace tavimg {
namespace {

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

Registry& TheRegistry()
{
    static Registry registry{};
    return registry;
}

Slot* SlotAt(Registry& r, uint32_t index)
{
    uint32_t chunk = index / kChunkSlots;
    if (chunk >= kMaxChunks) return nullptr;
    Slot* slots = r.chunks[chunk].load(std::memory_order_acquire);
    return slots ? &slots[index % kChunkSlots] : nullptr;
}

// The live image a handle names, and its slot index, or null.
ImageObject* Decode(Registry& r, TavImage handle, uint32_t* index)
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

TavImage Encode(uint32_t index, uint32_t generation)
{
    return reinterpret_cast<TavImage>((static_cast<uintptr_t>(generation) << kSlotBits) | index);
}

}  // namespace

TavImage RegisterImage(ImageObject* image)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    uint32_t index = r.firstFree;
    Slot* slot = nullptr;
    if (index != 0) {
        slot = SlotAt(r, index);
        r.firstFree = slot->nextFree;
    } else {
        const uint32_t count = r.slotCount.load(std::memory_order_relaxed);
        index = count == 0 ? 1 : count;
        if (index > kSlotMask) return nullptr;
        uint32_t chunk = index / kChunkSlots;
        if (chunk >= kMaxChunks) return nullptr;
        if (r.chunks[chunk].load(std::memory_order_relaxed) == nullptr) {
            auto* slots = new (std::nothrow) Slot[kChunkSlots]();
            if (slots == nullptr) return nullptr;
            r.chunks[chunk].store(slots, std::memory_order_release);
        }
        slot = SlotAt(r, index);
        slot->generation.store(1);
        r.slotCount.store(index + 1, std::memory_order_release);
    }
    // A free slot's generation already moved on when it was emptied: no earlier handle has it.
    const uint32_t generation = slot->generation.load();
    slot->nextFree = 0;
    slot->image.store(image);
    if (image->working)
        ++r.liveWorking;
    else
        ++r.liveImages;
    return Encode(index, generation);
}

ImageObject* LookUp(TavImage handle)
{
    return Decode(TheRegistry(), handle, nullptr);
}

ImageObject* LookUpSlot(int32_t index, TavImage* handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (index <= 0 || static_cast<uint32_t>(index) >= r.slotCount.load(std::memory_order_relaxed))
        return nullptr;
    Slot* slot = SlotAt(r, static_cast<uint32_t>(index));
    if (slot == nullptr) return nullptr;
    ImageObject* image = slot->image.load(std::memory_order_relaxed);
    if (image == nullptr) return nullptr;
    *handle = Encode(static_cast<uint32_t>(index), slot->generation.load(std::memory_order_relaxed));
    return image;
}

int32_t SlotOf(TavImage handle)
{
    uint32_t index = 0;
    return Decode(TheRegistry(), handle, &index) ? static_cast<int32_t>(index) : -1;
}

ImageObject* Unregister(TavImage handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    uint32_t index = 0;
    if (Decode(r, handle, &index) == nullptr) return nullptr;
    Slot* slot = SlotAt(r, index);
    // The generation moves on before the image leaves, so a lookup that read the old generation
    // and then the image sees the change on its second reading.
    const uint32_t next = (slot->generation.load() + 1) & kGenerationMask;
    slot->generation.store(next);
    ImageObject* image = slot->image.exchange(nullptr);
    if (next != 0) {
        slot->nextFree = r.firstFree;
        r.firstFree = index;
    }
    if (image->working)
        --r.liveWorking;
    else
        --r.liveImages;
    return image;
}

int32_t CountLive(bool working)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return working ? r.liveWorking : r.liveImages;
}

}  // namespace tavimg
