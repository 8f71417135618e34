// registry.cpp - live image handles: slot and generation packed into the handle value
#include <cstdlib>
#include <mutex>

#include "image_object.h"

namespace tavimg {
namespace {

// A handle is (generation << kSlotBits) | slot. A destroyed slot's generation moves on, so an
// old handle never names the slot's next image; garbage values almost never decode to a live
// pair and are never dereferenced either way.
constexpr int kSlotBits = sizeof(uintptr_t) >= 8 ? 32 : 20;
constexpr uintptr_t kSlotMask = (uintptr_t{1} << kSlotBits) - 1;
constexpr uintptr_t kGenerationMask = sizeof(uintptr_t) >= 8 ? 0xFFFFFFFFu : 0xFFFu;

constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kMaxChunks = 1024;  // at most about a million images at once

struct Slot {
    uint32_t generation;  // 0 until first used; never 0 while the slot holds an image
    ImageObject* image;
    uint32_t nextFree;  // free list, 0 = end
};

struct Registry {
    std::mutex lock;
    Slot* chunks[kMaxChunks];
    uint32_t slotCount;  // slots in use or free, slot 0 never used
    uint32_t firstFree;
    int32_t liveImages;
    int32_t liveWorking;
};

Registry& TheRegistry()
{
    static Registry registry{};
    return registry;
}

Slot* SlotAt(Registry& r, uint32_t index)
{
    uint32_t chunk = index / kChunkSlots;
    if (chunk >= kMaxChunks || r.chunks[chunk] == nullptr) return nullptr;
    return &r.chunks[chunk][index % kChunkSlots];
}

Slot* Decode(Registry& r, TavImage handle, uint32_t* index)
{
    auto value = reinterpret_cast<uintptr_t>(handle);
    auto slotIndex = static_cast<uint32_t>(value & kSlotMask);
    auto generation = static_cast<uint32_t>((value >> kSlotBits) & kGenerationMask);
    if (slotIndex == 0 || slotIndex >= r.slotCount || generation == 0) return nullptr;
    Slot* slot = SlotAt(r, slotIndex);
    if (slot == nullptr || slot->image == nullptr || slot->generation != generation) return nullptr;
    if (index) *index = slotIndex;
    return slot;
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
        index = r.slotCount == 0 ? 1 : r.slotCount;
        if (index > kSlotMask) return nullptr;
        uint32_t chunk = index / kChunkSlots;
        if (chunk >= kMaxChunks) return nullptr;
        if (r.chunks[chunk] == nullptr) {
            r.chunks[chunk] = static_cast<Slot*>(std::calloc(kChunkSlots, sizeof(Slot)));
            if (r.chunks[chunk] == nullptr) return nullptr;
        }
        slot = SlotAt(r, index);
        r.slotCount = index + 1;
    }
    slot->generation = static_cast<uint32_t>((slot->generation + 1) & kGenerationMask);
    if (slot->generation == 0) slot->generation = 1;
    slot->image = image;
    slot->nextFree = 0;
    if (image->working)
        ++r.liveWorking;
    else
        ++r.liveImages;
    return Encode(index, slot->generation);
}

ImageObject* LookUp(TavImage handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    Slot* slot = Decode(r, handle, nullptr);
    return slot ? slot->image : nullptr;
}

ImageObject* LookUpSlot(int32_t index, TavImage* handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (index <= 0 || static_cast<uint32_t>(index) >= r.slotCount) return nullptr;
    Slot* slot = SlotAt(r, static_cast<uint32_t>(index));
    if (slot == nullptr || slot->image == nullptr) return nullptr;
    *handle = Encode(static_cast<uint32_t>(index), slot->generation);
    return slot->image;
}

int32_t SlotOf(TavImage handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    uint32_t index = 0;
    return Decode(r, handle, &index) ? static_cast<int32_t>(index) : -1;
}

ImageObject* Unregister(TavImage handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    uint32_t index = 0;
    Slot* slot = Decode(r, handle, &index);
    if (slot == nullptr) return nullptr;
    ImageObject* image = slot->image;
    slot->image = nullptr;
    slot->nextFree = r.firstFree;
    r.firstFree = index;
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
