/* tavimg32.h - the image-object library: images, region of interest, palette, lookup tables,
   histogram, working images and the family's allocator */
#ifndef TAVIMG32_H
#define TAVIMG32_H

#include "tavtypes.h"

/*
 * Choices of this library
 *
 * - Handles are validated on every call: an unknown, destroyed or garbage handle is refused
 *   (TAV_ERR_BAD_IMAGE, or a null result) and never dereferenced.
 * - Rows of an image the library allocates start on 64-byte boundaries. Images may instead wrap
 *   memory the application owns (TavImgWrap), with any row stride.
 * - A new image has pixels of zero, a region of interest equal to the whole image, one neutral
 *   lookup table, a grey-ramp palette (entry i = i, i, i) and a float range computed from its
 *   pixels until the application sets one.
 * - RGB24 components are stored in the order red, green, blue.
 * - The histogram (TAV_ATTR_HISTOGRAM) counts every pixel of the whole image at 8-bit precision:
 *   grey 8: the value; grey 12: bits 4..11; grey 16: the high byte; float: the level of the
 *   pixel's place in the float range, (v - min) / (max - min) x 255 rounded to nearest and
 *   limited to 0..255, NaN not counted; RGB24 and palette: the intensity of the colour (the
 *   channel mean, as TavCnvRgbToGray); bilevel: levels 0 and 255; TAV_PIX_TYPE7: the byte.
 * - A lookup table is a TavLutRecord (brightness, contrast, 256 differences). Its mapping of
 *   level j (what TAV_ATTR_LUT_TABLES gives, the same 256 bytes for each of the three
 *   components) is, with x = j + differences[j] limited to 0..255, c = contrast in degrees
 *   (limited to 0..90) and d = (brightness - 50) x 2.56:
 *       y = 128 + tan(c) (x - 128) + d / cos(c)      rounded to nearest, limited to 0..255
 *   that is, the transfer line through the centre (128, 128) at angle c, moved perpendicular
 *   to itself by d levels. At c = 90 the line is a step: y = 255 where x - 128 + d >= 0, else
 *   0. Brightness 50, contrast 45 and no differences give the identity; automatic levels
 *   (brightness and contrast from a clipped [low, high]) stretch [low, high] over 0..255, as
 *   far as whole degrees and percent can say it. The palette read through the table maps each
 *   of its bytes through the same mapping. A record pointer stays valid until the number of
 *   tables changes.
 * - Working images (TavImgCopyRect) share the parent's pixels: their row writes are the
 *   parent's. Their row 0 and column 0 are the rectangle's top-left pixel; their region of
 *   interest is the whole rectangle. A bilevel rectangle that starts inside a byte keeps that
 *   pixel's bit position: its columns are counted from rect.left mod 8, as its rows start at
 *   the byte holding that pixel. TAV_ATTR_MODIFIED with a = 0 on a working image records
 *   that nothing was written.
 * - TAV_ATTR_ROW_BYTES is the bytes of one pixel row of the image (of the rectangle, for a
 *   working image); TAV_ATTR_WORK_ROW_BYTES the bytes of one 8-bit working row of the region:
 *   its width, three times its width for RGB24.
 * - TavImgRow returns null for a row at or past the region's height.
 * - An operation holds the region of the image it runs on (TAV_ATTR_HOLD_REGION, a = 1 when it
 *   starts, a = 0 when it returns; held on a working image, the parent's region is held).
 *   While any hold is in place TavImgSetRoi refuses to move the region (TAV_ERR_BUSY), so a
 *   progress procedure cannot change the rectangle the operation is walking: the operation
 *   finishes on the region it started with. Holds nest and count; a release without a hold is
 *   refused (TAV_ERR_BAD_PARAM). The attribute sends no notice.
 *
 * Handles and threads
 *
 * - Handles, row pointers and the record pointer of TAV_ATTR_LUT_RECORD are pointer-sized (64
 *   bits in the 64-bit DLLs and on 64-bit Linux); so are TAV_ATTR_ROW_STRIDE's value, TavImgWrap's
 *   stride and the notice procedure's user value. The check value of TavImgCheck stays a 32-bit
 *   integer everywhere: it is not a handle, and TavImgCopyRect takes it as it was given.
 * - A destroyed image's handle is refused by every later call, also while other threads create
 *   and destroy images: a handle value is never given to a second image. On 32-bit systems a
 *   process can create about four thousand million images (working images included) in its
 *   life; past that TavImgCreate, TavImgWrap and TavImgCopyRect return null. On 64-bit systems
 *   the handles do not run out.
 * - Calls on different images may run on different threads at once. Calls on one image from
 *   several threads at once must not change it under one another: destroying an image, or
 *   setting its region, palette, tables or float range, while another thread reads or runs an
 *   operation on it is the caller's error (its memory may be freed under the other thread).
 *   So is destroying the image an operation runs on from that operation's progress procedure.
 * - The diagnostics at the end of this header let tests record every attribute written to an
 *   image and make given rows, working images or allocations fail, without a rebuild.
 */

/* Attributes (TavImgAttribute id). Rectangles are four int32: left, top, right, bottom,
   inclusive, in image coordinates. */
#define TAV_ATTR_PIXEL_TYPE 1       /* out int32: pixel type */
#define TAV_ATTR_IMAGE_SIZE 17      /* out uint32: width (low 16 bits), height (high 16) */
#define TAV_ATTR_IMAGE_RECT 18      /* out rectangle: the whole image */
#define TAV_ATTR_ROI_SIZE 20        /* out uint32: region width (low 16 bits), height (high 16) */
#define TAV_ATTR_ROI_RECT 21        /* out rectangle: the region of interest */
#define TAV_ATTR_MODIFIED 24        /* no data; a = 1: pixel data rewritten, a = 0: nothing written */
#define TAV_ATTR_GET_PALETTE 27     /* out 768 bytes; a = 0 as stored, a = 1 through the lookup table */
#define TAV_ATTR_SET_PALETTE 28     /* in 768 bytes: the new palette */
#define TAV_ATTR_LUT_COUNT 29       /* out uint16: number of lookup tables */
#define TAV_ATTR_LUT_RECORD 30      /* out TavLutRecord* (pointer-sized): a = table index; written in place */
#define TAV_ATTR_LUT_RESET 31       /* no data; a = table index: that table becomes neutral */
#define TAV_ATTR_MAPPING_CHANGED 32 /* no data: the palette or a lookup table changed */
#define TAV_ATTR_LUT_TABLES 33      /* out 768 bytes: the current table's mapping, 3 x 256 */
#define TAV_ATTR_PIXELS_CHANGED 35  /* no data; a = 1: pixels changed */
#define TAV_ATTR_LUT_INDEX 36       /* out uint16: the current lookup table */
#define TAV_ATTR_HISTOGRAM 38       /* out 256 x uint32: pixels per 8-bit level, whole image */
#define TAV_ATTR_DATA_STATE 40      /* no data; a = 2: values about to be mapped */
#define TAV_ATTR_FLOAT_RANGE 42     /* out 2 x double: minimum, maximum of the float range */
#define TAV_ATTR_WORK_ROW_BYTES 46  /* out uint32: bytes of one 8-bit working row of the region */
#define TAV_ATTR_ROW_BYTES 47       /* out uint32: bytes of one pixel row (of the rectangle) */

/* Attributes of this library's own, for applications. */
#define TAV_ATTR_SET_FLOAT_RANGE 100 /* in 2 x double: minimum, maximum; null data: computed again */
#define TAV_ATTR_SET_LUT_COUNT 101   /* no data; a = 1..255: number of tables (new ones neutral) */
#define TAV_ATTR_SET_LUT_INDEX 102   /* no data; a = index of the current table */
#define TAV_ATTR_ROW_STRIDE 103      /* out intptr_t: bytes from one image row to the next */
#define TAV_ATTR_HOLD_REGION 104     /* no data; a = 1: hold the region, a = 0: release a hold */

/* Flags of TavImgAlloc. */
#define TAV_ALLOC_ZERO 0x40    /* zero-filled */
#define TAV_ALLOC_MOVABLE 0x02 /* accepted for the family's callers; the block never moves */

/* A lookup table as the image library keeps it; TAV_ATTR_LUT_RECORD hands out a pointer that
   callers may write through. The bytes between contrast and the differences are the library's. */
typedef struct TavLutRecord {
    int16_t brightness;       /* percent; 50 leaves the levels where they are */
    int16_t contrast;         /* slope of the transfer line as an angle in degrees; 45 is slope 1 */
    uint8_t reserved[132];    /* the image library's own */
    int16_t differences[256]; /* output level for input level j, minus j */
} TavLutRecord;

/* --- Operations the enhancement library uses ------------------------------------------------ */

/* Validates a handle. Returns a negative status for a null, unknown or destroyed handle, else a
   non-negative check value that TavImgCopyRect takes. */
TAV_API(int32_t) TavImgCheck(TavImage image);

/* Reads or writes attribute `id` (TAV_ATTR_...) of an image. `a` is the attribute's small
   argument (table index, flag), `reserved` must be 0, `data` the attribute's data or null.
   Returns TAV_OK, TAV_ERR_BAD_IMAGE for a bad handle, TAV_ERR_BAD_PARAM for an unknown id, a
   missing data pointer or a value out of range. */
TAV_API(int32_t) TavImgAttribute(TavImage image, int32_t id, uint16_t a, int32_t reserved, void* data);

/* Row `row` of the region of interest (0 = its top row; for a working image, of its rectangle):
   a writable pointer to the region's first pixel in that row (bilevel: to the byte holding it),
   or null for a bad handle or a row at or past the region's height. Several rows may be held at
   once; they stay valid until the image is destroyed. */
TAV_API(void*) TavImgRow(TavImage image, uint16_t row);

/* The family's allocator: `bytes` bytes, zero-filled when flags has TAV_ALLOC_ZERO, or null.
   Every block is usable at once and freed with TavImgFree. */
TAV_API(void*) TavImgAlloc(uint32_t flags, uint32_t bytes);
TAV_API(void) TavImgFree(void* block);

/* A working image over rectangle `rect` (image coordinates, inclusive) of the image whose check
   value is `check`; `mode` must be 2 (shared pixels). Returns null when the check value names
   no image, the rectangle is empty or leaves the image, or the mode is another. */
TAV_API(TavImage) TavImgCopyRect(int32_t check, int32_t mode, const int32_t* rect);

/* Releases a working image. Returns TAV_OK, or TAV_ERR_BAD_IMAGE when `working` is not one. */
TAV_API(int32_t) TavImgRelease(TavImage working);

/* --- The application interface --------------------------------------------------------------- */

/* A new image of `width` x `height` pixels (1..65,535 each) of the given pixel type, all
   pixels zero, region of interest the whole image. Null for a bad type or size or no memory. */
TAV_API(TavImage) TavImgCreate(int32_t pixelType, int32_t width, int32_t height);

/* An image over memory the caller owns: row y starts at pixels + y x stride. `stride` is at least
   the bytes of one row; for 16-bit and float samples `pixels` and `stride` are multiples of the
   sample size. The memory must outlive the image; TavImgDestroy does not free it. */
TAV_API(TavImage) TavImgWrap(int32_t pixelType, int32_t width, int32_t height, void* pixels, intptr_t stride);

/* Destroys an image (not a working image) and invalidates its handle; a bad handle is ignored.
   Working images still open over it stop giving rows. */
TAV_API(void) TavImgDestroy(TavImage image);

/* Sets the region of interest, inclusive, in image coordinates. An empty region (right =
   left - 1 or bottom = top - 1) is allowed. Returns TAV_OK, TAV_ERR_BAD_IMAGE,
   TAV_ERR_BAD_PARAM when the rectangle leaves the image, or TAV_ERR_BUSY while an operation
   runs on the image (its progress procedure cannot move the region; the region stays as it
   was). */
TAV_API(int32_t) TavImgSetRoi(TavImage image, int32_t left, int32_t top, int32_t right, int32_t bottom);

/* Row y of the whole image at column 0, or null for a bad handle or row. */
TAV_API(void*) TavImgPixelRow(TavImage image, int32_t y);

/* --- Diagnostics, for tests ------------------------------------------------------------------ */

/* Called for every attribute written to an image (an id that changes or announces something:
   24, 28, 31, 32, 35, 40 and 100 to 102), in order, with `working` nonzero when it was written
   to one of the image's working images. */
typedef void(TAVAPI* TavImgNoticeProc)(intptr_t user, int32_t id, int32_t a, int32_t working);

/* Installs (or with a null proc removes) the notice procedure of an image. */
TAV_API(int32_t) TavImgSetNoticeHook(TavImage image, TavImgNoticeProc proc, intptr_t user);

#define TAV_FAULT_NONE 0          /* clears every fault of the image */
#define TAV_FAULT_ROW 1           /* value = image row y: never given, here or by a working image */
#define TAV_FAULT_ROW_FETCH 2     /* value = n >= 1: the n-th row request from now is refused */
#define TAV_FAULT_WORKING_IMAGE 3 /* value nonzero: TavImgCopyRect over this image gives nothing */

/* Arms a fault of an image. Row requests counted are those of TavImgRow on the image and on
   its working images. Returns TAV_OK, TAV_ERR_BAD_IMAGE or TAV_ERR_BAD_PARAM. */
TAV_API(int32_t) TavImgSetFault(TavImage image, int32_t fault, int32_t value);

/* The n-th TavImgAlloc from now on the calling thread fails (n >= 1); 0 disarms. */
TAV_API(int32_t) TavImgFailAlloc(int32_t n);

#define TAV_LIVE_IMAGES 0  /* images created or wrapped and not destroyed */
#define TAV_LIVE_WORKING 1 /* working images not released */
#define TAV_LIVE_BLOCKS 2  /* TavImgAlloc blocks not freed */

/* How many of `what` are live in the process, or -1 for an unknown `what`. */
TAV_API(int32_t) TavImgLiveCount(int32_t what);

#endif /* TAVIMG32_H */
