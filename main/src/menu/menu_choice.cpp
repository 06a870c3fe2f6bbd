// Choice and scroll dialogs of the menu thread and the busy indicator: each
// dialog draws a list screen of the Lcd, reads keys and redraws until the
// cashier confirms or leaves. The choice lives in the caller's vector or
// number; nothing is kept between calls.
#include "EncodeConvertor.h"
#include "bios.h"
#include "menu.h"
#include "platform/ticks.h"

#include <cstdlib>

namespace {

// The entry number a choice list writes at the head of a caption ("3.Name"):
// the decimal value of the text before the first point, 0 when there is none.
unsigned itemNumber(const Lcd::item_selection& item)
{
    // With no point in the caption, find gives npos and the whole text is taken, so "12" counts as
    // 12. An empty head skips the loop and gives 0.
    const std::string head = item.caption.substr(0, item.caption.find('.'));
    unsigned n = 0;
    for (const char c : head) {
        if (c < '0' || c > '9')
            return 0;
        // Tested before the multiplication: the largest n let through is 100000000, and one more
        // digit makes at most 1000000009, which still fits 32 bits.
        if (n > 100000000u)
            return 0;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

// The number (1-based) of the last item whose `selected` is 1, 0 for none.
unsigned lastChosen(const std::vector<Lcd::item_selection>& items)
{
    unsigned chosen = 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].selected == 1)
            chosen = static_cast<unsigned>(i + 1);
    return chosen;
}

// A key read on the menu thread, reading again while nothing usable came.
int readKey(Keypad& kp)
{
    int key = -1;
    while (key == -1)
        key = kp.key1_get(0);
    return key;
}

// False (and logged) when a dialog has no screen or no keypad to work with.
bool haveDevices(const std::shared_ptr<Lcd>& screen, const std::shared_ptr<Keypad>& kp, const char* dialog)
{
    if (screen && kp)
        return true;
    logERR_c(0, "%s, lcd or keypad is null!", dialog);
    return false;
}

constexpr unsigned kPagerRows = 4;
// Compared with the two sizes alone; the space put between the joined lines is not counted.
constexpr size_t kCompactBelow = 35;
constexpr int kResetLooks = 300;
constexpr uint32_t kResetLookMs = 100;

}  // namespace

// Writes `chosen` only on Enter or a digit. Cancel, a drawing error and a missing device all
// return 0 and leave it as it was.
int Menu::radio_button_cursor(std::string header, std::vector<Lcd::item_selection>& items, unsigned& chosen,
                              bool markChosen)
{
    const std::shared_ptr<Lcd> screen = lcd;
    const std::shared_ptr<Keypad> kp = keypad;
    if (!haveDevices(screen, kp, __PRETTY_FUNCTION__))
        return 0;
    const size_t n = items.size();
    // A start value outside 1..n falls back to the first item: with 5 items both 0 and 6 give 1.
    unsigned cursor = chosen == 0 || chosen > n ? 1 : chosen;
    uint16_t first = 0;
    uint16_t last = 0;
    for (;;) {
        // The cursor is capped before it is narrowed to 16 bits, since 65536 would otherwise
        // become 0.
        if (!screen->drawSingleSelectList(items, header, static_cast<uint16_t>(std::min<unsigned>(cursor, UINT16_MAX)),
                                          first, last, markChosen)) {
            logERR_c(0, CP866_TEXT("%s: Ошибка при отрисовке списка(drawSingleSelectList)!"), __PRETTY_FUNCTION__);
            return 0;
        }
        const int key = readKey(*kp);
        if (key == KEY_CANCEL)
            return 0;
        if (key == KEY_ENTER) {
            chosen = cursor;
            return KEY_ENTER;
        }
        // The cursor wraps at both ends: with 5 items Down on 5 goes to 1, and Up on 1 goes to 5.
        if (key == KEY_ARROW_DOWN) {
            cursor = cursor >= n ? 1 : cursor + 1;
        } else if (key == KEY_ARROW_UP) {
            cursor = cursor <= 1 ? static_cast<unsigned>(n) : cursor - 1;
        } else {
            const int digit = kp->cmd_code_to_int_convert(key, false);
            // A digit chooses and confirms in one press. Items from the tenth on have to be
            // reached with the arrows.
            if (digit >= 1 && digit <= 9 && static_cast<size_t>(digit) <= n) {
                chosen = static_cast<unsigned>(digit);
                return KEY_ENTER;
            }
        }
    }
}

// The choice is kept as marks in the caller's `items`, changed as soon as a digit is pressed.
// Cancel does not put the old marks back, so a caller must look at the returned key before using
// them. Missing devices also come back as KEY_CANCEL.
int Menu::radio_button(std::vector<Lcd::item_selection>& items, std::string header)
{
    const std::shared_ptr<Lcd> screen = lcd;
    const std::shared_ptr<Keypad> kp = keypad;
    if (!haveDevices(screen, kp, __PRETTY_FUNCTION__))
        return KEY_CANCEL;
    const size_t n = items.size();
    uint16_t first = 0;
    // The first drawing also tells how far the list can scroll; the arrows wrap between 0 and this
    // value.
    const uint16_t maxFirst = screen->draw_selection_box_wth_header(items, header, first);
    unsigned current = lastChosen(items);
    for (;;) {
        const int key = readKey(*kp);
        if (key == KEY_ENTER || key == KEY_CANCEL)
            return key;
        if (key == KEY_ARROW_DOWN) {
            first = first >= maxFirst ? 0 : static_cast<uint16_t>(first + 1);
        } else if (key == KEY_ARROW_UP) {
            first = first == 0 ? maxFirst : static_cast<uint16_t>(first - 1);
        } else {
            const int digit = kp->cmd_code_to_int_convert(key, false);
            if (digit >= 0) {
                // A digit that does not move the mark changes nothing.
                if (digit == 0 || static_cast<unsigned>(digit) == current || static_cast<size_t>(digit) > n)
                    continue;
                // The new and the old item must differ here, which the check above ensures: for
                // the same digit these steps would mark the item and then clear it, leaving no
                // choice.
                items[static_cast<size_t>(digit) - 1].selected = 1;
                if (current != 0)
                    items[current - 1].selected = 0;
                current = static_cast<unsigned>(digit);
            }
        }
        screen->draw_selection_box_wth_header(items, header, first);
    }
}

// `value` is matched with the numbers in the captions, while the digit keys of radio_button go by
// position. With "5.A" and "7.B" and a value of 5, pressing 2 and then Enter gives 7.
int Menu::choose_radio_button(std::string header, std::vector<Lcd::item_selection>& items, unsigned& value)
{
    size_t matches = 0;
    for (Lcd::item_selection& item : items) {
        item.selected = itemNumber(item) == value ? 1 : 0;
        matches += item.selected;
    }
    // Exactly one item must carry the number. No match or a duplicate returns 0 without a dialog,
    // although the marks have been rewritten by then.
    if (matches != 1)
        return 0;
    const int key = radio_button(items, header);
    // Cancel keeps the old `value`, even when the marks in `items` have moved meanwhile.
    if (key != KEY_CANCEL) {
        for (const Lcd::item_selection& item : items)
            if (item.selected == 1)
                value = itemNumber(item);
    }
    return key;
}

int Menu::choose_from_check_list(std::string header, std::vector<Lcd::item_selection>& items, unsigned& value)
{
    return choose_radio_button(std::move(header), items, value);
}

// Works on a list of its own, so a cancelled dialog changes nothing for the caller. `value` is a
// 1-based position in `texts`; outside that range no item starts marked, and Enter without a digit
// returns KEY_ENTER with `value` unchanged.
int Menu::check_box(std::string header, std::vector<std::string> texts, int& value, int /*unused*/)
{
    std::vector<Lcd::item_selection> items;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string text = texts[i];
        // For a text of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // text is erased and the caption is left as, say, "3.".
        text.erase(text.find_last_not_of(" \t\r\n\f\v") + 1);
        const int n = static_cast<int>(i + 1);
        items.emplace_back(std::to_string(n) + "." + text, n == value ? 1 : 0);
    }
    if (radio_button(items, header) != KEY_ENTER)
        return 0;
    for (const Lcd::item_selection& item : items) {
        if (item.selected == 1) {
            // Reads back the prefix written above. A point inside the text does no harm, because
            // parsing stops at the first one: "2.Size 1.5" gives 2.
            value = static_cast<int>(itemNumber(item));
            break;
        }
    }
    return KEY_ENTER;
}

// With `single` a digit moves the one mark, otherwise it switches its own item on or off. Both
// edit the caller's `items` at once, and Cancel does not restore them.
int Menu::choose_selection_list_items(uint16_t window, std::vector<Lcd::item_selection>& items, bool single)
{
    const std::shared_ptr<Lcd> screen = lcd;
    const std::shared_ptr<Keypad> kp = keypad;
    if (!haveDevices(screen, kp, __PRETTY_FUNCTION__))
        return KEY_CANCEL;
    const size_t n = items.size();
    // The last row that may head the four visible ones.
    const uint16_t lowest = n > 3 ? static_cast<uint16_t>(std::min<size_t>(n - 3, UINT16_MAX)) : 1;
    set_keypad_mode(KEYPAD_MODE_FREE);
    // Counted from 1, unlike the 0-based `first` of radio_button. With 10 items `lowest` is 7 and
    // the last page holds 7 to 10; with four or fewer it is 1 and the arrows leave the page where
    // it is.
    uint16_t first = 1;
    screen->lcd_draw_selection_box(window, first, items);
    // Kept up to date in single mode only; the toggling branch neither reads nor changes it.
    unsigned current = lastChosen(items);
    for (;;) {
        const int key = readKey(*kp);
        if (key == KEY_ENTER || key == KEY_CANCEL)
            return key;
        if (key == KEY_ARROW_UP) {
            first = first <= 1 ? lowest : static_cast<uint16_t>(first - 1);
        } else if (key == KEY_ARROW_DOWN) {
            first = first < lowest ? static_cast<uint16_t>(first + 1) : 1;
        } else {
            const int digit = kp->cmd_code_to_int_convert(key, true);
            const std::shared_ptr<BIOS> core = bios;
            // Looked up again for each such key. While regDataChange is not zero, digits take
            // effect only in a list of exactly four items; arrows, Enter and Cancel work as usual.
            const bool regChange = core && core->rus() && core->rus()->regDataChange != 0;
            if (digit >= 1 && digit <= 10 && static_cast<size_t>(digit) <= n && (!regChange || n == 4)) {
                Lcd::item_selection& item = items[static_cast<size_t>(digit) - 1];
                if (!single) {
                    item.selected = item.selected == 1 ? 0 : 1;
                } else if (static_cast<unsigned>(digit) != current) {
                    item.selected = 1;
                    if (current != 0)
                        items[current - 1].selected = 0;
                    current = static_cast<unsigned>(digit);
                }
            }
        }
        screen->lcd_draw_selection_box(window, first, items);
    }
}

// Returns the key that closed the pager, or 0 when there was nothing to show or no device to show
// it on.
int Menu::scroll_screen(std::vector<std::string>& lines, uint8_t flags)
{
    logDBG_c(0, "%s", "SCROLL SCREEN");
    if (lines.empty()) {
        logERR_c(0, "%s", "NOTHING TO SCREEN!!!");
        return 0;
    }
    const std::shared_ptr<Lcd> screen = lcd;
    const std::shared_ptr<Keypad> kp = keypad;
    if (!haveDevices(screen, kp, __PRETTY_FUNCTION__))
        return 0;
    const size_t count = lines.size();
    const size_t shown = count <= kPagerRows ? count : kPagerRows;
    // Ten lines give 4 shown and a scroll of at most 6, so the last page is still full. Four lines
    // or fewer give 0, and the arrows then move nothing.
    const unsigned maxScroll = static_cast<unsigned>(count - shown);
    logDBG_c(0, "MAX_SCROLL = %u", maxScroll);
    set_keypad_mode(KEYPAD_MODE_FREE);
    // All bits of the mask must be set in `flags`; with only some of them the pager stops at its
    // ends.
    const bool wrap = (flags & scrollWrapMask) == scrollWrapMask;
    unsigned scroll = 0;
    for (;;) {
        logDBG_c(0, "SCROLL = %u", scroll);
        std::vector<Display::ListItem> rows;
        for (size_t i = scroll; i < scroll + shown; ++i) {
            if (i >= count) {
                logERR_c(0, "%s", "OUT OF STRS!!!");
                return 0;
            }
            Display::ListItem row;
            row.text = lines[i];
            rows.push_back(row);
        }
        {
            // draw_list leaves the refresh to its caller; without it the
            // page never reaches the display.
            std::lock_guard<std::mutex> lock(screen->lcdMutex);
            screen->draw_list(rows);
            screen->lcd_update(Lcd::MATRIX_CASHIER);
        }
        uint8_t key = 0;
        uint8_t aux = 0;
        // The screen lock ended with the block above, so waiting for a key does not keep other
        // threads from drawing.
        kp->get(kp->keyState, key, aux, 0);
        if (key == KEY_CANCEL || key == KEY_ENTER) {
            logDBG_c(0, "%s", "EXIT SCREEN");
            return key;
        }
        if (key == KEY_ARROW_DOWN) {
            logDBG_c(0, "%s", "SCROLL DOWN");
            if (scroll < maxScroll)
                ++scroll;
            else if (wrap)
                scroll = 0;
        } else if (key == KEY_ARROW_UP) {
            logDBG_c(0, "%s", "SCROLL UP");
            if (scroll > 0)
                --scroll;
            else if (wrap)
                scroll = maxScroll;
        } else {
            logDBG_c(0, "%s", "IGNORE KEY");
        }
    }
}

void Menu::scroll_screen(std::string text)
{
    logDBG_c(0, "%s", "SCROLL SCREEN");
    const std::shared_ptr<Lcd> screen = lcd;
    const std::shared_ptr<Keypad> kp = keypad;
    if (!haveDevices(screen, kp, __PRETTY_FUNCTION__))
        return;
    int position = 1;
    for (;;) {
        const int last = screen->lcd_draw_scroll_screen(text, static_cast<unsigned>(position));
        const int key = readKey(*kp);
        if (key == KEY_CANCEL || key == KEY_ENTER)
            return;
        // The position runs from 1 to last + 1: with `last` 3, Down goes 1, 2, 3, 4 and back to 1,
        // and Up on 1 goes to 4. The max keeps it at 1 if `last` is negative.
        if (key == KEY_ARROW_DOWN)
            position = position > last ? 1 : position + 1;
        else if (key == KEY_ARROW_UP)
            position = position <= 1 ? std::max(1, last + 1) : position - 1;
    }
}

KEYS Menu::scrollScreen(const std::vector<std::string>& lines, Lcd::scrollScreenParam_t param)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    const std::shared_ptr<Lcd> screen = lcd;
    const std::shared_ptr<Keypad> kp = keypad;
    if (!screen || !kp) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return static_cast<KEYS>(0);
    }
    uint64_t scroll = 0;
    for (;;) {
        if (screen->scrollScreen(lines, scroll, param) != Lcd::SCROLL_OK) {
            logERR_c(0, "%s Scroll screen error", __PRETTY_FUNCTION__);
            return static_cast<KEYS>(0);
        }
        // Read without readKey, so a -1 is logged below as an unavailable key and the page is
        // drawn again.
        const int key = kp->key1_get(0);
        if (key == KEY_CANCEL || key == KEY_ENTER)
            return static_cast<KEYS>(key);
        // `scroll` is unsigned, so Up at 0 must not decrement it, or it would wrap to a huge
        // offset.
        if (key == KEY_ARROW_DOWN)
            ++scroll;
        else if (key == KEY_ARROW_UP && scroll > 0)
            --scroll;
        else if (key != KEY_ARROW_UP)
            logDBG_c(0, "%s Skip unavailable key\t:\t%d", __PRETTY_FUNCTION__, key);
    }
}

// Each join shortens the list by one, so the walk ends although it steps back. The first line
// takes at most one neighbour, because after a join the walk resumes at index 1.
void Menu::compactScrollMess(std::vector<std::string>& lines)
{
    size_t i = 0;
    while (i + 1 < lines.size()) {
        // Sizes 20 and 14 add up to 34 and become one line of 35 with the space; 20 and 15 stay
        // apart.
        if (lines[i].size() + lines[i + 1].size() < kCompactBelow) {
            lines[i] += " " + lines[i + 1];
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            i = 1;  // the walk goes on from the second line
        } else {
            ++i;
        }
    }
}

void Menu::wait_reset_message()
{
    const std::shared_ptr<Keypad> kp = keypad;
    if (!kp) {
        logERR_c(0, "%s, keypad is null!", __PRETTY_FUNCTION__);
        return;
    }
    // Looks 100 ms apart on the platform clock, 30 s in all.
    std::mutex pauseMutex;
    // Local and notified by nobody, so it serves purely as a timed pause between looks.
    std::condition_variable pauseCv;
    const uint32_t start = Platform_Ticks();
    const uint32_t step = Platform_MsToTicks(kResetLookMs);
    for (int look = 1; look <= kResetLooks; ++look) {
        const int key = kp->getCurrentKey();
        if (key == KEY_ENTER || key == KEY_CANCEL)
            return;
        std::unique_lock<std::mutex> lock(pauseMutex);
        // Each deadline is counted from `start`, not from the last wake-up, so time spent in the
        // loop does not add up: look 10 ends 1 s after the start.
        Platform_TickWaitUntil(pauseCv, lock, start + step * static_cast<uint32_t>(look), [] { return false; });
    }
    // A timeout leaves the same current key as a cashier who pressed Cancel.
    kp->setCurrentKey(KEY_CANCEL);
}

void Menu::loader(bool on)
{
    logINFO_c(0, "%s", "loader");
    const std::shared_ptr<Lcd> screen = lcd;
    if (!screen) {
        logERR_c(0, "%s, lcd is nullptr!", "loader");
        return;
    }
    Display::LoaderParam param;
    param.freq = 1;
    param.pos = 1;
    // The flag and the drawing change under one lock, so when two threads switch the loader on,
    // one draws it and the other leaves at the loaderActive check.
    std::lock_guard<std::mutex> lock(screen->lcdMutex);
    if (!on) {
        logINFO_c(0, "%s", "loader OFF");
        // Switching off does not look at loaderActive, so a repeated call draws OFF again.
        screen->displayLoaderUnlocked(Display::OFF, param);
        screen->loaderActive = false;
        return;
    }
    if (screen->loaderActive)
        return;
    logINFO_c(0, "%s", "loader ON");
    screen->loaderActive = true;
    screen->displayLoaderUnlocked(Display::ON_UNDEFINED, param);
}
