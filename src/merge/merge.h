// merge.h - the row combiners of TavMerge, for the operation and its tests
#pragma once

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

// Bilevel rows, pixel by pixel, for the merge modes 0 to 4 (TAV_MERGE_COPY ... TAV_MERGE_NOR);
// another mode changes nothing. The destination's bits outside the `width` pixels keep their
// values.
void MergeBits(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t dstLeft, int32_t srcLeft,
               int32_t mode);

}  // namespace tav
