// Pictures across programs: a register of device type 57 with the printer
// simulator. The logo, a stored picture and a PNG go up as raw bytes after
// the ACK and come out as black blocks where their alignment puts them on
// the simulator's paper pictures; a bad PNG size and a stalled upload are
// refused.
#include "fiscore_fixture.h"
#include "fn_link.h"
#include "pngmono/pngmono.h"

#include <png.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>

namespace {

using Raw = std::vector<uint8_t>;

struct Grey {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool black(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x] < 128; }
};

Grey ReadPaper(const std::string& path)
{
    Grey g;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return g;
    image.format = PNG_FORMAT_GRAY;
    g.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, g.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return Grey();
    }
    g.width = image.width;
    g.height = image.height;
    return g;
}

// A run of at least `rows` paper rows that are black exactly on dots
// [x0, x1) of the 576-dot line.
bool HasBlock(const Grey& g, uint32_t x0, uint32_t x1, uint32_t rows)
{
    if (g.width < 576)
        return false;
    uint32_t run = 0;
    for (uint32_t y = 0; y < g.height; ++y) {
        bool match = true;
        for (uint32_t x = 0; x < 576 && match; ++x)
            match = g.black(x, y) == (x >= x0 && x < x1);
        run = match ? run + 1 : 0;
        if (run >= rows)
            return true;
    }
    return false;
}

// The logo as the host sends it: a leading byte, then a one-bit bitmap
// (black = clear bit, bottom row first) of `width` x `height` all black.
Raw LogoUpload(uint32_t width, uint32_t height)
{
    const size_t stride = ((width + 31) / 32) * 4;
    Raw b(1 + 62 + stride * height, 0x00);
    uint8_t* f = b.data() + 1;
    f[0] = 'B';
    f[1] = 'M';
    f[18] = uint8_t(width);
    f[19] = uint8_t(width >> 8);
    f[22] = uint8_t(height);
    f[26] = 1;
    f[28] = 1;
    return b;
}

class PictureRegister : public Fiscore {
protected:
    void prepareRoot() override
    {
        ASSERT_TRUE(printsim_.start("printsim", {"--root", root_.path()}, root_.path(), env(), root_.at("/printsim.out")));
        struct stat st;
        // Polls for printsim's port, made in its process.
        for (int i = 0; i < 250 && ::lstat(root_.at("/dev/ttyS10").c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void SetUp() override
    {
        Fiscore::SetUp();
        if (HasFatalFailure())
            return;
        // The fourth serial digit 9 makes the register type 57.
        ASSERT_EQ(0, command(0x90, {LocalText("%d%m%y"), LocalText("%H%M%S"), "00190000012345"}).error);
        restartCore();
    }
    // A command whose image follows the ACK; the reply after the bytes.
    Reply upload(uint8_t code, const std::vector<std::string>& fields, const Raw& bytes, size_t sendOnly = SIZE_MAX,
                 int replyMs = 8000)
    {
        Reply r;
        EXPECT_TRUE(conn_.sendRaw(fcclient::buildFrame("TOVK", 0x41, code, fields)));
        EXPECT_EQ(conn_.readRaw(3000, 1), "\x06") << "no ACK to " << int(code);
        size_t n = std::min(sendOnly, bytes.size());
        EXPECT_TRUE(conn_.sendRaw(std::string(bytes.begin(), bytes.begin() + long(n))));
        EXPECT_TRUE(conn_.readReply(r, replyMs)) << "no reply to " << int(code);
        return r;
    }
    // Waits until a paper picture holds the block.
    bool paperShows(uint32_t x0, uint32_t x1, uint32_t rows)
    {
        // Polls printsim's pictures, written from its process.
        for (int i = 0; i < 50; ++i) {
            for (const std::string& name : PaperFiles(root_, ".png"))
                if (HasBlock(ReadPaper(root_.at("/paper/" + name)), x0, x1, rows))
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    ChildProcess printsim_;
};

} // namespace

TEST_F(PictureRegister, LogoIsStoredAndPrintedAboveTheNextDocument)
{
    Raw logo = LogoUpload(64, 130);
    Reply r = upload(0x15, {std::to_string(logo.size())}, logo);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(root_.readFile("/solum_memory_files/logo.bmp"), std::string(logo.begin() + 1, logo.end()));
    std::string config = root_.readFile("/solum_memory_files/solum_config.bin");
    ASSERT_GT(config.size(), 10u);
    EXPECT_TRUE(config[10] & 0x04) << "the logo bit is saved";

    // The cut pre-prints the next header: the logo; the second cut ends that document.
    ASSERT_EQ(command(0x34, {}).error, 0);
    ASSERT_EQ(command(0x34, {}).error, 0);
    EXPECT_TRUE(paperShows(0, 64, 130)) << "no logo on the paper";
}

TEST_F(PictureRegister, StoredPictureIsFoundAndPrintedCentred)
{
    Raw rows(20 * 40, 0xFF);  // 160 dots, 40 rows, all black
    Reply r = upload(0x18, {"160", "40", "1", "block", "4"}, rows);
    ASSERT_EQ(r.error, 0);
    Reply id = command(0x19, {"block"});
    ASSERT_EQ(id.error, 0);
    ASSERT_FALSE(id.fields.empty());
    EXPECT_EQ(id.fields[0], "4");
    EXPECT_EQ(command(0x19, {"none"}).fields.at(0), "255");

    ASSERT_EQ(command(0x56, {"3", "4"}).error, 0);  // the stored centring: byte 26
    ASSERT_EQ(command(0x34, {}).error, 0);
    EXPECT_TRUE(paperShows(26 * 8, 26 * 8 + 160, 40)) << "no picture on the paper";
    EXPECT_EQ(command(0x56, {"0", "5"}).error, 16);
}

TEST_F(PictureRegister, PngPrintsAndAWidthNotAMultipleOf8IsRefused)
{
    EXPECT_EQ(command(0x67, {"100", "100", "10", "0"}).error, 3);

    std::vector<uint8_t> black(8 * 30, 0x00);  // 64 dots, 30 rows; a clear bit is black
    Raw png = PngMono_Encode(64, 30, black);
    ASSERT_FALSE(png.empty());
    Reply r = upload(0x67, {std::to_string(png.size()), "64", "30", "2"}, png);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(command(0x34, {}).error, 0);
    EXPECT_TRUE(paperShows((4 + 56) * 8, (4 + 64) * 8, 30)) << "no PNG on the paper";
}

TEST_F(PictureRegister, TwoSecondGapEndsTheUploadWith05AndStoresNothing)
{
    Raw rows(3, 0xFF);
    auto start = std::chrono::steady_clock::now();
    Reply r = upload(0x18, {"8", "3", "0", "gap", "5"}, rows, 1);
    EXPECT_EQ(r.error, 5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    struct stat st;
    EXPECT_NE(::stat(root_.at("/solum_memory_files/Pictures/5_gap.bmp").c_str(), &st), 0);
    EXPECT_EQ(command(0x19, {"gap"}).fields.at(0), "255");
}
