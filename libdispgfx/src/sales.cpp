// The sale screen (the receipt being composed: three positions and the
// total) and the X-report screen. Both are drawn whole on every call.
#include "ugfx.h"

#include <cstdio>
#include <exception>

namespace {
// uGFX coordinates are signed, so converting the sizes first lets the subtractions below work in
// signed arithmetic. No range check is made.
coord_t c(unsigned v) { return static_cast<coord_t>(v); }

// Names handed to gdispOpenFont, one for each text on the sale screen; name to price serve the
// rows, total to extra the bottom bar.
struct SaleFonts {
    const char *name, *description, *quantity, *price, *total, *caption, *extra;
};
const SaleFonts kFirstModel{"robotoRegular24", "robotoRegular18", "robotoRegular16", "robotoRegular24",
                            "robotoRegular32", "robotoRegular24", "robotoRegular20"};
const SaleFonts kSecondModel{"robotoRegular20", "robotoRegular16", "robotoRegular16", "robotoRegular16",
                             "robotoRegular20", "robotoRegular20", "robotoRegular16"};
} // namespace

// `selected` counts from 1, so 0 highlights no row. `flag` leaves the total alone and centred in
// the bar, without caption or `extra`, and also changes the quantity colour of the selected row.
void Ugfx::drawSalesScreen(const std::vector<Display::SaleItem>& items, unsigned selected, const std::string& total,
                           bool flag, const std::string& extra)
{
    // The order matters: drawBasicScreen runs while the mode is MODE_MENU, and MODE_SALES_LIST is
    // set only afterwards, so that is the mode left in force.
    setCurrentScreenType(SCREEN_MAIN_MENU, 0);
    setCurrentScreenMode(MODE_MENU);
    drawBasicScreen();
    setCurrentScreenMode(MODE_SALES_LIST);
    // Keeps the whole list, including positions past the third, which the loop below does not
    // draw.
    sales_items = items;

    const SaleFonts& f = lomvik ? kSecondModel : kFirstModel;
    const coord_t W = c(width), H = c(height);
    const coord_t m = lomvik ? 8 : 16;
    // Below the top 30 pixels the height is split into four bands, three rows and the total. With
    // H = 320, h is 72: rows start at 30, 102 and 174, and the bar at H - h = 248.
    const coord_t h = (H - 30) / 4;
    // Column edges: the name runs from m to q, the quantity from q to e, the price from e to W -
    // m. The division comes first, so a width of 320 gives 53 * 3 = 159 and 53 * 4 = 212.
    const coord_t q = lomvik ? (W / 6) * 3 : 204;
    const coord_t e = lomvik ? (W / 6) * 4 : 320;

    gdispGFillArea(GDISP, 0, H - h, W, H - 3 * h - 30, SalesListSettings::lower_bar_color);
    if (!flag) {
        // The caption moves to the top of the bar when `extra` is present, because `extra` takes
        // the bottom of the same band.
        gdispGDrawStringBox(GDISP, m, H - h, W / 3 - m, h, "Итого:", gdispOpenFont(f.caption), 0x0000,
                            extra.empty() ? justifyLeft : justifyLeft | justifyTop);
        if (!extra.empty())
            gdispGDrawStringBox(GDISP, m, H - h, W, h, extra.c_str(), gdispOpenFont(f.extra), 0x8410,
                                justifyLeft | justifyBottom);
        // With `extra` the total's box is raised by a quarter of a band: for H = 320 and h = 72 it
        // spans 230 to 302, which keeps the lowest 18 pixels for the extra line.
        gdispGDrawStringBox(GDISP, W / 3, extra.empty() ? H - h : H - 5 * h / 4, 2 * (W / 3) - m, h, total.c_str(),
                            gdispOpenFont(f.total), 0x0000, justifyRight);
    } else {
        gdispGDrawStringBox(GDISP, 0, H - h, W, h, total.c_str(), gdispOpenFont(f.total), 0x0000, justifyCenter);
    }

    try {
        // Rows are filled from the start of the list and the fourth item onwards is ignored; with
        // fewer than three items the remaining bands keep the basic screen.
        for (size_t i = 0; i < items.size() && i < 3; ++i) {
            const Display::SaleItem& item = items.at(i);
            const coord_t row = static_cast<coord_t>(i);
            const coord_t y = row * h + 30;
            const bool isSelected = i + 1 == selected;
            if (isSelected) {
                gdispGFillArea(GDISP, 0, y, W, h, SalesListSettings::selected_color);
                // The selection marker is half the margin wide, so it ends before the text, which
                // starts at m.
                gdispGFillArea(GDISP, 0, y, m / 2, h, 0x0000);
            } else {
                gdispGFillArea(GDISP, 0, y, W, h, SalesListSettings::bg_color);
            }
            // Only the measure is converted from CP866 here; the other strings are drawn as they
            // come.
            const std::string quantity = "x" + item.count + " " + cp866ToUtf8(item.measure);
            gdispGDrawStringBox(GDISP, q, y, e - q, h, quantity.c_str(), gdispOpenFont(f.quantity),
                                isSelected && flag ? 0x630C : SalesListSettings::count_color, justifyLeft);
            // A description shortens the name's box by 15 pixels, which lifts the name. In row 0
            // with h = 72 the name gets 30 to 87 and the description 77 to 102, ending at the
            // row's lower edge.
            gdispGDrawStringBox(GDISP, m, y, q - m, item.description.empty() ? h : h - 15, item.name.c_str(),
                                gdispOpenFont(f.name), SalesListSettings::label_color, justifyLeft);
            if (!item.description.empty())
                gdispGDrawStringBox(GDISP, m, (row + 1) * h + 5, q - m, 25, item.description.c_str(),
                                    gdispOpenFont(f.description), 0x8410, justifyLeft);
            gdispGDrawStringBox(GDISP, e, y, W - m - e, h, item.price.c_str(), gdispOpenFont(f.price),
                                SalesListSettings::price_color, justifyRight);
            gdispGDrawLine(GDISP, 0, (row + 1) * h + 31, W, (row + 1) * h + 31, SalesListSettings::line_color);
        }
    } catch (const std::exception&) {
        std::printf("\n\n%s::EXEPTION! catch!\n\n", "drawSalesScreen");
        std::fflush(stdout);
        // Clears from the second row down to the total bar (102 to 248 for H = 320), leaving the
        // first row and the bar. The exception goes no further, so the caller sees a normal
        // return.
        gdispGFillArea(GDISP, 0, h + 30, W, H - 2 * h - 30, SalesListSettings::bg_color);
    }
}

// Values are matched to labels by index: a missing value leaves its label alone on the row, and
// surplus values are ignored.
void Ugfx::drawXreportScreen(const std::vector<std::string>& values)
{
    using XS = XreportScreenSettings;
    setCurrentScreenType(SCREEN_X_REPORT, 0);
    setCurrentScreenMode(MODE_X_REPORT);
    drawBasicScreen();
    const coord_t W = c(width), H = c(height);
    font_t font = gdispOpenFont(XS::label_font.c_str());
    // The group's white text colour would vanish on this light background:
    // rows are drawn in the black of the other screens' labels.
    const color_t colour = SalesListSettings::label_color;
    // The shorter of the two settings lists sets the number of rows, so neither is read past its
    // end.
    for (size_t r = 0; r < XS::rows_y.size() && r < XS::label_names.size(); ++r) {
        const coord_t y = c(XS::rows_y[r]);
        gdispGDrawStringBox(GDISP, c(XS::labels_x), y, W / 2, c(XS::labels_height), XS::label_names[r].c_str(), font,
                            colour, justifyLeft);
        if (r < values.size())
            gdispGDrawStringBox(GDISP, W / 2, y, W / 2 - 16, c(XS::labels_height), values[r].c_str(), font,
                                colour, justifyRight);
    }
    gdispGFillArea(GDISP, 0, H - c(XS::lower_bar_height), W, c(XS::lower_bar_height), XS::lower_bar_color);
    gdispGDrawStringBox(GDISP, 0, H - c(XS::lower_bar_height), W, c(XS::lower_bar_height), XS::lower_bar_text.c_str(),
                        gdispOpenFont(XS::lower_bar_font.c_str()), XS::lower_bar_text_color, justifyCenter);
}
