// Fuzzes the image open path of the drawing layer (an image file is untrusted:
// the promotion banner comes from the cloud): the input is the whole file,
// opened, decoded and cached as the display library does, then drawn partly
// off the screen so that the clipped blend runs over whatever was decoded.
#include "fuzz_root.h"

#include "gfx/gfx.h"
#include "platform/root.h"

#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    gfxInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = Platform_Path("/image.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    GFILE* file = gfileOpen(path.c_str(), "rb");
    if (!file)
        return 0;
    gdispImage img;
    gdispImageInit(&img);
    if (gdispImageOpenGFile(&img, file) == GDISP_IMAGE_ERR_OK && gdispImageCache(&img) == GDISP_IMAGE_ERR_OK) {
        gdispGImageDraw(GDISP, &img, -7, -5);
        gdispGImageDraw(GDISP, &img, gdispGGetWidth(GDISP) - 3, gdispGGetHeight(GDISP) - 2);
    }
    gdispImageClose(&img);
    gfileClose(file);
    return 0;
}
