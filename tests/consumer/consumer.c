/* consumer.c - a program built against an installed tavenh: creates an 8-bit grey image, inverts
   it and checks two pixels */
#include <stdint.h>
#include <stdio.h>

#include "tavenh32.h"
#include "tavimg32.h"

/* Returns 1 so that main can report a failure and end with a failing exit code in one statement. */
static int Fail(const char* what)
{
    fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

int main(void)
{
    TavImage image = TavImgCreate(TAV_PIX_GRAY8, 5, 3);
    if (image == NULL) return Fail("TavImgCreate gave no image");
    uint8_t* row = (uint8_t*)TavImgPixelRow(image, 1);
    if (row == NULL) return Fail("TavImgPixelRow gave no row");
    /* Only this pixel is set. It must become 255 - 10 = 245, while row[0] must become 255, which
       holds only if a new image starts as zeros. */
    row[2] = 10;

    int32_t status = TavInvert(image, 1, 1, 1, NULL);
    if (status != TAV_OK) {
        fprintf(stderr, "consumer: TavInvert: %s (%s)\n", TavStatusName(status), TavStatusText(status));
        return 1;
    }
    /* The row is fetched again after the call instead of reusing the earlier pointer. */
    row = (uint8_t*)TavImgPixelRow(image, 1);
    if (row == NULL || row[2] != 245 || row[0] != 255) return Fail("pixels not inverted");

    TavImgDestroy(image);
    if (TavImgLiveCount(TAV_LIVE_IMAGES) != 0) return Fail("image still live after TavImgDestroy");
    printf("consumer: tavenh %s works\n", TAVENH_VERSION_STRING);
    return 0;
}
