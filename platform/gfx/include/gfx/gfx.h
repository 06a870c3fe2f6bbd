// The register's drawing layer: the toolkit operations that the display
// library calls, by the names it calls them, over a low-level display driver
// (entry points gdisp_lld_*, supplied by the driver library). Every primitive
// is clipped to the screen before it reaches the driver, and text to its box;
// nothing is written outside the back buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

typedef int coord_t;
typedef uint16_t color_t;  // RGB565
typedef int justify_t;
constexpr justify_t justifyLeft = 0;
constexpr justify_t justifyCenter = 1;
constexpr justify_t justifyRight = 2;
constexpr justify_t justifyTop = 16;
constexpr justify_t justifyBottom = 32;

// The display record the layer keeps and the driver fills.
enum powermode_t { powerOff = 0, powerSleep = 1, powerDeepSleep = 2, powerOn = 3 };
enum orientation_t { GDISP_ROTATE_0 = 0, GDISP_ROTATE_90 = 90, GDISP_ROTATE_180 = 180, GDISP_ROTATE_270 = 270 };
constexpr unsigned GDISP_CONTROL_POWER = 0;
constexpr unsigned GDISP_CONTROL_ORIENTATION = 1;
constexpr unsigned GDISP_CONTROL_BACKLIGHT = 2;
constexpr unsigned GDISP_CONTROL_CONTRAST = 3;

struct GDisplay {
    struct {
        coord_t Width = 0, Height = 0;
        orientation_t Orientation = GDISP_ROTATE_0;
        powermode_t Powermode = powerOff;
        uint8_t Backlight = 0, Contrast = 0;
    } g;
    struct {
        coord_t x = 0, y = 0;  // the current point
        color_t color = 0;
        void* ptr = nullptr;   // the control parameter
    } p;
    void* priv = nullptr;      // the driver's record
    void* board = nullptr;
    std::mutex mutex;          // one lock per display, around each primitive
};

// Driver entry points (the driver library defines them; the layer calls
// them under the display's lock).
bool gdisp_lld_init(GDisplay* g);
void gdisp_lld_draw_pixel(GDisplay* g);
// The rectangle [x, x + cx) x [y, y + cy) in one colour, the same pixels as
// drawing each point; the layer passes only rectangles clipped to the screen.
void gdisp_lld_fill_area(GDisplay* g, coord_t x, coord_t y, coord_t cx, coord_t cy, color_t color);
color_t gdisp_lld_get_pixel_color(GDisplay* g);
// The pixels [x, x + cx) of row y read into `out` or written from `in` in one
// call, the same pixels as reading or drawing each point. False when the
// driver cannot (a rotated screen): the layer then goes point by point. The
// layer passes only spans inside the screen.
bool gdisp_lld_read_span(GDisplay* g, coord_t x, coord_t y, coord_t cx, color_t* out);
bool gdisp_lld_write_span(GDisplay* g, coord_t x, coord_t y, coord_t cx, const color_t* in);
void gdisp_lld_control(GDisplay* g);
void gdisp_lld_writeBuf(GDisplay* g);

// Ends the process with the message (a driver that cannot allocate its
// memory cannot draw).
[[noreturn]] void gfxHalt(const char* msg);

// The one display of the register, set by gfxInit.
extern GDisplay* GDISP;
bool gfxInit();
coord_t gdispGGetWidth(GDisplay* g);
coord_t gdispGGetHeight(GDisplay* g);

void gdispGClear(GDisplay* g, color_t color);
void gdispGFillArea(GDisplay* g, coord_t x, coord_t y, coord_t cx, coord_t cy, color_t color);
void gdispGDrawLine(GDisplay* g, coord_t x0, coord_t y0, coord_t x1, coord_t y1, color_t color);
void gdispGFillCircle(GDisplay* g, coord_t x, coord_t y, coord_t radius, color_t color);

struct GfxFont;
typedef const GfxFont* font_t;
// By name ("robotoRegular24"); an unknown or empty name gives the first font.
font_t gdispOpenFont(const char* name);
const char* gdispFontName(font_t font);
coord_t gdispGetFontHeight(font_t font);
// The sum of the glyph advances of a UTF-8 text.
coord_t gdispGetStringWidth(const char* str, font_t font);
void gdispGDrawStringBox(GDisplay* g, coord_t x, coord_t y, coord_t cx, coord_t cy, const char* str, font_t font,
                         color_t color, justify_t justify);

struct GWidgetStyle {
    const char* name;
};
extern const GWidgetStyle WhiteWidgetStyle;
void gwinSetDefaultFont(font_t font);
void gwinSetDefaultStyle(const GWidgetStyle* style, bool updateAll);

// Files for image decoding.
struct GFILE;
GFILE* gfileOpen(const char* path, const char* mode);
void gfileClose(GFILE* f);

enum gdispImageError { GDISP_IMAGE_ERR_OK = 0, GDISP_IMAGE_ERR_BADFORMAT = 1, GDISP_IMAGE_ERR_BADDATA = 2,
                       GDISP_IMAGE_ERR_NOMEMORY = 3, GDISP_IMAGE_ERR_NULLPOINTER = 4 };
struct gdispImage {
    coord_t width = 0, height = 0;
    std::string source;            // the file it came from
    std::vector<color_t> pixels;   // RGB565, kept once decoded
    std::vector<uint8_t> alpha;
    bool open = false;
};
void gdispImageInit(gdispImage* img);
// Reads and decodes the PNG; a file that is not a PNG, damaged or over the
// size caps is refused and leaves the image closed.
gdispImageError gdispImageOpenGFile(gdispImage* img, GFILE* f);
gdispImageError gdispImageCache(gdispImage* img);
void gdispGImageDraw(GDisplay* g, gdispImage* img, coord_t x, coord_t y);
void gdispImageClose(gdispImage* img);

void gdispGControl(GDisplay* g, unsigned what, void* value);
// Under the display's lock, the driver's whole-buffer copy.
void gdispUpdateLCD_G(GDisplay* g);

// The progress widget.
struct GWidgetObject;
typedef void (*CustomWidgetDrawFunction)(GWidgetObject* gw, void* param);
struct GWidgetInit {
    struct {
        bool show = false;
        coord_t x = 0, y = 0, width = 0, height = 0;
    } g;
    const char* text = nullptr;
    CustomWidgetDrawFunction customDraw = nullptr;
    void* customParam = nullptr;
};
struct GWidgetObject {
    GDisplay* display = nullptr;
    coord_t x = 0, y = 0, width = 0, height = 0;
    CustomWidgetDrawFunction customDraw = nullptr;
    void* customParam = nullptr;
};
struct GProgressbarObject {
    GWidgetObject w;
    int min = 0, max = 100, res = 1, pos = 0;
    coord_t dpos = 0;  // the bar's pixel position, 0 to width - 1
    struct Timer;
    Timer* timer = nullptr;
};
typedef GProgressbarObject* GHandle;
GHandle gwinGProgressbarCreate(GDisplay* g, GProgressbarObject* gb, const GWidgetInit* init);
void gwinProgressbarSetResolution(GHandle gh, int res);
void gwinProgressbarSetPosition(GHandle gh, int pos);
// Moves the position up by the resolution every `delay` ms (on the tick
// source) until it reaches the maximum or the widget is stopped.
void gwinProgressbarStart(GHandle gh, unsigned delay);
void gwinProgressbarStop(GHandle gh);

typedef void* (*gfxThreadFunction)(void* param);
typedef int threadpriority_t;
// A detached std::thread; returns false when it cannot start.
bool gfxThreadCreate(void* stackarea, size_t stacksz, threadpriority_t prio, gfxThreadFunction fn, void* param);
// Sleeps on the tick source, rounded up to whole ticks.
void gfxSleepMilliseconds(unsigned ms);

// The recording sink: while on, every primitive is also kept with its
// arguments, so that screen tests check boxes, fonts and colours.
struct GfxRecord {
    std::string op;  // "clear", "fill", "line", "circle", "string", "image"
    coord_t x = 0, y = 0, cx = 0, cy = 0;  // line: x1, y1 in cx, cy; circle: radius in cx
    color_t color = 0;
    std::string text, font, image;
    justify_t justify = 0;
};
void gfxRecordStart();
std::vector<GfxRecord> gfxRecordStop();
