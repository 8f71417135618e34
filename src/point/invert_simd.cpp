// invert_simd.cpp - TavInvert's row kernels with SIMD (Highway), the twins of those in invert.cpp
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "invert_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cfloat>

#include "byte_period-inl.h"
#include "dispatch.h"
#include "invert.h"
#include "truncate-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The pattern repeats every three bytes, so three vectors (a multiple of three bytes) are one
// period of it: each of the three takes its own copy of the pattern, shifted to its phase.
// One value XORed into every byte (grey and bilevel rows, colour rows with every channel): four
// vectors a turn, then single ones, then 16-byte ones, then bytes, so that a short row or the end
// of a long one costs little, and nothing past the row is read.
HWY_INLINE void XorBytes(uint8_t* row, size_t count, uint8_t value)
{
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    const auto v = hn::Set(d, value);
    size_t c = 0;
    for (; c + 4 * n <= count; c += 4 * n) {
        const auto a = hn::Xor(hn::LoadU(d, row + c), v), b = hn::Xor(hn::LoadU(d, row + c + n), v);
        const auto e = hn::Xor(hn::LoadU(d, row + c + 2 * n), v),
                   f = hn::Xor(hn::LoadU(d, row + c + 3 * n), v);
        hn::StoreU(a, d, row + c);
        hn::StoreU(b, d, row + c + n);
        hn::StoreU(e, d, row + c + 2 * n);
        hn::StoreU(f, d, row + c + 3 * n);
    }
    for (; c + n <= count; c += n) hn::StoreU(hn::Xor(hn::LoadU(d, row + c), v), d, row + c);
    const hn::CappedTag<uint8_t, 16> d16;
    const size_t n16 = hn::Lanes(d16);
    const auto v16 = hn::Set(d16, value);
    for (; c + n16 <= count; c += n16) hn::StoreU(hn::Xor(hn::LoadU(d16, row + c), v16), d16, row + c);
    for (; c < count; ++c) row[c] = static_cast<uint8_t>(row[c] ^ value);
}

void InvertBytesKernel(uint8_t* row, uint32_t count, const uint8_t* pattern)
{
    if (pattern[0] == pattern[1] && pattern[1] == pattern[2]) return XorBytes(row, count, pattern[0]);
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    using V = hn::Vec<decltype(d)>;
    const V p0 = tavinternal::HWY_NAMESPACE::PeriodVector(d, 0, pattern),
            p1 = tavinternal::HWY_NAMESPACE::PeriodVector(d, 1, pattern),
            p2 = tavinternal::HWY_NAMESPACE::PeriodVector(d, 2, pattern);
    size_t c = 0;
    for (; c + 3 * n <= count; c += 3 * n) {
        hn::StoreU(hn::Xor(hn::LoadU(d, row + c), p0), d, row + c);
        hn::StoreU(hn::Xor(hn::LoadU(d, row + c + n), p1), d, row + c + n);
        hn::StoreU(hn::Xor(hn::LoadU(d, row + c + 2 * n), p2), d, row + c + 2 * n);
    }
    if (c + n <= count) {
        hn::StoreU(hn::Xor(hn::LoadU(d, row + c), p0), d, row + c);
        c += n;
        if (c + n <= count) {
            hn::StoreU(hn::Xor(hn::LoadU(d, row + c), p1), d, row + c);
            c += n;
        }
    }
    // Every lane was given the pattern byte of its own position, so the tail's phase is c mod 3.
    const uint8_t phased[3] = {pattern[c % 3], pattern[(c + 1) % 3], pattern[(c + 2) % 3]};
    InvertBytes(row + c, static_cast<uint32_t>(count - c), phased);
}

// The first and last bytes take their edge masks; the whole bytes between are grey bytes.
void InvertBilevelKernel(uint8_t* row, uint32_t count, EdgeMasks masks)
{
    if (count <= 2) return InvertBilevel(row, count, masks);
    row[0] ^= masks.first;
    XorBytes(row + 1, count - 2, 0xFF);
    row[count - 1] ^= masks.last;
}

// ((~w >> shift) & 0xFF) << shift keeps exactly the complement's bits under the mask 0xFF << shift,
// so one AND-NOT does the whole.
template <int kShift>
void InvertWordsKernel(uint16_t* row, uint32_t count)
{
    const hn::ScalableTag<uint16_t> d;
    const size_t n = hn::Lanes(d);
    const auto kept = hn::Set(d, static_cast<uint16_t>(0xFF << kShift));
    size_t c = 0;
    for (; c + n <= count; c += n) hn::StoreU(hn::AndNot(hn::LoadU(d, row + c), kept), d, row + c);
    (kShift == 4 ? InvertGray12 : InvertGray16)(row + c, static_cast<uint32_t>(count - c));
}

void InvertGray12Kernel(uint16_t* row, uint32_t count)
{
    InvertWordsKernel<4>(row, count);
}
void InvertGray16Kernel(uint16_t* row, uint32_t count)
{
    InvertWordsKernel<8>(row, count);
}

// 255 - (the integer part's low byte), as a whole float.
void InvertFloatKernel(float* row, uint32_t count)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const size_t n = hn::Lanes(df);
    const auto ff = hn::Set(di, 0xFF);
    size_t c = 0;
    for (; c + n <= count; c += n)
        hn::StoreU(hn::ConvertTo(df, hn::Xor(TruncatedLowByte(df, hn::LoadU(df, row + c)), ff)), df, row + c);
    InvertFloat(row + c, static_cast<uint32_t>(count - c));
}

// Full width: 4095 - (w AND 4095) is the complement's low 12 bits, 65535 - w the complement; the
// two differ only in the bits kept. Four vectors a step keep the loads and stores streaming.
template <uint16_t kKept>
void InvertWordsFullKernel(uint16_t* row, uint32_t count)
{
    const hn::ScalableTag<uint16_t> d;
    const size_t n = hn::Lanes(d);
    const auto kept = hn::Set(d, kKept);
    size_t c = 0;
    for (; c + 4 * n <= count; c += 4 * n) {
        const auto a = hn::LoadU(d, row + c), b = hn::LoadU(d, row + c + n);
        const auto e = hn::LoadU(d, row + c + 2 * n), f = hn::LoadU(d, row + c + 3 * n);
        hn::StoreU(hn::AndNot(a, kept), d, row + c);
        hn::StoreU(hn::AndNot(b, kept), d, row + c + n);
        hn::StoreU(hn::AndNot(e, kept), d, row + c + 2 * n);
        hn::StoreU(hn::AndNot(f, kept), d, row + c + 3 * n);
    }
    for (; c + n <= count; c += n) hn::StoreU(hn::AndNot(hn::LoadU(d, row + c), kept), d, row + c);
    (kKept == 4095 ? InvertGray12Full : InvertGray16Full)(row + c, static_cast<uint32_t>(count - c));
}

void InvertGray12FullKernel(uint16_t* row, uint32_t count)
{
    InvertWordsFullKernel<4095>(row, count);
}
void InvertGray16FullKernel(uint16_t* row, uint32_t count)
{
    InvertWordsFullKernel<65535>(row, count);
}

// sum - v in double lanes, rounded once to float. A vector with a result beyond the float range
// goes the scalar way, which says what such a result becomes.
void InvertFloatFullKernel(float* row, uint32_t count, double sum)
{
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const size_t n = hn::Lanes(d);
    const auto total = hn::Set(d, sum);
    const auto largest = hn::Set(d, static_cast<double>(FLT_MAX));
    size_t c = 0;
    for (; c + n <= count; c += n) {
        const auto r = hn::Sub(total, hn::PromoteTo(d, hn::LoadU(df, row + c)));
        // A NaN is not beyond the range: it converts as it is.
        if (HWY_UNLIKELY(!hn::AllFalse(d, hn::Gt(hn::Abs(r), largest)))) {
            InvertFloatFull(row + c, static_cast<uint32_t>(n), sum);
            continue;
        }
        hn::StoreU(hn::DemoteTo(df, r), df, row + c);
    }
    InvertFloatFull(row + c, static_cast<uint32_t>(count - c), sum);
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {

HWY_EXPORT(InvertBytesKernel);
HWY_EXPORT(InvertBilevelKernel);
HWY_EXPORT(InvertGray12Kernel);
HWY_EXPORT(InvertGray16Kernel);
HWY_EXPORT(InvertFloatKernel);
HWY_EXPORT(InvertGray12FullKernel);
HWY_EXPORT(InvertGray16FullKernel);
HWY_EXPORT(InvertFloatFullKernel);

InvertKernels InvertKernelsSimd()
{
    return InvertKernels{TAV_DISPATCHED(InvertBytesKernel),      TAV_DISPATCHED(InvertBilevelKernel),
                         TAV_DISPATCHED(InvertGray12Kernel),     TAV_DISPATCHED(InvertGray16Kernel),
                         TAV_DISPATCHED(InvertFloatKernel),      TAV_DISPATCHED(InvertGray12FullKernel),
                         TAV_DISPATCHED(InvertGray16FullKernel), TAV_DISPATCHED(InvertFloatFullKernel)};
}

}  // namespace tav
#endif  // HWY_ONCE
