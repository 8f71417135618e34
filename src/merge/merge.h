// merge.h - the row combiners of TavMerge, for the operation and its tests
#pragma once

#include <cstddef>
#include <cstdint>

namespace tav {

// Each combines `width` pixels of a source row into a destination row, in place, on the stored
// bits: bytes for every pixel type but bilevel (RGB24 3 a pixel, 12-bit and 16-bit grey 2, float
// 4, the others 1), bits for bilevel rows (MergeBits, from bit 7 - (left & 7) of each row's
// first byte). The two rows may be the same row.
//   copy: s    AND: d & s    OR: d | s    NAND: ~(d & s)    NOR: ~(d | s)
// NAND and NOR keep 12-bit grey samples in their 12 bits (the top four bits of the word are 0).
void MergeCopy(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
               int32_t srcLeft);
void MergeAnd(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
              int32_t srcLeft);
void MergeOr(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
             int32_t srcLeft);
void MergeNand(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
               int32_t srcLeft);
void MergeNor(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
              int32_t srcLeft);

// The modes as operations on the stored bits; `kComplements` marks the two that can set the
// unused top bits of a 12-bit sample.
struct CopyBits {
    static constexpr int32_t kMode = 0;  // TAV_MERGE_COPY
    static constexpr bool kComplements = false;
    static constexpr unsigned Apply(unsigned, unsigned s) { return s; }
};
struct AndBits {
    static constexpr int32_t kMode = 1;  // TAV_MERGE_AND
    static constexpr bool kComplements = false;
    static constexpr unsigned Apply(unsigned d, unsigned s) { return d & s; }
};
struct OrBits {
    static constexpr int32_t kMode = 2;  // TAV_MERGE_OR
    static constexpr bool kComplements = false;
    static constexpr unsigned Apply(unsigned d, unsigned s) { return d | s; }
};
struct NandBits {
    static constexpr int32_t kMode = 3;  // TAV_MERGE_NAND
    static constexpr bool kComplements = true;
    static constexpr unsigned Apply(unsigned d, unsigned s) { return ~(d & s); }
};
struct NorBits {
    static constexpr int32_t kMode = 4;  // TAV_MERGE_NOR
    static constexpr bool kComplements = true;
    static constexpr unsigned Apply(unsigned d, unsigned s) { return ~(d | s); }
};

// Bilevel rows, pixel by pixel, for the merge modes 0 to 4 (TAV_MERGE_COPY ... TAV_MERGE_NOR);
// another mode changes nothing. The destination's bits outside the `width` pixels keep their
// values.
void MergeBits(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t dstLeft, int32_t srcLeft,
               int32_t mode);

// The SIMD twin of a mode's combiner for one call, its vector kernel looked up once for the whole
// call rather than once a row: Combine gives bit for bit what the mode's definition above gives.
struct MergeRowsSimd {
    int32_t mode;  // 0..4
    size_t (*bytes)(uint8_t* dst, const uint8_t* src, size_t count, size_t unit, bool limit12);
    void Combine(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
                 int32_t srcLeft) const;
};
// The combiner of merge mode 0..4 as the instruction set chosen now runs it.
MergeRowsSimd MergeRowsSimdOf(int32_t mode);

}  // namespace tav
