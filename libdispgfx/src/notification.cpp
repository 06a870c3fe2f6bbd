// Notification, cabinet and QR screens. A notification's kind chooses its
// colours, line slots and picture; the handler remembers the notification on
// show so that the same kind drawn again repaints only the lines that changed.
// The three screens take notification_mutex, so that a notification from a
// background thread and one from the menu thread never mix their lines.
#include "platform/cp866.h"
#include "ugfx.h"

#include <algorithm>
#include <cstdio>

// Kind, texts and slots describe one notification and change together in set and clear.
// redrawStrings depends on that, since it takes text[i] to be the line standing in settings[i].
unsigned NotificationHandler::type = NOTIFICATION_UNDEFINED;
std::vector<std::string> NotificationHandler::text;
std::vector<TextLine> NotificationHandler::settings;

namespace {
// Limit for the computed layouts. Lines beyond it get no slot and are not drawn.
constexpr unsigned kMaxLines = 5;

// The font is a family name without its size; drawLine appends the size. The colour is converted
// by toRgb565 when the line is drawn, unlike the background colours in this code, which are
// already display values.
TextLine slot(int x, int y, int cx, int cy, const char* font, unsigned size, unsigned colour = 0xFFFFFF,
              justify_t position = justifyLeft)
{
    TextLine t;
    t.x = static_cast<unsigned>(x);
    t.y = static_cast<unsigned>(y);
    t.cx = static_cast<unsigned>(cx);
    t.cy = static_cast<unsigned>(cy);
    t.font = font;
    t.font_size = size;
    t.color = colour;
    t.position = position;
    return t;
}

coord_t c(unsigned v) { return static_cast<coord_t>(v); }

// Wipes the whole slot and not just the text in it, so the new line may be shorter than the old
// one. The background is cast, not converted, so it must be a display colour such as bg_color.
void fillSlot(const TextLine& s, unsigned background)
{
    gdispGFillArea(GDISP, c(s.x), c(s.y), c(s.cx), c(s.cy), static_cast<color_t>(background));
}

// The six kinds whose text on the second model is centred and whose picture
// gives way to a text of more than two lines.
bool centredOnSecondModel(unsigned kind)
{
    // These are the same kinds for which drawNotificationText asks for centring and
    // drawNotificationImage picks a small picture. A kind added in one place has to be added in
    // all three.
    switch (kind) {
    case NOTIFICATION_INFO:
    case NOTIFICATION_WARNING:
    case NOTIFICATION_OK:
    case NOTIFICATION_CLOSE_SHIFT:
    case NOTIFICATION_INTEG_TERM_MSG:
    case NOTIFICATION_SALE_CONFIRM: return true;
    default: return false;
    }
}
} // namespace

// Bytes after the first NUL are dropped, so a field padded with zeros converts without its
// padding. An empty text returns early, without calling the converter.
std::string Ugfx::cp866ToUtf8(const std::string& cp866)
{
    const std::string in(cp866.c_str());  // up to the first NUL byte
    return in.empty() ? std::string() : Cp866_ToUtf8(in.data(), in.size());
}

// The sizes of some slots depend on the model, so this runs from init.
void Ugfx::initTextStrings()
{
    using NS = NotificationsSettings;
    // Model, width and height must be settled before these tables are built: the sizes and the
    // bottom slots are worked out here once and not followed up later.
    const unsigned s1 = lomvik ? 24 : 32, s2 = lomvik ? 20 : 24, s3 = lomvik ? 18 : 22;
    const int W = static_cast<int>(width), H = static_cast<int>(height);
    const char* reg = "robotoRegular";
    const char* med = "robotoMedium";
    const char* bold = "robotoBold";
    // Text i goes into slot i, so the order of a table is the order of its lines, and its length
    // caps how many are drawn: a fifth text for this table would be dropped. The slots stop at x =
    // 320 apart from the wider last one, which leaves the right side to the picture.
    NS::sale_confirm = {slot(8, 60, 312, 42, reg, s1), slot(8, 102, 312, 42, reg, s1), slot(8, 144, 312, 42, reg, s1),
                        slot(8, 198, 340, 56, med, 44)};
    NS::error = {slot(8, 67, 312, 42, reg, s1), slot(8, 109, 312, 42, reg, s1), slot(8, 158, 312, 26, reg, 20),
                 slot(8, 184, 312, 26, reg, 20), slot(8, 210, 312, 26, reg, 20)};
    NS::open_shift = {slot(8, 85, 312, 42, reg, s1), slot(8, 143, 312, 42, reg, s1), slot(8, 185, 312, 42, bold, s1)};
    NS::shift_is_over = {slot(8, 92, 312, 42, bold, s1), slot(8, 153, 312, 32, reg, 24),
                         slot(8, 185, 312, 32, reg, 24)};
    NS::internet_error = {slot(8, 52, 312, 42, reg, s1), slot(8, 94, 312, 42, reg, s1), slot(8, 136, 312, 42, med, s1),
                          slot(8, 190, 312, 32, reg, 24), slot(8, 222, 312, 32, reg, 24)};
    NS::actual_version = {slot(8, 89, 312, 42, reg, s1), slot(8, 131, 312, 42, reg, s1),
                          slot(8, 189, 312, 30, reg, 24)};
    NS::update_available = {slot(8, 72, 312, 42, reg, s1), slot(8, 114, 312, 42, reg, s1),
                            slot(8, 168, 312, 30, reg, 24)};
    // Measured from the bottom edge, so that the lines sit below the picture on either model. With
    // a height of 320 they start at 240 and 270.
    NS::sale_enter_sum = {slot(0, H - 80, W, 28, reg, s2, GRAY, justifyCenter),
                          slot(0, H - 50, W, 28, reg, s2, GRAY, justifyCenter)};
    NS::load_screen = {slot(0, H - 70, W, 28, reg, s2, GRAY, justifyCenter),
                       slot(0, H - 48, W, 28, reg, 20, GRAY, justifyCenter)};
    NS::user = {slot(0, H - 50, W, 28, reg, 24, WHITE, justifyCenter)};
    NS::notificationMsgWithHeader = {
        slot(0, 52, W, 42, bold, s1, BLACK, justifyCenter), slot(0, 94, W, 42, bold, s1, BLACK, justifyCenter),
        slot(0, 158, W, 32, reg, s3, BLACK, justifyCenter), slot(0, 190, W, 32, reg, s3, BLACK, justifyCenter),
        slot(0, 222, W, 32, reg, s3, BLACK, justifyCenter)};
}

// ---- the handler ----

void NotificationHandler::clear()
{
    type = NOTIFICATION_UNDEFINED;
    text.clear();
    settings.clear();
}

// Called once the drawing is done. Calling it earlier would make redrawStrings compare the new
// texts with themselves and repaint nothing.
void NotificationHandler::set(unsigned kind, const std::vector<std::string>& texts, const std::vector<TextLine>& slots)
{
    type = kind;
    text = texts;
    settings = slots;
}

// Centres a block of n lines in the area below the 30 pixel status bar, then moves it down by
// offset. For a height of 320, three lines of 40 give (320 - 120 - 30) / 2 + 30 = 115, so they
// start at 115, 155 and 195. Centred text spans the whole width; other text keeps to the left 320
// pixels, beside the picture. Zero lines give an empty table.
std::vector<TextLine> NotificationHandler::getTextSettings(unsigned n, unsigned colour, justify_t justification,
                                                           unsigned offset)
{
    n = std::min(n, kMaxLines);
    const int L = Ugfx::lomvik ? 32 : 40;
    const unsigned size = Ugfx::lomvik ? 24 : 32;
    const int H = static_cast<int>(Ugfx::height), W = static_cast<int>(Ugfx::width);
    const int y0 = (H - static_cast<int>(n) * L - 30) / 2 + static_cast<int>(offset) + 30;
    const bool centre = justification == justifyCenter;
    std::vector<TextLine> out;
    for (unsigned i = 0; i < n; ++i)
        out.push_back(slot(centre ? 0 : 8, y0 + static_cast<int>(i) * L, centre ? W : 312, L, "robotoRegular", size,
                           colour, justification));
    return out;
}

// Centres lines of 42 pixels below the status bar: two lines on a height of 320 start at 133 and
// 175. The last line stands apart with its own colour and size 24; a single line counts as the
// last.
std::vector<TextLine> NotificationHandler::getTextSettingsLoader(unsigned n, unsigned colour, unsigned lastColour)
{
    static const unsigned size = Ugfx::lomvik ? 24 : 32;  // fixed at the first call
    n = std::min(n, kMaxLines);
    const int H = static_cast<int>(Ugfx::height), W = static_cast<int>(Ugfx::width);
    const int y0 = (H - 42 * static_cast<int>(n) - 30) / 2 + 30;
    std::vector<TextLine> out;
    for (unsigned i = 0; i < n; ++i)
        out.push_back(slot(0, y0 + 42 * static_cast<int>(i), W, 42, "robotoRegular", size, colour, justifyCenter));
    if (!out.empty()) {
        out.back().color = lastColour;
        out.back().font_size = 24;
    }
    return out;
}

// Uses the upper two thirds of the area below the status bar, because the code cells of the
// cabinet screen take the lower part. For a height of 320, two lines start at (192 - 84) / 2 + 30
// = 84 and end at 168, while the cells begin at 223. Further lines are dropped.
std::vector<TextLine> NotificationHandler::getTextSettingsHiPos(unsigned n, unsigned colour)
{
    n = std::min(n, 2u);
    const unsigned size = Ugfx::lomvik ? 32 : 44;
    const int H = static_cast<int>(Ugfx::height), W = static_cast<int>(Ugfx::width);
    const int y0 = ((H - 30) / 3 * 2 - 42 * static_cast<int>(n)) / 2 + 30;
    std::vector<TextLine> out;
    for (unsigned i = 0; i < n; ++i)
        out.push_back(slot(0, y0 + 42 * static_cast<int>(i), W, 42, "robotoRegular", size, colour, justifyCenter));
    return out;
}

namespace {
// The font is opened by family and size together, for example "robotoRegular24", so a slot may
// only name a pair that exists as a font. When centred is set, the slot supplies just the vertical
// place, and the text is centred over the full width.
void drawLine(const TextLine& s, const std::string& line, bool centred)
{
    font_t font = gdispOpenFont((s.font + std::to_string(s.font_size)).c_str());
    const color_t colour = Ugfx::toRgb565(s.color);
    if (centred)
        gdispGDrawStringBox(GDISP, 0, c(s.y), c(Ugfx::width), c(s.cy), line.c_str(), font, colour, justifyCenter);
    else
        gdispGDrawStringBox(GDISP, c(s.x), c(s.y), c(s.cx), c(s.cy), line.c_str(), font, colour, s.position);
}
} // namespace

// Draws over whatever is there and wipes nothing, so the background must be fresh. Texts without a
// slot, and slots without a text, are left out.
void NotificationHandler::drawStrings(const std::vector<TextLine>& slots, const std::vector<std::string>& texts,
                                      bool centred)
{
    const size_t n = std::min(slots.size(), texts.size());
    for (size_t i = 0; i < n; ++i)
        drawLine(slots[i], texts[i], centred);
}

// Compares the new texts with the remembered ones, so it has to run before set replaces them. A
// different number of lines can move every slot; then all old slots are wiped and the new layout
// is drawn from scratch.
void NotificationHandler::redrawStrings(const std::vector<TextLine>& slots, const std::vector<std::string>& texts,
                                        unsigned background)
{
    if (text.size() != texts.size()) {
        // Every remembered slot, so that no piece of an old line is left.
        for (const TextLine& s : settings)
            fillSlot(s, background);
        drawStrings(slots, texts, false);
        return;
    }
    // With the same number of lines the remembered slots are used and not the new ones, because
    // that is where the old text stands. The smaller size guards against texts that never had a
    // slot.
    const size_t n = std::min(texts.size(), settings.size());
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == texts[i])
            continue;
        fillSlot(settings[i], background);
        drawLine(settings[i], texts[i], false);
    }
}

// ---- notifications ----

void Ugfx::setColorForNotifScreen(unsigned kind)
{
    // The values are already display colours and are used without conversion. A kind that is not
    // listed keeps the colours of the screen before it. Callers set the colours before they draw,
    // since bg_color is also what wipes old lines.
    switch (kind) {
    case NOTIFICATION_ERROR:
    case NOTIFICATION_ERROR_BY: bar_color = 0xD165; bg_color = 0xF206; break;
    case NOTIFICATION_INFO:
    case NOTIFICATION_SALE_CONFIRM:
    case NOTIFICATION_CLOSE_SHIFT:
    case NOTIFICATION_OPEN_SHIFT:
    case NOTIFICATION_USER:
    case NOTIFICATION_PRINT_SLIP:
    case NOTIFICATION_INTEG_TERM_MSG:
    case NOTIFICATION_UPDATE_AVAILABLE:
    case NOTIFICATION_KABINET: bar_color = 0x04B4; bg_color = 0x05FA; break;
    case NOTIFICATION_WARNING:
    case NOTIFICATION_SHIFT_IS_OVER:
    case NOTIFICATION_INTERNET_OFF:
    case NOTIFICATION_INTERNET_ERROR:
    case NOTIFICATION_PROMO: bar_color = 0xFC60; bg_color = 0xFD00; break;
    case NOTIFICATION_OK:
    case NOTIFICATION_SALE_FINISH:
    case NOTIFICATION_SALE_FINISH_SUM:
    case NOTIFICATION_INTERNET_ON:
    case NOTIFICATION_ACTUAL_VERSION: bar_color = 0x3C67; bg_color = 0x4D6A; break;
    case NOTIFICATION_SALE_ENTER_SUM:
    case NOTIFICATION_CONSUMPTION_ENTER_SUM:
    case NOTIFICATION_REVERT_ENTER_SUM:
    case NOTIFICATION_PRINT:
    case NOTIFICATION_LOADING:
    case NOTIFICATION_ROUTE_SALE:
    case NOTIFICATION_LOADING_DEFINED: bar_color = 0x3C67; bg_color = 0xF79E; break;
    case NOTIFICATION_LOAD_SCREEN: bar_color = 0x3C67; bg_color = 0xE71C; break;
    case NOTIFICATION_QR_CODE: bar_color = 0x3C67; bg_color = 0xFFFF; break;
    case NOTIFICATION_MSG_WITH_HEADER: bar_color = 0x24BE; bg_color = 0xFFFF; break;
    default: break;
    }
}

// Supplies the fixed texts for kinds that have them and hands over to the overload below. Other
// kinds go on with no lines, which leaves the picture. The mutex is taken in that overload; taking
// it here as well would lock a std::mutex twice in one thread.
void Ugfx::drawNotificationScreen(unsigned kind, const std::string& imgPath)
{
    std::vector<std::string> lines;
    switch (kind) {
    case NOTIFICATION_ERROR:
        lines = {"Критическая", "ошибка KКТ", "обратитесь", "в техподдержку", NotificationsSettings::support_site_rf};
        break;
    case NOTIFICATION_ERROR_BY:
        lines = {"Критическая", "ошибка KСА", "обратитесь", "в техподдержку", NotificationsSettings::support_site_rb};
        break;
    case NOTIFICATION_SALE_ENTER_SUM: lines = {"Введите сумму", "или код товара"}; break;
    case NOTIFICATION_CONSUMPTION_ENTER_SUM: lines = {"Введите сумму расхода", "или код товара"}; break;
    case NOTIFICATION_REVERT_ENTER_SUM: lines = {"Введите сумму возврата", "или код товара"}; break;
    case NOTIFICATION_PRINT: lines = {"Идет", "печать"}; break;
    case NOTIFICATION_CLOSE_SHIFT: lines = {"Закрыть текущую", "смену?"}; break;
    case NOTIFICATION_SHIFT_IS_OVER: lines = {"Смена истекла", "Открыта более 24 часов,", "закройте смену"}; break;
    case NOTIFICATION_PRINT_SLIP: lines = {"Оторвите", "банковский слип", "и нажмите «Ввод»"}; break;
    // Two lines on the second model keep the picture: with three, drawNotificationScreen would
    // leave it out for this kind.
    case NOTIFICATION_INTEG_TERM_MSG:
        lines = lomvik ? std::vector<std::string>{"Следуйте инструкциям", "на терминале"}
                       : std::vector<std::string>{"Следуйте", "инструкциям", "на терминале"};
        break;
    case NOTIFICATION_INTERNET_ON: lines = {"Касса", "подключена", "к интернету"}; break;
    case NOTIFICATION_INTERNET_OFF: lines = {"Нет доступа", "к интернету"}; break;
    default: break;
    }
    drawNotificationScreen(kind, lines, imgPath);
}

// Draws in layers: background if needed, then text, then picture, then the hint bar. An undefined
// kind is turned away first, since the handler uses that value for "nothing on show".
void Ugfx::drawNotificationScreen(unsigned kind, const std::vector<std::string>& texts, const std::string& imgPath)
{
    if (kind == NOTIFICATION_UNDEFINED)
        return;
    std::lock_guard<std::mutex> lk(notification_mutex);
    setCurrentScreenType(SCREEN_NOTIFICATIONS, 0);
    setCurrentScreenMode(MODE_NOTIFICATION);
    setColorForNotifScreen(kind);
    // The same kind normally keeps its background, and only changed lines are repainted. On the
    // second model a new number of lines can shift the text and add or remove the picture, and
    // wiping the text slots would not remove a picture, so the whole screen is drawn again.
    if (NotificationHandler::getType() != kind || (lomvik && NotificationHandler::getText().size() != texts.size()))
        drawBasicScreen();
    drawNotificationText(kind, texts, bg_color);
    if (!lomvik || texts.size() <= 2 || !centredOnSecondModel(kind))
        drawNotificationImage(kind, imgPath);
    // Drawn last and on every call, so that the picture cannot cover it.
    if (kind == NOTIFICATION_UPDATE_AVAILABLE) {
        gdispGFillArea(GDISP, 0, c(height) - 40, 480, 40, 0xE71C);
        gdispGDrawStringBox(GDISP, 0, c(height) - 40, 480, 40, "Установить обновление - «Ввод»",
                            gdispOpenFont("robotoRegular20"), 0x630C, justifyCenter);
    }
}

void Ugfx::drawNotificationText(unsigned kind, const std::vector<std::string>& texts, unsigned background)
{
    using NS = NotificationsSettings;
    const unsigned n = static_cast<unsigned>(std::min<size_t>(texts.size(), 255));
    std::vector<TextLine> slots;
    bool centring = false;
    switch (kind) {
    case NOTIFICATION_ERROR:
    case NOTIFICATION_ERROR_BY:
    case NOTIFICATION_INTERNET_ON:
    case NOTIFICATION_INTERNET_OFF: slots = NS::error; break;
    case NOTIFICATION_SALE_CONFIRM:
        // The first model has a fixed table for this kind. The second falls through and shares the
        // computed, centred layout of the kinds below.
        if (!lomvik) {
            slots = NS::sale_confirm;
            break;
        }
        [[fallthrough]];
    case NOTIFICATION_INFO:
    case NOTIFICATION_WARNING:
    case NOTIFICATION_OK:
    case NOTIFICATION_CLOSE_SHIFT:
    case NOTIFICATION_INTEG_TERM_MSG:
        if (lomvik) {
            // One or two lines move down 40 pixels to make room for the picture above them. Three
            // or more have no picture and stay in the middle.
            slots = NotificationHandler::getTextSettings(n, WHITE, justifyCenter, n < 3 ? 40 : 0);
            centring = true;
        } else {
            slots = NotificationHandler::getTextSettings(n, WHITE, justifyLeft, 0);
        }
        break;
    case NOTIFICATION_SALE_ENTER_SUM:
    case NOTIFICATION_CONSUMPTION_ENTER_SUM:
    case NOTIFICATION_REVERT_ENTER_SUM:
    case NOTIFICATION_ROUTE_SALE: slots = NS::sale_enter_sum; break;
    case NOTIFICATION_PRINT:
    case NOTIFICATION_LOADING: slots = NotificationHandler::getTextSettings(n, GRAY, justifyLeft, 0); break;
    case NOTIFICATION_OPEN_SHIFT: slots = NS::open_shift; break;
    case NOTIFICATION_SHIFT_IS_OVER: slots = NS::shift_is_over; break;
    case NOTIFICATION_SALE_FINISH_SUM: slots = NS::sale_confirm; break;
    case NOTIFICATION_LOAD_SCREEN: slots = NS::load_screen; break;
    case NOTIFICATION_USER: slots = NS::user; break;
    case NOTIFICATION_INTERNET_ERROR: slots = NS::internet_error; break;
    case NOTIFICATION_ACTUAL_VERSION: slots = NS::actual_version; break;
    case NOTIFICATION_UPDATE_AVAILABLE: slots = NS::update_available; break;
    case NOTIFICATION_MSG_WITH_HEADER: slots = NS::notificationMsgWithHeader; break;
    case NOTIFICATION_SALE_FINISH:
    case NOTIFICATION_PRINT_SLIP: slots = NotificationHandler::getTextSettings(n, WHITE, justifyLeft, 0); break;
    case NOTIFICATION_KABINET: slots = NotificationHandler::getTextSettingsHiPos(n, WHITE); break;
    case NOTIFICATION_LOADING_DEFINED: slots = NotificationHandler::getTextSettingsLoader(n, BLACK, GRAY); break;
    // Kinds without a layout get no slots, so none of their texts are drawn, though the kind is
    // still remembered below.
    default: break;
    }
    const bool centred = lomvik && n < 3 && centring;
    const unsigned held = NotificationHandler::getType();
    // redrawStrings has no centring flag and needs none: the slots made for centred text already
    // start at 0, span the full width and carry justifyCenter.
    if (held == kind)
        NotificationHandler::redrawStrings(slots, texts, background);
    else
        NotificationHandler::drawStrings(slots, texts, centred);
    // Must stay after the drawing, which still needs the previous texts and slots.
    NotificationHandler::set(kind, texts, slots);
}

void Ugfx::drawNotificationImage(unsigned kind, const std::string& imgPath)
{
    Images& im = images;
    const bool file = !imgPath.empty();
    // Each case below either sets this pointer or returns, and the code after the switch
    // dereferences it without a test. A new case has to do the same.
    gdispImage* pic = nullptr;
    switch (kind) {
    case NOTIFICATION_ERROR:
    case NOTIFICATION_ERROR_BY: pic = &im.error; break;
    case NOTIFICATION_INFO:
    case NOTIFICATION_SALE_CONFIRM: pic = lomvik ? &im.info_small : &im.info; break;
    case NOTIFICATION_WARNING: pic = lomvik ? &im.warning_small : &im.warning; break;
    case NOTIFICATION_OK: pic = lomvik ? &im.ok_small : &im.ok; break;
    case NOTIFICATION_PRINT: pic = &im.print; break;
    case NOTIFICATION_CLOSE_SHIFT: pic = lomvik ? &im.close_shift_small : &im.close_shift; break;
    case NOTIFICATION_OPEN_SHIFT: pic = &im.info; break;
    case NOTIFICATION_SHIFT_IS_OVER: pic = &im.shift_is_over; break;
    case NOTIFICATION_SALE_FINISH: pic = &im.sale_finish; break;
    case NOTIFICATION_SALE_FINISH_SUM: pic = &im.sale_finish_sum; break;
    case NOTIFICATION_PRINT_SLIP: pic = &im.print_slip; break;
    case NOTIFICATION_INTEG_TERM_MSG: pic = lomvik ? &im.integ_term_msg_small : &im.integ_term_msg; break;
    case NOTIFICATION_INTERNET_ON: pic = &im.internet_on; break;
    case NOTIFICATION_INTERNET_OFF: pic = &im.internet_off; break;
    case NOTIFICATION_INTERNET_ERROR: pic = &im.internet_error; break;
    case NOTIFICATION_ACTUAL_VERSION: pic = &im.actual_version; break;
    case NOTIFICATION_UPDATE_AVAILABLE: pic = &im.update_available; break;
    case NOTIFICATION_LOADING: pic = &im.loading; break;
    case NOTIFICATION_SALE_ENTER_SUM:
    case NOTIFICATION_CONSUMPTION_ENTER_SUM:
    case NOTIFICATION_REVERT_ENTER_SUM:
    case NOTIFICATION_ROUTE_SALE: {
        using NS = NotificationsSettings;
        // The second model shows its small route picture for all four kinds, even when a file is
        // given.
        if (lomvik)
            drawImageHorizontalCenter(40, im.routeSaleSmall);
        else if (file)
            drawImage(NS::img_sale_enter_sum_x, NS::img_sale_enter_sum_y, imgPath);
        else
            drawImage(NS::img_sale_enter_sum_x, NS::img_sale_enter_sum_y,
                      kind == NOTIFICATION_ROUTE_SALE ? im.routeSale : im.sale_enter_sum);
        return;
    }
    case NOTIFICATION_LOAD_SCREEN: drawImageHorizontalCenter(NotificationsSettings::img_load_screen_y, im.load_screen); return;
    case NOTIFICATION_USER: drawImageHorizontalCenter(lomvik ? 40 : NotificationsSettings::img_user_x, im.user); return;
    case NOTIFICATION_PROMO:
        if (file)
            drawImageCenter(imgPath);
        else
            drawImageCenter(im.promo);
        return;
    default: return;  // the cabinet, the defined loader, the message with a header, the QR code
    }
    const unsigned right = NotificationsSettings::img_right_x;
    // The order of the tests decides the place: centred near the top for the six kinds on the
    // second model, then a given file at the right, then the built-in picture. A file takes
    // precedence over the built-in picture in both places.
    if (lomvik && centredOnSecondModel(kind)) {
        if (file)
            drawImageHorizontalCenter(60, imgPath);
        else
            drawImageHorizontalCenter(60, *pic);
    } else if (file) {
        drawImageVerticalCenter(right, imgPath);
    } else if (!lomvik) {
        drawImageVerticalCenter(right, *pic);
    } else {
        // Leaves 10 pixels to the right of the picture: on a width of 320 a picture of 120 starts
        // at 190. The sum is signed so that a picture too wide for the screen shows up as a
        // negative start and is skipped, instead of turning into a huge unsigned coordinate.
        const long x = static_cast<long>(width) - pic->width - 10;
        if (x < 0) {
            std::printf("%s:: exit, bad picture start coord!\n", __func__);
            std::fflush(stdout);
            return;
        }
        drawImageVerticalCenter(static_cast<unsigned>(x), *pic);
    }
}

// ---- cabinet and QR ----

void Ugfx::drawCabinetScreen(const std::vector<std::string>& texts, const std::string& code)
{
    std::lock_guard<std::mutex> lk(notification_mutex);
    // Read before drawNotificationText, which stores this kind in the handler; asked afterwards,
    // the answer would be yes every time and the background would not be drawn.
    const bool shown = NotificationHandler::getType() == NOTIFICATION_KABINET;
    setCurrentScreenType(SCREEN_NOTIFICATIONS, 0);
    setCurrentScreenMode(MODE_NOTIFICATION);
    setColorForNotifScreen(NOTIFICATION_KABINET);
    if (!shown)
        drawBasicScreen();
    drawNotificationText(NOTIFICATION_KABINET, texts, bg_color);
    // All five cells are painted on every call, so a symbol that was deleted disappears. For a
    // code of two symbols, cells 0 and 1 show them, cell 2 has the cursor, and 3 and 4 are empty.
    // A code of five or more has no cursor. Symbols are taken byte by byte, so each must be a
    // single byte in UTF-8.
    for (uint8_t p = 0; p < 5; ++p) {
        const std::string symbol = p < code.size() ? code.substr(p, 1) : std::string();
        drawRectangleWithSymbol(symbol, p, p == code.size());
    }
}

void Ugfx::drawRectangleWithSymbol(const std::string& symbol, const uint8_t& position, bool cursor)
{
    // A sixth cell would start beyond the row laid out below, so it is refused with a message.
    if (position >= 5) {
        std::printf("%s:: Too big pos! Exit", __func__);
        std::fflush(stdout);
        return;
    }
    // Cells are an eighth of the width with gaps of a quarter cell. On 480 pixels w is 60 and the
    // cells start at 60, 135, 210, 285 and 360; the last ends at 420, which leaves 60 on both
    // sides. On a height of 320 they are 77 high and start at 223.
    const coord_t w = c(width) / 8;
    const coord_t h = static_cast<coord_t>(static_cast<float>(c(height) - 30) * 0.26666668f);
    const coord_t y = static_cast<coord_t>(static_cast<float>(c(height) - 30) * 0.6666667f + 30);
    const coord_t x = position * (w / 4 + w) + w;
    // A filled cell and the cursor cell are white, an empty one is tinted. The cursor cell also
    // gets a coloured lower edge.
    const color_t fill = symbol.empty() && !cursor ? 0xAE9F : 0xFFFF;
    const color_t lower = cursor ? 0xFD00 : fill;
    constexpr coord_t r = 7;
    // The rounded box is made of four corner circles, a middle and four side strips. The lower
    // circles come before the middle and the sides, which paint over their upper halves, so the
    // cursor colour stays in the bottom strip alone.
    gdispGFillCircle(GDISP, x + r, y + r, r, fill);
    gdispGFillCircle(GDISP, x + w - r, y + r, r, fill);
    gdispGFillCircle(GDISP, x + r, y + h - r, r, lower);
    gdispGFillCircle(GDISP, x + w - r, y + h - r, r, lower);
    gdispGFillArea(GDISP, x + r, y + r, w - 2 * r, h - 2 * r, fill);
    gdispGFillArea(GDISP, x, y + r, r, h - 2 * r, fill);
    // Eight wide and not seven, because the corner circles reach the pixel at x + w, one past the
    // box. The bottom strip is eight high for the same reason.
    gdispGFillArea(GDISP, x + w - r, y + r, 8, h - 2 * r, fill);
    gdispGFillArea(GDISP, x + r, y, w - 2 * r, r, fill);
    gdispGFillArea(GDISP, x + r, y + h - r, w - 2 * r, 8, lower);
    if (!symbol.empty())
        gdispGDrawStringBox(GDISP, x, y, w, h, symbol.c_str(), gdispOpenFont("robotoBold44"), 0x0000, justifyCenter);
}

// Draws the matrix as a square of whole-pixel modules, centred between the status bar and the
// caption. An empty matrix leaves the current screen untouched, and past that test n is at least
// 1, so the division below cannot be by zero.
void Ugfx::drawQrCode(const std::vector<std::vector<bool>>& matrix, const std::string& caption)
{
    std::lock_guard<std::mutex> lk(notification_mutex);
    if (matrix.empty())
        return;
    setCurrentScreenType(SCREEN_NOTIFICATIONS, 0);
    setCurrentScreenMode(MODE_QR_CODE);
    setColorForNotifScreen(NOTIFICATION_QR_CODE);
    drawBasicScreen();
    const coord_t W = c(width), H = c(height);
    if (!caption.empty()) {
        gdispGFillArea(GDISP, 0, H - 40, W, 40, 0xE71C);
        gdispGDrawStringBox(GDISP, 0, H - 40, W, 40, caption.c_str(),
                            gdispOpenFont(XreportScreenSettings::lower_bar_font.c_str()), 0x8410, justifyCenter);
    }
    // The margins keep the code off the edges and above the 40 pixel caption. On 480x320 a and b
    // are 460 and 230, so 25 modules get 230 / 25 = 9 pixels each, 225 in all. The square then
    // starts at x0 = 230 - 112 + 10 = 128 and y0 = 115 - 112 + 40 = 43 and ends at 268, clear of
    // the caption at 280.
    const coord_t a = W - 20, b = H - 90;
    // The cap keeps the size within a signed 16-bit coordinate; without it a huge matrix could
    // turn negative in the cast.
    const coord_t n = static_cast<coord_t>(std::min<size_t>(matrix.size(), 0x7FFF));
    const coord_t module = std::min(a, b) / n;
    if (module == 0)
        return;  // more modules than pixels: nothing readable to draw
    const coord_t total = n * module;
    const coord_t x0 = a / 2 - total / 2 + 10, y0 = b / 2 - total / 2 + 40;
    for (coord_t i = 0; i < n; ++i) {
        // The outer index runs across the screen and the inner one down, so each inner vector is a
        // column of the picture.
        const std::vector<bool>& column = matrix[static_cast<size_t>(i)];
        // A short or long inner row stays inside the square.
        const coord_t m = static_cast<coord_t>(std::min<size_t>(column.size(), static_cast<size_t>(n)));
        for (coord_t j = 0; j < m; ++j)
            gdispGFillArea(GDISP, x0 + module * i, y0 + module * j, module, module,
                           column[static_cast<size_t>(j)] ? 0x0000 : 0xFFFF);
    }
}
