// Menu and list screens. The menu is a grid of ten entries in two columns;
// drawn again with the same entries it repaints only the entry that lost the
// selection and the one that gained it. The list (up to four rows) is drawn
// whole on every call. Entry texts are UTF-8.
#include "ugfx.h"

#include <algorithm>

namespace {
constexpr size_t kGridEntries = 10;  // 2 columns of 5 rows
constexpr size_t kGridRows = 5;

coord_t c(unsigned v) { return static_cast<coord_t>(v); }

struct Cell {
    coord_t x, y;
};

// Entries run down the first column and then the second: index 7 gives column 7 / 5 = 1 and row 7
// % 5 = 2. Index 10 would ask for a third column, so callers stop at kGridEntries.
Cell cellOf(size_t index)
{
    return {c(MenuBoxSettings::columns_x[index / kGridRows]), c(MenuBoxSettings::rows_y[index % kGridRows])};
}

// Reads the entry from menu_list, so the list must be stored and the index in range before the
// call. Selection outranks the enable flag: a disabled entry that is selected gets the selected
// font and the active colour.
void drawEntryText(size_t index, bool selected)
{
    const Display::MenuListItem& item = Ugfx::menu_list[index];
    const Cell cell = cellOf(index);
    const std::string& font = selected       ? MenuBoxSettings::label_selected_font
                              : item.enable ? MenuBoxSettings::label_active_font
                                            : MenuBoxSettings::label_inactive_font;
    const unsigned colour = selected || item.enable ? MenuBoxSettings::text_active_color
                                                    : MenuBoxSettings::text_inactive_color;
    gdispGDrawStringBox(GDISP, cell.x, cell.y, c(Ugfx::width) / 2, c(MenuBoxSettings::labels_height),
                        item.text.c_str(), gdispOpenFont(font.c_str()), static_cast<color_t>(colour), justifyLeft);
}

// The text origin is the reference point: the box starts 8 pixels left of it and 5 above, and is
// 36 high. It paints over the entry's text, so drawEntryText has to follow.
void fillHighlight(size_t index, unsigned colour)
{
    const Cell cell = cellOf(index);
    gdispGFillArea(GDISP, cell.x - 8, cell.y - 5, c(Ugfx::width) / 2 - 4, 36, static_cast<color_t>(colour));
}
} // namespace

void Ugfx::drawMenu(const std::vector<Display::MenuListItem>& items, int selected)
{
    // The mode is compared too, because an equal list says nothing about the pixels once another
    // screen has been shown.
    if (!(items == menu_list && current_screen_mode == MODE_MENU)) {
        setCurrentScreenMode(MODE_MENU);
        drawBasicScreen();
        drawMenuBox(items);
    }
    // The old selection must be saved before it is overwritten. The parameter counts from 1 and
    // the members from 0: with entry 1 highlighted, selected = 3 gives unselected_item 0 and
    // selected_item 2. A selected of 0 becomes -1 and highlights nothing.
    unselected_item = selected_item;
    selected_item = selected - 1;
    selectMenuItem();
}

void Ugfx::drawMenuBox(const std::vector<Display::MenuListItem>& items)
{
    // Stored before the loop because drawEntryText takes its data from menu_list. Entries past the
    // tenth are kept but not drawn.
    menu_list = items;
    for (size_t i = 0; i < kGridEntries && i < menu_list.size(); ++i)
        drawEntryText(i, false);
}

void Ugfx::selectMenuItem()
{
    const size_t n = std::min(menu_list.size(), kGridEntries);
    for (size_t i = 0; i < n; ++i) {
        const int index = static_cast<int>(i);
        // When both indices are equal the entry is not wiped first; the branch below repaints it
        // highlighted.
        if (index == unselected_item && unselected_item != selected_item) {
            fillHighlight(i, bg_color);
            drawEntryText(i, false);
        }
        if (index == selected_item) {
            fillHighlight(i, MenuBoxSettings::lightning_label_color);
            drawEntryText(i, true);
        }
    }
}

void Ugfx::resetSelectedItem()
{
    // While the menu is on screen its selection is left alone.
    if (current_screen_mode == MODE_MENU)
        return;
    selected_item = 0;
    unselected_item = 0;
    if (!menu_list.empty() && !menu_list[0].enable) {
        const int n = static_cast<int>(menu_list.size());
        int i = 0;
        // Looks for the first enabled entry after a disabled entry 0. With entries 0 and 1
        // disabled and 2 enabled it stops at 2. If all are disabled, i wraps back to 0, which ends
        // the loop and leaves entry 0 selected.
        do {
            i = (i + 1) % n;
        } while (i != 0 && !menu_list[static_cast<size_t>(i)].enable);
        selected_item = i;
    }
    unselected_item = selected_item;
    selectMenuItem();
}

// Wraps an index that has stepped off either end of the list: with six entries, -1 becomes 5 and 6
// becomes 0. For an empty list selectMenuItem has nothing to draw, whatever the index.
void Ugfx::selectItemHandler()
{
    unselected_item = selected_item;
    if (selected_item < 0)
        selected_item = static_cast<int>(menu_list.size()) - 1;
    else if (static_cast<size_t>(selected_item) >= menu_list.size())
        selected_item = 0;
    selectMenuItem();
}

void Ugfx::drawList(const std::vector<Display::ListItem>& items, int selected, bool keepBottom)
{
    updateStatusBar();
    selected_item = selected - 1;
    unselected_item = selected - 1;
    setCurrentScreenMode(MODE_LIST);
    list = items;

    const coord_t W = c(width), H = c(height);
    const coord_t reserve = keepBottom ? 25 : 0;
    const coord_t rows = keepBottom ? 3 : 4;
    // Rows share what is left below the 30 pixel status bar and above the reserve. For a height of
    // 320 that is 290 / 4 = 72, or 265 / 3 = 88 with the bottom kept.
    const coord_t h = (H - reserve - 30) / rows;
    coord_t t = lomvik ? 5 : 10;
    // One item with a backlight shifts the text of all rows, so that they stay aligned and clear
    // of the 10 pixel backlight bar.
    for (const Display::ListItem& item : items)
        if (item.backlight_enable)
            t = 20;

    gdispGFillArea(GDISP, 0, 30, W, 2, selected == 1 ? ListSettings::selected_color : ListSettings::bg_color);
    for (coord_t i = 0; i < rows; ++i) {
        const coord_t top = i * h + 32;
        // The first row without an item clears the rest of the list area in one fill, down to the
        // reserve, so no further row needs a visit.
        if (static_cast<size_t>(i) >= items.size()) {
            gdispGFillArea(GDISP, 0, top, W, H - top - reserve, ListSettings::bg_color);
            break;
        }
        const Display::ListItem& item = items[static_cast<size_t>(i)];
        const bool lit = i == selected - 1 && item.backlight_background;
        gdispGFillArea(GDISP, 0, top, W, h, lit ? ListSettings::selected_color : ListSettings::item_color);
        // Row 0 starts its bar two pixels higher, to cover the strip at 30 and 31 as well; the
        // other rows start at their own top.
        if (lit && item.backlight_enable)
            gdispGFillArea(GDISP, 0, i * h + 30 + (i > 0 ? 2 : 0), 10, h + (i > 0 ? 0 : 2),
                           toRgb565(item.backlight_color));
        const coord_t textWidth = item.right_text.empty() && item.image_id == NO_PICTURE ? W - 10 : W - 40;
        const color_t textColour = item.isDisabled          ? ListSettings::disabled_color
                                   : item.custom_text_color ? toRgb565(item.text_color)
                                                            : ListSettings::text_color;
        gdispGDrawStringBox(GDISP, t, i * h + 30, textWidth, item.subscript.empty() ? h : h - 15, item.text.c_str(),
                            gdispOpenFont(ListSettings::label_font.c_str()), textColour, justifyLeft);
        if (!item.subscript.empty())
            gdispGDrawStringBox(GDISP, t, (i + 1) * h + 5, textWidth, 25, item.subscript.c_str(),
                                gdispOpenFont(ListSettings::subscript_font_small.c_str()),
                                item.custom_subscript_color ? toRgb565(item.subscript_color)
                                                            : static_cast<color_t>(ListSettings::subscript_color),
                                justifyLeft);
        // This is the last pixel line of the row, since the next row's top is (i + 1) * h + 32.
        gdispGDrawLine(GDISP, 0, (i + 1) * h + 31, W, (i + 1) * h + 31, ListSettings::line_color);
    }

    auto picture = [](MENU_PICTURE_ID id) -> gdispImage* {
        auto it = menuPictMap.find(id);
        return it == menuPictMap.end() ? nullptr : it->second;
    };
    for (coord_t i = 0; i < rows && static_cast<size_t>(i) < items.size(); ++i) {
        const Display::ListItem& item = items[static_cast<size_t>(i)];
        const coord_t top = i * h + 32;
        // A disabled item shows the DISABLED picture; if the map holds none, its own picture is
        // tried. A picture found either way takes the place of right_text.
        gdispImage* pic = item.isDisabled ? picture(DISABLED) : nullptr;
        if (!pic)
            pic = picture(item.image_id);
        if (pic) {
            drawImageOnArea(static_cast<unsigned>(W - t - 32), static_cast<unsigned>(top),
                            static_cast<unsigned>(t + 32), static_cast<unsigned>(h), *pic);
        } else if (!item.right_text.empty()) {
            // The box ends t pixels from the right edge: with W = 480 and t = 10 it starts at 170,
            // is 300 wide and ends at 470.
            gdispGDrawStringBox(GDISP, W / 3 + t, top, 2 * (W / 3 - t), h - 1, item.right_text.c_str(),
                                gdispOpenFont(lomvik ? "robotoRegular18" : "robotoRegular24"),
                                item.custom_text_color ? toRgb565(item.text_color) : 0x0000, justifyRight);
        }
    }
}
