// Snapshots of the cashier character frame as 1086-byte BMPs: taking one per
// refresh, writing picture files and SCREEN.bmp with their failures, the
// development upload and its conditions; and the key-test tiles on the real
// colour display (cells, double width, pressed colour, golden picture).
#include "cloud/http_receiver.h"
#include "gfx/gfx.h"
#include "test_lcd_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Puts a little-endian number together from its lowest byte up: 3E 04 00 00 is 0x3E + (0x04 << 8)
// = 62 + 1024 = 1086. The size may be at most 4, as a wider shift would leave the 32-bit type;
// at() throws if the data is too short.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, size_t size)
{
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v |= uint32_t(b.at(at + i)) << (8 * i);
    return v;
}

// A file that cannot be opened gives an empty vector, which the size check in ExpectBmpHeader then
// reports.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 62-byte header, field by field.
void ExpectBmpHeader(const std::vector<uint8_t>& b)
{
    // Guards the indexing below. A failed ASSERT leaves this helper only; the calling test goes on
    // with its next line.
    ASSERT_EQ(b.size(), 1086u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    struct Field {
        size_t at, size;
        uint32_t value;
    };
    // Offset, width and expected value, covering bytes 2 to 61 without a gap. The pixels start at
    // 62 = 14 (file header) + 40 (info header) + 2 * 4 (palette), and 128 * 64 one-bit pixels take
    // 1024 bytes, hence 1086 in all. Palette entry 0 is white and entry 1 black, so a set bit is a
    // dark dot.
    const Field fields[] = {{2, 4, 1086}, {6, 2, 0},     {8, 2, 0},     {10, 4, 62}, {14, 4, 40},
                            {18, 4, 128}, {22, 4, 64},   {26, 2, 1},    {28, 2, 1},  {30, 4, 0},
                            {34, 4, 0},   {38, 4, 2834}, {42, 4, 2834}, {46, 4, 2},  {50, 4, 2},
                            {54, 4, 0xFFFFFFFF},         {58, 4, 0xFF000000}};
    for (const Field& f : fields)
        EXPECT_EQ(Le(b, f.at, f.size), f.value) << "offset " << f.at;
}

// The working directory of the program under test.
std::string Cwd(const std::string& name) { return LcdRoot().at("/Varno/" + name); }

// Works for a file, a directory or nothing at all: with an error code a missing path is no
// failure. A symbolic link is removed itself and its target is left alone, which the links to
// /dev/full below rely on.
void Remove(const std::string& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace

// A refresh of the cashier matrix makes one frame available and a successful screen_create uses it
// up; until the next refresh the answer is -2.
TEST_F(LcdTest, ScreenCreateTakesOneBmpPerRefreshOfTheCashierMatrix)
{
    make();
    // Filled with a marker so that the refused call can be seen to leave the buffer untouched.
    std::vector<uint8_t> shot(Lcd::kBmpSize, 0xAA);
    EXPECT_EQ(lcd->screen_create(nullptr), -1);
    EXPECT_NE(logText().find("NULL screen POINTER!!!"), std::string::npos);
    EXPECT_EQ(lcd->screen_create(shot.data()), -2) << "nothing refreshed since construction";
    EXPECT_EQ(shot, std::vector<uint8_t>(Lcd::kBmpSize, 0xAA));

    lcd->string_draw(Lcd::DISPLAY_CASHIER, 2, 3, Lcd::BRIGHT_ON, "AB");
    lcd->lcd_update(Lcd::MATRIX_CASHIER);
    ASSERT_EQ(lcd->screen_create(shot.data()), 0);
    ExpectBmpHeader(shot);
    EXPECT_TRUE(std::equal(lcd->cashierBuf.begin(), lcd->cashierBuf.end(), shot.begin() + Lcd::kBmpHeaderSize));
    // A blank frame is 1024 zero bytes, so any other count means that something was drawn.
    EXPECT_NE(std::count(shot.begin() + Lcd::kBmpHeaderSize, shot.end(), 0), 1024) << "the drawn text is in it";
    EXPECT_EQ(lcd->screen_create(shot.data()), -2) << "taken once";

    lcd->lcd_update(Lcd::MATRIX_BUYER);
    EXPECT_EQ(lcd->screen_create(shot.data()), -2) << "the buyer matrix is not the cashier frame";
    // Clearing counts as a refresh by itself: no lcd_update follows, yet a frame can be taken and
    // all of its pixels are zero.
    lcd->lcd_clear();
    EXPECT_EQ(lcd->screen_create(shot.data()), 0);
    EXPECT_EQ(std::count(shot.begin() + Lcd::kBmpHeaderSize, shot.end(), 0), 1024);
}

TEST_F(LcdTest, ImageCreateWritesTheBmpOrSaysWhyNot)
{
    make();
    std::vector<uint8_t> raster(Lcd::kFrameSize);
    // Since 7 is odd, each run of 256 bytes holds every value once, so shifted or swapped bytes
    // would show up in the comparison.
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = static_cast<uint8_t>(i * 7);
    const std::string good = Cwd("picture.bmp");
    Remove(good);
    Remove(Cwd("missing"));
    const std::vector<uint8_t> screen = framebuffer();

    struct Case {
        const char* name;
        std::string file;
        uint8_t* raster;
        int result;
        const char* log;  // an error line, or null
    };
    // The successful case must stay last, because after each case the target file is expected to
    // exist only if that case wrote it. A failed open gives -3 and a failed write -4.
    const Case cases[] = {
        {"empty name", "", raster.data(), -1, "FILENAME IS EMPTY!!!"},
        {"null raster", good, nullptr, -2, "NULL RASTER POINTER!!!"},
        {"missing directory", Cwd("missing/dir/picture.bmp"), raster.data(), -3, nullptr},
        // The bytes reach the device only at the flush, which fails.
        {"full device", "/dev/full", raster.data(), -4, "IMAGE CREATED FAILED!!!"},
        {"written", good, raster.data(), 0, nullptr},
    };
    for (const Case& c : cases) {
        // The search starts where the log ended before the call, so a message from an earlier case
        // cannot count.
        const size_t before = logText().size();
        EXPECT_EQ(lcd->image_create(c.file, c.raster), c.result) << c.name;
        if (c.log) {
            EXPECT_NE(logText().find(c.log, before), std::string::npos) << c.name;
        }
        EXPECT_EQ(fs::exists(good), c.result == 0) << c.name;
    }
    // The missing parent directories must not be created along the way.
    EXPECT_FALSE(fs::exists(Cwd("missing")));
    const std::vector<uint8_t> written = FileBytes(good);
    ExpectBmpHeader(written);
    EXPECT_TRUE(std::equal(raster.begin(), raster.end(), written.begin() + Lcd::kBmpHeaderSize));
    EXPECT_EQ(framebuffer(), screen) << "files only: nothing drawn";
    Remove(good);
}

TEST_F(LcdTest, ScreenSaveWritesScreenBmpInTheWorkingDirectory)
{
    make();
    std::vector<uint8_t> raster(Lcd::kFrameSize, 0x5A);
    const std::string saved = Cwd("SCREEN.bmp");
    const std::vector<uint8_t> screen = framebuffer();

    struct Case {
        const char* name;
        std::function<bool()> prepare;  // false: the case cannot be played here
        uint8_t* raster;
        int result;
    };
    // Every failure to open or write gives -2: the directory and the read-only file fail at
    // opening, while the link to the full device opens and fails when the bytes are written. The
    // last case leaves the file that is checked after the loop.
    const Case cases[] = {
        {"null raster", [] { return true; }, nullptr, -1},
        {"a directory in the way", [&] { return fs::create_directory(saved); }, raster.data(), -2},
        {"a full device behind the name",
         [&] {
             fs::create_symlink("/dev/full", saved);
             return true;
         },
         raster.data(), -2},
        // Root writes a read-only file anyway.
        {"read-only file",
         [&] {
             // The temporary stream is closed at the end of this statement, so the text is in the
             // file before its mode changes.
             std::ofstream(saved) << "old";
             ::chmod(saved.c_str(), 0444);
             return ::geteuid() != 0;
         },
         raster.data(), -2},
        {"saved", [] { return true; }, raster.data(), 0},
    };
    for (const Case& c : cases) {
        // Clears the directory, link or read-only file of the case before; create_directory
        // returns true only if it really made a new one.
        Remove(saved);
        if (!c.prepare())
            continue;
        EXPECT_EQ(lcd->screen_save(c.raster), c.result) << c.name;
    }
    const std::vector<uint8_t> written = FileBytes(saved);
    ExpectBmpHeader(written);
    EXPECT_TRUE(std::equal(raster.begin(), raster.end(), written.begin() + Lcd::kBmpHeaderSize));
    EXPECT_EQ(framebuffer(), screen) << "files only: nothing drawn";
    Remove(saved);
}

TEST_F(LcdTest, SendScreenShotUploadsTheFileItWroteOnlyWhenAllowed)
{
    const std::string file = Cwd("screenshot.bmp");
    // The upload host's transfers land on a local receiver.
    HttpReceiver receiver;
    // The destructor removes the file even when an ASSERT leaves the test early. The text needs
    // the receiver's port, so the receiver has to be created first.
    struct DeployFile {
        explicit DeployFile(const std::string& text) { LcdRoot().writeFile("/Varno/deploy.conf", text); }
        ~DeployFile() { Remove(LcdRoot().at("/Varno/deploy.conf")); }
    } deploy("cloudConnectTo=127.0.0.1:" + std::to_string(receiver.port()) + "\n");
    struct Case {
        const char* name;
        bool withApi, enabled;
        const char* host;
        bool refreshed;
        bool uploaded;
    };
    // Each of the first four cases lacks exactly one condition and the last meets them all, so a
    // refusal points to the condition named.
    const Case cases[] = {
        {"no test server", false, true, "10.0.0.7", true, false},
        {"screenshots not enabled", true, false, "10.0.0.7", true, false},
        {"no upload host", true, true, "", true, false},
        {"no new frame", true, true, "10.0.0.7", false, false},
        {"uploaded", true, true, "10.0.0.7", true, true},
    };
    for (const Case& c : cases) {
        Remove(file);
        // A new display for each case, so that "no new frame" really starts without a refresh.
        make(c.withApi);
        lcd->screenshotEnabled = c.enabled;
        lcd->screenshotUploadHost = c.host;
        if (c.refreshed) {
            lcd->string_draw(Lcd::DISPLAY_CASHIER, 1, 1, Lcd::BRIGHT_OFF, "SHOT");
            lcd->lcd_update(Lcd::MATRIX_CASHIER);
        }
        // The receiver keeps the requests of earlier cases, so the growth in their number is
        // checked and the newest one is read.
        const size_t before = receiver.requests().size();
        lcd->sendScreenShot();
        const std::vector<HttpRequest> got = receiver.requests();
        ASSERT_EQ(got.size(), before + (c.uploaded ? 1 : 0)) << c.name;
        EXPECT_EQ(fs::exists(file), c.uploaded) << c.name;
        // Used to ask whether the frame is still there: 0 after a refused upload, -2 once the
        // upload has taken it or when there was no refresh at all.
        std::vector<uint8_t> shot(Lcd::kBmpSize);
        // A skipped upload leaves the frame to the next snapshot.
        EXPECT_EQ(lcd->screen_create(shot.data()), c.refreshed && !c.uploaded ? 0 : -2) << c.name;
        if (c.uploaded) {
            const std::vector<uint8_t> sent = FileBytes(file);
            ExpectBmpHeader(sent);
            EXPECT_TRUE(std::equal(lcd->cashierBuf.begin(), lcd->cashierBuf.end(), sent.begin() + Lcd::kBmpHeaderSize));
            const HttpRequest& r = got.back();
            EXPECT_EQ("POST", r.method);
            EXPECT_EQ("/upload", r.target);
            // The connection goes to the local receiver, but the request still names the
            // configured host.
            EXPECT_EQ("10.0.0.7:8080", r.header("host"));
            // Each part maps its name to a pair of file name and content: "name" carries the file
            // name as its content, while "file" carries it as its file name with the picture bytes
            // as content.
            const auto parts = r.formParts();
            ASSERT_EQ(2u, parts.size());
            EXPECT_EQ("screenshot.bmp", parts.at("name").second);
            EXPECT_EQ("screenshot.bmp", parts.at("file").first);
            EXPECT_EQ(std::string(sent.begin(), sent.end()), parts.at("file").second);
        }
    }
    Remove(file);
}

// ---- key-test tiles ----

namespace {

struct Fill {
    int x, y, w, h;
    color_t colour;
};

// The tile fills a call draws: the frame and the face inside it.
std::vector<Fill> Fills(const std::function<void()>& fn)
{
    // The drawing must run between start and stop to be recorded. The order is kept, so for one
    // tile the frame comes first and the face second; fills that start above y = 30, in the status
    // bar, are left out.
    gfxRecordStart();
    fn();
    std::vector<Fill> out;
    for (const GfxRecord& r : gfxRecordStop())
        if (r.op == "fill" && r.y >= 30)
            out.push_back({r.x, r.y, r.cx, r.cy, r.color});
    return out;
}

} // namespace

TEST_F(LcdTest, KeyTilesTakeTheirCellsOfTheSixByFiveGrid)
{
    make();
    // A cell of the grid is 480 / 6 = 80 wide and (272 - 30) / 5 = 48 high.
    struct Case {
        const char* name;
        Lcd::KEY_SCREEN key;
        bool pressed;
        Fill frame;
        color_t face;
    };
    // x = (column - 1) * 80 and y = 30 + (row - 1) * 48: row 5 column 6 gives 400 and 30 + 192 =
    // 222. A double tile keeps its left edge and takes two cells, 160 wide. The face is 0xF79E
    // when released and 0x0660 when pressed.
    const Case cases[] = {
        {"row 1 column 1", Lcd::KEY_SCREEN("Отмена", 0, 1, 1), false, {0, 30, 80, 48, 0}, 0xF79E},
        {"row 1 column 1 pressed", Lcd::KEY_SCREEN("Отмена", 0, 1, 1), true, {0, 30, 80, 48, 0}, 0x0660},
        {"row 5 column 6", Lcd::KEY_SCREEN("9", 8, 5, 6), true, {400, 222, 80, 48, 0}, 0x0660},
        {"double at row 4 column 2", Lcd::KEY_SCREEN("0", 19, 4, 2, true), false, {80, 174, 160, 48, 0}, 0xF79E},
    };
    for (const Case& c : cases) {
        const std::vector<Fill> drawn = Fills([&] { lcd->drawKeyTest(c.key, c.pressed); });
        // The checks below index the first two fills; more may follow.
        ASSERT_GE(drawn.size(), 2u) << c.name;
        EXPECT_EQ(drawn[0].x, c.frame.x) << c.name;
        EXPECT_EQ(drawn[0].y, c.frame.y) << c.name;
        EXPECT_EQ(drawn[0].w, c.frame.w) << c.name;
        EXPECT_EQ(drawn[0].h, c.frame.h) << c.name;
        EXPECT_EQ(drawn[1].colour, c.face) << c.name;
        EXPECT_TRUE(events().empty()) << c.name << ": the mirror has no key-test screen";
    }
    // The defaults a key has when nothing is given: a valid cell at row 1, column 1, and -1 as its
    // code.
    const Lcd::KEY_SCREEN plain;
    EXPECT_EQ(plain.caption, "КНОПКА");
    EXPECT_EQ(plain.keyCode, -1);
    EXPECT_EQ(plain.row, 1u);
    EXPECT_EQ(plain.column, 1u);
    EXPECT_FALSE(plain.isDouble);
}

TEST_F(LcdTest, KeyTestScreenStopsTheLoaderAndMatchesItsGoldenPictures)
{
    make();
    lcd->displayClear();  // the tiles paint only their cells
    // Started on purpose, so that the check after drawKeys can show that the key screen stops it.
    lcd->lcd_need_draw_loader();
    ASSERT_TRUE(lcd->loaderActive);
    // Caption, key code, row, column and, if given, the double flag. The last key fills columns 1
    // and 2 of row 5.
    std::vector<Lcd::KEY_SCREEN> keys = {
        {"Отмена", 0, 1, 1}, {"v", 2, 1, 2},  {"^", 3, 1, 3},  {"Меню", 4, 1, 4},
        {"7", 6, 2, 1},      {"8", 7, 2, 2},  {"9", 8, 2, 3},  {"4", 10, 3, 1},
        {"5", 11, 3, 2},     {"6", 12, 3, 3}, {"0", 19, 5, 1, true},
    };
    std::vector<Fill> drawn = Fills([&] { lcd->drawKeys(keys); });
    EXPECT_FALSE(lcd->loaderActive);
    // 0x0660 is the face of a pressed tile, so none may appear among the fills.
    EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(), [](const Fill& f) { return f.colour == 0x0660; }), 0)
        << "all released";
    EXPECT_TRUE(events().empty());
    expectGolden("keys_released");
    // Draws over two tiles of the picture already there, without a clear, so the second golden
    // picture also shows that the neighbouring tiles stay as they were.
    lcd->drawKeyTest(keys[3], true);
    lcd->drawKeyTest(keys.back(), true);
    expectGolden("keys_two_pressed");
}
