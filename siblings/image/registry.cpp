// registry.cpp - live image handles: registering, finding by check value, removing, counting
#include <cstdlib>
#include <new>

#include "image_object.h"
#include "registry.h"

namespace tavimg {

using namespace registry;

namespace {

// The generation is widened before the shift, since shifting a 32-bit value by 32 bits is
// undefined. With 32 slot bits, generation 3 and slot 5 give 0x300000005.
TavImage Encode(uint32_t index, uint32_t generation)
{
    return reinterpret_cast<TavImage>((static_cast<uintptr_t>(generation) << kSlotBits) | index);
}

}  // namespace

// Reuses the most recently freed slot before extending the table. On a null return the image is
// neither stored nor counted, so it stays with the caller.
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
        // Slot 0 is skipped because index 0 ends the free list and Decode refuses it: the first
        // image takes slot 1 and slotCount goes from 0 to 2.
        index = count == 0 ? 1 : count;
        if (index > kSlotMask) return nullptr;
        uint32_t chunk = index / kChunkSlots;
        if (chunk >= kMaxChunks) return nullptr;
        if (r.chunks[chunk].load(std::memory_order_relaxed) == nullptr) {
            auto* slots = new (std::nothrow) Slot[kChunkSlots]();
            if (slots == nullptr) return nullptr;
            // Pairs with the acquire load in SlotAt, so a lookup without the lock that sees the
            // chunk also sees its zeroed slots.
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

// Holding the lock keeps image and generation from changing between the two reads, so the handle
// built here belongs to the image returned.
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

// A second call with the same handle returns null, because the first changed the generation. The
// image is not freed here.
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
    // After generation 0xFFF, a 12-bit generation wraps to 0, and the slot stays off the free list
    // for good.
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
