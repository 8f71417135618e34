/* tavtypes.h - definitions shared by the enhancement, image-object and pixel-conversion libraries */
#ifndef TAVTYPES_H
#define TAVTYPES_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of every export and of the progress procedure: standard call on 32-bit
   Windows, the platform's default elsewhere (on 64-bit Windows the one x64 convention, which has
   no standard call and no name decoration).

   Pointer-sized values. Image handles, row and record pointers and every intptr_t of these
   headers (the progress record's user value and the progress procedure's fourth argument, the
   row stride, the notice procedure's user value) are 32 bits in the 32-bit Windows DLLs and 64
   bits in the 64-bit ones and on 64-bit Linux; everything else keeps its width everywhere:
   statuses, pixel types, attribute ids and values, check values, sizes, counts and the progress
   procedure's event, a and b stay 32-bit integers. A caller passes and keeps a handle or a user
   value whole, never in an int32_t or a DWORD. */
#if defined(_WIN32) && !defined(_WIN64)
#define TAVAPI __stdcall
#else
#define TAVAPI
#endif

/* Exported symbols. On Windows the module-definition files decide the export table (names and
   ordinals), so declarations carry no decoration; elsewhere every library is built with hidden
   visibility and only what the headers declare is made visible. */
#if defined(_WIN32)
#define TAV_EXPORT
#elif defined(__GNUC__)
#define TAV_EXPORT __attribute__((visibility("default")))
#else
#define TAV_EXPORT
#endif

#ifdef __cplusplus
#define TAV_EXTERN_C extern "C"
#else
#define TAV_EXTERN_C
#endif

#define TAV_API(type) TAV_EXTERN_C TAV_EXPORT type TAVAPI

/* Status results. Every operation returns one of these; zero is success. */
#define TAV_OK 0
#define TAV_ERR_CANCELLED (-1000) /* the progress procedure asked to stop */
#define TAV_ERR_NO_MEMORY (-999)  /* a working buffer could not be obtained */
#define TAV_ERR_ROW_ACCESS (-998) /* a row or a working image was not given */
#define TAV_ERR_TOO_SMALL (-993)  /* the filter's working rectangle is below 3 x 3 */
#define TAV_ERR_BAD_IMAGE (-989)  /* null, unknown or destroyed image handle */
#define TAV_ERR_BAD_TYPE (-987)   /* pixel type not taken, or two images' types differ */
#define TAV_ERR_BAD_PARAM (-985)  /* a numeric parameter is outside its range */
#define TAV_ERR_BUSY (-970)       /* the image library: the region is held by a running operation */

/* Pixel types, the value of attribute TAV_ATTR_PIXEL_TYPE. */
#define TAV_PIX_BILEVEL 0 /* 1 bit, 8 to a byte, most significant bit leftmost */
#define TAV_PIX_GRAY8 1   /* one byte, 0..255 */
#define TAV_PIX_PAL8 2    /* one byte, index into a palette of 256 three-byte entries */
#define TAV_PIX_RGB24 3   /* three bytes, first, second and third component */
#define TAV_PIX_GRAY12 4  /* 16-bit word, 0..4095 in the low 12 bits */
#define TAV_PIX_FLOAT 5   /* 32-bit IEEE float */
#define TAV_PIX_GRAY16 6  /* 16-bit word, 0..65535 */
#define TAV_PIX_TYPE7 7   /* the image library's own: one opaque byte per pixel */

/* An image of the image-object library: an opaque handle, validated on every call. It is a
   pointer-sized value (64 bits on 64-bit systems) that need not be an address. */
typedef struct TavImageObject* TavImage;

#endif /* TAVTYPES_H */
