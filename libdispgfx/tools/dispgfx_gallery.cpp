// The screen gallery: every operation of the colour display with CP866
// samples, bad bytes and over-long texts among them, one PNG a screen taken
// with fbshot from the framebuffer file. People look at the pictures; the
// sanitizer build runs it to see that no text is read or written past its
// buffer. Exits 1 when an operation gives another result than LCD_OK, the
// status bar does not hold its converted text, or a picture is not written.
//   dispgfx_gallery OUT_DIR
#include "graph_api.h"
#include "platform/cp866.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "scratch_root.h"
#include "toolrun/tool_runner.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// Draws one screen after another on a single MulticolorLCD and photographs each. main builds a
// scratch register root, moves to the icon folder, puts the platform clock under manual control
// and hands the display to the screen functions in turn. They pass operation results to check and
// take pictures with shot; both add to g_failures, which decides the exit status. The display
// object is shared, so what one function sets is still there for the next. The ticker thread
// touches the clock and its stop flag only, so the counters here need no lock.
int g_failures = 0;
std::string g_out;
unsigned g_shots = 0;

// A CP866 text from a UTF-8 source literal.
std::string cp(const std::string& utf8)
{
    std::string out;
    Cp866_FromUtf8(utf8.data(), utf8.size(), &out, true);
    return out;
}

// Bytes CP866 gives no letter: control bytes, DEL and 0xFF.
const std::string kBad = std::string("\x01\x07\x1B\x7F", 4) + cp("Цена") + "\xFF\xFF";
// The sentence is 58 characters with its outer spaces, so the text is 12 + 58 + 120 = 190 bytes.
// The 0xDB bytes, full blocks in CP866, are added after the conversion because they are not UTF-8.
const std::string kLong = cp(std::string(12, 'W') + " Очень длинная строка, которая не помещается в свою рамку ") +
                          std::string(120, '\xDB');

// Reports and counts a bad result but does not stop, so one failing operation still leaves the
// pictures of the later ones.
void check(Display::LCD_ERRORS_T result, const char* what)
{
    if (result != Display::LCD_OK) {
        std::fprintf(stderr, "dispgfx_gallery: %s gave %d\n", what, int(result));
        ++g_failures;
    }
}

// Calls lcdUpdate first, because fbshot reads the framebuffer file and knows nothing of the lcd
// object. A failed update is counted and the picture is still tried.
void shot(MulticolorLCD& lcd, const std::string& name)
{
    check(lcd.lcdUpdate(), "lcdUpdate");
    const std::string png = g_out + "/" + name + ".png";
    toolrun::ToolRun run = toolrun::RunTool({FBSHOT, "--fb", Platform_Path("/dev/fb0"), png});
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested before it. The
    // tool must have started, ended with 0 and left the file.
    if (!run.ran() || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 || !std::filesystem::exists(png)) {
        std::fprintf(stderr, "dispgfx_gallery: no picture %s\n", png.c_str());
        ++g_failures;
    }
    ++g_shots;
}

// Keeps the order of the strings: each becomes one StrParam, and an empty vector gives a TextParam
// without lines.
Display::TextParam lines(const std::vector<std::string>& texts)
{
    Display::TextParam t;
    for (const std::string& s : texts)
        t.param.push_back(Display::StrParam(s));
    return t;
}

// Pads to two digits so that the pictures sort by kind: 7 gives "07", 12 gives "12".
std::string number(unsigned n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Walks the notification kinds as plain numbers, so it relies on the enumerators running without a
// gap between the two bounds. Each kind gives two pictures, one with no text passed and one with
// four lines.
void notifications(MulticolorLCD& lcd)
{
    // CP866 has no rouble sign, so the third line also takes the converter through a character it
    // cannot map.
    const std::vector<std::string> given = {cp("Касса готова"), kBad, cp("Сумма: 1 234,56 ₽"), kLong};
    for (unsigned kind = NOTIFICATION_UNDEFINED; kind <= NOTIFICATION_MSG_WITH_HEADER; ++kind) {
        check(lcd.menuDraw({{cp("Продажа"), true, true}}, 1), "menuDraw");  // each notification in full
        check(lcd.outMsg(Display::TextParam(), NOTIFICATIONS(kind)), "outMsg standard");
        shot(lcd, "notification-" + number(kind) + "-standard");
        check(lcd.outMsg(lines(given), NOTIFICATIONS(kind)), "outMsg lines");
        shot(lcd, "notification-" + number(kind) + "-lines");
    }
    // Seven lines: five slots.
    check(lcd.outMsg(lines({"1", "2", "3", "4", "5", "6", "7"}), NOTIFICATION_INFO), "outMsg seven");
    shot(lcd, "notification-seven-lines");
}

void cabinet(MulticolorLCD& lcd)
{
    const Display::TextParam text = lines({cp("Код привязки к кабинету"), cp("Введите код с сайта")});
    // Codes of 2, 5, 7 and 0 characters, to show how the code's place copes with different
    // lengths.
    for (const char* code : {"12", "12345", "1234567", ""}) {
        check(lcd.outCabinetScreen(text, code), "outCabinetScreen");
        // An empty code would leave the file name ending in a bare dash, so it is named "empty".
        shot(lcd, std::string("cabinet-code-") + (*code ? code : "empty"));
    }
    // Three lines where the calls above pass two, the first with bad bytes and the others
    // over-long.
    check(lcd.outCabinetScreen(lines({kBad, kLong, kLong}), "9"), "outCabinetScreen bad");
    shot(lcd, "cabinet-bad-text");
}

// Builds a matrix that only looks like a QR code: the corner squares are real in shape, the rest
// is a fixed pattern that carries no data. It is indexed column first, matrix[x][y].
void qr(MulticolorLCD& lcd)
{
    std::vector<std::vector<bool>> matrix(25, std::vector<bool>(25));
    for (unsigned x = 0; x < 25; ++x)
        for (unsigned y = 0; y < 25; ++y) {
            // The 7x7 squares at top left, top right and bottom left; the fourth corner has none,
            // as in a real code.
            const bool finder = (x < 7 && y < 7) || (x > 17 && y < 7) || (x < 7 && y > 17);
            // Folds the far squares onto 0..6, so that one formula draws all three: x = 18 gives
            // fx 0, x = 24 gives fx 6.
            const unsigned fx = x > 17 ? x - 18 : x, fy = y > 17 ? y - 18 : y;
            // A corner square is a dark ring, a light ring and a dark 3x3 core: (18, 0) folds to
            // (0, 0) and is dark, (19, 1) to (1, 1) and is light, (20, 2) to (2, 2) and is dark.
            // Elsewhere the remainder decides: (10, 10) gives 200 % 5 = 0, dark; (11, 10) gives
            // 207 % 5 = 2, light.
            matrix[x][y] = finder ? (fx == 0 || fx == 6 || fy == 0 || fy == 6 || (fx > 1 && fx < 5 && fy > 1 && fy < 5))
                                  : ((x * 7 + y * 13) % 5 < 2);
        }
    lcd.outQrCodeScreen(cp("Отсканируйте код"), matrix);
    shot(lcd, "qr-25");
    lcd.outQrCodeScreen(kBad, matrix);
    shot(lcd, "qr-bad-caption");
    std::vector<std::vector<bool>> empty;
    // An empty matrix has no first column to take a size from, so the drawing has to cope without
    // matrix[0].
    lcd.outQrCodeScreen(kLong, empty);
    shot(lcd, "qr-empty");
}

// Gives the same filled parameter to each input type, so the pictures show which labels a type
// uses. The second round repeats this with bad texts, and the last two calls leave texts out.
void inputs(MulticolorLCD& lcd)
{
    Display::InputParam p;
    p.lb_top_left = cp("Сумма");
    p.lb_top_center = cp("Вес");
    p.lb_top_right = cp("Тара");
    p.lb_top_middle_left = cp("Цена за кг");
    p.lb_top_middle_right = cp("89,90");
    p.lb_middle_left = cp("Маршрут");
    p.lb_middle_center = cp("Итого");
    p.lb_middle_right = cp("кг");
    p.lb_bottom_center_1 = cp("Введите сумму");
    p.lb_bottom_center_2 = cp("и нажмите «Ввод»");
    p.lb_bottom_right = cp("Ввод");
    p.lb_bottom_left = cp("Отмена");
    p.input_value = "1234";
    p.input_value_left = "0,350";
    struct Type {
        INPUT_TYPES type;
        const char* name;
    };
    const std::vector<Type> types = {{INPUT_PASSWORD, "password"}, {INPUT_SUM, "sum"},
                                     {INPUT_VALUE, "value"},       {INPUT_WEIGHT_WITH_TARE, "weight"},
                                     {INPUT_X_SALES, "x-sales"},   {INPUT_ROUTE, "route"},
                                     {INPUT_PHONE, "phone"}};
    for (const Type& t : types) {
        check(lcd.inputScreen(p, t.type), "inputScreen");
        shot(lcd, std::string("input-") + t.name);
    }
    Display::InputParam bad;
    // Pointers to the same fourteen strings that are filled in p. A text field added to InputParam
    // has to be added here too, or its bad-text case is not drawn.
    for (std::string* s : {&bad.lb_top_left, &bad.lb_top_center, &bad.lb_top_right, &bad.lb_top_middle_left,
                           &bad.lb_top_middle_right, &bad.lb_middle_left, &bad.lb_middle_center,
                           &bad.lb_middle_right, &bad.lb_bottom_center_1, &bad.lb_bottom_center_2,
                           &bad.lb_bottom_right, &bad.lb_bottom_left, &bad.input_value, &bad.input_value_left})
        *s = kLong + kBad;
    for (const Type& t : types) {
        check(lcd.inputScreen(bad, t.type), "inputScreen bad");
        shot(lcd, std::string("input-") + t.name + "-bad");
    }
    // Works on a copy and clears only the first bottom line, so the second has to stand without
    // it.
    Display::InputParam sum = p;
    sum.lb_bottom_center_1.clear();
    check(lcd.inputScreen(sum, INPUT_SUM), "inputScreen sum");
    shot(lcd, "input-sum-second-line-only");
    check(lcd.inputScreen(Display::InputParam(), INPUT_PASSWORD), "inputScreen empty password");
    shot(lcd, "input-password-empty");
}

void menus(MulticolorLCD& lcd)
{
    std::vector<Display::MenuListItem> items;
    const char* names[] = {"Продажа", "Возврат", "Смена", "Отчёты", "Настройки", "Сервис",
                           "Кабинет", "Связь",   "Товары", "Кассиры", "Ещё один", "Двенадцатый"};
    // The first flag is false for items 3, 7 and 11, so both of its looks appear in the list. The
    // bound 12 must match the number of names.
    for (unsigned i = 0; i < 12; ++i)
        items.push_back({cp(names[i]), i % 4 != 3, true});
    check(lcd.menuDraw(items, 3), "menuDraw");
    shot(lcd, "menu-12");
    // The same items with the cursor one further, so the two pictures should differ only by the
    // move.
    check(lcd.menuDraw(items, 4), "menuDraw move");
    shot(lcd, "menu-12-moved");
    std::vector<Display::MenuListItem> bad = {{kBad, true, true}, {kLong, true, true}, {"", true, false}};
    // Cursor 20 on three items, one of them with an empty name and its last flag off.
    check(lcd.menuDraw(bad, 20), "menuDraw beyond");
    shot(lcd, "menu-cursor-beyond");
    check(lcd.menuDraw({}, 1), "menuDraw empty");
    shot(lcd, "menu-empty");
}

void lists(MulticolorLCD& lcd)
{
    Display::ListItem a, b;
    a.text = cp("Наличные");
    a.right_text = cp("1 000,00");
    b.text = cp("Безналичные");
    b.subscript = cp("Банковская карта");
    b.image_id = CHECK_MARK;
    check(lcd.listDraw({a, b}, 1), "listDraw");
    shot(lcd, "list-2");
    check(lcd.listDraw({}, 1), "listDraw empty");
    shot(lcd, "list-empty");
    std::vector<Display::ListItem> four(4);
    // Spreads the options so that the rows differ: row 0 has the backlight, row 1 the bad bytes
    // and its own text colour, row 2 the long right text, row 3 the picture and the disabled
    // state. Rows 1 and 3 also carry a long subscript.
    for (unsigned i = 0; i < 4; ++i) {
        four[i].text = i == 1 ? kBad : kLong;
        four[i].subscript = i % 2 ? kLong : "";
        four[i].right_text = i == 2 ? kLong : "";
        four[i].image_id = i == 3 ? ATTENTION : NO_PICTURE;
        four[i].backlight_enable = i == 0;
        // Set on all four rows while only row 0 enables the backlight, so a colour showing on
        // another row means the flag was ignored.
        four[i].backlight_color = 0x2196F3;
        four[i].custom_text_color = i == 1;
        four[i].text_color = 0xD32F2F;
        four[i].isDisabled = i == 3;
    }
    // Cursor 9 lies past the four rows.
    check(lcd.listDraw(four, 9), "listDraw bad");
    shot(lcd, "list-4-bad");
}

void sales(MulticolorLCD& lcd)
{
    std::vector<Display::SaleItem> items;
    const char* names[] = {"Молоко 3,2%", "Хлеб бородинский", "Сыр", "Яблоки"};
    // Each optional trait sits on one item: the description on 1, the price with a thousands group
    // on 2, the weighed goods with a fractional count on 3.
    for (unsigned i = 0; i < 4; ++i) {
        Display::SaleItem s;
        s.name = cp(names[i]);
        s.price = i == 2 ? "1 234,50" : "89,90";
        s.description = i == 1 ? cp("Нарезанный") : "";
        s.count = i == 3 ? "0,750" : "2";
        s.isWeight = i == 3;
        s.measure = cp(i == 3 ? "кг" : "шт");
        items.push_back(s);
    }
    check(lcd.drawSalesList(items, 2, {"1 504,05", cp("Скидка 10%")}, false), "drawSalesList");
    shot(lcd, "sale-4");
    check(lcd.drawSalesList(items, 1, {"1 504,05", ""}, false), "drawSalesList");
    shot(lcd, "sale-4-no-extra");
    // The one call here with the last argument true; its first total also holds words, not just a
    // sum.
    check(lcd.drawSalesList(items, 4, {cp("К оплате 1 504,05"), ""}, true), "drawSalesList flag");
    shot(lcd, "sale-4-flag");
    Display::SaleItem bad;
    bad.name = kLong;
    bad.description = kBad;
    bad.count = kLong;
    bad.price = kLong;
    bad.measure = kBad;
    check(lcd.drawSalesList({bad, bad}, 1, {kLong, kBad}, false), "drawSalesList bad");
    shot(lcd, "sale-bad");
}

void xreport(MulticolorLCD& lcd)
{
    check(lcd.xReportDraw({"12 345,67", "20 000,00", "1 200,00", "5 000,00", "3 000,00", "99 999,99"}), "xReportDraw");
    shot(lcd, "x-report");
    check(lcd.xReportDraw(Display::XreportParam()), "xReportDraw empty");
    shot(lcd, "x-report-empty");
}

void datetime(MulticolorLCD& lcd)
{
    check(lcd.dateTime(3, {"17.12.2026", "23:59"}), "dateTime");
    shot(lcd, "date-time");
    check(lcd.dateTime(12, {"17.12.2026", "23:59"}), "dateTime move");
    shot(lcd, "date-time-moved");
    // Position 200 is far past the two before it, and the texts change length as well: a shorter
    // date and a longer time.
    check(lcd.dateTime(200, {"17.12.26", "23:59:59"}), "dateTime beyond");
    shot(lcd, "date-time-beyond");
}

void scroll(MulticolorLCD& lcd)
{
    std::vector<Display::ScrollItem> items = {Display::ScrollItem("Header"), Display::ScrollItem("Line of text"),
                                              Display::ScrollItem("Footer")};
    items[0].header = true;
    items[0].alignCenter = true;
    items[2].footer = true;
    check(lcd.scrollScreen(items, 50, 5, true, NOTIFICATION_INFO), "scrollScreen");
    shot(lcd, "scroll-page");
    // The vector type is spelled out so that the call takes plain strings and not ScrollItems.
    check(lcd.scrollScreen(std::vector<std::string>{"One", "Two", "Three", "Four", "Five", "Six"}, 150, 5, true,
                           NOTIFICATION_WARNING),
          "scrollScreen strings");
    shot(lcd, "scroll-strings");
    // Zero for both numbers, the case in which a scroll position or page size used as a divisor
    // would fail.
    check(lcd.scrollScreen(items, 0, 0, true, NOTIFICATION_INFO), "scrollScreen no lines");
    shot(lcd, "scroll-no-lines");
}

// Sends the keys one call at a time and takes a single picture at the end, so the grid is complete
// only if earlier keys stay on the screen.
void keys(MulticolorLCD& lcd)
{
    const uint8_t columns = 5, rows = 4;
    for (uint8_t y = 0; y < rows; ++y)
        for (uint8_t x = 0; x < columns; ++x) {
            Display::testKey k;
            k.xPos = x;
            k.yPos = y;
            k.isDoubleKey = y == 3 && x == 0;
            k.isOn = (x + y) % 3 == 0;
            // Letters follow the cell number: x = 2, y = 1 gives 1 * 5 + 2 = 7, an 'H'. The double
            // key takes cells 15 and 16, so 'P' and 'Q' do not appear.
            k.name = k.isDoubleKey ? "Enter" : std::string(1, char('A' + y * columns + x));
            check(lcd.testKeyScreen(k, columns, rows), "testKeyScreen");
            // The double key covers two columns, so the cell to its right is skipped and 19 calls
            // fill the 20 cells.
            if (k.isDoubleKey)
                ++x;
        }
    shot(lcd, "key-grid");
    uint8_t zero = 0;
    // A grid of no columns and no rows must still give LCD_OK; no picture is taken of it.
    check(lcd.testKeyScreen(Display::testKey(), zero, zero), "testKeyScreen zero");
}

void statusBar(MulticolorLCD& lcd)
{
    Display::StatusBarParam p;
    p.text = cp("Смена открыта");
    p.net_2g_state = Display::STATE_OK;
    p.net_wlan_state = Display::STATE_ERROR;
    // STATE_CONNECT is given to no other indicator, so the check after getStatusBar would also
    // notice states that changed places.
    p.net_eth_state = Display::STATE_CONNECT;
    p.cabinet_state = Display::STATE_DISCONNECT;
    p.bluetoothState = Display::STATE_OK;
    p.chargePercent = 55;
    check(lcd.setScreenType(SCREEN_MAIN_MENU), "setScreenType");
    check(lcd.lcdClear(), "lcdClear");
    check(lcd.menuDraw({{cp("Продажа"), true, true}}, 1), "menuDraw");
    check(lcd.setStatusBar(p, Display::BAR_UPDATE_ALL), "setStatusBar");
    check(lcd.updateStatusBar(), "updateStatusBar");
    shot(lcd, "status-bar");
    Display::StatusBarParam back;
    uint32_t colour = 0;
    check(lcd.getStatusBar(back, colour), "getStatusBar");
    if (back.net_eth_state != Display::STATE_CONNECT) {
        std::fprintf(stderr, "dispgfx_gallery: the status bar lost its states\n");
        ++g_failures;
    }
    // Only the text is marked for update this time. No later step sets the bar again, so the
    // screens after this one are drawn with this text in it.
    p.text = kLong + kBad;
    check(lcd.setStatusBar(p, Display::BAR_UPDATE_TXT), "setStatusBar bad");
    check(lcd.updateStatusBar(), "updateStatusBar");
    shot(lcd, "status-bar-bad");
}

// Takes the loader through its whole course: on at 40, moved to 70, reset, off.
void loader(MulticolorLCD& lcd)
{
    Display::LoaderParam p;
    p.pos = 40;
    check(lcd.menuDraw({{cp("Печать"), true, true}}, 1), "menuDraw");
    check(lcd.loader(Display::ON_DEFINED, p), "loader on");
    // With the manual clock no time passes by itself. Five ticks of 10 ms are the least the loader
    // gets before the picture, as the ticker in main advances the clock too.
    Platform_TicksAdvance(5);
    shot(lcd, "loader-40");
    p.pos = 70;
    check(lcd.loader(Display::UPDATE_PARAM, p), "loader position");
    Platform_TicksAdvance(5);
    shot(lcd, "loader-70");
    check(lcd.loader(Display::RESET, p), "loader reset");
    check(lcd.loader(Display::OFF, p), "loader off");
    shot(lcd, "loader-off");
}

// The operations that draw nothing.
void quiet(MulticolorLCD& lcd)
{
    char buf[16] = {};
    check(lcd.checkListDraw(cp("Список"), {}, 1), "checkListDraw");
    check(lcd.saveScreen(buf), "saveScreen");
    check(lcd.printScreen(buf), "printScreen");
    check(lcd.setScreenMode(3), "setScreenMode");
    lcd.setOutTimeInTray(false);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dispgfx_gallery OUT_DIR\n");
        return 2;
    }
    // Made absolute before the chdir below, which would otherwise send a relative OUT_DIR into the
    // icon folder.
    g_out = std::filesystem::absolute(argv[1]).string();
    std::error_code ec;
    std::filesystem::create_directories(g_out, ec);
    // Must come before the display object: it sets REGISTER_ROOT and creates the framebuffer file
    // that shot later reads.
    const std::string root = MakeScratchRoot("dispgfx-gallery");
    if (root.empty())
        return 1;
    if (::chdir(DISPGFX_ICO_PARENT) != 0) {
        std::fprintf(stderr, "dispgfx_gallery: no icons at %s\n", DISPGFX_ICO_PARENT);
        return 1;
    }
    // The platform clock runs by hand: the panel test's 12 s pass at once.
    Platform_TicksSetManual(true);
    std::atomic<bool> ticking{true};
    // A wait inside a display call blocks this thread, so another one has to move the clock. Each
    // round adds 100 ticks, or 1 s, so a wait of 12 s ends after about 12 rounds.
    std::thread ticker([&] {
        while (ticking) {
            Platform_TicksAdvance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        // The inner block ends the display's life while the clock still ticks and the scratch root
        // still exists, so its destructor can rely on both.
        MulticolorLCD lcd(480, 272, Display::DISPLAY_CASHIER, Display::COUNTRY_RF, Display::TARVEL);
        lcd.setOutTimeInTray(false);  // the pictures do not depend on the time of day
        // Goes first because it also sets the main-menu screen type.
        statusBar(lcd);
        notifications(lcd);
        cabinet(lcd);
        qr(lcd);
        inputs(lcd);
        menus(lcd);
        lists(lcd);
        sales(lcd);
        xreport(lcd);
        datetime(lcd);
        scroll(lcd);
        keys(lcd);
        loader(lcd);
        check(lcd.testDisplay(), "testDisplay");
        shot(lcd, "test-display");
        quiet(lcd);
    }
    // The ticker must be stopped and joined before main returns; destroying a std::thread that is
    // still joinable ends the program.
    ticking = false;
    ticker.join();
    RemoveScratchRoot(root);
    std::printf("dispgfx_gallery: %u pictures in %s, %d failures\n", g_shots, g_out.c_str(), g_failures);
    return g_failures ? 1 : 0;
}
