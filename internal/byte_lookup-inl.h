// byte_lookup-inl.h - bytes through 256-entry tables with SIMD byte shuffles (Highway), for the
// per-target code of the lookup kernels of the enhancement and the conversion library. Include it
// after hwy/highway.h in a file compiled once per target (hwy/foreach_target.h).

// Per-target include guard: the file is included once for every target.
#if defined(TAV_INTERNAL_BYTE_LOOKUP_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAV_INTERNAL_BYTE_LOOKUP_INL_H_
#undef TAV_INTERNAL_BYTE_LOOKUP_INL_H_
#else
#define TAV_INTERNAL_BYTE_LOOKUP_INL_H_
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hwy/highway.h>

#include "byte_period-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tavinternal {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Byte shuffles within 16-byte blocks are single instructions on the x86 targets; emulated one
// lane at a time (or with one-lane blocks) they do not pay. Kernels built on them do nothing
// where this is 0 and leave every sample to the scalar definitions.
#ifndef TAV_BYTE_SHUFFLES
#define TAV_BYTE_SHUFFLES (HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128)
#endif

#if TAV_BYTE_SHUFFLES

// Each byte of x replaced by its entry of `table` (256 bytes). Sixteen shuffles look the low
// nibble up in the sixteen 16-entry pieces of the table; a shuffle gives 0 for an index with its
// top bit set, which sorts the two halves of the table apart, and three selections by bits 4, 5
// and 6 pick the piece each byte belongs to.
#if HWY_ARCH_X86_32 && HWY_TARGET <= HWY_SSE4

// 32-bit x86 has eight vector registers, and the form below, which holds three masks, their
// constants and eight pieces, spills many times a vector there. Where blends look at the top bit
// of each byte only (SSE4 and later), that bit is all a selection needs: bit b of every byte is
// moved up to the top by shifting the 16-bit lanes (7 - b), each byte keeping its own bits at the
// top. That holds no masks and no constants for them, and the pieces are selected as they are
// made, so at most four vectors are live beside x. x86 shuffles read only the top bit and the
// low nibble of an index, so x is its own index into the lower half. (With 16 or 32 registers
// the form below does not spill and takes fewer operations.)
template <int kBit, class D>
HWY_INLINE hn::Vec<D> SelectByBit(D d, hn::Vec<D> x, hn::Vec<D> yes, hn::Vec<D> no)
{
    const hn::RebindToSigned<D> di;
    const hn::Repartition<uint16_t, D> dw;
    const auto top = hn::BitCast(di, hn::ShiftLeft<7 - kBit>(hn::BitCast(dw, x)));
    return hn::BitCast(d, hn::IfNegativeThenElse(top, hn::BitCast(di, yes), hn::BitCast(di, no)));
}

template <class D>
HWY_INLINE hn::Vec<D> LookupBytes(D d, const uint8_t* HWY_RESTRICT table, hn::Vec<D> x)
{
    const auto upper = hn::Xor(x, hn::Set(d, 0x80));  // an index into the upper half
    const auto piece = [&](int k) {
        return hn::Or(hn::TableLookupBytesOr0(hn::LoadDup128(d, table + 16 * k), x),
                      hn::TableLookupBytesOr0(hn::LoadDup128(d, table + 16 * (k + 8)), upper));
    };
    const auto pieces = [&](int k) {  // pieces k .. k + 3, by bits 4 and 5
        const auto low = SelectByBit<4>(d, x, piece(k + 1), piece(k));
        return SelectByBit<5>(d, x, SelectByBit<4>(d, x, piece(k + 3), piece(k + 2)), low);
    };
    const auto pieces03 = pieces(0);
    return SelectByBit<6>(d, x, pieces(4), pieces03);
}

#else

// Everywhere else, and on 32-bit SSSE3, where a blend is AND, ANDNOT and OR of whole masks, which
// Highway 1.0.3's selection by the top bit of a byte does not make: the bits tested into masks.
template <class D>
HWY_INLINE hn::Vec<D> LookupBytes(D d, const uint8_t* HWY_RESTRICT table, hn::Vec<D> x)
{
    const auto lower = hn::And(x, hn::Set(d, 0x8F));      // low nibble; 0 from the upper half
    const auto upper = hn::Xor(lower, hn::Set(d, 0x80));  // low nibble; 0 from the lower half
    const auto piece = [&](int k) {
        return hn::Or(hn::TableLookupBytesOr0(hn::LoadDup128(d, table + 16 * k), lower),
                      hn::TableLookupBytesOr0(hn::LoadDup128(d, table + 16 * (k + 8)), upper));
    };
    const auto bit4 = hn::TestBit(x, hn::Set(d, 0x10));
    const auto bit5 = hn::TestBit(x, hn::Set(d, 0x20));
    const auto bit6 = hn::TestBit(x, hn::Set(d, 0x40));
    const auto pieces01 = hn::IfThenElse(bit4, piece(1), piece(0));
    const auto pieces23 = hn::IfThenElse(bit4, piece(3), piece(2));
    const auto pieces45 = hn::IfThenElse(bit4, piece(5), piece(4));
    const auto pieces67 = hn::IfThenElse(bit4, piece(7), piece(6));
    const auto pieces03 = hn::IfThenElse(bit5, pieces23, pieces01);
    const auto pieces47 = hn::IfThenElse(bit5, pieces67, pieces45);
    return hn::IfThenElse(bit6, pieces47, pieces03);
}

#endif

// Bytes from `src` through three tables in turn (byte i through tables[i mod 3], as the
// components of RGB pixels) into `dst`, in whole vectors from the start. Returns how many bytes
// were done; the caller's scalar definition does the rest, from table (done mod 3) on. The count
// done is a multiple of 3 unless the caller passed one table three times (grey rows). Handled:
// tables that are each either the identity or one common table. Anything else returns 0, as does
// a `dst` that overlaps `src` ahead of it or any table, where the definition's byte-by-byte order
// decides what is read.
inline size_t LookupBytesInTurn(uint8_t* dst, const uint8_t* src, size_t count,
                                const uint8_t* const tables[3])
{
    const auto address = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    const auto overlaps = [&](const void* p, size_t bytes) {
        return address(p) < address(dst) + count && address(dst) < address(p) + bytes;
    };
    if (count == 0 || (dst != src && overlaps(src, count) && address(dst) > address(src))) return 0;

    for (int k = 0; k < 3; ++k)
        if (overlaps(tables[k], 256)) return 0;

    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    size_t c = 0;
    const auto lookUp = [&](const uint8_t* table, size_t at) {
        hn::StoreU(LookupBytes(d, table, hn::LoadU(d, src + at)), d, dst + at);
    };
    // One table for every byte (grey rows): nothing to sort out, and single vectors too.
    if (tables[0] == tables[1] && tables[1] == tables[2]) {
        for (; c + n <= count; c += n) lookUp(tables[0], c);
        return c;
    }

    static constexpr std::array<uint8_t, 256> kIdentity = [] {
        std::array<uint8_t, 256> levels{};
        for (int i = 0; i < 256; ++i) levels[i] = static_cast<uint8_t>(i);
        return levels;
    }();
    const uint8_t* table = nullptr;  // the one table that is not the identity
    bool mapped[3];                  // per component: through `table`, else left as it is
    for (int k = 0; k < 3; ++k) {
        mapped[k] = std::memcmp(tables[k], kIdentity.data(), 256) != 0;
        if (!mapped[k]) continue;
        if (table == nullptr)
            table = tables[k];
        else if (table != tables[k] && std::memcmp(table, tables[k], 256) != 0)
            return 0;
    }
    if (table == nullptr) table = kIdentity.data();
    // Every component through the same entries (a colour mapping as the image library hands it
    // out): no selection either, three vectors a turn to stop at a whole pixel.
    if (mapped[0] && mapped[1] && mapped[2]) {
        for (; c + 3 * n <= count; c += 3 * n) {
            lookUp(table, c);
            lookUp(table, c + n);
            lookUp(table, c + 2 * n);
        }
        return c;
    }

    // Three vectors are a whole number of pixels: each takes the components' choices at its phase.
    const uint8_t choices[3] = {static_cast<uint8_t>(mapped[0] ? 0xFF : 0),
                                static_cast<uint8_t>(mapped[1] ? 0xFF : 0),
                                static_cast<uint8_t>(mapped[2] ? 0xFF : 0)};
    const auto m0 = hn::MaskFromVec(PeriodVector(d, 0, choices));
    const auto m1 = hn::MaskFromVec(PeriodVector(d, 1, choices));
    const auto m2 = hn::MaskFromVec(PeriodVector(d, 2, choices));
    const auto map = [&](size_t at, decltype(m0) m) {
        const auto x = hn::LoadU(d, src + at);
        hn::StoreU(hn::IfThenElse(m, LookupBytes(d, table, x), x), d, dst + at);
    };
    for (; c + 3 * n <= count; c += 3 * n) {
        map(c, m0);
        map(c + n, m1);
        map(c + 2 * n, m2);
    }
    return c;
}

#endif  // TAV_BYTE_SHUFFLES

}  // namespace HWY_NAMESPACE
}  // namespace tavinternal
HWY_AFTER_NAMESPACE();

#endif  // TAV_INTERNAL_BYTE_LOOKUP_INL_H_
