/* tavcnv32.h - the pixel-conversion library: row conversions between pixel layouts and
   lookup-table mapping of rows */
#ifndef TAVCNV32_H
#define TAVCNV32_H

#include "tavtypes.h"

/*
 * Choices of this library
 *
 * - Counts are pixel counts of 0..65,535. Source and destination of the lookup operations may be
 *   the same row (they convert in place); the layout conversions need separate buffers.
 * - Intensity of a colour (TavCnvRgbToGray) is the channel mean, (c0 + c1 + c2) / 3 truncated.
 *   The intensity-mode filters rescale a colour by its new intensity over its channel mean, so
 *   with this choice a flat colour area keeps its colour exactly.
 * - A mapping is 768 bytes: three tables of 256 output levels, one per component. The grey
 *   operations use the first table.
 * - Samples wider than 8 bits are placed on the 256 entries by their position in their range
 *   and interpolated between the two neighbouring entries, so a neutral mapping gives every
 *   sample back unchanged. For a 12-bit sample s (the low 12 bits of its word; the high 4 bits
 *   of the result are 0), with p = 255 s, i = p / 4095, f = p mod 4095:
 *       out = (map[i] (4095 - f) + map[min(i + 1, 255)] f + 127) / 255
 *   and likewise for 16-bit samples with 65,535 in place of 4,095.
 * - A float sample v is placed by the range {min, max}: p = (v - min) / (max - min) x 255,
 *   limited to 0..255, interpolated as above in double precision, and put back as
 *   min + y / 255 x (max - min). NaN stays NaN. A range with max <= min, or not finite,
 *   leaves the samples unchanged.
 * - Bilevel rows: unpacking gives 0 for a clear bit and 255 for a set one; packing sets a bit
 *   when its byte is at or above the threshold and leaves the bits outside the count as they were.
 */

/* One byte per pixel (0 or 255) from `count` bilevel pixels that start at bit `bitOffset` (taken
   mod 8, counted from the most significant bit) of `bits`. */
TAV_API(void) TavCnvUnpackBits(uint8_t* bytes, const uint8_t* bits, uint16_t count, int32_t bitOffset);

/* The reverse of TavCnvUnpackBits: bit set where the byte is >= `threshold`. Only the `count`
   bits from `bitOffset` on change. */
TAV_API(void)
TavCnvPackBits(uint8_t* bits, const uint8_t* bytes, uint16_t count, int32_t threshold, int32_t bitOffset);

/* Each index replaced by its three-byte palette entry. */
TAV_API(void)
TavCnvPaletteToRgb(uint8_t* triples, const uint8_t* indices, const uint8_t* palette, uint16_t count);

/* One 8-bit intensity per RGB24 pixel: the channel mean, truncated. */
TAV_API(void) TavCnvRgbToGray(uint8_t* gray, const uint8_t* rgb, uint16_t count);

/* Component k of every pixel into plane k, at planes + k x count. */
TAV_API(void) TavCnvSplitRgb(uint8_t* planes, const uint8_t* rgb, uint16_t count);

/* The reverse of TavCnvSplitRgb. */
TAV_API(void) TavCnvJoinRgb(uint8_t* rgb, const uint8_t* planes, uint16_t count);

/* Each byte through the first table of the mapping. */
TAV_API(void) TavCnvLutGray8(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count);

/* Component k of each RGB24 pixel through table k. */
TAV_API(void) TavCnvLutRgb24(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count);

/* 12-bit samples through the first table, interpolated. */
TAV_API(void) TavCnvLutGray12(uint16_t* dst, const uint16_t* src, const uint8_t* mapping, uint16_t count);

/* 16-bit samples through the first table, interpolated. */
TAV_API(void) TavCnvLutGray16(uint16_t* dst, const uint16_t* src, const uint8_t* mapping, uint16_t count);

/* Float samples through the first table, placed by `range` = {minimum, maximum}. */
TAV_API(void)
TavCnvLutFloat(float* dst, const float* src, const uint8_t* mapping, uint16_t count, const double* range);

/* Expands a mapping into a table of 4,096 (12-bit) or 65,536 (16-bit) entries, one per sample
   value, giving the same results as TavCnvLutGray12 / TavCnvLutGray16. Returns `table`, or null
   when either pointer is null. */
TAV_API(uint16_t*) TavCnvMakeTable12(const uint8_t* mapping, uint16_t* table);
TAV_API(uint16_t*) TavCnvMakeTable16(const uint8_t* mapping, uint16_t* table);

/* Each sample replaced by its table entry (12-bit: the entry of its low 12 bits). */
TAV_API(void) TavCnvLutGray12Table(uint16_t* dst, const uint16_t* src, const uint16_t* table, uint16_t count);
TAV_API(void) TavCnvLutGray16Table(uint16_t* dst, const uint16_t* src, const uint16_t* table, uint16_t count);

#endif /* TAVCNV32_H */
