/* tavenh32.h - the image-enhancement library: operations that change an image of the
   image-object library in place */
#ifndef TAVENH32_H
#define TAVENH32_H

#include "tavimg32.h"
#include "tavtypes.h"

#define TAVENH_VERSION_MAJOR 1
#define TAVENH_VERSION_MINOR 2
#define TAVENH_VERSION_PATCH 0
#define TAVENH_VERSION_STRING "1.2.0"

/*
 * Every operation works on the image's region of interest and leaves the pixels outside it
 * unchanged; changes to a palette or a lookup table apply to the whole image. Each returns a
 * TAV_... status: TAV_OK (0) or a negative code. Arguments are checked before anything else
 * happens: a refused call sends no progress event and changes nothing.
 */

/* --- Progress ---------------------------------------------------------------------------------
 * The caller's procedure is called synchronously on the caller's thread with (event, a, b, c):
 *   TAV_PROGRESS_START  0, 0, the record's user value   (result ignored)
 *   TAV_PROGRESS_RANGE  lower and upper step number, 0  (result ignored)
 *   TAV_PROGRESS_STEP   current step number, 0, 0       (0 = go on; 1 stops every operation)
 *   TAV_PROGRESS_END    0, 0, 0                         (result ignored)
 * Once START has been sent, END follows exactly once, whatever ends the call. A null record or
 * a record with a null procedure means no events and no stop.
 *
 * What a procedure may do: it may call the image library and other operations, but the image
 * the operation runs on keeps its region of interest until the call returns (TavImgSetRoi on
 * it answers TAV_ERR_BUSY; merge holds both images), so the operation finishes on the region
 * it started with. Destroying that image from the procedure, or from another thread while the
 * call runs, is the caller's error. A procedure must return normally: not by a longjmp, and
 * not by a C++ exception. A C++ exception that still reaches the library is caught where the
 * procedure was called and taken as a request to stop: the call stops at its next step as if
 * the procedure had returned 1 there (TAV_ERR_CANCELLED; the procedure is not asked again),
 * and END is still sent. One thrown at END is dropped. */
#define TAV_PROGRESS_START 0
#define TAV_PROGRESS_END 1
#define TAV_PROGRESS_RANGE 2
#define TAV_PROGRESS_STEP 4

/* The fourth argument c and the record's user value are pointer-sized: in the 32-bit Windows
   DLLs the record is two 32-bit fields (8 bytes) and every argument of the procedure 32 bits; in
   the 64-bit DLLs and on 64-bit Linux the record is two 64-bit fields (16 bytes) and c is 64
   bits, so a user value that is a pointer comes back whole at TAV_PROGRESS_START. event, a and b
   are 32 bits everywhere. */
typedef int32_t(TAVAPI* TavProgressProc)(int32_t event, int32_t a, int32_t b, intptr_t c);

typedef struct TavProgress {
    TavProgressProc proc; /* may be null */
    intptr_t user;        /* handed back as c of TAV_PROGRESS_START */
} TavProgress;

/* --- Filter ids of TavFilter -------------------------------------------------------------------
 * Each is a fixed 3 x 3 operation. "Inverted" results are the top of the pixel range minus the
 * response (a strong response shows dark on a light ground); "offset" results add half the
 * range (a zero response shows mid-grey). */
#define TAV_FILTER_LAPLACE 6     /* eight-neighbour Laplacian, inverted */
#define TAV_FILTER_SOBEL 7       /* Sobel magnitude |Gx| + |Gy|, inverted */
#define TAV_FILTER_EDGE_HORZ 8   /* row below minus row above, inverted */
#define TAV_FILTER_EDGE_VERT 9   /* right column minus left column, inverted */
#define TAV_FILTER_COMPASS_N 10  /* compass mask, weight 5 on the row above, offset */
#define TAV_FILTER_COMPASS_W 11  /* compass mask, weight 5 on the left column, offset */
#define TAV_FILTER_COMPASS_NW 12 /* compass mask, weight 5 towards the upper left, offset */
#define TAV_FILTER_DIRECTION 13  /* Sobel gradient direction as a code (see TavFilter) */
#define TAV_FILTER_DIFF_N 14     /* pixel above minus pixel below, offset */
#define TAV_FILTER_DIFF_W 15     /* pixel left minus pixel right, offset */
#define TAV_FILTER_DIFF_NW 16    /* pixel upper left minus pixel lower right, offset */
#define TAV_FILTER_LINES_HORZ 17 /* horizontal line detector, inverted */
#define TAV_FILTER_LINES_VERT 18 /* vertical line detector, inverted */
#define TAV_FILTER_LINES 19      /* |horizontal| + |vertical| line response, inverted */

/* --- Operations ------------------------------------------------------------------------------ */

/* TavInvert: replaces every sample of the region by its complement at 8-bit precision.
 *   image        the image, changed in place
 *   useChannel0  nonzero: invert the first component (RGB24 pixels, palette entries)
 *   useChannel1  nonzero: invert the second component
 *   useChannel2  nonzero: invert the third component
 *   progress     progress record or null; range 0..H (rows), one step per row after it is
 *                inverted, any nonzero step result stops
 * Grey 8 and colour bytes b become 255 - b; bilevel pixels flip; 12-bit and 16-bit samples keep
 * only their 8 most significant bits, inverted (the low bits become 0); a float sample becomes
 * 255 - (its integer part mod 256), a whole number (the integer part saturates at the 32-bit
 * limits, NaN counts as 0). The channel flags count for RGB24 and
 * palette images only. For TAV_PIX_PAL8 the whole palette is inverted instead of the pixels,
 * with no progress events.
 * Returns TAV_OK; TAV_ERR_BAD_IMAGE (null or bad handle); TAV_ERR_BAD_TYPE (TAV_PIX_TYPE7);
 * TAV_ERR_NO_MEMORY (palette buffer); TAV_ERR_ROW_ACCESS (a row was not given: the rows above
 * it are inverted); TAV_ERR_CANCELLED (stopped after a row: that row and those above it are
 * inverted, the rest is untouched). */
TAV_API(int32_t)
TavInvert(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
          const TavProgress* progress);

/* TavInvertFull (added in 1.2.0): TavInvert at the samples' full width, with the same arguments,
 * progress, statuses and palette form. A 12-bit sample v (the low 12 bits of its word; the bits
 * above are dropped) becomes 4095 - v, a 16-bit sample 65535 - v, and a float sample v becomes
 * (minimum + maximum) - v over the image's float range (TAV_ATTR_FLOAT_RANGE), computed in double
 * precision and rounded once to the nearest float (beyond the largest float: an infinity, or the
 * largest float within half a step of it); a NaN stays NaN. The float range is read before
 * START: a working image of a float image, which has no float range of its own, is refused with
 * TAV_ERR_BAD_IMAGE. Inverting twice restores 12-bit and 16-bit samples exactly. Bilevel, grey 8,
 * RGB24 and palette images give exactly TavInvert's result. */
TAV_API(int32_t)
TavInvertFull(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
              const TavProgress* progress);

/* TavDespeckle: removes isolated specks from the region with a thresholded median filter: a
 * pixel that differs from the median of the window x window square around it by more than the
 * threshold takes that median, every other pixel keeps its value. Medians are taken over the
 * unfiltered image. The filter works on one 8-bit level per pixel (per component for RGB24):
 * bilevel pixels are 0 or 255, so a threshold of 0..254 gives each pixel the majority of its
 * window; 12-bit and 16-bit samples count by their 8 most significant bits; a float counts as
 * its integer part mod 256 (the integer part saturates at the 32-bit limits, NaN counts as 0).
 * The first and last window / 2 rows and columns of the region are never filtered. The rows
 * between are all written back from their 8-bit levels, so there 12-bit and 16-bit samples lose
 * their low bits and float samples become whole numbers 0..255, even where nothing was
 * replaced; the other rows keep full precision.
 *   image      the image, changed in place: bilevel, grey 8, RGB24, grey 12, grey 16 or float
 *   window     3, 5 or 7 (the low 16 bits count)
 *   threshold  0..65535 (the low 16 bits count); 255 or more replaces nothing
 *   progress   progress record or null; range 0..H - window, H the region height (negative
 *              when the region is lower than the window: then no step is sent and nothing
 *              changes); step s is sent before region row s + window / 2 is filtered; only a
 *              step result of exactly 1 stops
 * Returns TAV_OK; TAV_ERR_BAD_IMAGE (null or bad handle); TAV_ERR_BAD_TYPE (TAV_PIX_PAL8,
 * TAV_PIX_TYPE7 or an unknown type); TAV_ERR_BAD_PARAM (window); TAV_ERR_NO_MEMORY (parameter
 * block or working rows: nothing changed, no event); TAV_ERR_ROW_ACCESS (a row of the region was
 * not given: the rows filtered before stay filtered, the others are untouched; no event when it
 * was one of the first window - 1 rows); TAV_ERR_CANCELLED (stopped at a step: the rows filtered
 * before it stay filtered, the others are untouched). */
TAV_API(int32_t) TavDespeckle(TavImage image, int32_t window, int32_t threshold, const TavProgress* progress);

/* TavDespeckleFull (added in 1.2.0): TavDespeckle with 12-bit, 16-bit and float samples at their
 * own width: the medians and the threshold are taken on the samples themselves (0..4095 for
 * grey 12, 0..65535 for grey 16, the float values as they are), with no step through 8 bits,
 * and a pixel that is not replaced keeps its exact value (bit for bit). For bilevel, grey 8 and
 * RGB24 images the result is exactly TavDespeckle's with the same window and the threshold's
 * whole part; palette images are refused as there. A float window's median is its middle sample
 * in the order -NaN < -infinity < ... < -0 < +0 < ... < +infinity < +NaN, always one of its
 * samples; a NaN sample is never replaced and a NaN median replaces nothing (their distance to
 * anything is no number, which is more than no threshold).
 *   image      the image, changed in place: bilevel, grey 8, RGB24, grey 12, grey 16 or float
 *   window     3, 5 or 7 (the low 16 bits count)
 *   threshold  0 or more, in the samples' own units (a fraction counts on float samples): a
 *              pixel is replaced when |pixel - median| > threshold. 0 is a plain median filter;
 *              +infinity (HUGE_VAL) replaces nothing on any type, nor does 65535 or more on
 *              integer samples
 *   progress   as TavDespeckle's
 * The first and last window / 2 rows and columns of the region are never filtered; medians are
 * taken over the unfiltered image.
 * Returns as TavDespeckle, and TAV_ERR_BAD_PARAM also for a threshold below 0 or NaN (checked
 * after the window). */
TAV_API(int32_t)
TavDespeckleFull(TavImage image, int32_t window, double threshold, const TavProgress* progress);
/* TavPosterize: reduces every sample of the region to 2^bits evenly spaced levels from 0 to 255,
 * at 8-bit precision: a sample keeps its `bits` most significant bits, repeated down the byte
 * (bits = 2 gives 0, 85, 170, 255; bits = 4 the multiples of 17).
 *   image        the image, changed in place
 *   useChannel0  nonzero: posterise the first component (RGB24 pixels, palette entries)
 *   useChannel1  nonzero: posterise the second component
 *   useChannel2  nonzero: posterise the third component
 *   bits         bits kept per sample, 1..8; only the low 16 bits of the argument count
 *   progress     progress record or null; range 0..H (rows), one step per row after it is
 *                posterised, any nonzero step result stops
 * 12-bit and 16-bit samples keep their 8 most significant bits, posterised, and the low bits
 * become 0; a float sample becomes the level of (its integer part mod 256), a whole number (the
 * integer part saturates at the 32-bit limits, NaN counts as 0). The channel flags count for
 * RGB24 and palette images only. For TAV_PIX_PAL8 the whole palette is posterised instead of
 * the pixels, with no progress events and no pixel notice. With bits = 8, and for bilevel
 * images, nothing changes and no event is sent.
 * Returns TAV_OK; TAV_ERR_BAD_IMAGE (null or bad handle, or a working image of a palette image,
 * which has no palette of its own); TAV_ERR_BAD_PARAM (bits outside 1..8, checked before the
 * pixel type); TAV_ERR_BAD_TYPE (TAV_PIX_TYPE7); TAV_ERR_ROW_ACCESS (a row was not given: the
 * rows above it are posterised); TAV_ERR_CANCELLED (stopped after a row: that row and those above
 * it are posterised, the rest is untouched). */
TAV_API(int32_t)
TavPosterize(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2, int32_t bits,
             const TavProgress* progress);

/* TavPosterizeFull (added in 1.2.0): TavPosterize at the samples' full width, with the same
 * arguments, progress, notices and palette form.
 *   bits  1..8 for bilevel, grey 8, palette and RGB24 images (which give exactly TavPosterize's
 *         result), 1..12 for TAV_PIX_GRAY12, 1..16 for TAV_PIX_GRAY16 and TAV_PIX_FLOAT; the low
 *         16 bits of the argument count. Outside 1..16 it is refused before the pixel type is
 *         read, above the type's own limit once the type is known; both with TAV_ERR_BAD_PARAM,
 *         no event, nothing changed.
 * A 12-bit sample (the low 12 bits of its word) or a 16-bit sample keeps its `bits` most
 * significant bits, repeated down the sample's own width: 2^bits evenly spaced levels from 0 to
 * 4095 or 65535 (12-bit, bits = 4: the multiples of 273; 16-bit, bits = 8: the multiples of 257).
 * With bits = 12 on a 12-bit image or 16 on a 16-bit image nothing changes and no event is sent.
 * A float sample v is placed on the image's float range [lo, hi] (TAV_ATTR_FLOAT_RANGE, read
 * before START; a working image of a float image, which has none of its own, is refused with
 * TAV_ERR_BAD_IMAGE): with N = 2^bits, its part q = floor((v - lo) / (hi - lo) x N), computed in
 * double precision and taken within 0..N - 1 (samples below lo take 0, from hi on N - 1), and it
 * becomes the level lo + (hi - lo) x q / (N - 1), in double precision, rounded to the nearest
 * float; level 0 is lo and level N - 1 is hi exactly. So the N levels are evenly spaced from lo to
 * hi and each takes the samples of one of N equally wide parts of the range (bits = 1 on [0, 1]:
 * below 0.5 gives 0, from 0.5 on 1). A NaN stays NaN; when hi is not above lo (a constant image)
 * every other sample becomes lo. */
TAV_API(int32_t)
TavPosterizeFull(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2, int32_t bits,
                 const TavProgress* progress);

/* Modes of TavHistEq. */
#define TAV_HISTEQ_AUTO_LEVELS 0 /* brightness and contrast stretch the occupied levels */
#define TAV_HISTEQ_UNIFORM 1     /* equalisation: every output level about equally often */
#define TAV_HISTEQ_S_CURVE 2     /* towards an S-shaped tone curve: more contrast in the middle */
#define TAV_HISTEQ_LOGARITHMIC 3 /* towards a logarithmic curve: dark levels opened up */
#define TAV_HISTEQ_EXPONENTIAL 4 /* towards an exponential curve: light levels opened up */

/* TavHistEq: rewrites the image's current lookup table from the image's 8-bit histogram; no
 * pixel changes (TavLutApply makes the table permanent). The table is first reset to neutral.
 *   image  the image whose current lookup table is rewritten
 *   mode   TAV_HISTEQ_AUTO_LEVELS: the table's brightness and contrast are set so that the
 *          occupied levels, less 1 % of the image's pixels at each end, fill the display range
 *          (its 256 differences stay neutral); a single occupied level becomes a step
 *          (contrast 90).
 *          TAV_HISTEQ_UNIFORM, _S_CURVE, _LOGARITHMIC, _EXPONENTIAL: the table's 256
 *          differences map the levels so that the cumulative share of the pixels follows the
 *          target curve (brightness and contrast stay neutral). The highest occupied level and
 *          those above it go to 255; an image with a single occupied level (or none) maps
 *          levels 0..254 to 0.
 * Only the current table changes; the call sends no progress events.
 * Returns TAV_OK; TAV_ERR_BAD_IMAGE (bad handle, or a working image, which has no histogram or
 * tables of its own); TAV_ERR_BAD_TYPE (TAV_PIX_BILEVEL); TAV_ERR_BAD_PARAM (mode outside 0..4,
 * checked after the image and its type; the table is left as it was). */
TAV_API(int32_t) TavHistEq(TavImage image, int32_t mode);

/* TavLutApply: makes the current lookup table permanent: every pixel of the region, or for
 * palette images the whole palette, goes through the current mapping, and then every lookup
 * table of the image is reset to neutral.
 *   image     the image, changed in place
 *   progress  progress record or null; events only for regions of more than 200,000 bytes:
 *             range 0..H - 1 (rows), one step per row after it is converted, any nonzero step
 *             result stops
 * 12-bit, 16-bit and float samples are placed on the mapping as the conversion library does it
 * (tavcnv32.h), float samples by the image's float range. A palette image keeps its pixel
 * indices and gets the palette as it was shown, without progress events. The tables are reset
 * on every path past the checks, also after a stop or a missing row: rows not yet converted
 * then lose the mapping.
 * Returns TAV_OK; TAV_ERR_BAD_IMAGE (bad handle, or a working image, which has no tables of its
 * own); TAV_ERR_BAD_TYPE (TAV_PIX_BILEVEL, TAV_PIX_TYPE7: nothing changes, the tables stay);
 * TAV_ERR_ROW_ACCESS (a row was not given: the rows above it are converted, the others are not);
 * TAV_ERR_CANCELLED (stopped after a row: that row and those above it are converted, the others
 * are not). */
TAV_API(int32_t) TavLutApply(TavImage image, const TavProgress* progress);
/* The neighbourhood filters: TavSharpen, TavBlur and TavFilter replace each pixel of the region
 * by a function of its 3 x 3 neighbourhood, always computed from the unfiltered values. The
 * region widened by one pixel is read; where the region touches the image's edge, the image's
 * outermost row or column is read as a neighbour but never changed. They take TAV_PIX_GRAY8,
 * TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_GRAY16 and TAV_PIX_FLOAT images.
 *   progress  progress record or null; range = top and bottom image row of the widened region,
 *             one step per filtered row with its image row, sent before the row is written; a
 *             step result of exactly 1 stops, other values go on
 * Returns TAV_OK; TAV_ERR_BAD_IMAGE (null or bad handle); TAV_ERR_BAD_TYPE (another pixel type);
 * TAV_ERR_BAD_PARAM (see each); TAV_ERR_NO_MEMORY (no parameter block or row buffers: nothing
 * written); TAV_ERR_TOO_SMALL (the widened region is narrower or lower than 3 pixels, as for a
 * one-pixel-wide region on the image's left or right edge: no event sent, nothing written);
 * TAV_ERR_ROW_ACCESS (no working copy of the image, or a row was not given: the rows above it are
 * filtered); TAV_ERR_CANCELLED (stopped at a step: the rows above that step's row are filtered,
 * the others untouched). Checks run in this order and a refused call sends no event. */

/* TavSharpen: each sample v becomes ((19 - strength) x v - sum of its eight neighbours) /
 * (11 - strength), truncated toward zero and limited to the pixel range: about v plus
 * (8 x v - neighbours) / (11 - strength), so strength 0 adds an eleventh of the difference to
 * the neighbours, 10 all of it; flat areas keep their value.
 *   strength  0..10, in the low 16 bits of the argument (TAV_ERR_BAD_PARAM above 10)
 * Grey and float samples keep their full width; a float result is limited to the image's float
 * range (TAV_ATTR_FLOAT_RANGE). RGB24 pixels are sharpened by intensity: each pixel's channels
 * are scaled by its new intensity over its channel mean (limited to 255), a black pixel becomes
 * grey at the new intensity. */
TAV_API(int32_t) TavSharpen(TavImage image, int32_t strength, const TavProgress* progress);

/* TavBlur: each sample becomes ((10 - strength) x value + sum of its eight neighbours) /
 * (18 - strength), truncated: strength 0 keeps 10/18 of the pixel, 10 gives the mean of the
 * neighbours.
 *   strength  0..10, in the low 16 bits of the argument (TAV_ERR_BAD_PARAM above 10)
 * Sample widths, float range and RGB24 intensity as for TavSharpen. */
TAV_API(int32_t) TavBlur(TavImage image, int32_t strength, const TavProgress* progress);

/* TavFilter: one of the fixed filters TAV_FILTER_LAPLACE (6) .. TAV_FILTER_LINES (19).
 *   filterId  the filter (TAV_ERR_BAD_PARAM outside 6..19)
 * RGB24 images are filtered channel by channel. Results are limited to the pixel range: 0..255,
 * 0..4095 for TAV_PIX_GRAY12, 0..65535 for TAV_PIX_GRAY16; the weighted-sum filters work within
 * the float range on TAV_PIX_FLOAT (inverted = maximum - response, offset = response + the
 * middle of the range; a NaN result becomes the maximum). TAV_FILTER_SOBEL, TAV_FILTER_DIRECTION and
 * TAV_FILTER_LINES take float samples as integers (truncated toward zero, saturating, NaN as 0)
 * and give 0..255 on float images.
 * TAV_FILTER_DIRECTION gives the angle of the Sobel gradient (Gx = left column minus right,
 * Gy = row above minus row below) counter-clockwise from +Gx as a code: on 8-bit samples 0 at
 * 0 degrees, 63 at 90, 127 at 180 (also for a flat area), 191 at 270, up to 255 below 360; on
 * 12-bit and 16-bit images (b bits) 2^b/4 - 1, 2^b/2 - 1, 3 x 2^b/4 - 1 and up to 2^b - 1, in
 * steps of 16 or 256. */
TAV_API(int32_t) TavFilter(TavImage image, int32_t filterId, const TavProgress* progress);

/* TavFilterFull (added in 1.2.0): TavFilter with float samples at their full width, with the same
 * arguments, progress and statuses. On TAV_PIX_FLOAT images TAV_FILTER_SOBEL and TAV_FILTER_LINES
 * are computed from the float values themselves, in double precision, and inverted within the
 * image's float range [lo, hi] as the weighted-sum filters are: the result is hi - response
 * (response = |Gx| + |Gy|, or |horizontal| + |vertical| line response), limited to the range
 * (below lo gives lo; anything not at most hi, a NaN included, gives hi) and rounded to the
 * nearest float; a flat area gives hi. TAV_FILTER_DIRECTION keeps its codes 0..255 but takes
 * them from the untruncated gradient (a gradient with a NaN component gives 127, the flat code).
 * Every other filter, and every other pixel type, gives exactly TavFilter's result. */
TAV_API(int32_t) TavFilterFull(TavImage image, int32_t filterId, const TavProgress* progress);

/* TavPixelize: divides the region into blocks of blockWidth x blockHeight pixels from its top-left
 * pixel (partial blocks along the right and bottom edges) and gives every pixel of a block one
 * value computed from the whole block.
 *   image        the image, changed in place
 *   useChannel0  RGB24 only: nonzero writes the first component of each pixel; the components
 *   useChannel1  whose flag is zero keep their values (they are averaged all the same)
 *   useChannel2
 *   blockWidth   block size in pixels, 1 up to the region's width and height; only the low 16
 *   blockHeight  bits are read (65,536 reads as 0, 65,537 as 1)
 *   progress     progress record or null; range 0..H (rows), one step after every row written
 *                with the first row of its block row as the index (H = 5, blockHeight = 2:
 *                0, 0, 2, 2, 4). Bilevel and RGB24 images stop only at a step result of 1, the
 *                other types at any nonzero result
 * Block values: grey 8, 12 and 16 and RGB24 components the mean, truncated; float the mean of the
 * samples truncated toward zero to integers (saturating at the 32-bit limits, NaN as 0), a whole
 * number; bilevel set when more than half of the block's pixels are set (a tie is clear);
 * palette the index of the palette entry (as stored) nearest to the block's mean colour, the
 * lowest index among equally near entries. TAV_ATTR_PIXELS_CHANGED is announced once the handle
 * and the block size are accepted, before the pixel type is examined (so also for a type that is
 * then refused).
 * Returns TAV_OK; TAV_ERR_BAD_IMAGE (null or bad handle, or a working image of a palette image,
 * which has no palette of its own: nothing changes, no events); TAV_ERR_BAD_PARAM (a block size
 * of 0 or larger than the region, or a pixel type above TAV_PIX_TYPE7); TAV_ERR_BAD_TYPE
 * (TAV_PIX_TYPE7); TAV_ERR_NO_MEMORY (working memory: nothing changed, no events);
 * TAV_ERR_ROW_ACCESS (a row was not given: the block rows above it are pixelised, and while
 * writing, the rows of its block row before it); TAV_ERR_CANCELLED (stopped after a row: the
 * block rows above it and the rows of its block row up to and including it are pixelised).
 * Whatever ends the call, the rest of the region is untouched. */
TAV_API(int32_t)
TavPixelize(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2, int32_t blockWidth,
            int32_t blockHeight, const TavProgress* progress);

/* TavPixelizeFull (added in 1.2.0): TavPixelize with the float samples' full width, with the same
 * arguments, grid, progress, notice and statuses. A float block's value is the mean of its samples
 * themselves: their sum in double precision (each sample added in the order the rows are read,
 * top to bottom and each left to right) divided by the block's pixel count, and every sample of
 * the block becomes the nearest float to it (an infinity beyond the largest float). A NaN sample
 * makes its block NaN, and so do infinities of both signs; one infinity makes the block that
 * infinity. Grey 12 and 16 blocks get the truncated mean of the whole samples, as from
 * TavPixelize, which already keeps their full width; bilevel, grey 8, palette and RGB24 images give
 * exactly TavPixelize's result. */
TAV_API(int32_t)
TavPixelizeFull(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
                int32_t blockWidth, int32_t blockHeight, const TavProgress* progress);

/* Merge modes of TavMerge: what the stored bits of a destination pixel become. */
#define TAV_MERGE_COPY 0 /* the source's */
#define TAV_MERGE_AND 1  /* destination AND source */
#define TAV_MERGE_OR 2   /* destination OR source */
#define TAV_MERGE_NAND 3 /* NOT (destination AND source) */
#define TAV_MERGE_NOR 4  /* NOT (destination OR source) */

/* TavMerge: combines the region of a source image into the region of a destination image of the
 * same pixel type. The regions are laid on each other at their top-left pixels and their common
 * part (the smaller width, the smaller height) is combined row by row; only the destination
 * changes. The combination works on the stored bits: bilevel pixels bit by bit, each region from
 * its own bit position; the other types byte by byte (RGB24 component by component,
 * TAV_PIX_TYPE7 as one byte a pixel). NAND and NOR keep 12-bit grey samples in 0..4095; 16-bit
 * grey gets the full complement. Float images can only be copied.
 *   dest      the image changed
 *   source    the image read; may be dest itself, every row then being combined with itself
 *   mode      TAV_MERGE_COPY ... TAV_MERGE_NOR; any other value combines nothing (and succeeds,
 *             with all its progress events), except on float images
 *   progress  progress record or null; range 0..H - 1, H being the rows merged (in 16 bits: an
 *             empty common part reports 65,535 and no step), one step before each row with its
 *             index; only a step result of 1 stops
 * No attribute is written (in particular no TAV_ATTR_PIXELS_CHANGED).
 * Returns TAV_OK; TAV_ERR_BAD_IMAGE (either handle null or bad, the source tested first);
 * TAV_ERR_BAD_TYPE (the types differ, or float with a mode other than TAV_MERGE_COPY);
 * TAV_ERR_ROW_ACCESS (a row of either image was not given: the rows above it are merged);
 * TAV_ERR_CANCELLED (stopped before a row: the rows above it are merged, it and the rest are
 * untouched). */
TAV_API(int32_t) TavMerge(TavImage dest, TavImage source, int32_t mode, const TavProgress* progress);

/* --- The library ----------------------------------------------------------------------------- */

/* TavInnerLoopPath (added in 1.1.0): the instruction set the operations' inner loops run with in
 * this process, by Highway's name for it ("SSSE3", "SSE4", "AVX2", "AVX3" for AVX-512, ...), or
 * "scalar (TAV_NOSIMD)" when the environment variable TAV_NOSIMD is set to anything but "" or
 * "0" and every inner loop runs its scalar definition. The library chooses the loops at their
 * first use from the processor (the 32-bit Windows DLL has the one set it was built for); the
 * results are the same on every path. Never null; the text is the library's and stays valid
 * while the library is loaded. For version texts and bug reports. */
TAV_API(const char*) TavInnerLoopPath(void);

/* --- Status text ----------------------------------------------------------------------------- */

/* A status in plain words, for messages. */
static inline const char* TavStatusText(int32_t status)
{
    switch (status) {
    case TAV_OK: return "success";
    case TAV_ERR_CANCELLED: return "stopped by the progress procedure";
    case TAV_ERR_NO_MEMORY: return "not enough memory";
    case TAV_ERR_ROW_ACCESS: return "an image row could not be accessed";
    case TAV_ERR_TOO_SMALL: return "region is smaller than 3 pixels";
    case TAV_ERR_BAD_IMAGE: return "not a valid image";
    case TAV_ERR_BAD_TYPE: return "pixel type not supported by this operation";
    case TAV_ERR_BAD_PARAM: return "parameter out of range";
    case TAV_ERR_BUSY: return "the image's region is held by an operation running on it";
    default: return "unknown status";
    }
}

/* The status's name, as in this header ("TAV_ERR_TOO_SMALL"). */
static inline const char* TavStatusName(int32_t status)
{
    switch (status) {
    case TAV_OK: return "TAV_OK";
    case TAV_ERR_CANCELLED: return "TAV_ERR_CANCELLED";
    case TAV_ERR_NO_MEMORY: return "TAV_ERR_NO_MEMORY";
    case TAV_ERR_ROW_ACCESS: return "TAV_ERR_ROW_ACCESS";
    case TAV_ERR_TOO_SMALL: return "TAV_ERR_TOO_SMALL";
    case TAV_ERR_BAD_IMAGE: return "TAV_ERR_BAD_IMAGE";
    case TAV_ERR_BAD_TYPE: return "TAV_ERR_BAD_TYPE";
    case TAV_ERR_BAD_PARAM: return "TAV_ERR_BAD_PARAM";
    case TAV_ERR_BUSY: return "TAV_ERR_BUSY";
    default: return "TAV_ERR_UNKNOWN";
    }
}

#endif /* TAVENH32_H */
