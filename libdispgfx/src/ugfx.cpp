/*
 * Holds the renderer's shared static state, starts the graphics library, loads the icons, and
 * clears, fills and places images on the screen. init has to run before any drawing, because it
 * sets the width and height that fills and centring are computed from and opens the images that
 * the status bar and menuPictMap refer to. Screen types and modes only choose colours and remember
 * the previous value; the colours reach the screen when clearScreen, drawBasicScreen or the status
 * bar next paints. Images from the table are opened and cached once, while those given by path are
 * opened for a single drawing.
 */
#include "ugfx.h"

#include <cstdio>

bool Ugfx::lomvik = false;
std::string Ugfx::default_font;
std::string Ugfx::bar_font;
// Colours are held as RGB565. 0xF79E splits into red 30 of 31, green 60 of 63 and blue 30 of 31, a
// light grey.
unsigned Ugfx::bg_color = 0xF79E;
unsigned Ugfx::bar_color = 0x3C67;
// Starts equal to bar_color, so the colour check in updateStatusBar sees no change at first; the
// first full drawing comes from flag_update_sbar instead.
unsigned Ugfx::previous_bar_color = 0x3C67;
bool Ugfx::disp_is_clear = false;
unsigned Ugfx::width = 0;
unsigned Ugfx::height = 0;
bool Ugfx::key_pressed = false;
int Ugfx::selected_item = 0;
int Ugfx::unselected_item = 0;
unsigned Ugfx::current_screen_type = SCREEN_UNDEFINED;
unsigned Ugfx::previous_screen_type = SCREEN_UNDEFINED;
unsigned Ugfx::current_screen_mode = Ugfx::MODE_UNDEFINED;
unsigned Ugfx::previous_screen_mode = Ugfx::MODE_UNDEFINED;
std::string Ugfx::status_bar_label;
std::string Ugfx::total_sum;
std::string Ugfx::previous_time;
std::vector<Display::SaleItem> Ugfx::sales_items;
std::vector<Display::MenuListItem> Ugfx::menu_list;
std::vector<Display::ListItem> Ugfx::list;
Display::StatusBarParam Ugfx::status_bar;
// Starts at ALL so that the first updateStatusBar paints the whole bar even when no status was set
// before it.
Display::BAR_UPDATE_T Ugfx::flag_update_sbar = Display::BAR_UPDATE_ALL;
std::string Ugfx::bottom_text_line1;
std::string Ugfx::bottom_text_line2;
std::mutex Ugfx::notification_mutex;
bool Ugfx::needDrawTime = true;
Images Ugfx::images;
std::map<MENU_PICTURE_ID, gdispImage*> Ugfx::menuPictMap;

// Pairs each image member with its path under "ico". loadImages and unloadImages both walk this
// one list, so an image added here is opened and closed with no other change, and one left out is
// never opened by them. The list is built on the first call and shared after that.
const std::vector<Images::File>& Images::files()
{
    static const std::vector<File> list{
        {&Images::info, "/info.png"},
        {&Images::info_small, "/info_small.png"},
        {&Images::print, "/print.png"},
        {&Images::warning, "/warning.png"},
        {&Images::warning_small, "/warning_small.png"},
        {&Images::ok, "/ok.png"},
        {&Images::ok_small, "/ok_small.png"},
        {&Images::error, "/error.png"},
        {&Images::close_shift, "/close_shift.png"},
        {&Images::close_shift_small, "/close_shift_small.png"},
        {&Images::shift_is_over, "/shift_is_over.png"},
        {&Images::sale_finish, "/sale_finish.png"},
        {&Images::sale_finish_sum, "/sale_finish_sum.png"},
        {&Images::sale_enter_sum, "/sale_enter_sum.png"},
        {&Images::routeSale, "/route_sale.png"},
        {&Images::routeSaleSmall, "/route_sale_small.png"},
        {&Images::load_screen, "/load_screen.png"},
        {&Images::user, "/user.png"},
        {&Images::integ_term_msg, "/integ_term_msg.png"},
        {&Images::integ_term_msg_small, "/integ_term_msg_small.png"},
        {&Images::print_slip, "/print_slip.png"},
        {&Images::internet_on, "/internet_on.png"},
        {&Images::internet_off, "/internet_off.png"},
        {&Images::internet_error, "/internet_error.png"},
        {&Images::actual_version, "/actual_version.png"},
        {&Images::update_available, "/update_available.png"},
        {&Images::loading, "/load.png"},
        {&Images::cabinet, "/kabinet.png"},
        {&Images::promo, "/promo/promo.png"},
        {&Images::cabinet_on, "/statusbar/cabinet_on.png"},
        {&Images::ethernet_on, "/statusbar/ethernet_on.png"},
        {&Images::sim_on, "/statusbar/sim_on.png"},
        {&Images::wifi_on, "/statusbar/wifi_on.png"},
        {&Images::bluetoothOn, "/statusbar/bluetooth_on.png"},
        {&Images::bluetoothPair, "/statusbar/bluetooth_pair.png"},
        {&Images::cabinet_off, "/statusbar/cabinet_off.png"},
        {&Images::ethernet_off, "/statusbar/ethernet_off.png"},
        {&Images::sim_off, "/statusbar/sim_off.png"},
        {&Images::wifi_off, "/statusbar/wifi_off.png"},
        {&Images::cabinet_err, "/statusbar/cabinet_err.png"},
        {&Images::ethernet_err, "/statusbar/ethernet_err.png"},
        {&Images::sim_err, "/statusbar/sim_err.png"},
        {&Images::wifi_err, "/statusbar/wifi_err.png"},
        {&Images::battery_err, "/statusbar/battery/battery_err.png"},
        {&Images::battery_0, "/statusbar/battery/battery_0.png"},
        {&Images::battery_25, "/statusbar/battery/battery_25.png"},
        {&Images::battery_50, "/statusbar/battery/battery_50.png"},
        {&Images::battery_75, "/statusbar/battery/battery_75.png"},
        {&Images::battery_100, "/statusbar/battery/battery_100.png"},
        {&Images::battery_0_charge, "/statusbar/battery/battery_0_charge.png"},
        {&Images::battery_25_charge, "/statusbar/battery/battery_25_charge.png"},
        {&Images::battery_50_charge, "/statusbar/battery/battery_50_charge.png"},
        {&Images::battery_75_charge, "/statusbar/battery/battery_75_charge.png"},
        {&Images::battery_100_charge, "/statusbar/battery/battery_100_charge.png"},
        {&Images::menuRules_active, "/main_menu/rules_active.png"},
        {&Images::menuRules_inactive, "/main_menu/rules_inactive.png"},
        {&Images::menuSales_active, "/main_menu/sales_active.png"},
        {&Images::menuSales_inactive, "/main_menu/sales_inactive.png"},
        {&Images::menuSettings_active, "/main_menu/settings_active.png"},
        {&Images::menuSettings_inactive, "/main_menu/settings_inactive.png"},
        {&Images::menuShifts_active, "/main_menu/shifts_active.png"},
        {&Images::menuShifts_inactive, "/main_menu/shifts_inactive.png"},
        {&Images::menu_disabled, "/main_menu/disabled.png"},
        {&Images::checkMark, "/check_mark.png"},
        {&Images::attention, "/attention.png"},
        {&Images::arrows, "/date_time/arrows.png"},
    };
    return list;
}

// Brings the renderer up in a fixed order: size and model first, then the library, then fonts and
// style, then the images. The clear at the end of the library set-up is drawn but not shown, since
// updateLCD is not called here.
void Ugfx::init(bool isLomvik, unsigned w, unsigned h)
{
    width = w;
    height = h;
    lomvik = isLomvik;
    initTextStrings();
    // The library has to be initialised before the first gdisp or gwin call below, font opening
    // included.
    gfxInit();
    // Derived from lomvik, so it must follow that assignment. Without the clock, the status bar
    // icons start at the right edge.
    needDrawTime = !lomvik;
    gwinSetDefaultFont(gdispOpenFont(default_font.c_str()));
    gwinSetDefaultStyle(&WhiteWidgetStyle, false);
    gdispGClear(GDISP, 0xFFFF);
    gdispGControl(GDISP, GDISP_CONTROL_POWER, reinterpret_cast<void*>(static_cast<intptr_t>(powerOn)));
    setCurrentScreenType(SCREEN_UNDEFINED, 0);
    loadImages();
    // The pointers lead into the static images object, whose members loadImages fills in place, so
    // they hold for the life of the process. NO_PICTURE maps to null, which a user of the map has
    // to check before drawing.
    menuPictMap = {{NO_PICTURE, nullptr},
                   {CHECK_MARK, &images.checkMark},
                   {ATTENTION, &images.attention},
                   {ARROWS, &images.arrows},
                   {RULES_ACT, &images.menuRules_active},
                   {RULES_INACT, &images.menuRules_inactive},
                   {SALES_ACT, &images.menuSales_active},
                   {SALES_INACT, &images.menuSales_inactive},
                   {SETTINGS_ACT, &images.menuSettings_active},
                   {SETTINGS_INACT, &images.menuSettings_inactive},
                   {SHIFT_ACT, &images.menuShifts_active},
                   {SHIFT_INACT, &images.menuShifts_inactive},
                   {DISABLED, &images.menu_disabled}};
}

void Ugfx::updateLCD() { gdispUpdateLCD_G(GDISP); }

// Paints the whole screen, status bar rows included, and does not draw the bar again.
// drawBasicScreen is the one that keeps the bar.
void Ugfx::clearScreen()
{
    disp_is_clear = true;
    gdispGFillArea(GDISP, 0, 0, static_cast<coord_t>(width), static_cast<coord_t>(height), static_cast<color_t>(bg_color));
    status_bar_label.clear();
}

// Forgets the stored menu, list, selection and bottom lines, and fills no area itself. Going
// through setCurrentScreenMode also clears the notifications and records the mode being left.
void Ugfx::clearDisplay()
{
    setCurrentScreenMode(MODE_UNDEFINED);
    menu_list.clear();
    list.clear();
    selected_item = 0;
    unselected_item = 0;
    bottom_text_line1.clear();
    bottom_text_line2.clear();
}

void Ugfx::drawBasicScreen()
{
    // The wait stands before the fill, so that a progress bar still being drawn cannot paint over
    // the new background.
    waitProgressBarStopped();
    // Leaves the top 30 rows alone: at a height of 272 it fills rows 30 to 271. updateStatusBar
    // then repaints just the parts of the bar that its flag names.
    gdispGFillArea(GDISP, 0, 30, static_cast<coord_t>(width), static_cast<coord_t>(height) - 30,
                   static_cast<color_t>(bg_color));
    updateStatusBar();
}

void Ugfx::fillArea(uint16_t x, uint16_t y, uint16_t cx, uint16_t cy, uint16_t colour)
{
    gdispGFillArea(GDISP, x, y, cx, cy, colour);
}

void Ugfx::setActiveScreen(unsigned type) { setCurrentScreenType(type, 0); }

// Records the new type, drops modes that do not outlive a change of screen, and picks the colours.
// Nothing is painted here; updateStatusBar finds the new bar colour by comparing it with
// previous_bar_color.
void Ugfx::setCurrentScreenType(unsigned type, unsigned kind)
{
    previous_screen_type = current_screen_type;
    current_screen_type = type;
    // These modes survive a change of type. Any other, MODE_QR_CODE for example, falls back to
    // MODE_UNDEFINED.
    switch (current_screen_mode) {
    case MODE_MENU:
    case MODE_LIST:
    case MODE_ENTER_VALUE:
    case MODE_ENTER_SUM:
    case MODE_ENTER_X_SALE:
    case MODE_NOTIFICATION: break;
    default: setCurrentScreenMode(MODE_UNDEFINED); break;
    }
    // The bar colour is chosen afresh on each call, first by type and then overridden by kind. The
    // background changes only for the two kinds below; for the rest it keeps what the last mode or
    // notification set.
    bar_color = type == SCREEN_NOTIFICATIONS ? 0xF79E : 0x3C67;
    if (kind == NOTIFICATION_WARNING) {
        bar_color = 0xFC60;
        bg_color = 0xFD00;
    } else if (kind == NOTIFICATION_OK) {
        bar_color = 0x3C67;
        bg_color = 0x4D6A;
    }
}

// Setting the mode that is already current makes the previous mode equal to it, so the mode before
// that is lost.
void Ugfx::setCurrentScreenMode(unsigned mode)
{
    previous_screen_mode = current_screen_mode;
    current_screen_mode = mode;
    // Entering any mode but the notification one drops the notifications, MODE_UNDEFINED included.
    if (mode != MODE_NOTIFICATION)
        NotificationHandler::clear();
    switch (mode) {
    case MODE_MENU:
    case MODE_X_REPORT:
    case MODE_PASSWD:
    case MODE_LOAD:
    case MODE_DATETIME:
    case MODE_SCROLL_SCREEN: bg_color = 0xF79E; break;
    case MODE_QR_CODE: bg_color = 0xFFFF; break;
    // Other modes keep the background as it is, among them MODE_NOTIFICATION, whose colour comes
    // from the kind passed to setCurrentScreenType.
    default: break;
    }
}

void Ugfx::keyPressHandler()
{
    key_pressed = true;
    key_pressed = false;
}

// The longer the text, the smaller the font: up to 19 gives size 24, 20 to 22 size 22, 23 to 25
// size 20, 26 to 28 size 18, and 29 or more size 16. Off lomvik the result is empty, and the
// caller has to use a font of its own.
std::string Ugfx::getOptimalLomvikFont(unsigned length)
{
    if (!lomvik)
        return std::string();
    if (length < 20)
        return "robotoMedium24";
    if (length <= 22)
        return "robotoRegular22";
    if (length <= 25)
        return "robotoRegular20";
    if (length <= 28)
        return "robotoRegular18";
    return "robotoRegular16";
}

// Keeps the top 5, 6 and 5 bits of red, green and blue and drops the rest without rounding.
// 0xFF8040 gives 31, 32 and 8, which pack to 0xF800 + 0x0400 + 0x0008 = 0xFC08. Bits above the
// lowest 24 are ignored.
uint16_t Ugfx::toRgb565(uint32_t rgb)
{
    return static_cast<uint16_t>((((rgb >> 19) & 0x1F) << 11) | (((rgb >> 10) & 0x3F) << 5) | ((rgb >> 3) & 0x1F));
}

// Opens and caches each listed image. A failure does not stop the loop: that image stays unopened,
// and at most a message is printed.
void Ugfx::loadImages()
{
    for (const Images::File& f : Images::files()) {
        gdispImage& img = images.*(f.member);
        // Failures are reported for these three images, and for promo when caching fails; the
        // others fail silently.
        const bool reported = &img == &images.info || &img == &images.user || &img == &images.loading;
        // The path is relative, so the working directory must hold the "ico" folder when init
        // runs.
        const std::string path = std::string("ico") + f.file;
        gdispImageInit(&img);
        GFILE* file = gfileOpen(path.c_str(), "rb");
        gdispImageError rc = file ? gdispImageOpenGFile(&img, file) : GDISP_IMAGE_ERR_NULLPOINTER;
        gfileClose(file);  // the image is decoded whole on open
        if (rc != GDISP_IMAGE_ERR_OK && reported)
            std::printf("\n UGFX:ERROR  loadImages! ");
        if (gdispImageCache(&img) != GDISP_IMAGE_ERR_OK) {
            if (reported)
                std::printf("\n UGFX:ERROR  gdispImageCache! ");
            else if (&img == &images.promo)
                std::printf("\n UGFX:ERROR  imagePromo! ");
        }
    }
    // Standard output may be fully buffered when it is not a terminal; the flush brings the
    // messages out at once.
    std::fflush(stdout);
}

// After this the images of the table must be loaded again before they are drawn, also through
// menuPictMap, whose pointers are left in place.
void Ugfx::unloadImages()
{
    for (const Images::File& f : Images::files())
        gdispImageClose(&(images.*(f.member)));
}

// ---- image placement ----
namespace {
// Opens a file for one drawing; false (nothing drawn) when it cannot.
bool openFile(const std::string& path, gdispImage& img)
{
    // Puts the image into a defined state first, so the caller holds a valid closed image even
    // when the file cannot be opened.
    gdispImageInit(&img);
    GFILE* f = gfileOpen(path.c_str(), "rb");
    if (!f)
        return false;
    gdispImageError rc = gdispImageOpenGFile(&img, f);
    gfileClose(f);
    return rc == GDISP_IMAGE_ERR_OK;
}

// Signed on purpose, since an image may be larger than the screen. A width of 500 on a screen of
// 480 gives -20 / 2 = -10, which cuts 10 pixels off each side; unsigned sums would wrap to a huge
// offset.
int sdiv(long a, long b) { return static_cast<int>(a / b); }
} // namespace

void Ugfx::drawImage(unsigned x, unsigned y, const std::string& path)
{
    gdispImage img;
    if (openFile(path, img))
        drawImage(x, y, img);
}

void Ugfx::drawImage(unsigned x, unsigned y, gdispImage& img)
{
    gdispGImageDraw(GDISP, &img, static_cast<coord_t>(x), static_cast<coord_t>(y));
}

void Ugfx::drawImageCenter(const std::string& path)
{
    gdispImage img;
    if (openFile(path, img))
        drawImageCenter(img);
}

// Centres across the full width, but vertically in the space below the 30 status bar rows. An
// image 100 high on a screen of 272 starts at (272 - 100 + 30) / 2 = 101, leaving 71 rows free
// above and below.
void Ugfx::drawImageCenter(gdispImage& img)
{
    gdispGImageDraw(GDISP, &img, sdiv(long(width) - img.width, 2), sdiv(long(height) - img.height + 30, 2));
}

void Ugfx::drawImageOnArea(unsigned x, unsigned y, unsigned cx, unsigned cy, const std::string& path)
{
    gdispImage img;
    if (!openFile(path, img))
        return;
    // An image larger than the box is left out rather than cut. The check also keeps the unsigned
    // subtractions below from wrapping.
    if (static_cast<unsigned>(img.width) > cx || static_cast<unsigned>(img.height) > cy)
        return;
    gdispGImageDraw(GDISP, &img, static_cast<coord_t>(x + (cx - img.width) / 2),
                    static_cast<coord_t>(y + (cy - img.height) / 2));
}

// Works like the path form, but reports an image that is too large.
void Ugfx::drawImageOnArea(unsigned x, unsigned y, unsigned cx, unsigned cy, gdispImage& img)
{
    // True for a table image whose file failed to load; it is passed over without a message, and
    // its box keeps what was there.
    if (!img.open)
        return;
    if (static_cast<unsigned>(img.width) > cx || static_cast<unsigned>(img.height) > cy) {
        std::printf("%s:: Error! img.width > cx or img.height > cy \n\timg.width = %u \n\timg.height = %u \n\tcx = %u "
                    "\n\tcy = %u\n",
                    __func__, static_cast<unsigned>(img.width), static_cast<unsigned>(img.height), cx, cy);
        std::fflush(stdout);
        return;
    }
    // Half of the spare room goes before the image: 16x16 in a box of 24x30 is moved by 4 and 7
    // pixels.
    gdispGImageDraw(GDISP, &img, static_cast<coord_t>(x + (cx - img.width) / 2),
                    static_cast<coord_t>(y + (cy - img.height) / 2));
}

void Ugfx::drawImageVerticalCenter(unsigned x, const std::string& path)
{
    gdispImage img;
    if (openFile(path, img))
        gdispGImageDraw(GDISP, &img, static_cast<coord_t>(x), sdiv(long(width) / 2 - img.height, 2) + 30);
}

// Centres on the whole height, status bar rows included, unlike drawImageCenter: an image 100 high
// on 272 rows starts at 86.
void Ugfx::drawImageVerticalCenter(unsigned x, gdispImage& img)
{
    gdispGImageDraw(GDISP, &img, static_cast<coord_t>(x), sdiv(long(height) - img.height, 2));
}

void Ugfx::drawImageHorizontalCenter(unsigned y, const std::string& path)
{
    gdispImage img;
    if (openFile(path, img))
        drawImageHorizontalCenter(y, img);
}

// Centres across the width alone; y is used as given, so the caller has to keep clear of the
// status bar.
void Ugfx::drawImageHorizontalCenter(unsigned y, gdispImage& img)
{
    gdispGImageDraw(GDISP, &img, sdiv(long(width) - img.width, 2), static_cast<coord_t>(y));
}
