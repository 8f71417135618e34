// pixelize.cpp - TavPixelize: the region divided into blocks, each given one value computed from it
#include <iterator>

#include "frame.h"
#include "image_library.h"
#include "pixelize_workers.h"
#include "tavenh32.h"

namespace tav {
namespace {

// The worker of each pixel type, or the status that refuses the type: at the precision of
// TavPixelize and at the samples' full width (TavPixelizeFull). 12-bit and 16-bit grey share a
// worker: both keep a sample in a 16-bit word, and a mean of 12-bit samples stays in 12 bits; the
// truncated mean of the whole samples is already their full width. Only float samples differ.
using Worker = int32_t (*)(const PixelizeJob&);
struct TypeEntry {
    Worker worker, full;
    int32_t refusal;
};
constexpr TypeEntry kWorkerOfType[] = {
    {PixelizeBilevel, PixelizeBilevel, TAV_OK}, /* TAV_PIX_BILEVEL */
    {PixelizeGray8, PixelizeGray8, TAV_OK},     /* TAV_PIX_GRAY8   */
    {PixelizePalette, PixelizePalette, TAV_OK}, /* TAV_PIX_PAL8    */
    {PixelizeRgb24, PixelizeRgb24, TAV_OK},     /* TAV_PIX_RGB24   */
    {PixelizeGray16, PixelizeGray16, TAV_OK},   /* TAV_PIX_GRAY12  */
    {PixelizeFloat, PixelizeFloatFull, TAV_OK}, /* TAV_PIX_FLOAT   */
    {PixelizeGray16, PixelizeGray16, TAV_OK},   /* TAV_PIX_GRAY16  */
    {nullptr, nullptr, TAV_ERR_BAD_TYPE},       /* TAV_PIX_TYPE7   */
};

enum class Width { EightBit, Full };

// TavPixelize and TavPixelizeFull: the same checks, notice, grid and row pass.
int32_t Pixelize(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
                 int32_t blockWidth, int32_t blockHeight, const TavProgress* progress, Width width)
{
    if (CheckHandle(image, HandleCheck::Null) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const Region region = ReadRegion(image);
    const int32_t type = ReadPixelType(image);
    // A handle that is not a live image has both queries refused; the region read is not used.
    if (type < 0) return TAV_ERR_BAD_IMAGE;

    const uint16_t bw = Low16(static_cast<uint32_t>(blockWidth));
    const uint16_t bh = Low16(static_cast<uint32_t>(blockHeight));
    if (bw == 0 || bh == 0 || region.width < bw || region.height < bh) return TAV_ERR_BAD_PARAM;

    // Announced before the type is examined, so also for a type that is then refused.
    Announce(image, TAV_ATTR_PIXELS_CHANGED, 1);
    if (type >= static_cast<int32_t>(std::size(kWorkerOfType))) return TAV_ERR_BAD_PARAM;
    const TypeEntry& entry = kWorkerOfType[type];
    const Worker worker = width == Width::Full ? entry.full : entry.worker;
    if (worker == nullptr) return entry.refusal;

    const PixelizeJob job{image, progress, region,
                          bw,    bh,       {useChannel0 != 0, useChannel1 != 0, useChannel2 != 0}};
    return worker(job);
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t)
TavPixelize(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2, int32_t blockWidth,
            int32_t blockHeight, const TavProgress* progress)
{
    return Pixelize(image, useChannel0, useChannel1, useChannel2, blockWidth, blockHeight, progress,
                    Width::EightBit);
}

TAV_API(int32_t)
TavPixelizeFull(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
                int32_t blockWidth, int32_t blockHeight, const TavProgress* progress)
{
    return Pixelize(image, useChannel0, useChannel1, useChannel2, blockWidth, blockHeight, progress,
                    Width::Full);
}
