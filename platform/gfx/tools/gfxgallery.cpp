// A gallery of the drawing layer, drawn into the framebuffer file so that
// fbshot turns it into a picture a person can read and CI compares it with
// its golden pictures.
//   gfxgallery PAGE ICON.png     (page 0: primitives, 1: small fonts, 2: large fonts)
#include "gfx/gfx.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
const char* kPangram = "«Ввод» №5 Съешь же ещё этих мягких французских булок, да выпей чаю";

// The progress band of the display library: the part right of the bar light,
// the bar dark.
void drawBand(GWidgetObject* gw, void*)
{
    auto* pb = reinterpret_cast<GProgressbarObject*>(gw);
    if (pb->dpos != gw->width - 1)
        gdispGFillArea(gw->display, gw->x + pb->dpos, gw->y, gw->width - pb->dpos, gw->height, 0xAE9F);
    if (pb->dpos != 0)
        gdispGFillArea(gw->display, gw->x, gw->y, pb->dpos, gw->height, 0x24BE);
}

void primitives(GDisplay* g, const char* icon)
{
    gdispGFillArea(g, 0, 0, 480, 30, 0x3C67);
    gdispGDrawStringBox(g, 0, 0, 480, 30, "Галерея: примитивы", gdispOpenFont("robotoBold20"), 0xFFFF, justifyCenter);
    // Fills in the colours of the screens.
    const color_t colours[] = {0xF79E, 0xE71C, 0x4D6A, 0xFD00, 0xFC60, 0x24BE, 0x8410, 0x0000};
    for (int i = 0; i < 8; ++i)
        gdispGFillArea(g, 8 + i * 30, 38, 26, 26, colours[i]);
    // Separators and a diagonal.
    gdispGDrawLine(g, 8, 72, 250, 72, 0xE71C);
    gdispGDrawLine(g, 8, 74, 250, 74, 0x0000);
    gdispGDrawLine(g, 254, 38, 254, 150, 0x0000);
    gdispGDrawLine(g, 8, 150, 250, 80, 0xD000);
    // A rounded box (radius 7) and password dots (radius 8).
    gdispGFillCircle(g, 20, 90, 7, 0x3C67);
    gdispGFillCircle(g, 120, 90, 7, 0x3C67);
    gdispGFillCircle(g, 20, 110, 7, 0x3C67);
    gdispGFillCircle(g, 120, 110, 7, 0x3C67);
    gdispGFillArea(g, 13, 90, 115, 21, 0x3C67);
    gdispGFillArea(g, 20, 83, 101, 35, 0x3C67);
    gdispGDrawStringBox(g, 13, 83, 115, 35, "Меню", gdispOpenFont("robotoBold22"), 0xFFFF, justifyCenter);
    for (int i = 0; i < 6; ++i)
        gdispGFillCircle(g, 150 + i * 20, 100, 8, 0x8410);
    // Justifications and the top and bottom flags.
    font_t f = gdispOpenFont("robotoRegular16");
    const struct {
        justify_t j;
        const char* t;
    } boxes[] = {{justifyLeft, "слева"},
                 {justifyCenter, "по центру"},
                 {justifyRight, "справа"},
                 {justifyLeft | justifyTop, "сверху"},
                 {justifyCenter | justifyBottom, "снизу"},
                 {justifyRight | justifyTop, "справа сверху"}};
    for (int i = 0; i < 6; ++i) {
        coord_t x = 262 + (i % 2) * 108, y = 38 + (i / 2) * 40;
        gdispGFillArea(g, x, y, 104, 36, 0xE71C);
        gdispGDrawStringBox(g, x, y, 104, 36, boxes[i].t, f, 0x0000, boxes[i].j);
    }
    // A string longer than its box is cut at the box edge.
    gdispGFillArea(g, 8, 160, 200, 30, 0xFFE0);
    gdispGDrawStringBox(g, 8, 160, 200, 30, kPangram, gdispOpenFont("robotoRegular20"), 0x0000, justifyLeft);
    // An icon with transparency, over two backgrounds.
    gdispImage img;
    gdispImageInit(&img);
    GFILE* file = gfileOpen(icon, "rb");
    if (file && gdispImageOpenGFile(&img, file) == GDISP_IMAGE_ERR_OK && gdispImageCache(&img) == GDISP_IMAGE_ERR_OK) {
        gdispGFillArea(g, 300, 160, 60, 60, 0xFD00);
        gdispGImageDraw(g, &img, 306, 166);
        gdispGImageDraw(g, &img, 380, 166);
    }
    gdispImageClose(&img);
    gfileClose(file);
    // The progress band at 70 %.
    static GProgressbarObject bar;
    GWidgetInit wi;
    wi.g.show = true;
    wi.g.x = 0;
    wi.g.y = 272 - 16;
    wi.g.width = 480;
    wi.g.height = 16;
    wi.customDraw = drawBand;
    GHandle h = gwinGProgressbarCreate(g, &bar, &wi);
    gwinProgressbarSetResolution(h, 1);
    gwinProgressbarSetPosition(h, 70);
}

void fontRows(GDisplay* g, const char* const* names, int count, int rowHeight, const char* sample)
{
    coord_t y = 0;
    for (int i = 0; i < count; ++i) {
        font_t f = gdispOpenFont(names[i]);
        gdispGFillArea(g, 0, y, 480, rowHeight, i % 2 ? 0xFFFF : 0xEF5D);
        gdispGDrawStringBox(g, 0, y, 130, rowHeight, names[i], gdispOpenFont("robotoRegular16"), 0x8410, justifyLeft);
        gdispGDrawStringBox(g, 130, y, 350, rowHeight, sample, f, 0x0000, justifyLeft);
        y += rowHeight;
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gfxgallery PAGE ICON.png\n");
        return 2;
    }
    if (!gfxInit())
        return 1;
    GDisplay* g = GDISP;
    gdispGClear(g, 0xFFFF);
    switch (std::atoi(argv[1])) {
    case 0: primitives(g, argv[2]); break;
    case 1: {
        const char* small[] = {"robotoBold16",    "robotoBold18",    "robotoBold20",    "robotoBold22",
                               "robotoBold24",    "robotoMedium16",  "robotoMedium24",  "robotoRegular16",
                               "robotoRegular18", "robotoRegular20", "robotoRegular22", "robotoRegular24"};
        fontRows(g, small, 12, 22, kPangram);
        break;
    }
    default: {
        const char* large[] = {"robotoBold32", "robotoBold34", "robotoBold44", "robotoMedium44", "robotoRegular32",
                               "robotoRegular34", "robotoRegular44"};
        fontRows(g, large, 7, 38, "Ёё «Ввод» №7");
        gdispGDrawStringBox(g, 0, 0, 480, 272, "", gdispOpenFont("robotoRegular54"), 0, justifyLeft);
        // The three largest, side by side at the bottom right.
        gdispGFillArea(g, 300, 130, 180, 142, 0xFFFF);
        gdispGDrawStringBox(g, 300, 130, 60, 142, "Ё", gdispOpenFont("robotoRegular54"), 0x3C67, justifyCenter | justifyBottom);
        gdispGDrawStringBox(g, 350, 130, 60, 142, "№", gdispOpenFont("robotoRegular84"), 0x3C67, justifyCenter | justifyBottom);
        gdispGDrawStringBox(g, 400, 130, 80, 142, "ё", gdispOpenFont("robotoRegular128"), 0xD000, justifyCenter | justifyBottom);
        break;
    }
    }
    gdispUpdateLCD_G(g);
    return 0;
}
