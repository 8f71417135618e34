/* tavenh32.h - the image-enhancement library: operations that change an image of the
   image-object library in place */
#ifndef TAVENH32_H
#define TAVENH32_H

#include "tavimg32.h"
#include "tavtypes.h"

#define TAVENH_VERSION_MAJOR 1
#define TAVENH_VERSION_MINOR 0
#define TAVENH_VERSION_PATCH 0
#define TAVENH_VERSION_STRING "1.0.0"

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
 * a record with a null procedure means no events and no stop. */
#define TAV_PROGRESS_START 0
#define TAV_PROGRESS_END 1
#define TAV_PROGRESS_RANGE 2
#define TAV_PROGRESS_STEP 4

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
    default: return "TAV_ERR_UNKNOWN";
    }
}

#endif /* TAVENH32_H */
