// row_conversions_simd.cpp - despeckle's wide row conversions with SIMD (Highway), the twins of
// those in row_conversions.cpp
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further SIMD target, so the name
// must be defined before that include and must follow the file if it is renamed.
#define HWY_TARGET_INCLUDE "row_conversions_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "row_conversions.h"
#include "truncate-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The byte is bits kShift .. kShift + 7 of the sample; demoting a value of 0 .. 255 keeps it.
template <int kShift>
void LoadWordsKernel(uint8_t* work, const uint16_t* samples, uint32_t count)
{
    const hn::ScalableTag<uint16_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    // One byte lane for each word lane, so a step of n advances both rows by the same number of
    // samples.
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const size_t n = hn::Lanes(d);
    const auto low = hn::Set(d, 0xFF);
    size_t x = 0;
    for (; x + n <= count; x += n) {
        // The mask must come before the demotion, which saturates: 0x1234 >> 4 is 0x123, which
        // would become 255 where the scalar cast gives 0x23. With a shift of 8 nothing is left
        // above the byte and the mask changes nothing.
        const auto bits = hn::And(hn::ShiftRight<kShift>(hn::LoadU(d, samples + x)), low);
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di, bits)), d8, work + x);
    }
    // Fewer than n samples remain, possibly none. A row shorter than a vector skips the loop and
    // is converted here whole, and no load or store reaches past count.
    const auto rest = static_cast<uint32_t>(count - x);
    // The tail knows two shifts only: an instantiation with anything but 4 or 8 would convert its
    // last samples as 16-bit ones.
    if (kShift == 4)
        LoadGray12(work + x, samples + x, rest);
    else
        LoadGray16(work + x, samples + x, rest);
}

template <int kShift>
void StoreWordsKernel(uint16_t* samples, const uint8_t* work, uint32_t count)
{
    const hn::ScalableTag<uint16_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const size_t n = hn::Lanes(d);
    size_t x = 0;
    // Bytes are widened to 16-bit lanes before the shift, so their high bits survive: 0xFF shifted
    // by 8 is 0xFF00.
    for (; x + n <= count; x += n)
        hn::StoreU(hn::ShiftLeft<kShift>(hn::PromoteTo(d, hn::LoadU(d8, work + x))), d, samples + x);
    const auto rest = static_cast<uint32_t>(count - x);
    if (kShift == 4)
        StoreGray12(samples + x, work + x, rest);
    else
        StoreGray16(samples + x, work + x, rest);
}

void LoadGray12Kernel(uint8_t* work, const uint16_t* samples, uint32_t count)
{
    LoadWordsKernel<4>(work, samples, count);
}
void StoreGray12Kernel(uint16_t* samples, const uint8_t* work, uint32_t count)
{
    StoreWordsKernel<4>(samples, work, count);
}
void LoadGray16Kernel(uint8_t* work, const uint16_t* samples, uint32_t count)
{
    LoadWordsKernel<8>(work, samples, count);
}
void StoreGray16Kernel(uint16_t* samples, const uint8_t* work, uint32_t count)
{
    StoreWordsKernel<8>(samples, work, count);
}

// The low byte of the integer part, truncated as TruncateToInt32 defines it.
void LoadFloatKernel(uint8_t* work, const float* samples, uint32_t count)
{
    const hn::ScalableTag<float> df;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const size_t n = hn::Lanes(df);
    size_t x = 0;
    // The byte vector has as many lanes as the float vector, a quarter of its size, so exactly n
    // bytes are written at each step.
    for (; x + n <= count; x += n)
        hn::StoreU(hn::DemoteTo(d8, TruncatedLowByte(df, hn::LoadU(df, samples + x))), d8, work + x);
    LoadFloat(work + x, samples + x, static_cast<uint32_t>(count - x));
}

void StoreFloatKernel(float* samples, const uint8_t* work, uint32_t count)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const size_t n = hn::Lanes(df);
    size_t x = 0;
    // Bytes widen to 32-bit integers first; 0 .. 255 convert to float exactly, so the result
    // equals the scalar cast.
    for (; x + n <= count; x += n)
        hn::StoreU(hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, work + x))), df, samples + x);
    StoreFloat(samples + x, work + x, static_cast<uint32_t>(count - x));
}

// The float's bits, the 31 below the sign flipped for negative floats.
void LoadFloatKeysKernel(int32_t* keys, const float* samples, uint32_t count)
{
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::RebindToFloat<decltype(di)> df;
    const size_t n = hn::Lanes(di);
    size_t x = 0;
    for (; x + n <= count; x += n) {
        const auto bits = hn::BitCast(di, hn::LoadU(df, samples + x));
        // The arithmetic shift by 31 spreads the sign over the lane, and the logical shift by 1
        // clears the top bit: 0x7FFFFFFF for negative floats, 0 for the others. So -2.0
        // (0xC0000000) gets key 0xBFFFFFFF and -1.0 (0xBF800000) gets 0xC07FFFFF, which is larger
        // as a signed integer, as it should be. The sign bit itself never changes, so the same
        // flip applied to a key gives the float's bits back.
        const auto flip = hn::BitCast(di, hn::ShiftRight<1>(hn::BitCast(du, hn::ShiftRight<31>(bits))));
        hn::StoreU(hn::Xor(bits, flip), di, keys + x);
    }
    LoadFloatKeys(keys + x, samples + x, static_cast<uint32_t>(count - x));
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {

// Each export builds a table of the kernel's versions, one per compiled target. The tables must
// exist once, hence HWY_ONCE around this part.
HWY_EXPORT(LoadGray12Kernel);
HWY_EXPORT(StoreGray12Kernel);
HWY_EXPORT(LoadGray16Kernel);
HWY_EXPORT(StoreGray16Kernel);
HWY_EXPORT(LoadFloatKernel);
HWY_EXPORT(StoreFloatKernel);
HWY_EXPORT(LoadFloatKeysKernel);

void LoadGray12Simd(uint8_t* work, const uint16_t* samples, uint32_t count)
{
    // The version for the running CPU is chosen at run time, at each call, so a call per row is
    // better than one per few samples.
    HWY_DYNAMIC_DISPATCH(LoadGray12Kernel)(work, samples, count);
}
void StoreGray12Simd(uint16_t* samples, const uint8_t* work, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(StoreGray12Kernel)(samples, work, count);
}
void LoadGray16Simd(uint8_t* work, const uint16_t* samples, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(LoadGray16Kernel)(work, samples, count);
}
void StoreGray16Simd(uint16_t* samples, const uint8_t* work, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(StoreGray16Kernel)(samples, work, count);
}
void LoadFloatSimd(uint8_t* work, const float* samples, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(LoadFloatKernel)(work, samples, count);
}
void StoreFloatSimd(float* samples, const uint8_t* work, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(StoreFloatKernel)(samples, work, count);
}
void LoadFloatKeysSimd(int32_t* keys, const float* samples, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(LoadFloatKeysKernel)(keys, samples, count);
}

}  // namespace tav
#endif  // HWY_ONCE
