// merge_simd.cpp - TavMerge's row combiners with SIMD (Highway), the twins of those in merge.cpp;
// bilevel rows combined a byte at a time instead of a bit at a time
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "merge_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "dispatch.h"
#include "frame.h"
#include "merge.h"
#include "tavtypes.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <typename Op, class V>
HWY_INLINE V Combine(V d, V s)
{
    if constexpr (Op::kMode == CopyBits::kMode) return s;
    if constexpr (Op::kMode == AndBits::kMode) return hn::And(d, s);
    if constexpr (Op::kMode == OrBits::kMode) return hn::Or(d, s);
    if constexpr (Op::kMode == NandBits::kMode) return hn::Not(hn::And(d, s));
    if constexpr (Op::kMode == NorBits::kMode) return hn::Not(hn::Or(d, s));
}

// `count` bytes of `src` combined into `dst`, in whole vectors; when `unit` (the bytes of a
// pixel) is 3, in groups of three vectors only, so that the rest is whole pixels. `limit12`
// keeps each 16-bit sample in its low 12 bits. Returns the bytes done.
template <typename Op>
size_t CombineBytesKernel(uint8_t* dst, const uint8_t* src, size_t count, size_t unit, bool limit12)
{
#if HWY_TARGET == HWY_SCALAR
    (void)dst, (void)src, (void)count, (void)unit, (void)limit12;
    return 0;  // one-byte vectors hold no 16-bit sample to limit, and gain nothing
#else
    const hn::ScalableTag<uint8_t> d;
    const hn::Repartition<uint16_t, decltype(d)> d16;
    const size_t n = hn::Lanes(d);
    const auto limit = hn::BitCast(d, hn::Set(d16, limit12 ? 0x0FFF : 0xFFFF));
    const auto combine = [&](size_t c) {
        const auto result = Combine<Op>(hn::LoadU(d, dst + c), hn::LoadU(d, src + c));
        hn::StoreU(Op::kComplements ? hn::And(result, limit) : result, d, dst + c);
    };
    // Four vectors a turn keep more loads in flight.
    const size_t group = unit == 3 ? 3 : 4;
    size_t c = 0;
    for (; c + group * n <= count; c += group * n) {
        combine(c);
        combine(c + n);
        combine(c + 2 * n);
        if (group == 4) combine(c + 3 * n);
    }
    if (unit != 3)
        for (; c + n <= count; c += n) combine(c);
    return c;
#endif
}

size_t CopyBytesKernel(uint8_t* dst, const uint8_t* src, size_t count, size_t unit, bool limit12)
{
    return CombineBytesKernel<CopyBits>(dst, src, count, unit, limit12);
}
size_t AndBytesKernel(uint8_t* dst, const uint8_t* src, size_t count, size_t unit, bool limit12)
{
    return CombineBytesKernel<AndBits>(dst, src, count, unit, limit12);
}
size_t OrBytesKernel(uint8_t* dst, const uint8_t* src, size_t count, size_t unit, bool limit12)
{
    return CombineBytesKernel<OrBits>(dst, src, count, unit, limit12);
}
size_t NandBytesKernel(uint8_t* dst, const uint8_t* src, size_t count, size_t unit, bool limit12)
{
    return CombineBytesKernel<NandBits>(dst, src, count, unit, limit12);
}
size_t NorBytesKernel(uint8_t* dst, const uint8_t* src, size_t count, size_t unit, bool limit12)
{
    return CombineBytesKernel<NorBits>(dst, src, count, unit, limit12);
}
}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {
namespace {

HWY_EXPORT(CopyBytesKernel);
HWY_EXPORT(AndBytesKernel);
HWY_EXPORT(OrBytesKernel);
HWY_EXPORT(NandBytesKernel);
HWY_EXPORT(NorBytesKernel);

using RowCombiner = void (*)(uint8_t*, const uint8_t*, uint32_t, int32_t, int32_t, int32_t);
constexpr RowCombiner kDefinitionOfMode[] = {MergeCopy, MergeAnd, MergeOr, MergeNand, MergeNor};

using ByteKernel = size_t (*)(uint8_t*, const uint8_t*, size_t, size_t, bool);

// A destination that starts inside the source, after its start, reads source samples it has
// already written; the definition's order decides what they are, so such rows go its way.
// Positions are counted in bits (bytes x 8 + bit), `length` too.
bool DestinationAheadInSource(const uint8_t* dst, uint32_t dstBit, const uint8_t* src, uint32_t srcBit,
                              uint64_t length)
{
    const uint64_t d = uint64_t{reinterpret_cast<uintptr_t>(dst)} * 8 + dstBit;
    const uint64_t s = uint64_t{reinterpret_cast<uintptr_t>(src)} * 8 + srcBit;
    return d > s && d < s + length;
}

// Bilevel rows: the destination's whole bytes take eight source bits each, shifted into place
// from one or two source bytes; the partial bytes at the two ends go bit by bit.
template <typename Op>
void CombineBilevelRow(ByteKernel bytes, uint8_t* dst, const uint8_t* src, uint32_t width, int32_t dstLeft,
                       int32_t srcLeft)
{
    const uint32_t d0 = static_cast<uint32_t>(dstLeft) & 7u, s0 = static_cast<uint32_t>(srcLeft) & 7u;
    const uint32_t head = d0 == 0 ? 0 : std::min(width, 8 - d0);  // pixels before a whole byte
    const uint32_t wholeBytes = (width - head) / 8;
    if (wholeBytes == 0 || DestinationAheadInSource(dst, d0, src, s0, width)) {
        MergeBits(dst, src, width, dstLeft, srcLeft, Op::kMode);
        return;
    }
    MergeBits(dst, src, head, dstLeft, srcLeft, Op::kMode);
    // The destination's first whole byte, and the source bit that goes to its top bit.
    uint8_t* out = dst + (d0 + head) / 8;
    const uint32_t first = s0 + head;
    const uint8_t* in = src + first / 8;
    const uint32_t shift = first & 7u;
    uint32_t j = 0;
    if (shift == 0) {
        j = static_cast<uint32_t>(bytes(out, in, wholeBytes, 1, false));
        for (; j < wholeBytes; ++j) out[j] = static_cast<uint8_t>(Op::Apply(out[j], in[j]));
    } else {
        // The second source byte holds pixels of the region whenever a bit of it is needed.
        for (; j < wholeBytes; ++j) {
            const auto bits = static_cast<uint8_t>((in[j] << shift) | (in[j + 1] >> (8 - shift)));
            out[j] = static_cast<uint8_t>(Op::Apply(out[j], bits));
        }
    }
    const uint32_t done = head + 8 * wholeBytes;
    MergeBits(dst + (d0 + done) / 8, src + (s0 + done) / 8, width - done, 0,
              static_cast<int32_t>((s0 + done) & 7u), Op::kMode);
}

template <typename Op>
void MergeRowSimd(ByteKernel bytes, uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type,
                  int32_t dstLeft, int32_t srcLeft)
{
    if (type == TAV_PIX_BILEVEL) return CombineBilevelRow<Op>(bytes, dst, src, width, dstLeft, srcLeft);
    const uint32_t unit = BytesPerPixel(type);
    const size_t count = size_t{width} * unit;
    const bool limit12 = type == TAV_PIX_GRAY12;
    size_t done = 0;
    if (!DestinationAheadInSource(dst, 0, src, 0, uint64_t{count} * 8))
        done = bytes(dst, src, count, unit, limit12);
    kDefinitionOfMode[Op::kMode](dst + done, src + done, static_cast<uint32_t>((count - done) / unit), type,
                                 dstLeft, srcLeft);
}

}  // namespace

MergeRowsSimd MergeRowsSimdOf(int32_t mode)
{
    switch (mode) {
    case CopyBits::kMode: return MergeRowsSimd{mode, TAV_DISPATCHED(CopyBytesKernel)};
    case AndBits::kMode: return MergeRowsSimd{mode, TAV_DISPATCHED(AndBytesKernel)};
    case OrBits::kMode: return MergeRowsSimd{mode, TAV_DISPATCHED(OrBytesKernel)};
    case NandBits::kMode: return MergeRowsSimd{mode, TAV_DISPATCHED(NandBytesKernel)};
    default: return MergeRowsSimd{NorBits::kMode, TAV_DISPATCHED(NorBytesKernel)};
    }
}

void MergeRowsSimd::Combine(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
                            int32_t srcLeft) const
{
    switch (mode) {
    case CopyBits::kMode: return MergeRowSimd<CopyBits>(bytes, dst, src, width, type, dstLeft, srcLeft);
    case AndBits::kMode: return MergeRowSimd<AndBits>(bytes, dst, src, width, type, dstLeft, srcLeft);
    case OrBits::kMode: return MergeRowSimd<OrBits>(bytes, dst, src, width, type, dstLeft, srcLeft);
    case NandBits::kMode: return MergeRowSimd<NandBits>(bytes, dst, src, width, type, dstLeft, srcLeft);
    default: return MergeRowSimd<NorBits>(bytes, dst, src, width, type, dstLeft, srcLeft);
    }
}

}  // namespace tav
#endif  // HWY_ONCE
