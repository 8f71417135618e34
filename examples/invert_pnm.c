/* invert_pnm.c - example: invert a binary PGM or PPM file with the library, from C.
 *
 *   invert_pnm INPUT.pgm|INPUT.ppm OUTPUT      invert a file
 *   invert_pnm --demo OUTPUT.pgm               invert a generated grey ramp
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tavenh32.h"

/* Progress callback for TavInvert. The row count arrives with the RANGE event and is printed at
   END, a later call, so it lives in a static; without a RANGE event the line would say 0 rows. */
static int32_t TAVAPI ShowProgress(int32_t event, int32_t a, int32_t b, intptr_t c)
{
    static int32_t rows;
    (void)c;
    if (event == TAV_PROGRESS_RANGE) rows = b;
    if (event == TAV_PROGRESS_END) fprintf(stderr, "inverted %d rows\n", (int)rows);
    (void)a;
    return 0; /* go on */
}

/* Reads a binary PGM (P5) or PPM (P6) with a maximum value of 255 into a new image. */
static TavImage ReadPnm(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file) return NULL;
    char magic[3] = {0};
    int width = 0, height = 0, maxval = 0;
    TavImage image = NULL;
    /* The width in %2s leaves room in magic for the terminator. fgetc eats the single whitespace
       byte after the maximum value, so the reads below start at the first pixel. A header with a #
       comment yields fewer than four fields and gives NULL. */
    if (fscanf(file, "%2s %d %d %d", magic, &width, &height, &maxval) == 4 && fgetc(file) != EOF &&
        maxval == 255 && (strcmp(magic, "P5") == 0 || strcmp(magic, "P6") == 0)) {
        const int type = magic[1] == '5' ? TAV_PIX_GRAY8 : TAV_PIX_RGB24;
        const size_t rowBytes = (size_t)width * (type == TAV_PIX_RGB24 ? 3 : 1);
        image = TavImgCreate(type, width, height);
        for (int y = 0; image && y < height; ++y) {
            /* A short file drops the half-filled image; the NULL then ends the loop, and control
               still reaches fclose. */
            if (fread(TavImgPixelRow(image, y), 1, rowBytes, file) != rowBytes) {
                TavImgDestroy(image);
                image = NULL;
            }
        }
    }
    fclose(file);
    return image;
}

/* Returns 1 when the whole file was written, else 0. Anything but RGB24 is written as P5 with one
   byte per pixel, which fits the two types main passes in. */
static int WritePnm(TavImage image, const char* path)
{
    int32_t type = 0;
    uint32_t size = 0;
    TavImgAttribute(image, TAV_ATTR_PIXEL_TYPE, 0, 0, &type);
    TavImgAttribute(image, TAV_ATTR_IMAGE_SIZE, 0, 0, &size);
    /* Width sits in the low 16 bits and height in the high ones: the 256 x 64 demo image gives
       0x00400100. */
    const int width = (int)(size & 0xFFFF), height = (int)(size >> 16);
    const size_t rowBytes = (size_t)width * (type == TAV_PIX_RGB24 ? 3 : 1);
    FILE* file = fopen(path, "wb");
    if (!file) return 0;
    int ok = fprintf(file, "P%c\n%d %d\n255\n", type == TAV_PIX_RGB24 ? '6' : '5', width, height) > 0;
    for (int y = 0; ok && y < height; ++y)
        ok = fwrite(TavImgPixelRow(image, y), 1, rowBytes, file) == rowBytes;
    /* fclose comes first so the file is closed even after a failed write, and its result counts
       because buffered bytes may reach the disk only then. */
    return fclose(file) == 0 && ok;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: invert_pnm INPUT.pgm|INPUT.ppm|--demo OUTPUT\n");
        return 2;
    }
    TavImage image;
    if (strcmp(argv[1], "--demo") == 0) {
        image = TavImgCreate(TAV_PIX_GRAY8, 256, 64);
        for (int y = 0; image && y < 64; ++y) {
            uint8_t* row = TavImgPixelRow(image, y);
            for (int x = 0; x < 256; ++x) row[x] = (uint8_t)x;
        }
    } else {
        image = ReadPnm(argv[1]);
    }
    /* NULL stands for a file that cannot be opened, a bad header, short pixel data or a failed
       image creation alike. */
    if (!image) {
        fprintf(stderr, "invert_pnm: %s: not an 8-bit binary PGM or PPM file\n", argv[1]);
        return 3;
    }
    const TavProgress progress = {ShowProgress, 0};
    const int32_t status = TavInvert(image, 1, 1, 1, &progress);
    if (status != TAV_OK) {
        fprintf(stderr, "invert_pnm: %s (%s)\n", TavStatusText(status), TavStatusName(status));
        TavImgDestroy(image);
        return 1;
    }
    /* The result is kept so that the image is destroyed on both paths before it is tested. */
    const int written = WritePnm(image, argv[2]);
    TavImgDestroy(image);
    if (!written) {
        fprintf(stderr, "invert_pnm: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
