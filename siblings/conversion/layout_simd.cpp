// layout_simd.cpp - the layout conversions' row kernels with SIMD (Highway), the twins of those
// in layout_kernels.cpp
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "layout_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "layout_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace tavcnv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Each kernel walks whole vectors, then 128-bit vectors for what is left (a narrow region's row,
// or the end of a wide one), then the scalar loop: each pass takes pixels from `i` on and returns
// the first pixel it did not convert.

template <class D>
size_t SplitRgbVectors(D d, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, const uint8_t* rgb, size_t i,
                       size_t count)
{
    for (const size_t n = hn::Lanes(d); i + n <= count; i += n) {
        hn::Vec<D> c0, c1, c2;
        hn::LoadInterleaved3(d, rgb + 3 * i, c0, c1, c2);
        hn::StoreU(c0, d, plane0 + i);
        hn::StoreU(c1, d, plane1 + i);
        hn::StoreU(c2, d, plane2 + i);
    }
    return i;
}

void SplitRgbKernel(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, const uint8_t* rgb, uint32_t count)
{
    size_t i = SplitRgbVectors(hn::ScalableTag<uint8_t>(), plane0, plane1, plane2, rgb, 0, count);
    i = SplitRgbVectors(hn::CappedTag<uint8_t, 16>(), plane0, plane1, plane2, rgb, i, count);
    SplitRgb(plane0 + i, plane1 + i, plane2 + i, rgb + 3 * i, static_cast<uint32_t>(count - i));
}

template <class D>
size_t JoinRgbVectors(D d, uint8_t* rgb, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                      size_t i, size_t count)
{
    for (const size_t n = hn::Lanes(d); i + n <= count; i += n)
        hn::StoreInterleaved3(hn::LoadU(d, plane0 + i), hn::LoadU(d, plane1 + i), hn::LoadU(d, plane2 + i), d,
                              rgb + 3 * i);
    return i;
}

void JoinRgbKernel(uint8_t* rgb, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                   uint32_t count)
{
    size_t i = JoinRgbVectors(hn::ScalableTag<uint8_t>(), rgb, plane0, plane1, plane2, 0, count);
    i = JoinRgbVectors(hn::CappedTag<uint8_t, 16>(), rgb, plane0, plane1, plane2, i, count);
    JoinRgb(rgb + 3 * i, plane0 + i, plane1 + i, plane2 + i, static_cast<uint32_t>(count - i));
}

// The channel sum (at most 765) in 16-bit lanes of D, divided by 3 with a multiply-high: for every
// n < 2^15, floor(n x 43691 / 2^17) = floor(n / 3), 43691 being floor(2^17 / 3) + 1.
template <class D>
size_t RgbToGrayVectors(D d, uint8_t* gray, const uint8_t* rgb, size_t i, size_t count)
{
    const hn::Rebind<uint8_t, D> d8;
    const auto third = hn::Set(d, 43691);
    for (const size_t n = hn::Lanes(d); i + n <= count; i += n) {
        hn::Vec<decltype(d8)> c0, c1, c2;
        hn::LoadInterleaved3(d8, rgb + 3 * i, c0, c1, c2);
        const auto sum = hn::Add(hn::Add(hn::PromoteTo(d, c0), hn::PromoteTo(d, c1)), hn::PromoteTo(d, c2));
        hn::StoreU(hn::DemoteTo(
                       d8, hn::BitCast(hn::RebindToSigned<D>(), hn::ShiftRight<1>(hn::MulHigh(sum, third)))),
                   d8, gray + i);
    }
    return i;
}

void RgbToGrayKernel(uint8_t* gray, const uint8_t* rgb, uint32_t count)
{
    size_t i = RgbToGrayVectors(hn::ScalableTag<uint16_t>(), gray, rgb, 0, count);
    i = RgbToGrayVectors(hn::CappedTag<uint16_t, 8>(), gray, rgb, i, count);
    RgbToGray(gray + i, rgb + 3 * i, static_cast<uint32_t>(count - i));
}

}  // namespace HWY_NAMESPACE
}  // namespace tavcnv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavcnv {

HWY_EXPORT(SplitRgbKernel);
HWY_EXPORT(JoinRgbKernel);
HWY_EXPORT(RgbToGrayKernel);

void SplitRgbSimd(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, const uint8_t* rgb, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(SplitRgbKernel)(plane0, plane1, plane2, rgb, count);
}
void JoinRgbSimd(uint8_t* rgb, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                 uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(JoinRgbKernel)(rgb, plane0, plane1, plane2, count);
}
void RgbToGraySimd(uint8_t* gray, const uint8_t* rgb, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(RgbToGrayKernel)(gray, rgb, count);
}

}  // namespace tavcnv
#endif  // HWY_ONCE
