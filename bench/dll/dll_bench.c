/* dll_bench.c - times every operation of the enhancement library on 4096 x 4096 pictures, the
   same calls on the same pixels on both platforms: on Windows through TAVENH32.dll loaded with
   LoadLibrary and every operation found by ordinal, as the DLL's callers reach it; on Linux
   through the shared library as it is linked. scripts/run-dll-bench.sh runs both on one machine
   and puts their figures side by side.

   Prints one line a row, "row<TAB>operation<TAB>pixel type<TAB>milliseconds", the median of the
   timed calls, each on the original pixels (restoring them is not timed), after one call that is
   not timed; first a line "path<TAB>..." with the instruction set the inner loops run with.
     dll_bench [SIDE [CALLS]]      (default: 4096 and 7)
   On Linux, TAV_BENCH_NO_AVX512=1 leaves AVX-512 out (limit_targets.cpp): the DLLs' best loops
   are AVX2, and the two sides then run the same ones. */
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavenh32.h"
#include "tavimg32.h"

/* --- The operations, by ordinal on Windows ------------------------------------------------- */

typedef int32_t(TAVAPI* BlurProc)(TavImage, int32_t, const TavProgress*);
/* These types have to match the declarations in the library's header. On Linux the compiler checks
   that when the functions are assigned; on Windows the casts hide a mismatch, and a wrong
   signature would only show when the call is made. */
typedef int32_t(TAVAPI* DespeckleProc)(TavImage, int32_t, int32_t, const TavProgress*);
typedef int32_t(TAVAPI* FilterProc)(TavImage, int32_t, const TavProgress*);
typedef int32_t(TAVAPI* InvertProc)(TavImage, int32_t, int32_t, int32_t, const TavProgress*);
typedef int32_t(TAVAPI* PosterizeProc)(TavImage, int32_t, int32_t, int32_t, int32_t, const TavProgress*);
typedef int32_t(TAVAPI* PixelizeProc)(TavImage, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      const TavProgress*);
typedef int32_t(TAVAPI* MergeProc)(TavImage, TavImage, int32_t, const TavProgress*);
typedef int32_t(TAVAPI* HistEqProc)(TavImage, int32_t);
typedef int32_t(TAVAPI* LutApplyProc)(TavImage, const TavProgress*);
typedef const char*(TAVAPI* PathProc)(void);

/* Filled once by FindOperations and only read afterwards. Both platforms call through these
   pointers, so the cost of an indirect call is the same on each side. Sharpen shares the blur's
   signature and therefore its type. */
static struct {
    BlurProc blur, sharpen;
    DespeckleProc despeckle;
    FilterProc filter;
    InvertProc invert;
    PosterizeProc posterize;
    PixelizeProc pixelize;
    MergeProc merge;
    HistEqProc histEq;
    LutApplyProc lutApply;
    PathProc path;
} ops;

#if defined(_WIN32)
/* Returns 1 only when every pointer was found. The DLL is not released after a successful load,
   because the pointers in ops need it mapped until the process ends. */
static int FindOperations(void)
{
    HMODULE dll = LoadLibraryA("TAVENH32.dll");
    if (dll == NULL) {
        fprintf(stderr, "dll_bench: LoadLibrary(\"TAVENH32.dll\"): error %lu\n",
                (unsigned long)GetLastError());
        return 0;
    }
/* MAKEINTRESOURCEA passes the ordinal in the place of a name. The cast goes through a plain
   function pointer type because compilers may warn about a direct cast between unrelated
   signatures. */
#define TAV_BY_ORDINAL(field, type, ordinal) \
    ops.field = (type)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))
    /* Each ordinal must agree with the DLL's export table. The test at the end finds only ordinals
       that are absent; one that belongs to another function would be bound without complaint. */
    TAV_BY_ORDINAL(blur, BlurProc, 7);
    TAV_BY_ORDINAL(despeckle, DespeckleProc, 8);
    TAV_BY_ORDINAL(filter, FilterProc, 9);
    TAV_BY_ORDINAL(invert, InvertProc, 10);
    TAV_BY_ORDINAL(posterize, PosterizeProc, 11);
    TAV_BY_ORDINAL(pixelize, PixelizeProc, 12);
    TAV_BY_ORDINAL(sharpen, BlurProc, 13);
    TAV_BY_ORDINAL(merge, MergeProc, 14);
    TAV_BY_ORDINAL(histEq, HistEqProc, 15);
    TAV_BY_ORDINAL(lutApply, LutApplyProc, 16);
    TAV_BY_ORDINAL(path, PathProc, 100);
#undef TAV_BY_ORDINAL
    return ops.blur && ops.despeckle && ops.filter && ops.invert && ops.posterize && ops.pixelize &&
           ops.sharpen && ops.merge && ops.histEq && ops.lutApply && ops.path;
}

/* The counter's frequency does not change while the system runs, so it is asked for once. Only
   differences between two results have a meaning: at 10 MHz, 25,000 ticks are 2.5 ms. */
static double Milliseconds(void)
{
    static LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
}
#else
void TavBenchLimitTargets(void); /* limit_targets.cpp */

static int FindOperations(void)
{
    /* Has to come before any call into the library, including the one main() makes through
       ops.path, since the loops are chosen at the first call. */
    TavBenchLimitTargets();
    ops.blur = TavBlur;
    ops.despeckle = TavDespeckle;
    ops.filter = TavFilter;
    ops.invert = TavInvert;
    ops.posterize = TavPosterize;
    ops.pixelize = TavPixelize;
    ops.sharpen = TavSharpen;
    ops.merge = TavMerge;
    ops.histEq = TavHistEq;
    ops.lutApply = TavLutApply;
    ops.path = TavInnerLoopPath;
    return 1;
}

static double Milliseconds(void)
{
    struct timespec now;
    /* The monotonic clock is not set back or forward when the system time is changed, so a
       difference is a true duration. */
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}
#endif

/* --- Pictures ------------------------------------------------------------------------------ */

/* A picture of broad ramps and fine noise (a fixed sequence), its pixels kept aside to put back
   before every timed call. */
typedef struct Picture {
    /* Owns both the image and the malloc'd copy, which FreePicture releases. All zeros means
       empty, which is how main() starts its two pictures. */
    int32_t type, side;
    size_t rowBytes;
    TavImage image;
    uint8_t* original;
} Picture;

/* Bytes of pixels in a row, without stride padding. The default serves Gray8, the one type in
   kRows that has no case of its own. */
static size_t RowBytesOf(int32_t type, int32_t side)
{
    switch (type) {
    case TAV_PIX_RGB24: return 3 * (size_t)side;
    case TAV_PIX_GRAY16: return 2 * (size_t)side;
    case TAV_PIX_FLOAT: return 4 * (size_t)side;
    default: return (size_t)side;
    }
}

/* A level 0..255: two triangle ramps across the picture plus noise of +-8. */
static int Level(int32_t x, int32_t y, uint32_t* noise)
{
    /* Each remainder is folded into a triangle: u = 511 and u = 512 both give 511 / 4 = 127, so
       the ramp turns without a jump. The two ramps less 20 span -20..150. */
    const int32_t u = (x + 2 * y) % 1024, v = (3 * x + y) % 700;
    int level = (u < 512 ? u : 1023 - u) / 4 + (v < 350 ? v : 699 - v) / 8 - 20;
    *noise = *noise * 1664525u + 1013904223u;
    /* Takes the top four bits, 0..15, as noise of -8..7. The low bits of such a generator repeat
       after short periods and would draw visible patterns. */
    level += (int)(*noise >> 28) - 8;
    return level < 0 ? 0 : level > 255 ? 255 : level;
}

/* Returns 0 if either allocation fails and leaves the other in place for FreePicture. The noise
   state starts at the same value each time and advances once a pixel, so every picture of one type
   and side is identical, as long as the loops keep their order. */
static int MakePicture(Picture* p, int32_t type, int32_t side)
{
    uint32_t noise = 12345u;
    p->type = type;
    p->side = side;
    p->rowBytes = RowBytesOf(type, side);
    p->image = TavImgCreate(type, side, side);
    p->original = (uint8_t*)malloc(p->rowBytes * (size_t)side);
    if (p->image == NULL || p->original == NULL) return 0;
    for (int32_t y = 0; y < side; ++y) {
        uint8_t* row = (uint8_t*)TavImgPixelRow(p->image, y);
        for (int32_t x = 0; x < side; ++x) {
            const int level = Level(x, y, &noise);
            /* The channels are derived from one level but differ: level 100 gives 100, 155, 75. */
            if (type == TAV_PIX_RGB24) {
                row[3 * x] = (uint8_t)level;
                row[3 * x + 1] = (uint8_t)(255 - level);
                row[3 * x + 2] = (uint8_t)((level * 3) / 4);
            } else if (type == TAV_PIX_GRAY16) {
                /* Spreads 0..255 over the whole 16-bit range: 255 * 257 = 65535. */
                const uint16_t v = (uint16_t)(level * 257);
                memcpy(row + 2 * x, &v, 2);
            } else if (type == TAV_PIX_FLOAT) {
                /* Adds a fraction made from the upper 24 bits of the noise state that Level has
                   just advanced, so the floats are not all whole numbers. */
                const float v = (float)level + (float)(noise >> 8) / 16777216.0f;
                memcpy(row + 4 * x, &v, 4);
            } else {
                row[x] = (uint8_t)level;
            }
        }
        memcpy(p->original + p->rowBytes * (size_t)y, row, p->rowBytes);
    }
    return 1;
}

/* Copies by row because the image's stride may be larger than rowBytes. It brings back pixels
   only, not attributes such as the display table. */
static void Restore(const Picture* p)
{
    for (int32_t y = 0; y < p->side; ++y)
        memcpy(TavImgPixelRow(p->image, y), p->original + p->rowBytes * (size_t)y, p->rowBytes);
}

/* Accepts an empty or half-made picture, since free takes NULL. Clearing the struct makes a second
   call harmless and leaves image NULL, which main() tests. */
static void FreePicture(Picture* p)
{
    if (p->image != NULL) TavImgDestroy(p->image);
    free(p->original);
    memset(p, 0, sizeof *p);
}

/* --- The rows ------------------------------------------------------------------------------ */

enum Operation {
    INVERT,
    POSTERIZE3,
    LUT_APPLY,
    HIST_EQ,
    SHARPEN5,
    BLUR5,
    SOBEL,
    LAPLACE,
    DESPECKLE3,
    DESPECKLE5,
    DESPECKLE7,
    PIXELIZE8,
    MERGE_AND,
    MERGE_OR
};

/* Indexed by enum Operation: a new operation needs its name at the same position here, and a case
   in Call. */
static const char* const kOperationNames[] = {
    "Invert",  "Posterize3", "LutApply",   "HistEq",     "Sharpen5",  "Blur5",    "Sobel",
    "Laplace", "Despeckle3", "Despeckle5", "Despeckle7", "Pixelize8", "MergeAnd", "MergeOr"};

typedef struct Row {
    enum Operation operation;
    int32_t type;
} Row;

/* Rows run and print in this order. Neighbours of the same type share one pair of pictures, while
   a change of type rebuilds both, so grouping by type saves setup time but does not alter the
   figures. */
static const Row kRows[] = {
    {INVERT, TAV_PIX_GRAY8},     {INVERT, TAV_PIX_RGB24},     {INVERT, TAV_PIX_GRAY16},
    {INVERT, TAV_PIX_FLOAT},     {POSTERIZE3, TAV_PIX_GRAY8}, {POSTERIZE3, TAV_PIX_RGB24},
    {LUT_APPLY, TAV_PIX_GRAY8},  {LUT_APPLY, TAV_PIX_RGB24},  {HIST_EQ, TAV_PIX_GRAY8},
    {SHARPEN5, TAV_PIX_GRAY8},   {SHARPEN5, TAV_PIX_RGB24},   {SHARPEN5, TAV_PIX_GRAY16},
    {SHARPEN5, TAV_PIX_FLOAT},   {BLUR5, TAV_PIX_GRAY8},      {SOBEL, TAV_PIX_GRAY8},
    {SOBEL, TAV_PIX_FLOAT},      {LAPLACE, TAV_PIX_GRAY16},   {LAPLACE, TAV_PIX_FLOAT},
    {DESPECKLE3, TAV_PIX_GRAY8}, {DESPECKLE3, TAV_PIX_RGB24}, {DESPECKLE5, TAV_PIX_GRAY8},
    {DESPECKLE7, TAV_PIX_GRAY8}, {PIXELIZE8, TAV_PIX_GRAY8},  {PIXELIZE8, TAV_PIX_RGB24},
    {PIXELIZE8, TAV_PIX_FLOAT},  {MERGE_AND, TAV_PIX_GRAY8},  {MERGE_AND, TAV_PIX_RGB24},
    {MERGE_AND, TAV_PIX_GRAY16}, {MERGE_OR, TAV_PIX_GRAY8},
};

static const char* TypeName(int32_t type)
{
    switch (type) {
    case TAV_PIX_GRAY8: return "Gray8";
    case TAV_PIX_RGB24: return "Rgb24";
    case TAV_PIX_GRAY16: return "Gray16";
    case TAV_PIX_FLOAT: return "Float";
    default: return "?";
    }
}

/* A display table that brightens and stretches the levels, set again before every call (the
   call resets it). */
static void SetDisplayTable(TavImage image)
{
    /* The attribute call stores a pointer here. Starting from NULL lets the test below notice when
       none was stored, and the table is then left alone. */
    TavLutRecord* record = NULL;
    TavImgAttribute(image, TAV_ATTR_LUT_RECORD, 0, 0, &record);
    if (record != NULL) {
        record->brightness = 56;
        record->contrast = 52;
    }
}

/* Runs one operation in place on the picture's image, which is why the caller restores the pixels
   first. Only the merges read source. The number in an operation's name is the argument passed
   here, for instance 3 levels for POSTERIZE3 or a window of 7 for DESPECKLE7. */
static int32_t Call(enum Operation operation, const Picture* p, const Picture* source)
{
    TavImage image = p->image;
    switch (operation) {
    case INVERT: return ops.invert(image, 1, 1, 1, NULL);
    case POSTERIZE3: return ops.posterize(image, 1, 1, 1, 3, NULL);
    case LUT_APPLY: return ops.lutApply(image, NULL);
    case HIST_EQ: return ops.histEq(image, TAV_HISTEQ_UNIFORM);
    case SHARPEN5: return ops.sharpen(image, 5, NULL);
    case BLUR5: return ops.blur(image, 5, NULL);
    case SOBEL: return ops.filter(image, TAV_FILTER_SOBEL, NULL);
    case LAPLACE: return ops.filter(image, TAV_FILTER_LAPLACE, NULL);
    case DESPECKLE3: return ops.despeckle(image, 3, 0, NULL);
    case DESPECKLE5: return ops.despeckle(image, 5, 0, NULL);
    case DESPECKLE7: return ops.despeckle(image, 7, 0, NULL);
    case PIXELIZE8: return ops.pixelize(image, 1, 1, 1, 8, 8, NULL);
    case MERGE_AND: return ops.merge(image, source->image, TAV_MERGE_AND, NULL);
    case MERGE_OR: return ops.merge(image, source->image, TAV_MERGE_OR, NULL);
    }
    /* Reached only by a value without a case. */
    return -1;
}

static int CompareDoubles(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    /* Compares instead of subtracting: a difference of 0.3 ms converted to int would become 0 and
       count as equal. */
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv)
{
    const int32_t side = argc > 1 ? atoi(argv[1]) : 4096;
    const int calls = argc > 2 ? atoi(argv[2]) : 7;
    /* Text that atoi cannot read gives 0 and is refused here too. Wrong arguments exit with 2,
       failures during the run with 1. */
    if (side < 16 || side > 16384 || calls < 1 || calls > 1000) {
        fprintf(stderr, "usage: dll_bench [SIDE (16..16384) [CALLS (1..1000)]]\n");
        return 2;
    }
    if (!FindOperations()) {
        fprintf(stderr, "dll_bench: an operation was not found\n");
        return 1;
    }
    printf("path\t%s\n", ops.path());
    double* times = (double*)malloc(sizeof(double) * (size_t)calls);
    Picture picture = {0}, source = {0};
    if (times == NULL) return 1;
    for (size_t r = 0; r < sizeof kRows / sizeof kRows[0]; ++r) {
        const Row* row = &kRows[r];
        /* The image is tested as well as the type because a cleared picture has type 0, which
           alone could be taken for a match. */
        if (picture.type != row->type || picture.image == NULL) {
            FreePicture(&picture);
            FreePicture(&source);
            if (!MakePicture(&picture, row->type, side) || !MakePicture(&source, row->type, side)) {
                fprintf(stderr, "dll_bench: no memory for a %dx%d %s picture\n", side, side,
                        TypeName(row->type));
                return 1;
            }
            /* The source of a merge: the same content, mirrored, so every byte meets another. */
            for (int32_t y = 0; y < side; ++y)
                memcpy(TavImgPixelRow(source.image, y),
                       picture.original + picture.rowBytes * (size_t)(side - 1 - y), picture.rowBytes);
        }
        /* Round -1 is the untimed call, so the default of 7 makes 8 calls a row. It is checked for
           errors like the others, but stores no time. */
        for (int k = -1; k < calls; ++k) {
            /* The pixels and then the display table are put in place before the clock is read,
               which keeps both out of the figure. Without the restore, each call would work on the
               previous call's result. */
            Restore(&picture);
            if (row->operation == LUT_APPLY) SetDisplayTable(picture.image);
            const double start = Milliseconds();
            const int32_t status = Call(row->operation, &picture, &source);
            const double took = Milliseconds() - start;
            /* The first failing call ends the run, so a row is printed only if all its calls
               succeeded. */
            if (status != TAV_OK) {
                fprintf(stderr, "dll_bench: %s on %s returned %d\n", kOperationNames[row->operation],
                        TypeName(row->type), status);
                return 1;
            }
            if (k >= 0) times[k] = took;
        }
        /* Sorting puts the median at calls / 2: index 3 of 7, or with an even count such as 4 the
           upper of the two middle times. The next row overwrites the whole array. */
        qsort(times, (size_t)calls, sizeof(double), CompareDoubles);
        printf("row\t%s\t%s\t%.3f\n", kOperationNames[row->operation], TypeName(row->type), times[calls / 2]);
        /* Output to a pipe or file is buffered; flushing shows each row as it finishes and keeps
           it if a later one fails. */
        fflush(stdout);
    }
    FreePicture(&picture);
    FreePicture(&source);
    free(times);
    return 0;
}
