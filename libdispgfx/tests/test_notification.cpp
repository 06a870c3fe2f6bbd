// Notification, cabinet and QR screens: golden pictures of every kind, the
// partial redraw of a repeated notification, slot and box geometry, and
// texts that do not fit.
#include "dispgfx_fixture.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>

namespace {
// Position and size of a record without its colour or text, so that whole lists of fills can be
// compared in one check. The stream operator below makes a failed comparison print the numbers.
struct Box {
    int x, y, cx, cy;
    bool operator==(const Box& o) const { return x == o.x && y == o.y && cx == o.cx && cy == o.cy; }
};
std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << "(" << b.x << ", " << b.y << ", " << b.cx << ", " << b.cy << ")";
}

// Keeps the order of drawing, so comparing the result with a list checks the sequence and the
// count as well as the places.
std::vector<Box> boxes(const std::vector<GfxRecord>& recs, const char* op)
{
    std::vector<Box> out;
    for (const GfxRecord& r : OnlyOp(recs, op))
        out.push_back({r.x, r.y, r.cx, r.cy});
    return out;
}

std::vector<std::string> texts(const std::vector<GfxRecord>& recs)
{
    std::vector<std::string> out;
    for (const GfxRecord& r : OnlyOp(recs, "string"))
        out.push_back(r.text);
    return out;
}

// A full redraw is recognised by its fill of everything below y 30, in whatever colour. The
// partial redraws fill text slots only and never give this box.
bool drewBackground(const std::vector<GfxRecord>& recs)
{
    for (const Box& b : boxes(recs, "fill"))
        if (b == Box{0, 30, kW, kH - 30})
            return true;
    return false;
}

// Without a slash rfind returns npos, and npos + 1 wraps to 0, so a bare file name comes back
// whole.
std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

const std::vector<std::string> kLines{"Оплата картой", "Сумма 1 250,00", "Приложите карту", "к терминалу"};

// One kind, the name used for its golden pictures and whether it is also drawn without given
// lines. A new kind needs a row here and a golden, or two when standard is true.
struct Kind {
    unsigned kind;
    const char* name;
    bool standard;  // has standard lines
};
const Kind kKinds[] = {
    {NOTIFICATION_ERROR, "error", true},
    {NOTIFICATION_ERROR_BY, "error_by", true},
    {NOTIFICATION_INFO, "info", false},
    {NOTIFICATION_WARNING, "warning", false},
    {NOTIFICATION_OK, "ok", false},
    {NOTIFICATION_SALE_ENTER_SUM, "sale_enter_sum", true},
    {NOTIFICATION_CONSUMPTION_ENTER_SUM, "consumption_enter_sum", true},
    {NOTIFICATION_REVERT_ENTER_SUM, "revert_enter_sum", true},
    {NOTIFICATION_SALE_CONFIRM, "sale_confirm", false},
    {NOTIFICATION_PRINT, "print", true},
    {NOTIFICATION_CLOSE_SHIFT, "close_shift", true},
    {NOTIFICATION_OPEN_SHIFT, "open_shift", false},
    {NOTIFICATION_SHIFT_IS_OVER, "shift_is_over", true},
    {NOTIFICATION_SALE_FINISH, "sale_finish", false},
    {NOTIFICATION_SALE_FINISH_SUM, "sale_finish_sum", false},
    {NOTIFICATION_LOAD_SCREEN, "load_screen", false},
    {NOTIFICATION_USER, "user", false},
    {NOTIFICATION_PRINT_SLIP, "print_slip", true},
    {NOTIFICATION_INTEG_TERM_MSG, "integ_term_msg", true},
    {NOTIFICATION_INTERNET_ON, "internet_on", true},
    {NOTIFICATION_INTERNET_OFF, "internet_off", true},
    {NOTIFICATION_INTERNET_ERROR, "internet_error", false},
    {NOTIFICATION_ACTUAL_VERSION, "actual_version", false},
    {NOTIFICATION_UPDATE_AVAILABLE, "update_available", false},
    {NOTIFICATION_LOADING, "loading", false},
    {NOTIFICATION_KABINET, "kabinet", false},
    {NOTIFICATION_ROUTE_SALE, "route_sale", false},
    {NOTIFICATION_LOADING_DEFINED, "loading_defined", false},
    {NOTIFICATION_QR_CODE, "qr_code", false},
    {NOTIFICATION_PROMO, "promo", false},
    {NOTIFICATION_MSG_WITH_HEADER, "msg_with_header", false},
};
} // namespace

// Kinds with standard lines are compared twice: print, for instance, against notification_print
// with the given lines and notification_print_standard with its own.
TEST(ScreenGolden, EveryNotificationKindWithGivenAndStandardLines)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        ResetRenderer();
        Ugfx::drawNotificationScreen(k.kind, kLines, "");
        ExpectScreenMatchesGolden(std::string("notification_") + k.name);
        if (!k.standard)
            continue;
        // Needed between the two pictures of one kind: a repeated kind is redrawn only in part,
        // and the second picture would then depend on the first.
        ResetRenderer();
        Ugfx::drawNotificationScreen(k.kind, "");
        ExpectScreenMatchesGolden(std::string("notification_") + k.name + "_standard");
    }
    ResetRenderer();
}

// The handler remembers the kind and the lines it drew last. Three calls follow the first, each
// compared with what the call before it left: one line changed, nothing changed, and another
// number of lines.
TEST(NotificationScreen, ARepeatedKindRedrawsOnlyTheLinesThatChanged)
{
    ResetRenderer();
    Ugfx::drawNotificationScreen(NOTIFICATION_PRINT, {"Идет", "печать", "чека"}, "");
    // Same kind, second line changed: its slot only, no background, no picture.
    auto recs = RecordedScreen([] { Ugfx::drawNotificationScreen(NOTIFICATION_PRINT, {"Идет", "печать 2", "чека"}, ""); });
    EXPECT_FALSE(drewBackground(recs));
    // The slots come from the generator that the screen is expected to use, with three lines as
    // above; the literal 131 below ties its result to a number.
    const std::vector<TextLine> slots = NotificationHandler::getTextSettings(3, GRAY, justifyLeft, 0);
    ASSERT_EQ(slots.size(), 3u);
    const Box second{8, int(slots[1].y), 312, 40};
    EXPECT_EQ(slots[1].y, 131u);  // (272 - 3 * 40 - 30) / 2 + 30 + 40
    EXPECT_EQ(boxes(recs, "fill"), std::vector<Box>{second});
    EXPECT_EQ(texts(recs), std::vector<std::string>{"печать 2"});
    EXPECT_EQ(boxes(recs, "string"), std::vector<Box>{second});
    EXPECT_EQ(OnlyOp(recs, "string")[0].font, "robotoRegular32");
    EXPECT_EQ(OnlyOp(recs, "string")[0].color, Ugfx::toRgb565(GRAY));
    EXPECT_EQ(OnlyOp(recs, "image").size(), 1u);  // the picture is drawn again over its own place

    // The same lines once more: nothing but the picture.
    recs = RecordedScreen([] { Ugfx::drawNotificationScreen(NOTIFICATION_PRINT, {"Идет", "печать 2", "чека"}, ""); });
    EXPECT_TRUE(OnlyOp(recs, "string").empty());
    EXPECT_TRUE(OnlyOp(recs, "fill").empty());

    // A line count that changes clears every remembered slot, then draws.
    recs = RecordedScreen([] { Ugfx::drawNotificationScreen(NOTIFICATION_PRINT, {"Готово"}, ""); });
    // Even here there is no background fill: the three old slots are cleared one by one. The
    // single line then lands at (272 - 40 - 30) / 2 + 30 = 131, where the second of three lines
    // used to be.
    EXPECT_FALSE(drewBackground(recs));
    std::vector<Box> cleared;
    for (const TextLine& s : slots)
        cleared.push_back({8, int(s.y), 312, 40});
    EXPECT_EQ(boxes(recs, "fill"), cleared);
    EXPECT_EQ(texts(recs), std::vector<std::string>{"Готово"});
    EXPECT_EQ(OnlyOp(recs, "string")[0].y, (272 - 40 - 30) / 2 + 30);
    ResetRenderer();
}

// Anything else on the screen makes the remembered lines worthless. If one of these screens did
// not reset them, the repeated notification would redraw only its picture on a foreign background.
TEST(NotificationScreen, AnotherKindOrAMenuInBetweenForcesAFullRedraw)
{
    struct Case {
        const char* name;
        std::function<void()> between;
    } cases[] = {
        {"another kind", [] { Ugfx::drawNotificationScreen(NOTIFICATION_INFO, {"Инфо"}, ""); }},
        {"a menu", [] { Ugfx::drawMenu({{"Продажа", true, true}}, 1); }},
        {"an X report", [] { Ugfx::drawXreportScreen({"1,00"}); }},
        {"a QR code", [] { Ugfx::drawQrCode({{true}}, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRenderer();
        Ugfx::drawNotificationScreen(NOTIFICATION_PRINT, "");
        c.between();
        auto recs = RecordedScreen([] { Ugfx::drawNotificationScreen(NOTIFICATION_PRINT, "") ; });
        EXPECT_TRUE(drewBackground(recs));
        // The standard lines are drawn again in full, although the same kind with the same lines
        // was shown just before the other screen.
        EXPECT_EQ(texts(recs), (std::vector<std::string>{"Идет", "печать"}));
        EXPECT_EQ(NotificationHandler::getType(), unsigned(NOTIFICATION_PRINT));
    }
    ResetRenderer();
}

TEST(NotificationScreen, UndefinedDrawsNothingAndKeepsThePreviousScreen)
{
    ResetRenderer();
    Ugfx::drawNotificationScreen(NOTIFICATION_OK, {"Оплачено"}, "");
    // Colours of the screen on show. An undefined kind must be turned away before it changes them,
    // in both forms of the call, or later partial redraws would use the wrong colours.
    const unsigned bg = Ugfx::bg_color, bar = Ugfx::bar_color;
    EXPECT_TRUE(RecordedScreen([] { Ugfx::drawNotificationScreen(NOTIFICATION_UNDEFINED, {"x"}, ""); }).empty());
    EXPECT_TRUE(RecordedScreen([] { Ugfx::drawNotificationScreen(NOTIFICATION_UNDEFINED, ""); }).empty());
    EXPECT_EQ(Ugfx::bg_color, bg);
    EXPECT_EQ(Ugfx::bar_color, bar);
    EXPECT_EQ(NotificationHandler::getType(), unsigned(NOTIFICATION_OK));
    ResetRenderer();
}

// The first slot is (272 - n * pitch - 30) / 2 + 30 plus the shift. Seven lines are cut to five:
// (272 - 200 - 30) / 2 + 30 = 51. Two lines moved by 40 give 81 + 30 + 40 = 151. The high position
// has its own place: two lines from 68 and one from 89 are both centred on 110.
TEST(NotificationScreen, SlotGeneratorsKeepToTheirLineLimits)
{
    StartRenderer();
    struct Case {
        const char* name;
        bool lomvik;
        std::vector<TextLine> slots;
        size_t count;
        int y0, pitch, size;
    };
    // The generators read this flag when called, and the table calls them while it is being built.
    // The flag therefore has to be set before each group of rows, and cleared again before the
    // loader and the drawing below.
    Ugfx::lomvik = false;
    std::vector<Case> cases = {
        {"7 lines give 5", false, NotificationHandler::getTextSettings(7, WHITE, justifyLeft, 0), 5, 51, 40, 32},
        {"none", false, NotificationHandler::getTextSettings(0, WHITE, justifyLeft, 0), 0, 0, 0, 0},
        {"2 lines moved by 40", false, NotificationHandler::getTextSettings(2, WHITE, justifyCenter, 40), 2, 151, 40, 32},
        {"high position: at most 2", false, NotificationHandler::getTextSettingsHiPos(4, WHITE), 2, 68, 42, 44},
        {"loader: none for 0", false, NotificationHandler::getTextSettingsLoader(0, BLACK, GRAY), 0, 0, 0, 0},
    };
    Ugfx::lomvik = true;
    // The smaller pitch of 32 gives (272 - 96 - 30) / 2 + 30 = 103.
    cases.push_back({"second model", true, NotificationHandler::getTextSettings(3, WHITE, justifyCenter, 0), 3, 103,
                     32, 24});
    cases.push_back({"second model high", true, NotificationHandler::getTextSettingsHiPos(1, WHITE), 1, 89, 42, 32});
    Ugfx::lomvik = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.slots.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(int(c.slots[i].y), c.y0 + int(i) * c.pitch) << i;
            EXPECT_EQ(int(c.slots[i].cy), c.pitch);
            EXPECT_EQ(int(c.slots[i].font_size), c.size);
        }
    }
    // The loader uses a pitch of 42, so three lines take 126. The first line has the first colour
    // and the last line the second one, in the smaller size 24.
    const std::vector<TextLine> loader = NotificationHandler::getTextSettingsLoader(3, BLACK, GRAY);
    ASSERT_EQ(loader.size(), 3u);
    EXPECT_EQ(loader[0].y, 88u);  // (272 - 126 - 30) / 2 + 30
    EXPECT_EQ(loader[0].color, unsigned(BLACK));
    EXPECT_EQ(loader[2].color, unsigned(GRAY));
    EXPECT_EQ(loader[2].font_size, 24u);

    // Seven texts: five drawn.
    ResetRenderer();
    auto recs = RecordedScreen([] {
        Ugfx::drawNotificationScreen(NOTIFICATION_INFO, {"1", "2", "3", "4", "5", "6", "7"}, "");
    });
    EXPECT_EQ(texts(recs), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    ResetRenderer();
}

// Three lines take the whole width, centred, and no picture is drawn. With two lines a small
// picture stands at y 60 and the text is moved down by 40: (272 - 64 - 30) / 2 + 40 + 30 = 159.
TEST(NotificationScreen, TheSecondModelGivesTheOkPictureWayToThreeLines)
{
    ResetRenderer();
    Ugfx::lomvik = true;
    auto recs = RecordedScreen([] { Ugfx::drawNotificationScreen(NOTIFICATION_OK, {"a", "b", "c"}, ""); });
    EXPECT_TRUE(OnlyOp(recs, "image").empty());
    EXPECT_EQ(OnlyOp(recs, "string")[0].x, 0);
    EXPECT_EQ(OnlyOp(recs, "string")[0].justify, justifyCenter);

    ResetRenderer();
    // Set after ResetRenderer, so the value holds whatever the reset does to it.
    Ugfx::lomvik = true;
    recs = RecordedScreen([] { Ugfx::drawNotificationScreen(NOTIFICATION_OK, {"a", "b"}, ""); });
    auto pics = OnlyOp(recs, "image");
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(base(pics[0].image), "ok_small.png");
    EXPECT_EQ(pics[0].y, 60);
    EXPECT_EQ(pics[0].x, (kW - Ugfx::images.ok_small.width) / 2);
    auto strings = OnlyOp(recs, "string");
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[0].y, (272 - 64 - 30) / 2 + 40 + 30);
    EXPECT_EQ(strings[0].cx, kW);
    EXPECT_EQ(strings[0].justify, justifyCenter);
    ResetRenderer();
}

// In the table -1 means centred by the real size of the picture and -2 in x means 10 pixels from
// the right edge. The picture call is used alone, so no background or text is involved.
TEST(NotificationScreen, PicturesGoToTheirPlaces)
{
    struct Case {
        const char* name;
        bool lomvik;
        unsigned kind;
        const char* image;  // nullptr: no picture
        int x, y;           // -1: centred across the width / by the picture's size
    } cases[] = {
        {"error at x 328", false, NOTIFICATION_ERROR, "error.png", 328, -1},
        {"enter sum at (166, 44)", false, NOTIFICATION_SALE_ENTER_SUM, "sale_enter_sum.png", 166, 44},
        {"route sale", false, NOTIFICATION_ROUTE_SALE, "route_sale.png", 166, 44},
        {"second model enter sum", true, NOTIFICATION_REVERT_ENTER_SUM, "route_sale_small.png", -1, 40},
        {"user", false, NOTIFICATION_USER, "user.png", -1, 63},
        {"second model user", true, NOTIFICATION_USER, "user.png", -1, 40},
        {"load screen", false, NOTIFICATION_LOAD_SCREEN, "load_screen.png", -1, 91},
        {"second model print at the right edge", true, NOTIFICATION_PRINT, "print.png", -2, -1},
        {"cabinet: none", false, NOTIFICATION_KABINET, nullptr, 0, 0},
        {"message with a header: none", false, NOTIFICATION_MSG_WITH_HEADER, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRenderer();
        Ugfx::lomvik = c.lomvik;
        auto pics = OnlyOp(RecordedScreen([&] { Ugfx::drawNotificationImage(c.kind, ""); }), "image");
        // For kinds without a picture the test ends here; x and y of such rows have no meaning.
        if (!c.image) {
            EXPECT_TRUE(pics.empty());
            continue;
        }
        ASSERT_EQ(pics.size(), 1u);
        EXPECT_EQ(base(pics[0].image), c.image);
        const gdispImage* img = nullptr;
        // Finds the loaded picture by its file name, through the member pointer that the file list
        // keeps for it. The expected place thus follows the picture's own width and height, and a
        // new picture of another size needs no change here.
        for (const Images::File& f : Images::files())
            if (base(f.file) == c.image)
                img = &(Ugfx::images.*(f.member));
        ASSERT_NE(img, nullptr);
        const int wantX = c.x == -1 ? (kW - img->width) / 2 : c.x == -2 ? kW - img->width - 10 : c.x;
        const int wantY = c.y == -1 ? (kH - img->height) / 2 : c.y;
        EXPECT_EQ(pics[0].x, wantX);
        EXPECT_EQ(pics[0].y, wantY);
    }
    ResetRenderer();
}

// Two digits fill boxes 0 and 1, and box 2 is the next to be typed. It is white as the filled ones
// but has its lower edge in the cursor colour, while boxes 3 and 4 stay in the pale colour.
TEST(CabinetScreen, FiveBoxesWithTheCodeAndTheCursor)
{
    ResetRenderer();
    auto recs = RecordedScreen([] { Ugfx::drawCabinetScreen({"Код привязки", "к кабинету"}, "12"); });
    EXPECT_TRUE(drewBackground(recs));
    EXPECT_EQ(texts(recs), (std::vector<std::string>{"Код привязки", "к кабинету", "1", "2"}));
    EXPECT_EQ(Ugfx::bg_color, 0x05FAu);
    // Boxes are 60 wide with gaps of 15, so each starts 75 after the one before.
    const int xs[] = {60, 135, 210, 285, 360};
    // Each box: 4 circles, then 5 rectangles; the last one is its lower edge.
    auto fills = OnlyOp(recs, "fill");
    auto circles = OnlyOp(recs, "circle");
    ASSERT_EQ(circles.size(), 20u);
    // Guards the erase below: with fewer fills, end() - 25 would point before the beginning.
    ASSERT_GE(fills.size(), 25u);
    // The boxes are drawn last, so the final 25 fills are theirs; background fills come earlier.
    fills.erase(fills.begin(), fills.end() - 25);
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE(p);
        const GfxRecord& top = fills[size_t(p) * 5 + 3];
        const GfxRecord& lower = fills[size_t(p) * 5 + 4];
        // The edges leave 7 pixels at each side for the corner circles: 60 - 14 = 46. The lower
        // edge starts at 191 + 64 - 7 = 248.
        EXPECT_EQ(Box({top.x, top.y, top.cx, top.cy}), (Box{xs[p] + 7, 191, 46, 7}));
        EXPECT_EQ(Box({lower.x, lower.y, lower.cx, lower.cy}), (Box{xs[p] + 7, 191 + 64 - 7, 46, 8}));
        const color_t body = p < 3 ? 0xFFFF : 0xAE9F;
        EXPECT_EQ(top.color, body);
        EXPECT_EQ(lower.color, p == 2 ? 0xFD00 : body);
        EXPECT_EQ(circles[size_t(p) * 4 + 2].color, p == 2 ? 0xFD00 : body);
    }
    auto digits = OnlyOp(recs, "string");
    // strings[0] and [1] are the two text lines, so index 2 is the first digit. Its box is the
    // whole square, not just the glyph.
    EXPECT_EQ(Box({digits[2].x, digits[2].y, digits[2].cx, digits[2].cy}), (Box{60, 191, 60, 64}));
    EXPECT_EQ(digits[2].font, "robotoBold44");

    // The same screen again keeps its background; a full code has no cursor.
    for (const char* code : {"12345", "1234567"}) {
        SCOPED_TRACE(code);
        recs = RecordedScreen([&] { Ugfx::drawCabinetScreen({"Код привязки", "к кабинету"}, code); });
        EXPECT_FALSE(drewBackground(recs));
        // Seven digits are cut to five, one for each box. The two text lines are missing from the
        // list because they did not change.
        EXPECT_EQ(texts(recs), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
        for (const GfxRecord& r : recs)
            EXPECT_NE(r.color, 0xFD00);
    }

    // Positions run from 0 to 4, so 5 is the first one refused. The message has no line break,
    // which the comparison includes.
    std::string out = CaptureStdout([] { Ugfx::drawRectangleWithSymbol("9", 5, false); });
    EXPECT_EQ(out, "drawRectangleWithSymbol:: Too big pos! Exit");
    ResetRenderer();
}

namespace {
// Three finder squares and a fixed scatter of modules, like a real code.
std::vector<std::vector<bool>> qrMatrix()
{
    std::vector<std::vector<bool>> m(25, std::vector<bool>(25, false));
    auto finder = [&](int x0, int y0) {
        for (int i = 0; i < 7; ++i)
            for (int j = 0; j < 7; ++j) {
                // Distance from the centre in square rings: 0 and 1 form the dark 3 by 3 core, 2
                // is the light ring and 3 the dark border.
                const int d = std::max(std::abs(i - 3), std::abs(j - 3));
                m[size_t(x0 + i)][size_t(y0 + j)] = d != 2;
            }
    };
    // The scatter is a plain formula, so the golden picture is the same on every run: cell (10,
    // 10) gives 300 % 5 = 0 and is dark. It is written first, and the finder squares then
    // overwrite their corners; the other order would destroy them.
    for (int i = 0; i < 25; ++i)
        for (int j = 0; j < 25; ++j)
            m[size_t(i)][size_t(j)] = (i * 7 + j * 13 + i * j) % 5 < 2;
    finder(0, 0);
    // 25 modules less the 7 of a finder square: the far corners start at 18.
    finder(18, 0);
    finder(0, 18);
    return m;
}
} // namespace

TEST(QrScreen, ModulesFillASquareCentredAboveTheCaption)
{
    ResetRenderer();
    const std::vector<std::vector<bool>> m = qrMatrix();
    auto recs = RecordedScreen([&] { Ugfx::drawQrCode(m, "Сканируйте код"); });
    EXPECT_EQ(Ugfx::getCurrentScreenMode(), unsigned(Ugfx::MODE_QR_CODE));
    auto fills = OnlyOp(recs, "fill");
    // Stops the test before the erase, which would otherwise step back past the first fill. The
    // last 625 fills are the 25 * 25 modules; whatever was filled before them is dropped.
    ASSERT_GE(fills.size(), 625u);
    fills.erase(fills.begin(), fills.end() - 625);
    EXPECT_EQ(Box({fills[0].x, fills[0].y, fills[0].cx, fills[0].cy}), (Box{153, 44, 7, 7}));
    // The outer index runs across (x), the inner one down (y).
    for (size_t i = 0; i < 25; ++i)
        for (size_t j = 0; j < 25; ++j) {
            const GfxRecord& f = fills[i * 25 + j];
            ASSERT_EQ(Box({f.x, f.y, f.cx, f.cy}), (Box{153 + int(i) * 7, 44 + int(j) * 7, 7, 7}));
            // Light modules are drawn too, as white squares, so the code does not depend on the
            // background colour.
            ASSERT_EQ(f.color, m[i][j] ? 0x0000 : 0xFFFF) << i << "," << j;
        }
    EXPECT_EQ(texts(recs), std::vector<std::string>{"Сканируйте код"});
    EXPECT_EQ(OnlyOp(recs, "string")[0].font, "robotoBold20");

    // An empty matrix draws nothing; ragged rows stay inside the square.
    EXPECT_TRUE(RecordedScreen([] { Ugfx::drawQrCode({}, "x"); }).empty());
    // Three outer entries make a square of three by three modules. The second has 40 inner values,
    // of which only three may be drawn; the first draws one and the empty one none.
    std::vector<std::vector<bool>> ragged{{true}, std::vector<bool>(40, true), {}};
    recs = RecordedScreen([&] { Ugfx::drawQrCode(ragged, ""); });
    auto cells = OnlyOp(recs, "fill");
    ASSERT_GE(cells.size(), 4u);
    cells.erase(cells.begin(), cells.end() - 4);  // 1 + 3 + 0
    // The square is 182 high from y 44, so no module may reach below 226.
    for (const GfxRecord& r : cells)
        EXPECT_LE(r.y + r.cy, 44 + 182);
    ResetRenderer();
}

TEST(NotificationScreen, TextsOutsideTheCodePageOrTooLongDrawCutInTheirBoxes)
{
    ResetRenderer();
    const std::string raw("\x01\x1F\xFF\x80\xA0\xF0\xFC\x7F", 8);
    const std::string converted = Ugfx::cp866ToUtf8(raw);
    // Control bytes and 0x7F pass through unchanged, 0xFF becomes a no-break space in UTF-8, and
    // 0x80, 0xA0, 0xF0 and 0xFC become the letters and the number sign.
    EXPECT_EQ(converted, "\x01\x1F\xC2\xA0" "АаЁ№" "\x7F");
    // Conversion ends at the first zero byte. The literal is UTF-8, where two letters take 4
    // bytes, so 7 bytes are those, the zero and one more letter, which must not appear in the
    // result.
    EXPECT_EQ(Ugfx::cp866ToUtf8(std::string("аб\0вг", 7)), Ugfx::cp866ToUtf8("аб"));
    EXPECT_EQ(Ugfx::cp866ToUtf8(""), "");
    const std::string longLine(600, 'W');
    auto recs = RecordedScreen([&] {
        Ugfx::drawNotificationScreen(NOTIFICATION_ERROR, {converted, longLine, converted + longLine}, "");
        Ugfx::drawCabinetScreen({longLine, converted, longLine}, std::string("\xFF\x01", 2));
    });
    // Only the boxes are checked: however long the text, its box has to stay within the width of
    // the screen. The two calls must also cope with a cabinet code made of odd bytes and with
    // three lines on that screen.
    for (const GfxRecord& r : OnlyOp(recs, "string")) {
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.cx, kW);
    }
    ResetRenderer();
}

// Complements the check of single modules with the finished picture, caption included, from the
// same matrix.
TEST(ScreenGolden, QrCode)
{
    ResetRenderer();
    Ugfx::drawQrCode(qrMatrix(), "Сканируйте код");
    ExpectScreenMatchesGolden("qr_code");
    ResetRenderer();
}
