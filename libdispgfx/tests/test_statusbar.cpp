// The status bar: what each setting marks for redrawing, where the icons go,
// and a golden picture of a whole bar.
#include "dispgfx_fixture.h"
#include "platform/system.h"
#include "testsupport/testroot.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {
using SB = Display::StatusBarParam;

// 2026-12-17 12:34:00 in a fixed zone, so the clock text is known and its
// minute does not turn during a test.
void fixClock()
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // The number is midnight UTC of that day, 1797465600, plus 45240 seconds, so it reads as 12:34
    // only with the zone set above. ASSERT_EQ returns from the function it stands in, which is why
    // this helper has to return void.
    ASSERT_EQ(Platform_SetClock(1797510840), 0);
}

struct Box {
    int x, y, cx, cy;
    // EXPECT_EQ on a Box, or on a vector of them, needs this operator; position and size must both
    // match to the pixel.
    bool operator==(const Box& o) const { return x == o.x && y == o.y && cx == o.cx && cy == o.cy; }
};

// Keeps the drawing order, so comparing the result with a list checks which areas were filled, in
// what order, and that no other area was.
std::vector<Box> fills(const std::vector<GfxRecord>& recs)
{
    std::vector<Box> out;
    for (const GfxRecord& r : recs)
        if (r.op == "fill")
            out.push_back({r.x, r.y, r.cx, r.cy});
    return out;
}

// Returns copies, so a result stays valid after the records it was taken from are replaced, as the
// tests do with recs.
std::vector<GfxRecord> only(const std::vector<GfxRecord>& recs, const char* op)
{
    std::vector<GfxRecord> out;
    for (const GfxRecord& r : recs)
        if (r.op == op)
            out.push_back(r);
    return out;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The three areas join without a gap: 0 to 240, 240 to 432 and 432 to 480. With the clock off, the
// icon area takes over its 48 pixels and becomes 192 + 48 = 240 wide.
const Box kTextArea{0, 0, 240, 30}, kIconAreaWithClock{240, 0, 192, 30}, kClock{432, 0, 48, 30};
} // namespace

TEST(StatusBar, SettingsMarkWhatTheNextUpdateRedraws)
{
    fixClock();
    ResetRenderer();
    Ugfx::updateStatusBar();  // the whole bar and the clock once

    SB p;
    p.text = "Касса";
    Ugfx::setStatusBar(p, Display::BAR_UPDATE_TXT);
    EXPECT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_TXT);
    auto recs = Recorded([] { Ugfx::updateStatusBar(); });
    EXPECT_EQ(fills(recs), std::vector<Box>{kTextArea});
    // Stops the test if no text was drawn, because the checks below read element 0.
    ASSERT_EQ(only(recs, "string").size(), 1u);
    EXPECT_EQ(only(recs, "string")[0].text, "Касса");
    EXPECT_EQ(only(recs, "string")[0].font, "robotoBold16");
    EXPECT_EQ(only(recs, "string")[0].x, 8);
    // The text starts 8 pixels in and has room up to 8 + 232 = 240, the edge where the icon area
    // begins.
    EXPECT_EQ(only(recs, "string")[0].cx, 232);
    EXPECT_EQ(only(recs, "string")[0].color, 0xFFFF);

    // Drawing does not reset the flag: the text is drawn again.
    recs = Recorded([] { Ugfx::updateStatusBar(); });
    EXPECT_EQ(fills(recs), std::vector<Box>{kTextArea});
    EXPECT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_TXT);

    // The same text again: nothing, and the clock only when its minute turns.
    Ugfx::setStatusBar(p, Display::BAR_UPDATE_TXT);
    // Setting an equal text is what lowers the flag; the two updates above left it standing.
    EXPECT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_NOTHING);
    EXPECT_TRUE(Recorded([] { Ugfx::updateStatusBar(); }).empty());
    // Imitates a turn of the minute without moving the clock: the stored time now differs from the
    // real 12:34, so the clock area alone is redrawn.
    Ugfx::previous_time = "00:00";
    recs = Recorded([] { Ugfx::updateStatusBar(); });
    EXPECT_EQ(fills(recs), std::vector<Box>{kClock});
    EXPECT_EQ(only(recs, "string")[0].text, "12:34");

    // Icons: the seven values only, never the text.
    p.text = "Другой";
    p.net_wlan_state = Display::STATE_OK;
    Ugfx::setStatusBar(p, Display::BAR_UPDATE_ICONS);
    EXPECT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_ICONS);
    // p.text differs from the stored text at this point, yet an icon update does not copy it.
    EXPECT_EQ(Ugfx::status_bar.text, "Касса");
    EXPECT_EQ(Ugfx::status_bar.net_wlan_state, Display::STATE_OK);
    EXPECT_EQ(fills(Recorded([] { Ugfx::updateStatusBar(); })), std::vector<Box>{kIconAreaWithClock});
    Ugfx::setStatusBar(p, Display::BAR_UPDATE_ICONS);
    // p still carries the other text, so this also shows that an icon update does not compare it.
    EXPECT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_NOTHING);

    // All, with an empty text and the same icons: nothing changes.
    SB same = Ugfx::status_bar;
    same.text.clear();
    Ugfx::setStatusBar(same, Display::BAR_UPDATE_ALL);
    EXPECT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_NOTHING);
    EXPECT_EQ(Ugfx::status_bar.text, "Касса");
    // All, with an empty text and changed icons: the stored text is emptied.
    same.net_eth_state = Display::STATE_ERROR;
    Ugfx::setStatusBar(same, Display::BAR_UPDATE_ALL);
    EXPECT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_ALL);
    EXPECT_EQ(Ugfx::status_bar.text, "");
    EXPECT_EQ(Ugfx::status_bar.net_eth_state, Display::STATE_ERROR);
    recs = Recorded([] { Ugfx::updateStatusBar(); });
    // The clock is filled too, though its minute has not turned, because ALL covers the whole bar.
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(fills(recs), (std::vector<Box>{kTextArea, kIconAreaWithClock, kClock}));

    // Nothing: not even the flag changes.
    Ugfx::setStatusBar(SB(), Display::BAR_UPDATE_NOTHING);
    // The default bar differs from the stored one, whose wlan state is OK, but the flag keeps the
    // ALL left by the earlier call.
    EXPECT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_ALL);

    // A new bar colour redraws the whole bar though nothing was set.
    Ugfx::setStatusBar(Ugfx::status_bar, Display::BAR_UPDATE_TXT);
    // The flag must be down first, or the full redraw below could come from the ALL left above
    // instead of from the new colour.
    ASSERT_EQ(Ugfx::flag_update_sbar, Display::BAR_UPDATE_NOTHING);
    Ugfx::setCurrentScreenType(SCREEN_NOTIFICATIONS, 0);
    recs = Recorded([] { Ugfx::updateStatusBar(); });
    EXPECT_EQ(fills(recs), (std::vector<Box>{kTextArea, kIconAreaWithClock, kClock}));
    for (const GfxRecord& r : only(recs, "fill"))
        EXPECT_EQ(r.color, 0xF79E);
    // The update remembers the colour it has just painted with.
    EXPECT_EQ(Ugfx::previous_bar_color, 0xF79Eu);

    SB got;
    // Marker values: getStatusBar hands out link states and the bar colour but must leave the
    // caller's text and charge as they were.
    got.text = "не трогать";
    got.chargePercent = 77;
    // Starts at 0, so 0xF79E below can only have been written by the call, through the reference.
    uint32_t colour = 0;
    Ugfx::getStatusBar(got, colour);
    EXPECT_EQ(got.text, "не трогать");
    EXPECT_EQ(got.chargePercent, 77);
    EXPECT_EQ(got.net_eth_state, Display::STATE_ERROR);
    EXPECT_EQ(got.net_wlan_state, Display::STATE_OK);
    EXPECT_EQ(colour, 0xF79Eu);
    ResetRenderer();
}

TEST(StatusBar, IconsGoRightToLeftInTheirCells)
{
    fixClock();
    struct Case {
        const char* name;
        bool lomvik, clock;
        SB bar;
        std::vector<std::pair<int, std::string>> icons;  // x and file, right to left
    };
    // The state picks the picture: OK gives cabinet_on.png, ERROR wifi_err.png, DISCONNECT
    // ethernet_off.png, and CONNECT bluetooth_pair.png.
    SB links;
    links.net_2g_state = Display::STATE_OK;
    links.net_wlan_state = Display::STATE_ERROR;
    links.net_eth_state = Display::STATE_DISCONNECT;
    links.cabinet_state = Display::STATE_OK;
    links.bluetoothState = Display::STATE_CONNECT;
    // The charge is left at its default. The second model then shows battery_err.png, while the
    // first model shows no battery at all.
    SB bt;
    bt.bluetoothState = Display::STATE_OK;
    bt.cabinet_state = Display::STATE_ERROR;
    auto charge = [](int percent, bool charging) {
        SB b;
        b.chargePercent = static_cast<uint8_t>(percent);
        b.isCharge = charging;
        return b;
    };
    // The x values fit cells counted leftwards from the clock at 432, or from 480 without it. With
    // 28-pixel cells these start at 404, 376 and 348; the battery sits 1 pixel in (405), the other
    // icons 2 (378, 350). The charge rows test the edges of the picture bands: 20 still gives
    // battery_0.png, 21 gives battery_25.png.
    const std::vector<Case> cases = {
        {"first model, all five links, clock", false, true, links,
         {{402, "bluetooth_pair.png"}, {370, "cabinet_on.png"}, {338, "ethernet_off.png"}, {306, "wifi_err.png"},
          {274, "sim_on.png"}}},
        {"first model, no clock", false, false, bt, {{450, "bluetooth_on.png"}, {418, "cabinet_err.png"}}},
        {"first model, nothing set: an empty band", false, true, SB(), {}},
        {"second model with clock: cells 28 apart", true, true, bt,
         {{405, "battery_err.png"}, {378, "bluetooth_on.png"}, {350, "cabinet_err.png"}}},
        {"second model without clock: cells 32 apart", true, false, bt,
         {{449, "battery_err.png"}, {418, "bluetooth_on.png"}, {386, "cabinet_err.png"}}},
        {"charge 0 while charging", true, false, charge(0, true), {{449, "battery_err.png"}}},
        {"charge 20", true, false, charge(20, false), {{449, "battery_0.png"}}},
        {"charge 21", true, false, charge(21, false), {{449, "battery_25.png"}}},
        {"charge 60 charging", true, false, charge(60, true), {{449, "battery_50_charge.png"}}},
        {"charge 80", true, false, charge(80, false), {{449, "battery_75.png"}}},
        {"charge 81", true, false, charge(81, false), {{449, "battery_100.png"}}},
        {"charge 100 charging", true, false, charge(100, true), {{449, "battery_100_charge.png"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRenderer();
        // Model and clock are set after the reset, so that it cannot undo them, and before the
        // update, whose layout depends on both.
        Ugfx::lomvik = c.lomvik;
        Ugfx::setNeedDrawTime(c.clock);
        Ugfx::setStatusBar(c.bar, Display::BAR_UPDATE_ICONS);
        Ugfx::flag_update_sbar = Display::BAR_UPDATE_ICONS;  // also for the empty bar, equal to the stored one
        auto recs = Recorded([] { Ugfx::updateStatusBar(); });
        std::vector<Box> f = fills(recs);
        ASSERT_FALSE(f.empty());
        // Only the first fill is compared; later ones, such as the clock's, are not checked here.
        EXPECT_EQ(f[0], (c.clock ? kIconAreaWithClock : Box{240, 0, 240, 30}));
        auto imgs = only(recs, "image");
        // Must hold before the loop, which uses the same index for both lists.
        ASSERT_EQ(imgs.size(), c.icons.size());
        for (size_t i = 0; i < imgs.size(); ++i) {
            EXPECT_EQ(imgs[i].x, c.icons[i].first) << i;
            EXPECT_EQ(base(imgs[i].image), c.icons[i].second) << i;
        }
    }
    ResetRenderer();
}

TEST(StatusBar, ABarWithTextClockAndTheFiveLinksMatchesItsGoldenPicture)
{
    fixClock();
    ResetRenderer();
    SB p;
    p.text = "Смена открыта";
    p.net_2g_state = Display::STATE_OK;
    p.net_wlan_state = Display::STATE_ERROR;
    p.net_eth_state = Display::STATE_DISCONNECT;
    p.cabinet_state = Display::STATE_OK;
    p.bluetoothState = Display::STATE_CONNECT;
    Ugfx::setStatusBar(p, Display::BAR_UPDATE_ALL);
    Ugfx::drawBasicScreen();
    // The screenshot tool reads the framebuffer file, so the screen has to be sent out before it
    // runs.
    Ugfx::updateLCD();

    const std::string fb = FramebufferPath();
    TestRoot out;
    const std::string shot = out.at("/statusbar.png");
    std::string cmd = std::string(FBSHOT) + " --fb '" + fb + "' '" + shot + "'";
    // Without a fresh shot the comparison below would mean nothing, so a failure ends the test
    // here.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string golden = std::string(DISPGFX_GOLDEN) + "/statusbar.png";
    // Copies before the comparison, so the shot is kept even when it differs. The variable names a
    // directory that must already exist; copy_file does not create it and throws on failure.
    if (const char* keep = std::getenv("DISPGFX_KEEP_SHOTS"))  // to look at, or to make a new golden picture
        std::filesystem::copy_file(shot, std::string(keep) + "/statusbar.png",
                                   std::filesystem::copy_options::overwrite_existing);
    cmd = std::string(FBSHOT) + " --compare '" + golden + "' '" + shot + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "differs from " << golden;
    ResetRenderer();
}
