// The renderer core: start-up with the project's icons, colour state by
// screen type and mode, fonts for the second model, image placement, and
// icons that are missing or broken.
#include "dispgfx_fixture.h"
#include "gdisp_lld_framebuffer.h"
#include "pngmono/pngimage.h"
#include "testsupport/testroot.h"
#include "ugfx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// These must match the printed text to the byte, the leading newline and the trailing space
// included: the tests count them, and one adds up their lengths to show that nothing else was
// printed.
const char* kLoadError = "\n UGFX:ERROR  loadImages! ";
const char* kCacheError = "\n UGFX:ERROR  gdispImageCache! ";
const char* kPromoError = "\n UGFX:ERROR  imagePromo! ";

std::string writeImage(const TestRoot& root, const std::string& name, uint32_t w, uint32_t h)
{
    // The cast comes first so that the product is computed in size_t and not in 32 bits. The
    // picture is plain grey because the tests using it look only at its size.
    std::vector<uint8_t> rgb(size_t(w) * h * 3, 0x80);
    std::string path = root.at("/" + name);
    // EXPECT_TRUE and not ASSERT_TRUE, since a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(PngImage_WriteFile(path, w, h, 3, rgb.data()));
    return path;
}

// Keeps the drawing order, which lets a test match the records one by one against the calls it
// made.
std::vector<GfxRecord> images(const std::vector<GfxRecord>& recs)
{
    std::vector<GfxRecord> out;
    for (const GfxRecord& r : recs)
        if (r.op == "image")
            out.push_back(r);
    return out;
}

// Loads the icons from `dir` (holding ico/), returning what was printed.
std::string loadFrom(const std::string& dir)
{
    std::string out;
    // loadImages takes no path and looks for ico/ in the working directory, so changing directory
    // is what chooses the set of icons. The outer lambda captures by reference to carry the
    // printed text out.
    InDirectory(dir, [&] { out = CaptureStdout([] { Ugfx::loadImages(); }); });
    return out;
}
} // namespace

TEST(Ugfx, StartsWithEveryIconOfTheProjectLoadedAndSizedForItsPlace)
{
    StartRenderer();
    EXPECT_TRUE(Ugfx::getNeedDrawTime());
    EXPECT_EQ(Ugfx::getWidth(), 480u);
    EXPECT_EQ(Ugfx::getHeight(), 272u);
    // ABrokenIconGivesItsErrorOnceAndIsLeftOut expects 65 open images, one less than this, so both
    // numbers change when an icon is added to the table.
    ASSERT_EQ(Images::files().size(), 66u);
    for (const Images::File& f : Images::files()) {
        // Each table entry holds a pointer to a member of Images, which is applied to the
        // renderer's one shared set.
        const gdispImage& img = Ugfx::images.*(f.member);
        SCOPED_TRACE(f.file);
        EXPECT_TRUE(img.open);
        const std::string file = f.file;
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        if (file.rfind("/statusbar/", 0) == 0) {
            EXPECT_LE(img.width, 24);
            EXPECT_LE(img.height, 30);
        } else {
            // The limits come to 480 - 328 = 152 pixels wide and 272 - 30 - 40 = 202 high.
            EXPECT_LE(img.width, 480 - 328);
            EXPECT_LE(img.height, 272 - 30 - 40);
        }
    }
    ASSERT_EQ(Ugfx::menuPictMap.size(), 13u);
    // This entry is a null pointer, so code that takes a picture from the map has to check before
    // using it. The entries below point into Ugfx::images itself and not at copies.
    EXPECT_EQ(Ugfx::menuPictMap[NO_PICTURE], nullptr);
    EXPECT_EQ(Ugfx::menuPictMap[ARROWS], &Ugfx::images.arrows);
    EXPECT_EQ(Ugfx::menuPictMap[SHIFT_INACT], &Ugfx::images.menuShifts_inactive);
    EXPECT_EQ(Ugfx::menuPictMap[DISABLED], &Ugfx::images.menu_disabled);
}

TEST(Ugfx, ScreenTypeAndModeSetTheColours)
{
    // A row gives the mode set beforehand and the type and kind passed to setCurrentScreenType,
    // then the mode and the two colours expected afterwards. A warning turns both bar and
    // background orange even on a screen that is not a notification.
    struct Case {
        const char* name;
        unsigned modeBefore, type, kind, modeAfter, bar, bg;
    } cases[] = {
        {"notification over a scroll screen", Ugfx::MODE_SCROLL_SCREEN, SCREEN_NOTIFICATIONS, 0, Ugfx::MODE_UNDEFINED,
         0xF79E, 0xF79E},
        {"OK notification is green", Ugfx::MODE_NOTIFICATION, SCREEN_NOTIFICATIONS, NOTIFICATION_OK,
         Ugfx::MODE_NOTIFICATION, 0x3C67, 0x4D6A},
        {"warning is orange", Ugfx::MODE_UNDEFINED, SCREEN_SALE_COMING, NOTIFICATION_WARNING, Ugfx::MODE_UNDEFINED,
         0xFC60, 0xFD00},
        {"a menu keeps its mode", Ugfx::MODE_MENU, SCREEN_MAIN_MENU, NOTIFICATION_INFO, Ugfx::MODE_MENU, 0x3C67, 0xF79E},
        {"a QR screen loses its mode, keeps white", Ugfx::MODE_QR_CODE, SCREEN_SETTINGS, 0, Ugfx::MODE_UNDEFINED,
         0x3C67, 0xFFFF},
        {"an entry keeps its mode", Ugfx::MODE_ENTER_SUM, SCREEN_SALE_COMING, 0, Ugfx::MODE_ENTER_SUM, 0x3C67, 0xF79E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRenderer();
        // The mode goes first because setCurrentScreenType decides whether it survives. In the QR
        // case the mode itself made the background white; the type change drops the mode but
        // leaves that white in place.
        Ugfx::setCurrentScreenMode(c.modeBefore);
        Ugfx::setCurrentScreenType(c.type, c.kind);
        EXPECT_EQ(Ugfx::getCurrentScreenType(), c.type);
        // The reset leaves the main menu as the current type, so that is the previous type in each
        // case, even where the new type is the main menu again.
        EXPECT_EQ(Ugfx::previous_screen_type, unsigned(SCREEN_MAIN_MENU));
        EXPECT_EQ(Ugfx::getCurrentScreenMode(), c.modeAfter);
        EXPECT_EQ(Ugfx::bar_color, c.bar);
        EXPECT_EQ(Ugfx::bg_color, c.bg);
    }
    ResetRenderer();
    // A marker that matches none of the colours expected above, so a mode that touched the
    // background would show.
    Ugfx::bg_color = 0x1234;
    for (unsigned mode : {Ugfx::MODE_LIST, Ugfx::MODE_PRINT, Ugfx::MODE_SALES_LIST}) {
        Ugfx::setCurrentScreenMode(mode);
        EXPECT_EQ(Ugfx::bg_color, 0x1234u) << mode;
    }
    Ugfx::setActiveScreen(SCREEN_NOTIFICATIONS);
    EXPECT_EQ(Ugfx::getCurrentScreenType(), unsigned(SCREEN_NOTIFICATIONS));
    // The channels keep their top 5, 6 and 5 bits: 0xD3 gives 26, 0x2F gives 11 for green and 5
    // for blue, and 26 * 2048 + 11 * 32 + 5 is 0xD165.
    EXPECT_EQ(Ugfx::toRgb565(0xD32F2F), 0xD165);
    EXPECT_EQ(Ugfx::toRgb565(0xFFFFFF), 0xFFFF);
    ResetRenderer();
}

TEST(Ugfx, TheSecondModelPicksAFontByTextLength)
{
    StartRenderer();
    // Lengths on both sides of each step: up to 19 the 24 font, 20 to 22 the 22, 23 to 25 the 20,
    // 26 to 28 the 18, and from 29 on the 16.
    const std::pair<unsigned, const char*> lomvik[] = {
        {0, "robotoMedium24"},   {19, "robotoMedium24"},  {20, "robotoRegular22"}, {22, "robotoRegular22"},
        {23, "robotoRegular20"}, {25, "robotoRegular20"}, {26, "robotoRegular18"}, {27, "robotoRegular18"},
        {28, "robotoRegular18"}, {29, "robotoRegular16"}, {200, "robotoRegular16"}};
    Ugfx::lomvik = true;
    for (const auto& c : lomvik)
        EXPECT_EQ(Ugfx::getOptimalLomvikFont(c.first), c.second) << c.first;
    Ugfx::lomvik = false;
    // On the first model the answer is an empty name whatever the length, so a caller there has to
    // choose its font itself.
    for (unsigned n : {0u, 19u, 26u, 29u, 200u})
        EXPECT_EQ(Ugfx::getOptimalLomvikFont(n), "") << n;
}

TEST(Ugfx, ImagesArePlacedByTheirSize)
{
    StartRenderer();
    TestRoot root;
    struct Case {
        const char* name;
        uint32_t w, h;
        // The centre leaves out the top 30 rows: a 50 by 20 image goes to (480 - 50) / 2 = 215 and
        // 30 + (242 - 20) / 2 = 141. In the area it goes to 10 + (100 - 50) / 2 = 35 and 40 + (60
        // - 20) / 2 = 60. Odd remainders round down, so width 33 gives 223.
        int centerX, centerY, areaX, areaY;  // areaX < 0: does not fit the area
        // The two forms of drawImageVerticalCenter differ: an open image is centred on the full
        // 272 rows, (272 - 20) / 2 = 126, while one given by path lands 14 rows lower, at 140.
        // Horizontally both forms agree.
        int vertY, vertFileY, horizX;
    } cases[] = {
        // area (10, 40, 100, 60); vertical at x 5; horizontal at y 50
        {"small", 50, 20, 215, 141, 35, 60, 126, 140, 215},
        {"exactly the area", 100, 60, 190, 121, 10, 40, 106, 120, 190},
        {"odd sizes", 33, 17, 223, 142, 43, 61, 127, 141, 223},
        {"wider than the area", 101, 60, 189, 121, -1, -1, 106, 120, 189},
        {"taller than the area", 20, 61, 230, 120, -1, -1, 105, 119, 230},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = writeImage(root, std::string(c.name) + ".png", c.w, c.h);
        gdispImage img;
        gdispImageInit(&img);
        GFILE* f = gfileOpen(path.c_str(), "rb");
        ASSERT_EQ(gdispImageOpenGFile(&img, f), GDISP_IMAGE_ERR_OK);
        // Closed before the first draw, so the draws of img below must work without the file.
        gfileClose(f);
        std::string printed;
        // Most calls come in pairs, first with the open image and then with its path, and the
        // expected list further down follows the same order. Only the open-image form of
        // drawImageOnArea has its printed text checked.
        auto recs = images(Recorded([&] {
            Ugfx::drawImageCenter(img);
            Ugfx::drawImageCenter(path);
            printed = CaptureStdout([&] { Ugfx::drawImageOnArea(10, 40, 100, 60, img); });
            Ugfx::drawImageOnArea(10, 40, 100, 60, path);
            Ugfx::drawImageVerticalCenter(5, img);
            Ugfx::drawImageVerticalCenter(5, path);
            Ugfx::drawImageHorizontalCenter(50, img);
            Ugfx::drawImageHorizontalCenter(50, path);
            Ugfx::drawImage(7, 9, img);
        }));
        std::vector<std::pair<int, int>> want = {{c.centerX, c.centerY}, {c.centerX, c.centerY}};
        // An image too large for the area is not drawn by either form, so the list then has 7
        // entries instead of 9. An exact fit of 100 by 60 is still drawn.
        if (c.areaX >= 0) {
            want.push_back({c.areaX, c.areaY});
            want.push_back({c.areaX, c.areaY});
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(printed, "drawImageOnArea:: Error! img.width > cx or img.height > cy \n\timg.width = " +
                                   std::to_string(c.w) + " \n\timg.height = " + std::to_string(c.h) +
                                   " \n\tcx = 100 \n\tcy = 60\n");
        }
        want.insert(want.end(), {{5, c.vertY}, {5, c.vertFileY}, {c.horizX, 50}, {c.horizX, 50}, {7, 9}});
        // The loop indexes both lists together, so their lengths have to agree first.
        ASSERT_EQ(recs.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(recs[i].x, want[i].first) << i;
            EXPECT_EQ(recs[i].y, want[i].second) << i;
        }
    }
    // A file that cannot be opened draws nothing.
    EXPECT_TRUE(images(Recorded([] { Ugfx::drawImageCenter("ico/none.png"); })).empty());
}

TEST(Ugfx, WithoutIconsStartUpReportsTheSevenErrorsAndScreensDrawWithoutIcons)
{
    // The returned directory holds the project's ico/; it is needed at the end to load the icons
    // again.
    const std::string work = StartRenderer();
    ResetRenderer();
    TestRoot root;  // no ico here
    std::string out = loadFrom(root.path());
    EXPECT_EQ(CountOf(out, kLoadError), 3u);
    EXPECT_EQ(CountOf(out, kCacheError), 3u);
    EXPECT_EQ(CountOf(out, kPromoError), 1u);
    // The total length equals that of the seven messages, so nothing else was printed, not even
    // for the missing status-bar icons.
    EXPECT_EQ(out.size(), 3 * std::strlen(kLoadError) + 3 * std::strlen(kCacheError) + std::strlen(kPromoError));

    Display::StatusBarParam p;
    p.text = "Без иконок";
    // All five links are switched on, so the bar would have icons to draw if any were loaded.
    p.net_2g_state = p.net_wlan_state = p.net_eth_state = p.cabinet_state = p.bluetoothState = Display::STATE_OK;
    Ugfx::setStatusBar(p, Display::BAR_UPDATE_ALL);
    auto recs = Recorded([] {
        Ugfx::drawBasicScreen();
        // Drawing an image that is not open must be harmless and leave no image record.
        Ugfx::drawImageCenter(Ugfx::images.info);
        Ugfx::updateLCD();
    });
    EXPECT_TRUE(images(recs).empty());
    EXPECT_FALSE(recs.empty());  // the screen itself is drawn

    // The images are shared by the tests of this process, so the full set is put back; empty
    // output means that it loaded without an error.
    EXPECT_EQ(loadFrom(work), "");
    EXPECT_TRUE(Ugfx::images.info.open);
    ResetRenderer();
}

TEST(Ugfx, ABrokenIconGivesItsErrorOnceAndIsLeftOut)
{
    const std::string work = StartRenderer();
    struct Case {
        const char* name;
        const char* file;
        // Receives the path of one copied icon and damages that file in place.
        std::function<void(const std::string&)> spoil;
        // How often each message is expected. The first three icons give a load and a cache error,
        // the promotion only its own message, and a status-bar icon none.
        size_t loadErrors, cacheErrors, promoErrors;
    } cases[] = {
        {"not a PNG", "/info.png", [](const std::string& p) { std::ofstream(p) << "GIF89a not a picture"; }, 1, 1, 0},
        {"truncated", "/user.png",
         [](const std::string& p) {
             // The content is read before the file is opened for writing, since opening it with
             // trunc empties it.
             std::string b = ReadWholeFile(p);
             std::ofstream(p, std::ios::binary | std::ios::trunc).write(b.data(), std::streamsize(b.size() / 2));
         },
         1, 1, 0},
        {"over the caps", "/load.png",
         [](const std::string& p) {
             // A valid picture of 4097 by 1, so it is turned down for its size and not for its
             // data.
             std::vector<uint8_t> row(4097, 0x40);
             ASSERT_TRUE(PngImage_WriteFile(p, 4097, 1, 1, row.data()));
         },
         1, 1, 0},
        {"a broken promotion", "/promo/promo.png", [](const std::string& p) { std::ofstream(p) << "<html>"; }, 0, 0,
         1},
        {"a broken status-bar icon is silent", "/statusbar/wifi_on.png",
         [](const std::string& p) { std::ofstream(p, std::ios::trunc); }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        // Works on a copy in a root of its own, so the project's icons stay whole and each case
        // has just one broken file.
        fs::copy(work + "/ico", root.at("/ico"), fs::copy_options::recursive);
        c.spoil(root.at(std::string("/ico") + c.file));
        std::string out = loadFrom(root.path());
        EXPECT_EQ(CountOf(out, kLoadError), c.loadErrors);
        EXPECT_EQ(CountOf(out, kCacheError), c.cacheErrors);
        EXPECT_EQ(CountOf(out, kPromoError), c.promoErrors);
        size_t open = 0;
        const gdispImage* broken = nullptr;
        for (const Images::File& f : Images::files()) {
            const gdispImage& img = Ugfx::images.*(f.member);
            // open counts as 0 or 1, so the sum is the number of loaded images: 66 less the broken
            // one is 65.
            open += img.open;
            if (std::string(f.file) == c.file)
                broken = &img;
        }
        EXPECT_EQ(open, 65u);
        // The name in the case has to be spelt as in the table; otherwise nothing is found and the
        // test stops before using the pointer.
        ASSERT_NE(broken, nullptr);
        EXPECT_FALSE(broken->open);
        // The cast only removes the const added by the loop's reference; the image itself is a
        // member of the renderer's changeable set.
        auto recs = Recorded([&] { Ugfx::drawImageCenter(*const_cast<gdispImage*>(broken)); });
        EXPECT_TRUE(images(recs).empty());
    }
    EXPECT_EQ(loadFrom(work), "");
}

TEST(Ugfx, ClearDisplayForgetsTheScreenAndLeavesThePixels)
{
    StartRenderer();
    ResetRenderer();
    gdispGFillArea(GDISP, 0, 0, kW, kH, 0x4D6A);
    // A second colour inside the first, so that a repaint in either single colour would not go
    // unnoticed.
    gdispGFillArea(GDISP, 30, 40, 50, 60, 0xFC60);
    Ugfx::setCurrentScreenMode(Ugfx::MODE_LIST);
    Ugfx::menu_list.resize(3);
    Ugfx::list.resize(2);
    Ugfx::selected_item = 2;
    Ugfx::unselected_item = 1;
    Ugfx::bottom_text_line1 = "итого";
    Ugfx::bottom_text_line2 = "сдача";
    // A copy of the pixels and not a reference, taken before the call so that there is something
    // to compare with.
    const std::vector<uint8_t> before = static_cast<const fbPriv*>(GDISP->priv)->frame0;
    auto recs = Recorded([] { Ugfx::clearDisplay(); });
    EXPECT_TRUE(recs.empty());
    // Compared inside EXPECT_TRUE so that a failure does not print two whole frames.
    EXPECT_TRUE(static_cast<const fbPriv*>(GDISP->priv)->frame0 == before);
    EXPECT_EQ(Ugfx::getCurrentScreenMode(), Ugfx::MODE_UNDEFINED);
    EXPECT_TRUE(Ugfx::menu_list.empty() && Ugfx::list.empty());
    EXPECT_EQ(Ugfx::selected_item, 0);
    EXPECT_EQ(Ugfx::unselected_item, 0);
    EXPECT_TRUE(Ugfx::bottom_text_line1.empty() && Ugfx::bottom_text_line2.empty());

    Ugfx::status_bar_label = "метка";
    Ugfx::bg_color = 0xE71C;
    // Unlike clearDisplay, this one does paint: the background colour reaches the opposite corners
    // checked below. It also empties the status bar label and marks the display as clear.
    Ugfx::clearScreen();
    EXPECT_TRUE(Ugfx::disp_is_clear);
    EXPECT_TRUE(Ugfx::status_bar_label.empty());
    EXPECT_EQ(BackPixel(0, 0), 0xE71C);
    EXPECT_EQ(BackPixel(kW - 1, kH - 1), 0xE71C);
    ResetRenderer();
}

// A whole start-up (a fresh process) in a working directory without ico/.
TEST(UgfxDeathTest, StartUpWithoutIconsPrintsEachErrorOnceAndGoesOn)
{
    // In this style the child runs the test program anew instead of going on from a fork, so
    // Ugfx::init meets untouched static state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with code 0 and write the expected words to stderr; otherwise it writes
    // what was captured, which then appears in the failure message. It ends through std::exit
    // because a death test whose body simply returns counts as failed.
    EXPECT_EXIT(
        {
            TestRoot root;
            root.mkdirs("/dev");
            std::ofstream(root.at("/dev/fb0"), std::ios::binary) << std::string(FB_FILE_SIZE, '\0');
            std::string out;
            InDirectory(root.path(), [&] { out = CaptureStdout([] { Ugfx::init(false, kW, kH); }); });
            const bool ok = CountOf(out, kLoadError) == 3 && CountOf(out, kCacheError) == 3 &&
                            CountOf(out, kPromoError) == 1 && !Ugfx::images.info.open;
            std::fprintf(stderr, "%s", ok ? "as expected" : out.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "as expected");
}
