// List, menu, selection and scroll screens: which part of a longer list is
// visible, which visible row carries the cursor, and the rows handed to the
// colour display (at most four rows, five lines on a scroll page).
#include "EncodeConvertor.h"
#include "MenuTree.h"
#include "convert.h"
#include "lcd.h"
#include "logstore/logstore.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds the rows for menus, check lists, selection boxes and paged text. The menu, check and
// selection methods take lcdMutex, choose a window of item positions counted from 1, fill the rows
// and pass them to lcdDrawList, with lcd_update after it. The window is remembered in different
// places: listFirstRow and listLastRow for the check list, windowFirst and windowLast for the
// numbered selection boxes, and the caller's own first and last for the single-select list.
// scrollScreen bypasses lcdDrawList and sends UTF-8 lines straight to the display.
constexpr size_t kRows = 4;
constexpr size_t kScrollLines = 5;
constexpr unsigned kPagerLineBytes = 32;
constexpr uint32_t kMenuHighlight = 0x607D8B;

// A choice row: the caption, with the check mark when chosen.
Display::ListItem choiceRow(const Lcd::item_selection& item, bool mark)
{
    Display::ListItem row;
    row.text = item.caption;
    // Only the exact value 1 counts as chosen; any other value leaves the row without a mark, even
    // when marks are wanted.
    row.image_id = mark && item.selected == 1 ? CHECK_MARK : NO_PICTURE;
    return row;
}

// Rows first..first+count-1 (1-based) of a choice list and the visible row of
// the last chosen item among them (1 if none). False when a row is past the end.
bool choiceRows(const std::vector<Lcd::item_selection>& items, size_t first, size_t count,
                std::vector<Display::ListItem>& rows, uint8_t& cursor)
{
    cursor = 1;
    for (size_t i = 0; i < count; ++i) {
        const size_t index = first + i;
        // Positions count from 1, so first = 0 fails on the first row. Rows pushed before a
        // failure stay in the vector.
        if (index < 1 || index > items.size())
            return false;
        rows.push_back(choiceRow(items[index - 1], true));
        // The cursor is a place in the window, not in the list: with first = 3 and item 5 chosen,
        // i is 2 and the cursor becomes 3. A later chosen row overwrites an earlier one.
        if (items[index - 1].selected == 1)
            cursor = static_cast<uint8_t>(i + 1);
    }
    return true;
}

} // namespace

std::string Lcd::getMenuName(MENU_ID id)
{
    // The cast lets the cases be plain numbers. An id without a case gives an empty string, so a
    // caller must be ready for a screen with no name.
    switch (static_cast<int>(id)) {
    case 130: return CP866_TEXT("Подключение устройства");
    case 193: return CP866_TEXT("Продажа в суммовом режиме");
    case 213: return CP866_TEXT("Код кондуктора");
    case 214: return CP866_TEXT("Номер наряда");
    case 215: return CP866_TEXT("Номер рейса");
    case 216: return CP866_TEXT("Бортовой номер");
    case 217: return CP866_TEXT("Код маршрута");
    case 218: return CP866_TEXT("Зона начала поездки");
    case 219: return CP866_TEXT("ГТС транс. средства");
    case 220: return CP866_TEXT("Номер ТС");
    case 221: return CP866_TEXT("Тип ТС");
    case 222: return CP866_TEXT("Код перевозчика");
    default: return std::string();
    }
}

// Takes no lock and does no refresh. The screen methods call it with lcdMutex already held, and
// std::mutex cannot be locked twice by one thread, so a lock must not be added here.
Display::LCD_ERRORS_T Lcd::lcdDrawList(const std::vector<Display::ListItem>& rows, const uint8_t& cursor,
                                       const std::string& status)
{
    updateStatusBarUnlocked(status);
    const Display::LCD_ERRORS_T rc = display->listDraw(rows, cursor);
    // A failed draw returns before lcdEventList, so the event is raised just for rows the display
    // accepted. The status bar has been updated by then in either case.
    if (rc != Display::LCD_OK) {
        logERR_c(0, "%s, Lcd error!", __PRETTY_FUNCTION__);
        return rc;
    }
    lcdEventList(rows, cursor);
    return rc;
}

// Cursor 0 matches none of the rows, which count from 1. The caller still has to see to locking
// and to lcd_update.
Display::LCD_ERRORS_T Lcd::draw_list(const std::vector<Display::ListItem>& rows)
{
    return lcdDrawList(rows, 0, std::string());
}

int Lcd::lcd_draw_menu(std::vector<MenuItemData> items, unsigned cursor)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_loader_off();
    if (items.empty())
        return -1;
    const size_t n = items.size();
    const size_t shown = std::min(kRows, n);
    size_t selected = cursor;
    size_t first = 1;
    // A cursor past the end falls back to item 1 at the top of the list. Otherwise the window
    // moves once the cursor passes row 4: with 10 items and cursor 7, first is 4, rows 4 to 7 are
    // shown and the cursor is on visible row 4. Cursor 0 highlights nothing and leaves cursorRow
    // at 1.
    if (cursor > n)
        selected = 1;
    else if (cursor > kRows)
        first = cursor - (kRows - 1);  // the cursor sits on the bottom row
    std::vector<Display::ListItem> rows;
    uint8_t cursorRow = 1;
    for (size_t i = 0; i < shown; ++i) {
        const size_t index = first + i;
        if (index > n) {
            logERR_c(0, "%s", "ERROR: index > size of list");
            return -1;
        }
        Display::ListItem row;
        row.text = items[index - 1].name;
        row.subscript = items[index - 1].subscript;
        row.image_id = NO_PICTURE;
        if (index == selected) {
            row.backlight_enable = true;
            row.backlight_color = kMenuHighlight;
            cursorRow = static_cast<uint8_t>(i + 1);
        }
        rows.push_back(row);
    }
    lcdDrawList(rows, cursorRow, std::string());
    lcd_update(MATRIX_CASHIER);
    return 0;
}

int Lcd::lcd_draw_check_list(std::vector<item_selection>& items, unsigned cursor)
{
    logDBG_c(0, "%s", "lcd_draw_check_list");
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_clear(DISPLAY_CASHIER);
    if (items.empty())
        return -1;
    // The window stays until the cursor leaves it.
    const int32_t n = static_cast<int32_t>(std::min<size_t>(items.size(), INT32_MAX));
    const int32_t shown = std::min<int32_t>(static_cast<int32_t>(kRows), n);
    const int32_t span = shown - 1;
    const int32_t c = static_cast<int32_t>(std::min<unsigned>(cursor, INT32_MAX));
    // A list this short fits whole, so any window left from an earlier call is replaced.
    if (n <= 3) {
        listFirstRow = 1;
        listLastRow = n;
    } else if (c > n) {
        listFirstRow = 1;
        listLastRow = 1 + span;
    } else if (c <= static_cast<int32_t>(kRows)) {
        if (c <= listFirstRow) {
            listFirstRow = c;
            listLastRow = c + span;
        } else if (c >= listLastRow) {
            listFirstRow = 1;
            listLastRow = shown;
        }
    } else {
        // Further down, the window moves by just enough to show the cursor: from 1 to 4, cursor 5
        // gives 2 to 5. Here n is above 4, so span is 3.
        if (c >= listLastRow) {
            listLastRow = c;
            listFirstRow = c - span;
        }
        if (c <= listFirstRow) {
            listFirstRow = c;
            listLastRow = c + span;
        }
    }
    std::vector<Display::ListItem> rows;
    uint8_t cursorRow = 1;
    for (int32_t i = 0; i < shown; ++i) {
        const int32_t index = listFirstRow + i;
        // The window comes from fields that outlive the call, so each position is checked against
        // the present list before items is read. A miss returns -1 with nothing drawn.
        if (index < 1 || index > n) {
            logERR_c(0, "%s", "ERROR: index > size of list");
            return -1;
        }
        rows.push_back(choiceRow(items[static_cast<size_t>(index - 1)], true));
        if (index == c)
            cursorRow = static_cast<uint8_t>(i + 1);
    }
    lcdDrawList(rows, cursorRow, std::string());
    lcd_update(MATRIX_CASHIER);
    return 0;
}

int Lcd::lcd_draw_selection_box(uint16_t window, uint16_t first, std::vector<item_selection>& items)
{
    // The window tables hold windowCapacity entries.
    if (window >= windowCapacity) {
        logERR_c(0, "%s: window %u is out of range", __PRETTY_FUNCTION__, static_cast<unsigned>(window));
        return -1;
    }
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_clear(DISPLAY_CASHIER);
    if (items.empty())
        return -1;
    const size_t n = items.size();
    size_t top = 1;
    size_t shown = n;
    if (n > kRows) {
        shown = kRows;
        // A full window of four must fit, so the largest usable first is n - 3. With 10 items, 7
        // shows rows 7 to 10, while 8, like 0 and 1, shows the list from the top.
        top = first < 2 || first > n - (kRows - 1) ? 1 : first;
    }
    // The real window is stored, after any fallback to the top, and even when the loader keeps the
    // screen from being drawn below.
    windowFirst[window] = static_cast<int32_t>(top);
    windowLast[window] = static_cast<int32_t>(top + shown - 1);
    std::vector<Display::ListItem> rows;
    uint8_t cursorRow = 1;
    choiceRows(items, top, shown, rows, cursorRow);
    for (Display::ListItem& row : rows)
        row.backlight_background = false;
    if (!loaderActive) {
        lcdDrawList(rows, cursorRow, std::string());
        lcd_update(MATRIX_CASHIER);
    }
    return 0;
}

uint16_t Lcd::draw_selection_box_wth_header(std::vector<item_selection>& items, std::string header, uint16_t first)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_clear(DISPLAY_CASHIER);
    const size_t n = items.size();
    size_t top = 1;
    size_t shown = n;
    if (n > 3) {
        // A first index past the largest one shows the rows that remain.
        top = static_cast<size_t>(first) + 1;
        shown = top > n ? 0 : std::min(kRows, n - top + 1);
    }
    std::vector<Display::ListItem> rows;
    uint8_t cursorRow = 1;
    choiceRows(items, top, shown, rows, cursorRow);
    if (!loaderActive) {
        lcdDrawList(rows, cursorRow, header);
        lcd_update(MATRIX_CASHIER);
    }
    // The result is the largest zero-based first that still fills four rows: 10 items give 6, and
    // four or fewer give 0. It is capped to fit the 16-bit return type.
    return n >= kRows ? static_cast<uint16_t>(std::min<size_t>(n - kRows, UINT16_MAX)) : 0;
}

bool Lcd::drawSingleSelectList(std::vector<item_selection>& items, std::string header, uint16_t cursor,
                               uint16_t& first, uint16_t& last, bool markChosen)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    const size_t n = items.size();
    const size_t shown = std::min(kRows, n);
    if (n == 0 || cursor == 0) {
        logERR_c(0, CP866_TEXT("%s: Выход из отрисовки, numOfStrings = %d, размер списка = %d, тек позиция(>0) = %d "),
                 __PRETTY_FUNCTION__, static_cast<int>(shown), static_cast<int>(std::min<size_t>(n, INT32_MAX)),
                 static_cast<int>(cursor));
        return false;
    }
    // The pair belongs to the caller and is carried from call to call. A cursor past the end or a
    // pair that spans no rows, such as 0 and 0 on first use, restarts the window at the top.
    if (cursor > n || last <= first) {
        first = 1;
        last = static_cast<uint16_t>(shown);
    }
    // Scrolls by just enough to reach the cursor. With 10 items and window 1 to 4, cursor 6 gives
    // 3 to 6; cursor 2 then gives 2 to 5.
    if (cursor > last) {
        last = cursor;
        first = static_cast<uint16_t>(cursor + 1 - shown);
    }
    if (cursor < first) {
        first = cursor;
        last = static_cast<uint16_t>(cursor - 1 + shown);
    }
    // Full-width positions: lists longer than 256 items show their own rows.
    std::vector<Display::ListItem> rows;
    uint8_t cursorRow = 1;
    for (size_t i = 0; i < shown; ++i) {
        const size_t index = static_cast<size_t>(first) + i;
        // The pair may come from an earlier call, so every position is checked before items is
        // read; false means nothing was drawn.
        if (index < 1 || index > n) {
            logERR_c(0, "%s", "ERROR: listIndex > size of list");
            return false;
        }
        const item_selection& item = items[index - 1];
        Display::ListItem row = choiceRow(item, markChosen);
        row.subscript = item.subscript;
        row.right_text = item.rightText;
        rows.push_back(row);
        if (index == cursor)
            cursorRow = static_cast<uint8_t>(i + 1);
    }
    if (!loaderActive) {
        lcdDrawList(rows, cursorRow, header);
        lcd_update(MATRIX_CASHIER);
    }
    return true;
}

int Lcd::lcd_draw_scroll_screen(std::string text, unsigned position)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    logDBG_c(0, "%s", "DRAW SCROLL SCREEN");
    const std::vector<std::string> lines = Convert::splitStringLength(text, kPagerLineBytes);
    // Positions count from 1 and 0 is taken as 1. A position past the last line yields no rows,
    // and an empty list is drawn.
    const size_t first = position < 1 ? 1 : position;
    std::vector<Display::ListItem> rows;
    for (size_t index = first; index < first + kRows && index <= lines.size(); ++index) {
        Display::ListItem row;
        row.text = lines[index - 1];
        row.image_id = NO_PICTURE;
        row.backlight_background = false;
        rows.push_back(row);
    }
    if (!loaderActive) {
        lcdDrawList(rows, 0, std::string());
        lcd_update(MATRIX_CASHIER);
    }
    // The number of lines beyond one page of four: 10 lines give 6. Shorter texts give a negative
    // number, so 2 lines give -2.
    return static_cast<int>(std::min<size_t>(lines.size(), INT32_MAX - 4)) - 4;
}

Lcd::SCROLL_ERR Lcd::scrollScreen(std::vector<std::string> lines, uint64_t& scroll, const scrollScreenParam_t& param)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_clear(DISPLAY_CASHIER);
    const size_t n = lines.size();
    if (n == 0) {
        logERR_c(0, "%s Text is empty!", __PRETTY_FUNCTION__);
        return SCROLL_TEXT_EMPTY;
    }
    // The first line is taken as the header, so a single line has no body to show. As with empty
    // text, the cashier's screen is already cleared by then.
    if (n == 1) {
        logERR_c(0, "%s Only header!", __PRETTY_FUNCTION__);
        return SCROLL_ONLY_HEADER;
    }
    size_t shown = n;
    bool needScroll = false;
    if (n <= kScrollLines) {
        logWARN_c(0, "%s Without scroll", __PRETTY_FUNCTION__);
        // Everything fits, so the caller's position is reset; the loop below adds scroll to each
        // index and would read past the end otherwise.
        scroll = 0;
    } else {
        shown = kScrollLines;
        needScroll = true;
        // Compared without adding, so a huge position cannot wrap past the end.
        if (scroll > n - kScrollLines) {
            logDBG_c(0, "%s Scroll\t:\t%llu is too high!", __PRETTY_FUNCTION__,
                     static_cast<unsigned long long>(scroll));
            // The corrected position goes back to the caller through the reference, so its next
            // step starts from a page that exists.
            scroll = n - kScrollLines;
        }
    }
    // The test order matters: n - kScrollLines is unsigned and would wrap for fewer than five
    // lines, but it is not evaluated when needScroll is false.
    const bool atEnd = !needScroll || scroll == n - kScrollLines;
    EncodeConvertor conv;
    std::vector<Display::ScrollItem> items;
    for (size_t i = 0; i < shown; ++i) {
        int err = 0;
        Display::ScrollItem item(conv.CP866toUTF8(lines[static_cast<size_t>(scroll) + i], &err));
        item.alignCenter = param.alignCenter;
        // Header and footer belong to the text, not to the page: the header style appears just
        // with line one in view, and the footer style just on the last page.
        item.header = param.header && i == 0 && scroll == 0;
        item.footer = param.footer && i + 1 == shown && atEnd;
        items.push_back(item);
    }
    uint64_t percent = 0;
    // The share of the scrollable distance, rounded down. Nine lines leave 4 steps, so scroll 1
    // gives 25 and scroll 4 gives 100. Without scrolling it stays 0, which also avoids dividing by
    // zero.
    if (needScroll)
        percent = static_cast<uint64_t>(std::floor(static_cast<double>(scroll) *
                                                   (100.0 / static_cast<double>(n - shown))));
    display->scrollScreen(items, percent, static_cast<uint8_t>(kScrollLines), needScroll,
                          param.notificationColorScheme);
    lcdEventScroll(items, percent, static_cast<uint8_t>(kScrollLines), needScroll);
    lcd_update(MATRIX_CASHIER);
    return SCROLL_OK;
}
