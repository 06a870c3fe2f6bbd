// The status bar: the top 30 rows, redrawn in part by what was set last.
#include "platform/system.h"
#include "ugfx.h"

#include <ctime>

namespace {
// The fills in ugfx.cpp write this height as a plain 30, and so do its centring sums, so a change
// here must be carried there too.
constexpr coord_t kBarHeight = 30;
constexpr coord_t kClockWidth = 48;  // two icon cells

// The text is left out on purpose: setStatusBar compares it apart, with a different rule for each
// kind of update.
bool sameIcons(const Display::StatusBarParam& a, const Display::StatusBarParam& b)
{
    return a.net_2g_state == b.net_2g_state && a.net_eth_state == b.net_eth_state &&
           a.net_wlan_state == b.net_wlan_state && a.cabinet_state == b.cabinet_state &&
           a.chargePercent == b.chargePercent && a.isCharge == b.isCharge && a.bluetoothState == b.bluetoothState;
}

void copyIcons(Display::StatusBarParam& to, const Display::StatusBarParam& from)
{
    // The whole record is assigned and the text put back after, so a field added to StatusBarParam
    // is carried along without a change here.
    std::string text = to.text;
    to = from;
    to.text = text;
}

// The on, error and off pictures of a link; nothing for other states.
gdispImage* linkIcon(Display::STATE_T s, gdispImage& on, gdispImage& err, gdispImage& off)
{
    switch (s) {
    case Display::STATE_OK: return &on;
    case Display::STATE_ERROR: return &err;
    case Display::STATE_DISCONNECT: return &off;
    default: return nullptr;
    }
}
} // namespace

// Stores the new values and notes which parts differ; the drawing waits for updateStatusBar. Each
// call but one with BAR_UPDATE_NOTHING replaces the flag, so what gets drawn follows from the last
// such call alone.
void Ugfx::setStatusBar(const Display::StatusBarParam& p, Display::BAR_UPDATE_T what)
{
    switch (what) {
    case Display::BAR_UPDATE_TXT:
        if (p.text == status_bar.text) {
            flag_update_sbar = Display::BAR_UPDATE_NOTHING;
        } else {
            status_bar.text = p.text;
            flag_update_sbar = Display::BAR_UPDATE_TXT;
        }
        break;
    case Display::BAR_UPDATE_ICONS:
        if (sameIcons(p, status_bar)) {
            flag_update_sbar = Display::BAR_UPDATE_NOTHING;
        } else {
            copyIcons(status_bar, p);
            flag_update_sbar = Display::BAR_UPDATE_ICONS;
        }
        break;
    case Display::BAR_UPDATE_ALL:
        // An empty text counts as "unchanged" here, but only while the icons match too. With
        // "Shop" stored, an empty text and the same icons leave "Shop" standing; if one icon
        // differs, the whole record is taken and the text becomes empty.
        if ((p.text == status_bar.text || p.text.empty()) && sameIcons(p, status_bar)) {
            flag_update_sbar = Display::BAR_UPDATE_NOTHING;
        } else {
            status_bar = p;
            flag_update_sbar = Display::BAR_UPDATE_ALL;
        }
        break;
    case Display::BAR_UPDATE_NOTHING: break;
    }
}

// Draws the parts named by the flag, then the clock. The flag is not reset here, so a second call
// with nothing set in between draws the same parts again.
void Ugfx::updateStatusBar()
{
    // Each part paints its own background, so a new bar colour needs all of them redrawn, whatever
    // the flag said.
    if (bar_color != previous_bar_color) {
        previous_bar_color = bar_color;
        flag_update_sbar = Display::BAR_UPDATE_ALL;
    }
    switch (flag_update_sbar) {
    case Display::BAR_UPDATE_TXT: drawTextStatusBar(); break;
    case Display::BAR_UPDATE_ICONS: drawIconsStatusBar(); break;
    case Display::BAR_UPDATE_ALL:
        drawTextStatusBar();
        drawIconsStatusBar();
        // The formatted time is never empty, so clearing this makes drawTimeStatusBar see a change
        // and repaint its box.
        previous_time.clear();
        break;
    case Display::BAR_UPDATE_NOTHING: break;
    }
    // Runs for BAR_UPDATE_NOTHING too, which is how the clock moves on while text and icons stay
    // the same.
    drawTimeStatusBar();
}

// Keeps to the left half, the icons and clock having the right one. At a width of 480 the fill
// covers x 0 to 239 and the text box x 8 to 239.
void Ugfx::drawTextStatusBar()
{
    const coord_t w = static_cast<coord_t>(width);
    gdispGFillArea(GDISP, 0, 0, w / 2, kBarHeight, static_cast<color_t>(bar_color));
    gdispGDrawStringBox(GDISP, 8, 0, w / 2 - 8, kBarHeight, status_bar.text.c_str(), gdispOpenFont("robotoBold16"),
                        0xFFFF, justifyLeft);
}

gdispImage* Ugfx::batteryIcon()
{
    const unsigned c = status_bar.chargePercent;
    const bool ch = status_bar.isCharge;
    // Zero gives the error picture, charging or not. Above it each picture covers a band: 1 to 20
    // gives battery_0, 21 to 40 battery_25, 80 still battery_75 and 81 battery_100.
    if (c == 0)
        return &images.battery_err;
    if (c >= 81)
        return ch ? &images.battery_100_charge : &images.battery_100;
    if (c >= 61)
        return ch ? &images.battery_75_charge : &images.battery_75;
    if (c >= 41)
        return ch ? &images.battery_50_charge : &images.battery_50;
    if (c >= 21)
        return ch ? &images.battery_25_charge : &images.battery_25;
    return ch ? &images.battery_0_charge : &images.battery_0;
}

void Ugfx::drawIconsStatusBar()
{
    const coord_t w = static_cast<coord_t>(width);
    const coord_t cell = static_cast<coord_t>(TRAY_ICON_WIDTH);
    // Stops short of the clock box when there is one, so redrawing the icons does not wipe a time
    // that drawTimeStatusBar would then skip as unchanged.
    gdispGFillArea(GDISP, w / 2, 0, needDrawTime ? w / 2 - kClockWidth : w / 2, kBarHeight,
                   static_cast<color_t>(bar_color));
    const coord_t gap = lomvik && needDrawTime ? 4 : 8;
    // Icons are laid from right to left. With a width of 480, the clock shown, cells of 24 and a
    // gap of 8, the first stands at 432 - 24 - 8 = 400 and the next at 368.
    coord_t x = (needDrawTime ? w - kClockWidth : w) - cell - gap;
    auto place = [&](gdispImage* img) {
        // A missing icon takes no cell, so the ones after it close up to the right.
        if (!img)
            return;
        drawImageOnArea(static_cast<unsigned>(x), 0, TRAY_ICON_WIDTH, kBarHeight, *img);
        x -= cell + gap;
    };
    Images& im = images;
    if (lomvik)
        place(batteryIcon());
    place(status_bar.bluetoothState == Display::STATE_OK        ? &im.bluetoothOn
          : status_bar.bluetoothState == Display::STATE_CONNECT ? &im.bluetoothPair
                                                                : nullptr);
    place(linkIcon(status_bar.cabinet_state, im.cabinet_on, im.cabinet_err, im.cabinet_off));
    place(linkIcon(status_bar.net_eth_state, im.ethernet_on, im.ethernet_err, im.ethernet_off));
    place(linkIcon(status_bar.net_wlan_state, im.wifi_on, im.wifi_err, im.wifi_off));
    place(linkIcon(status_bar.net_2g_state, im.sim_on, im.sim_err, im.sim_off));
}

// Called on each bar update, but paints only when the shown minute changed or the whole bar is
// being redrawn.
void Ugfx::drawTimeStatusBar()
{
    if (!needDrawTime)
        return;
    struct timespec ts;
    Platform_Now(&ts);
    time_t t = ts.tv_sec;
    struct tm local;
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    if (previous_time == text && flag_update_sbar != Display::BAR_UPDATE_ALL)
        return;
    previous_time = text;
    const coord_t w = static_cast<coord_t>(width);
    gdispGFillArea(GDISP, w - kClockWidth, 0, kClockWidth, kBarHeight, static_cast<color_t>(bar_color));
    gdispGDrawStringBox(GDISP, w - kClockWidth, 0, kClockWidth, kBarHeight, text, gdispOpenFont("robotoBold16"),
                        0xFFFF, justifyLeft);
}

void Ugfx::getStatusBar(Display::StatusBarParam& out, uint32_t& colour)
{
    // The text, chargePercent and isCharge of out are not written and stay as the caller had them.
    out.net_2g_state = status_bar.net_2g_state;
    out.net_wlan_state = status_bar.net_wlan_state;
    out.net_eth_state = status_bar.net_eth_state;
    out.cabinet_state = status_bar.cabinet_state;
    out.bluetoothState = status_bar.bluetoothState;
    colour = bar_color;
}

void Ugfx::setStatusBarLabel(const std::string& label)
{
    status_bar_label = label;
    updateStatusBar();
}

void Ugfx::clearStatusBarLabel() { status_bar_label.clear(); }
