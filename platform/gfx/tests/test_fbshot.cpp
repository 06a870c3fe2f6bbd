// fbshot: framebuffer files to pictures and back, the comparison with masks,
// its refusals, and the gallery against its golden pictures.
#include "pngmono/pngimage.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {
constexpr int W = 480, H = 272;

struct ToolRun {
    int status;
    std::string out, err;
};

// The arguments reach the shell as they are, so callers must quote their own paths. Each run
// overwrites out.txt and err.txt under the root, which is why both are read back at once.
ToolRun Tool(const std::string& program, const std::string& args, const TestRoot& root)
{
    std::string cmd = "'" + program + "' " + args + " >'" + root.at("/out.txt") + "' 2>'" + root.at("/err.txt") + "'";
    int st = std::system(cmd.c_str());
    // -1 means that the command did not exit normally, so it cannot be mistaken for the expected 0
    // or 1.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, root.readFile("/out.txt"), root.readFile("/err.txt")};
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A failed decode is recorded but does not stop the test, and the image is returned anyway.
// Callers that index pixels should assert the size first.
PngRgbaImage Load(const std::string& path)
{
    std::string bytes = ReadWholeFile(path);
    PngRgbaImage img;
    EXPECT_EQ(PngImage_DecodeRgba(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &img), PNG_MONO_OK)
        << path;
    return img;
}

std::string Gallery(const TestRoot& root, int page)
{
    // The driver creates the framebuffer file but not its directory, and it gives up silently when
    // the open fails.
    root.mkdirs("/dev");
    std::string env = "REGISTER_ROOT='" + root.path() + "' ";
    EXPECT_EQ(std::system((env + "'" GFX_GALLERY "' " + std::to_string(page) + " '" GFX_ICON "'").c_str()), 0);
    return root.readFile("/dev/fb0");
}
} // namespace

TEST(Fbshot, APictureOfTheFramebufferGivesBackItsPixels)
{
    TestRoot root;
    std::string fb = Gallery(root, 0);
    ASSERT_EQ(fb.size(), size_t(W) * H * 2);
    ASSERT_EQ(Tool(FBSHOT, "--root '" + root.path() + "' '" + root.at("/shot.png") + "'", root).status, 0);
    PngRgbaImage img = Load(root.at("/shot.png"));
    ASSERT_EQ(img.width, unsigned(W));
    ASSERT_EQ(img.height, unsigned(H));
    int wrong = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        unsigned v = uint8_t(fb[i * 2]) | (uint8_t(fb[i * 2 + 1]) << 8);
        const uint8_t* p = &img.rgba[i * 4];
        // Keeps the top 5, 6 and 5 bits of the channels, so it does not matter how the tool fills
        // the low bits when it widens them: red 255 gives 31, which is 0xF800 again.
        unsigned back = ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3);
        wrong += back != v;
    }
    EXPECT_EQ(wrong, 0);
    // --fb names the file directly, and --wait-still takes it once it is still.
    ASSERT_EQ(Tool(FBSHOT, "--wait-still 20 --fb '" + root.at("/dev/fb0") + "' '" + root.at("/shot2.png") + "'", root).status, 0);
    // The files are compared byte for byte, so both ways of naming the framebuffer must also
    // encode the picture alike.
    EXPECT_EQ(root.readFile("/shot.png"), root.readFile("/shot2.png"));
}

TEST(Fbshot, CompareCountsDifferencesOutsideTheMasks)
{
    TestRoot root;
    std::vector<uint8_t> a(size_t(W) * H * 3, 200), b = a;
    for (int y = 10; y < 30; ++y)  // a changed box of 40 x 20
        for (int x = 400; x < 440; ++x)
            b[(size_t(y) * W + size_t(x)) * 3 + 1] = 7;
    ASSERT_TRUE(PngImage_WriteFile(root.at("/a.png"), W, H, 3, a.data()));
    ASSERT_TRUE(PngImage_WriteFile(root.at("/b.png"), W, H, 3, b.data()));
    const std::string A = "'" + root.at("/a.png") + "' ", B = "'" + root.at("/b.png") + "' ";
    // A mask is x, y, width, height. The box covers 40 * 20 = 800 pixels from x = 400. Masking the
    // columns below 420 leaves 20 * 20 = 400 of them, and masking from 420 on leaves the other
    // 400. The last case has two masks, the first of which hides no change, so the second must be
    // applied as well.
    const struct {
        std::string args;
        int status;
        std::string count;
    } cases[] = {{A + A, 0, "0\n"},
                 {A + B, 1, "800\n"},
                 {A + B + "--mask 400,10,40,20", 0, "0\n"},
                 {A + B + "--mask 0,0,420,272", 1, "400\n"},
                 {A + B + "--mask 0,0,1,1 --mask 420,0,60,272", 1, "400\n"}};
    for (const auto& c : cases) {
        ToolRun r = Tool(FBSHOT, "--compare " + c.args, root);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.count) << c.args;
    }
    ASSERT_EQ(Tool(FBSHOT, "--compare " + A + B + "--diff '" + root.at("/diff.png") + "'", root).status, 1);
    PngRgbaImage diff = Load(root.at("/diff.png"));
    size_t red = 0;
    // Changed pixels are recognised by full red with no green, and there must be exactly as many
    // as the comparison counted.
    for (size_t i = 0; i < size_t(W) * H; ++i)
        red += diff.rgba[i * 4] == 255 && diff.rgba[i * 4 + 1] == 0;
    EXPECT_EQ(red, 800u);
}

TEST(Fbshot, BadInputIsNamedAndLeavesNoPicture)
{
    TestRoot root;
    root.writeFile("/short.fb", std::string(1000, 'x'));
    root.writeFile("/good.fb", std::string(size_t(W) * H * 2, '\0'));
    const std::string out = root.at("/out.png");
    // Each case gives the arguments, the picture that must not appear and a piece of the error
    // message. The short file has 1000 bytes where a frame needs 261120, and the unwritable
    // picture lies in a directory that was never made.
    const struct {
        std::string args, out, says;
    } cases[] = {{"--fb '" + root.at("/missing.fb") + "' '" + out + "'", out, "cannot read"},
                 {"--fb '" + root.at("/short.fb") + "' '" + out + "'", out, "1000 bytes"},
                 {"--fb '" + root.at("/good.fb") + "' '" + root.at("/no/dir/out.png") + "'", root.at("/no/dir/out.png"),
                  "cannot write"},
                 {"--compare '" + root.at("/missing.png") + "' '" + root.at("/missing.png") + "' --diff '" + out + "'",
                  out, "cannot read"}};
    for (const auto& c : cases) {
        ToolRun r = Tool(FBSHOT, c.args, root);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Three cases share one output path, so this is checked after every run to tie a leftover
        // picture to the run that made it.
        EXPECT_FALSE(Exists(c.out)) << c.args;
    }
}

TEST(Fbshot, TheGalleryMatchesItsGoldenPictures)
{
    for (int page = 0; page < 3; ++page) {
        // A fresh root for each page keeps one page's framebuffer and picture from being taken for
        // the next one's.
        TestRoot root;
        Gallery(root, page);
        const std::string shot = root.at("/shot.png");
        ASSERT_EQ(Tool(FBSHOT, "--root '" + root.path() + "' '" + shot + "'", root).status, 0);
        const std::string golden = std::string(GFX_GOLDEN) + "/gallery" + std::to_string(page) + ".png";
        // No masks are given, so a single differing pixel fails the page; the tool's output in the
        // message is the number of such pixels.
        ToolRun r = Tool(FBSHOT, "--compare '" + golden + "' '" + shot + "'", root);
        EXPECT_EQ(r.status, 0) << "page " << page << " differs in " << r.out << r.err;
    }
}
