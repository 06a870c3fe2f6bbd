// Date-time editor, scroll page, key grid and panel test.
#include "dispgfx_fixture.h"
#include "platform/ticks.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

namespace {
// A fill reduced to place and colour, so that whole lists can be compared with == and searched
// with std::find.
struct Box {
    int x, y, cx, cy;
    color_t colour;
    bool operator==(const Box& o) const
    {
        return x == o.x && y == o.y && cx == o.cx && cy == o.cy && colour == o.colour;
    }
};
// Lets gtest print a box in a failure message. The colour is in hex, and the stream is set back to
// decimal so that the numbers after it read normally.
std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << "(" << b.x << ", " << b.y << ", " << b.cx << ", " << b.cy << " #" << std::hex << b.colour
              << std::dec << ")";
}

// Keeps the order of drawing; the tests below rely on it when they compare whole lists or look at
// the last fill.
std::vector<Box> fills(const std::vector<GfxRecord>& recs)
{
    std::vector<Box> out;
    for (const GfxRecord& r : OnlyOp(recs, "fill"))
        out.push_back({r.x, r.y, r.cx, r.cy, r.color});
    return out;
}

// Eight date characters and five time characters make the 13 cells of the editor.
const Display::DateTime kWhen{"17.12.26", "12:34"};
constexpr color_t kBg = 0xF79E;
} // namespace

// Cells are 24 wide and each line is centred: the date starts at (480 - 8 * 24) / 2 = 144, the
// time at (480 - 5 * 24) / 2 = 180. The cursor counts from 1 through both lines, so 3 is the cell
// at 144 + 2 * 24 = 192 and 9 is the first time cell.
TEST(DateTimeScreen, CellsAreCentredAndTheCursorMoveRepaintsTwo)
{
    ResetRenderer();
    auto recs = RecordedScreen([] { Ugfx::drawDateTimeScreen(3, kWhen); });
    EXPECT_EQ(Ugfx::getCurrentScreenMode(), unsigned(Ugfx::MODE_DATETIME));
    auto strings = OnlyOp(recs, "string");
    ASSERT_EQ(strings.size(), 2u + 13u);  // title, hint, then every character
    EXPECT_EQ(strings[0].text, "Введите дату и время");
    for (int i = 0; i < 13; ++i) {
        const GfxRecord& s = strings[size_t(i) + 2];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.x, i < 8 ? 144 + 24 * i : 180 + 24 * (i - 8));
        EXPECT_EQ(s.y, i < 8 ? 93 : 165);
        EXPECT_EQ(s.cx, 24);
        EXPECT_EQ(s.cy, 44);
        EXPECT_EQ(s.font, "robotoMedium44");
        EXPECT_EQ(s.color, Ugfx::toRgb565(0x616161));
        EXPECT_EQ(s.justify, justifyCenter);
    }
    // Index 4 is the title and the hint plus two date characters before it.
    EXPECT_EQ(strings[4].text, ".");  // the third date character, on the white cell
    const auto f = fills(recs);
    EXPECT_NE(std::find(f.begin(), f.end(), Box{192, 93, 24, 44, 0xFFFF}), f.end());
    EXPECT_NE(std::find(f.begin(), f.end(), Box{144, 93, 24, 44, kBg}), f.end());
    EXPECT_EQ(OnlyOp(recs, "image").size(), 1u);

    // The cases depend on their order: the screen remembers the last cursor, and each case starts
    // where the one before ended, the first from cursor 3. The new cell is painted before the old
    // one.
    struct Move {
        uint8_t cursor;
        std::vector<Box> repainted;
    } moves[] = {
        {4, {{216, 93, 24, 44, 0xFFFF}, {192, 93, 24, 44, kBg}}},
        {9, {{180, 165, 24, 44, 0xFFFF}, {216, 93, 24, 44, kBg}}},
        {9, {}},
        {13, {{276, 165, 24, 44, 0xFFFF}, {180, 165, 24, 44, kBg}}},
        {40, {{276, 165, 24, 44, kBg}}},  // beyond the text: only the old cell
        {0, {}},                           // from nothing to nothing
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(int(m.cursor));
        recs = RecordedScreen([&] { Ugfx::drawDateTimeScreen(m.cursor, kWhen); });
        // Comparing the full list also proves that nothing else was filled, and the string count
        // that the title and hint were not written again.
        EXPECT_EQ(fills(recs), m.repainted);
        EXPECT_EQ(OnlyOp(recs, "string").size(), m.repainted.size());
    }
    ResetRenderer();
}

// The area is the 242 pixels below y 30, and a line gets the whole-number share: 242 / 5 = 48, 242
// / 3 = 80. With three items for five lines, two are missing and each is reported on stdout.
TEST(ScrollScreen, LinesDivideTheAreaAndMissingItemsAreReported)
{
    ResetRenderer();
    std::vector<Display::ScrollItem> items{Display::ScrollItem("Заголовок"), Display::ScrollItem("Строка"),
                                           Display::ScrollItem("Итог")};
    items[0].header = true;
    items[0].alignCenter = true;
    items[2].footer = true;
    std::vector<GfxRecord> recs;
    std::string out = CaptureStdout([&] { recs = RecordedScreen([&] { Ugfx::drawScrollScreen(items, 50, 5, true, 0); }); });
    EXPECT_EQ(CountOf(out, "Ugfx::drawScrollScreen("), 2u);
    EXPECT_EQ(CountOf(out, "!\n"), 2u);
    auto strings = OnlyOp(recs, "string");
    ASSERT_EQ(strings.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(strings[size_t(i)].x, 10);
        EXPECT_EQ(strings[size_t(i)].y, 30 + 48 * i);
        EXPECT_EQ(strings[size_t(i)].cx, 460);
        EXPECT_EQ(strings[size_t(i)].cy, 48);
        EXPECT_EQ(strings[size_t(i)].color, 0x0000);
    }
    EXPECT_EQ(strings[0].font, "robotoRegular32");
    EXPECT_EQ(strings[0].justify, justifyCenter);
    EXPECT_EQ(strings[1].font, "robotoRegular24");
    EXPECT_EQ(strings[2].font, "robotoRegular32");
    const auto f = fills(recs);
    ASSERT_FALSE(f.empty());
    // The thumb is the last fill and one line high. Position is a percentage of the free way: 30 +
    // (242 - 48) * 50 / 100 = 127.
    EXPECT_EQ(f.back(), (Box{470, 127, 10, 48, Ugfx::toRgb565(0x616161)}));

    // With three lines the thumb is 80 high, so position 100 puts it at 30 + 242 - 80 = 192. A
    // position above 100 gives no thumb even though the bar is asked for.
    struct Case {
        const char* name;
        uint64_t position;
        bool scrollbar;
        int thumbY;  // -1: none
    } cases[] = {{"top", 0, true, 30}, {"bottom", 100, true, 192}, {"beyond 100", 150, true, -1},
                 {"no bar", 40, false, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recs = RecordedScreen([&] { Ugfx::drawScrollScreen(items, c.position, 3, c.scrollbar, 0); });
        bool thumb = false;
        // Any fill at x 470 counts as a thumb, since the bar takes the last 10 pixels of the
        // width.
        for (const Box& b : fills(recs))
            if (b.x == 470) {
                thumb = true;
                EXPECT_EQ(b.y, c.thumbY);
                EXPECT_EQ(b.cy, 80);
            }
        EXPECT_EQ(thumb, c.thumbY >= 0);
    }

    // A warning page is orange with white text; zero lines draw nothing.
    recs = RecordedScreen([&] { Ugfx::drawScrollScreen(items, 0, 3, false, NOTIFICATION_WARNING); });
    EXPECT_EQ(Ugfx::bg_color, 0xFD00u);
    EXPECT_EQ(OnlyOp(recs, "string")[0].color, 0xFFFF);
    EXPECT_TRUE(Recorded([&] { Ugfx::drawScrollScreen(items, 0, 0, true, 0); }).empty());
    ResetRenderer();
}

// A 10 by 5 grid has cells of 480 / 10 = 48 by 242 / 5 = 48, so column 3, row 4 is at 144 and 30 +
// 4 * 48 = 222. Each key is a black box with a face one pixel smaller on every side; a double key
// is 96 wide.
TEST(KeyTestScreen, KeysFillTheirCellsAndADoubleKeySpansTwo)
{
    ResetRenderer();
    Display::testKey key;
    key.name = "0";
    key.isDoubleKey = true;
    key.xPos = 3;
    key.yPos = 4;
    auto recs = RecordedScreen([&] { Ugfx::drawKey(key, 10, 5); });
    EXPECT_EQ(fills(recs), (std::vector<Box>{{144, 222, 96, 48, 0x0000}, {145, 223, 94, 46, kBg}}));
    ASSERT_EQ(OnlyOp(recs, "string").size(), 1u);
    EXPECT_EQ(OnlyOp(recs, "string")[0].x, 144);
    EXPECT_EQ(OnlyOp(recs, "string")[0].cx, 96);
    key.isDoubleKey = false;
    key.isOn = true;
    recs = RecordedScreen([&] { Ugfx::drawKey(key, 10, 5); });
    EXPECT_EQ(fills(recs), (std::vector<Box>{{144, 222, 48, 48, 0x0000}, {145, 223, 46, 46, 0x0660}}));
    // Cell sizes come from dividing by columns and rows, so a zero in either must draw nothing.
    for (auto grid : {std::pair<uint8_t, uint8_t>{0, 5}, {4, 0}, {0, 0}})
        EXPECT_TRUE(Recorded([&] { Ugfx::drawKey(key, grid.first, grid.second); }).empty());

    ResetRenderer();
}

// testDisplay blocks on the platform clock, so it runs in its own thread while this one moves the
// clock. A tick is 10 ms, which makes the 12 seconds 1200 ticks.
TEST(PanelTest, ShowsRedGreenBlueAndTheGradientOverTwelveSecondsOfPlatformClock)
{
    StartRenderer();
    Platform_TicksSetManual(true);
    const uint32_t start = Platform_Ticks();
    std::atomic<bool> done{false};
    std::atomic<uint32_t> endedAt{0};
    std::thread t([&] {
        Ugfx::testDisplay();
        // Stored before done, so whoever sees done set also sees the end time.
        endedAt = Platform_Ticks();
        done = true;
    });
    // Moves the clock a tick at a time (bounded) until the test has ended.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < limit) {
        Platform_TicksAdvance(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    t.join();
    // Only after the join, because until then the other thread still waits on the clock moved by
    // hand.
    Platform_TicksSetManual(false);
    ASSERT_TRUE(done);
    // At least, not exactly: the clock may move on between the last wait and the reading of the
    // end time.
    EXPECT_GE(endedAt - start, 1200u);  // four waits of 3 s

    const std::vector<uint8_t> fb = ReadFramebuffer();
    EXPECT_EQ(PixelAt(fb, 0, 0), 0xF800);
    // Packed as RGB565 this is 0x83E0. The gradient runs down the screen, and row 68 is halfway
    // through its first half of 136 rows.
    EXPECT_EQ(PixelAt(fb, 479, 68), (((128 >> 3) << 11) | ((127 >> 2) << 5)));  // t = 0.5: red 128, green 127
    EXPECT_EQ(PixelAt(fb, 0, 136), 0x07E0);
    // Green 1 is lost in the shift to six bits, so the expected pixel is pure blue, 0x001F.
    EXPECT_EQ(PixelAt(fb, 0, 271), (1 >> 2 << 5) | (253 >> 3));  // t = 135/136: green 1, blue 253
    ResetRenderer();
}

// Three pictures in one test, with a reset before each so that none shows remains of the one
// before.
TEST(ScreenGolden, DateTimeScrollPageAndKeyGrid)
{
    ResetRenderer();
    Ugfx::drawDateTimeScreen(3, kWhen);
    ExpectScreenMatchesGolden("datetime");

    ResetRenderer();
    std::vector<Display::ScrollItem> page{Display::ScrollItem("Кассовый чек"), Display::ScrollItem("Хлеб белый  45,90"),
                                          Display::ScrollItem("Молоко 3,2%  89,00"),
                                          Display::ScrollItem("Сыр  312,40"), Display::ScrollItem("ИТОГ  447,30")};
    page[0].header = true;
    page[0].alignCenter = true;
    page[4].footer = true;
    Ugfx::drawScrollScreen(page, 40, 5, true, 0);
    ExpectScreenMatchesGolden("scroll");

    // The keypad, key by key (the caller clears the screen).
    ResetRenderer();
    // drawKey paints nothing outside its own cell, so the background has to be there first.
    Ugfx::drawBasicScreen();
    const char* names[4][4] = {{"7", "8", "9", "Сброс"}, {"4", "5", "6", "Меню"}, {"1", "2", "3", "Вверх"},
                               {"0", "", ",", "Ввод"}};
    for (uint8_t y = 0; y < 4; ++y)
        for (uint8_t x = 0; x < 4; ++x) {
            // Drawing this cell would paint over the right half of the double key, which spans
            // columns 0 and 1.
            if (y == 3 && x == 1)
                continue;  // the double zero took its cell
            Display::testKey k;
            k.name = names[y][x];
            k.xPos = x;
            k.yPos = y;
            k.isDoubleKey = y == 3 && x == 0;
            // Lights the keys whose column and row add up to 0, 3 or 6, six in all, the double key
            // among them, so both faces appear in the picture.
            k.isOn = (x + y) % 3 == 0;
            Ugfx::drawKey(k, 4, 4);
        }
    ExpectScreenMatchesGolden("keys");
    ResetRenderer();
}
