/* independent_image.h - what the independent image library offers beside the image library's
   interface: its record of every call made to it and of the faults it found in them, and how
   many images and blocks are live, for the comparison tests */
#ifndef INDEPENDENT_IMAGE_H
#define INDEPENDENT_IMAGE_H

#include "tavtypes.h"

/* The functions a call record names. */
#define INDEP_CALL_CHECK 1      /* TavImgCheck: result = the check value or a status */
#define INDEP_CALL_ATTRIBUTE 2  /* TavImgAttribute: id, a, reserved, hasData; result = status */
#define INDEP_CALL_ROW 3        /* TavImgRow: a = row; result = 1 when a row was given */
#define INDEP_CALL_ALLOC 4      /* TavImgAlloc: a = flags, id = bytes; result = 1 when given */
#define INDEP_CALL_FREE 5       /* TavImgFree: result = 1 for a block of TavImgAlloc, 0 for null */
#define INDEP_CALL_COPY_RECT 6  /* TavImgCopyRect: id = check value, a = mode; image = the new one */
#define INDEP_CALL_RELEASE 7    /* TavImgRelease: result = status */
#define INDEP_CALL_CREATE 8     /* TavImgCreate: image = the new one */
#define INDEP_CALL_DESTROY 9    /* TavImgDestroy */
#define INDEP_CALL_SET_ROI 10   /* TavImgSetRoi: result = status */
#define INDEP_CALL_PIXEL_ROW 11 /* TavImgPixelRow: a = y; result = 1 when a row was given */

/* One call made to the library. */
typedef struct IndepCall {
    int32_t function; /* INDEP_CALL_... */
    int32_t id;       /* see INDEP_CALL_... */
    int32_t a;        /* see INDEP_CALL_... */
    int32_t reserved; /* TavImgAttribute's fourth argument as given */
    int32_t hasData;  /* TavImgAttribute: 1 when the data pointer was not null */
    int32_t working;  /* 1 when the image named is a working image */
    int32_t result;   /* see INDEP_CALL_... */
    int32_t unused;
    uint64_t image; /* the handle given (or made), widened */
} IndepCall;

/* Copies the calls made since the last take into `calls`, oldest first, at most `capacity` of
   them, and forgets them. Returns how many there were (more than `capacity` when some did not
   fit). */
TAV_API(int32_t) IndepTakeCalls(IndepCall* calls, int32_t capacity);

/* Examines every live image and block (guard bytes, rows written through pointers the library
   had moved away from, the library's bytes of lookup-table records), then copies the faults found
   since the last take into `text`, one a line, as much as fits with its terminating zero, and
   forgets them. Returns how many there were. */
TAV_API(int32_t) IndepTakeFaults(char* text, int32_t capacity);

#define INDEP_LIVE_IMAGES 0  /* images created and not destroyed */
#define INDEP_LIVE_WORKING 1 /* working images not released */
#define INDEP_LIVE_BLOCKS 2  /* TavImgAlloc blocks not freed */

/* How many of `what` are live, or -1 for an unknown `what`. */
TAV_API(int32_t) IndepLiveCount(int32_t what);

#endif /* INDEPENDENT_IMAGE_H */
