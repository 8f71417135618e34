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

void SplitRgbKernel(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, const uint8_t* rgb, uint32_t count)
{
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        hn::Vec<decltype(d)> c0, c1, c2;
        hn::LoadInterleaved3(d, rgb + 3 * i, c0, c1, c2);
        hn::StoreU(c0, d, plane0 + i);
        hn::StoreU(c1, d, plane1 + i);
        hn::StoreU(c2, d, plane2 + i);
    }
    SplitRgb(plane0 + i, plane1 + i, plane2 + i, rgb + 3 * i, static_cast<uint32_t>(count - i));
}

void JoinRgbKernel(uint8_t* rgb, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                   uint32_t count)
{
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= count; i += n)
        hn::StoreInterleaved3(hn::LoadU(d, plane0 + i), hn::LoadU(d, plane1 + i), hn::LoadU(d, plane2 + i), d,
                              rgb + 3 * i);
    JoinRgb(rgb + 3 * i, plane0 + i, plane1 + i, plane2 + i, static_cast<uint32_t>(count - i));
}

// The channel sum (at most 765) in 16-bit lanes, divided by 3 with a multiply-high: for every
// n < 2^15, floor(n x 43691 / 2^17) = floor(n / 3), 43691 being floor(2^17 / 3) + 1.
void RgbToGrayKernel(uint8_t* gray, const uint8_t* rgb, uint32_t count)
{
    const hn::ScalableTag<uint16_t> d;
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const size_t n = hn::Lanes(d);
    const auto third = hn::Set(d, 43691);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        hn::Vec<decltype(d8)> c0, c1, c2;
        hn::LoadInterleaved3(d8, rgb + 3 * i, c0, c1, c2);
        const auto sum = hn::Add(hn::Add(hn::PromoteTo(d, c0), hn::PromoteTo(d, c1)), hn::PromoteTo(d, c2));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<decltype(d)>(),
                                                hn::ShiftRight<1>(hn::MulHigh(sum, third)))),
                   d8, gray + i);
    }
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
