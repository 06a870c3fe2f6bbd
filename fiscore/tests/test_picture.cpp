// Pictures and the logo against the printer simulator: uploads after the
// ACK, the stored bitmap files, refusals (sizes, names, short or stalled
// uploads) and the rasters that reach the printer, in pieces that fit one
// printer packet.
#include "picture.h"

#include "command_buffer_linux.h"
#include "cycle.h"
#include "devices.h"
#include "heatprint.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "printsim/printsim.h"
#include "solum_memory_linux.h"
#include "testsupport/running_ticks.h"
#include "testsupport/testroot.h"

#include "platform/ticks.h"
#include "pngmono/pngmono.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Stores just the low 16 bits. For the four-byte width and height of a bitmap header the upper
// half stays as it was, so LogoFile clears the header first.
void Le16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// A one-bit bitmap file as a host sends it for the logo: black is a clear
// bit, bottom row first; rows of `pattern(row, byte)` top row first.
std::vector<uint8_t> LogoFile(uint32_t width, uint32_t height, uint16_t bits = 1)
{
    // Bitmap rows are padded to four bytes: 20 dots give 4 bytes, 64 give 8 and 576 give 72.
    const size_t stride = ((width + 31) / 32) * 4;
    // 62 bytes are the file header (14), the info header (40) and two palette entries (8). The
    // 0xFF fill makes the picture white until rows are set.
    std::vector<uint8_t> b(62 + stride * height, 0xFF);
    std::memset(b.data(), 0, 62);
    b[0] = 'B';
    b[1] = 'M';
    Le16(b, 18, width);
    Le16(b, 22, height);
    Le16(b, 26, 1);
    Le16(b, 28, bits);
    // Inverting the row number makes it come back as the first printed byte: row 5 is stored as
    // 0xFA and prints as 0x05, so a test can tell the rows apart and see their order.
    for (uint32_t row = 0; row < height; ++row)
        b[62 + (height - 1 - row) * stride] = static_cast<uint8_t>(~row);  // first byte black where row has bits
    return b;
}

// Runs the command handlers directly on the test's thread. Image bytes therefore have to be queued
// with host() before run() starts the handler that takes them. The handler's ACKs are counted by
// the send hook, its files land under root_, and its rasters are read back from the simulator's
// request list, from mark_ onwards.
class Pictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadSolumMemory();
        FormatNVR();
        nTypeKKM = 57;
        config[CONFIG_PRINT_OPTIONS] = 0;
        printsim::Options o;
        o.logToStderr = false;
        sim_ = std::make_unique<printsim::PrinterSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->start(root_.at("/dev/ttyS10"), &error)) << error;
        // The simulator is already on the port here, so that Heatprint_Init finds a printer to
        // answer it.
        Heatprint_API_SetOutput(HEATPRINT_OUTPUT_PRINTER);
        PrintLayer_Reset();
        ASSERT_EQ(Heatprint_Init(), 1);
        CommandBuffer_Init();
        CommandBuffer_Clear();
        SetRSActive(0);
        acks_ = 0;
        CommandBuffer_SetSendHook([this](int, const uint8_t* b, size_t n) {
            // Just a lone 0x06 counts as an ACK; other sends are ignored.
            if (n == 1 && b[0] == 0x06)
                ++acks_;
        });
        // Whatever was requested during the set-up is left out of printed(). Tests move the mark
        // again before a print they want to look at alone.
        mark_ = sim_->requests().size();
    }
    void TearDown() override
    {
        ticks_.stop();
        Platform_TicksSetManual(false);
        // The hook captures this, so it must be gone before the fixture is.
        CommandBuffer_SetSendHook(nullptr);
        CommandBuffer_Clear();
        sim_->stop();
        nTypeKKM = 56;
        config[CONFIG_PRINT_OPTIONS] = 0;
        PrintLayer_Reset();
    }
    // Queues raw image bytes on the main channel, as the host sends them after the ACK.
    void host(const std::vector<uint8_t>& bytes)
    {
        // Sent in pieces of at most 4096 bytes, each of which must be accepted: a logo upload of
        // 9423 bytes goes as 4096, 4096 and 1231. A failed assertion leaves this helper but not
        // the calling test.
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            size_t n = std::min<size_t>(4096, bytes.size() - at);
            ASSERT_EQ(CommandBuffer_TcpReceiveCallback(bytes.data() + at, uint32_t(n), Network_SocketCashSoft), 0);
        }
    }
    // Joins the fields with 0x1C, without a trailing one, and lays them out as the command data.
    // Returns the handler's result code and keeps its reply data in reply_.
    uint8_t run(uint8_t (*handler)(), const std::vector<std::string>& fields)
    {
        std::string request;
        for (size_t i = 0; i < fields.size(); ++i)
            request += (i ? "\x1C" : "") + fields[i];
        buffer_.assign(CMD_BUFFER_SIZE, 0);
        std::memcpy(buffer_.data(), request.data(), request.size());
        CmdData = buffer_.data();
        CmdDataSize = uint16_t(request.size());
        Params_Reset();
        uint8_t r = handler();
        reply_ = std::string(reinterpret_cast<const char*>(CmdData), DataSizeOut);
        return r;
    }
    // Raster requests since the mark: the blank dot lines fed first, then
    // the rows of the picture rasters (ratio 0) and the height of each piece.
    struct Printed {
        unsigned feed = 0;
        size_t width = 0;
        Rows rows;
        std::vector<unsigned> pieces;
    };
    // Rebuilds what the printer was sent from the raster requests (code 0x16), whose ratio, width
    // in bytes and height are hex text. Pieces are joined in the order they were sent, so a
    // picture split over several requests comes back as one list of rows.
    Printed printed()
    {
        Printed p;
        auto requests = sim_->requests();
        for (size_t i = mark_; i < requests.size(); ++i) {
            const auto& r = requests[i];
            if (r.code != 0x16)
                continue;
            unsigned ratio = unsigned(std::stoul(r.params.at(0), nullptr, 16));
            unsigned width = unsigned(std::stoul(r.params.at(1), nullptr, 16));
            unsigned height = unsigned(std::stoul(r.params.at(2), nullptr, 16));
            if (ratio == 1) {
                p.feed += height;
                continue;
            }
            const std::string& hex = r.params.at(3);
            p.width = width;
            p.pieces.push_back(height);
            // The data is two hex digits a byte with no gaps between rows: at width 72, row 1
            // starts at character 144.
            for (unsigned row = 0; row < height; ++row) {
                std::vector<uint8_t> bytes(width);
                for (unsigned j = 0; j < width; ++j)
                    bytes[j] = uint8_t(std::stoul(hex.substr(2 * (row * width + j), 2), nullptr, 16));
                p.rows.push_back(bytes);
            }
        }
        return p;
    }
    bool logoBit() const { return (config[CONFIG_PRINT_OPTIONS] & PRINT_MODE_LOGO) != 0; }
    bool exists(const std::string& boardPath) const
    {
        struct stat st;
        return ::stat(root_.at(boardPath).c_str(), &st) == 0;
    }
    // The upload is one zero byte and then the file. The announced count includes that byte, but
    // the stored logo does not.
    uint8_t uploadLogo(const std::vector<uint8_t>& file)
    {
        std::vector<uint8_t> bytes{0x00};
        bytes.insert(bytes.end(), file.begin(), file.end());
        host(bytes);
        return run(FnProgramLogo, {std::to_string(bytes.size())});
    }
    // The rows are queued whether or not the handler will take them. After a refusal before the
    // ACK they are still in the queue, and the caller has to clear it.
    uint8_t storePicture(uint32_t width, uint32_t height, const std::string& alignment, const std::string& name,
                         const std::string& number, const std::vector<uint8_t>& rows)
    {
        host(rows);
        return run(FnLoadPicture, {std::to_string(width), std::to_string(height), alignment, name, number});
    }

    // Members are destroyed in reverse order, so root_ outlives the simulator, whose port lies
    // under it.
    TestRoot root_;
    std::unique_ptr<printsim::PrinterSim> sim_;
    std::vector<uint8_t> buffer_;
    std::string reply_;
    size_t mark_ = 0;
    std::atomic<int> acks_{0};
    RunningTicks ticks_;
};

struct LogoCase {
    uint32_t width, height;
    uint16_t bits;
    uint8_t expected;
};

class LogoChecks : public Pictures, public ::testing::WithParamInterface<LogoCase> {};

} // namespace

// ---- Alignment ----

TEST(PictureAlign, OffsetsInTheRasterRow)
{
    // Alignment 1 centres in 72 bytes, (72 - 20) / 2 = 26; 2 goes to the right edge, 64 - 20 = 44;
    // 3 takes the stored offset; larger values are dots, 80 / 8 = 10. Each result is capped at 64
    // - rowBytes: 400 dots would be 50 but give 44, and a centred row of 64 bytes gets 0 rather
    // than 4.
    struct Case {
        uint32_t alignment;
        size_t rowBytes, stored, expected;
    } cases[] = {
        {1, 20, 0, 26}, {2, 20, 0, 44}, {400, 20, 0, 44}, {0, 20, 0, 0}, {80, 20, 0, 10},
        {3, 20, 7, 7},  {3, 20, 60, 44}, {1, 64, 0, 0},   {2, 1, 0, 63},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Picture_AlignOffset(c.alignment, c.rowBytes, c.stored), c.expected)
            << c.alignment << " " << c.rowBytes << " " << c.stored;
}

// ---- Logo ----

TEST_P(LogoChecks, HeaderDecidesWhetherTheLogoIsKept)
{
    const LogoCase c = GetParam();
    // An old logo and a set bit are there beforehand, so that a refusal can be seen to remove
    // both.
    root_.writeFile("/solum_memory_files/logo.bmp", "old");
    config[CONFIG_PRINT_OPTIONS] = PRINT_MODE_LOGO;
    std::vector<uint8_t> file = LogoFile(c.width, c.height, c.bits);
    EXPECT_EQ(uploadLogo(file), c.expected);
    // The ACK comes even for a logo that is refused, because its header can be judged only after
    // the bytes have arrived.
    EXPECT_EQ(acks_, 1);
    EXPECT_EQ(CommandBuffer_GetCount(), 0u) << "every byte is taken, refused or not";
    if (c.expected == 0) {
        EXPECT_EQ(root_.readFile("/solum_memory_files/logo.bmp"), Str(file));
        EXPECT_TRUE(logoBit());
    } else {
        EXPECT_FALSE(exists("/solum_memory_files/logo.bmp")) << "a refused logo removes the old one";
        EXPECT_FALSE(logoBit());
    }
    // The bit must also have reached the saved configuration, not just memory. The size check
    // protects the index that follows.
    std::string saved = root_.readFile("/solum_memory_files/solum_config.bin");
    ASSERT_GT(saved.size(), CONFIG_PRINT_OPTIONS);
    EXPECT_EQ(saved[CONFIG_PRINT_OPTIONS] & PRINT_MODE_LOGO, c.expected == 0 ? PRINT_MODE_LOGO : 0);
}

// The accepted limits are 576 dots wide, 8 to 220 rows and one bit a dot. Each refused case breaks
// exactly one of them, mostly by a single step.
INSTANTIATE_TEST_SUITE_P(Sizes, LogoChecks,
                         ::testing::Values(LogoCase{576, 220, 1, 0}, LogoCase{100, 8, 1, 0}, LogoCase{576, 221, 1, 3},
                                           LogoCase{576, 7, 1, 3}, LogoCase{577, 50, 1, 3}, LogoCase{64, 50, 2, 3}));

TEST_F(Pictures, LogoShorterThanItsHeaderIsRefused)
{
    std::vector<uint8_t> file = LogoFile(64, 50);
    file.resize(40);
    EXPECT_EQ(uploadLogo(file), 3);
    EXPECT_FALSE(exists("/solum_memory_files/logo.bmp"));
    EXPECT_FALSE(logoBit());
}

TEST_F(Pictures, LogoCountAboveLimitIsRefusedBeforeTheAck)
{
    // One byte above the limit of 25000. Nothing is queued, since the count alone decides.
    EXPECT_EQ(run(FnProgramLogo, {"25001"}), 3);
    EXPECT_EQ(acks_, 0);
}

TEST_F(Pictures, StalledLogoUploadEndsWith05AndKeepsTheOldLogo)
{
    root_.writeFile("/solum_memory_files/logo.bmp", "old");
    config[CONFIG_PRINT_OPTIONS] = PRINT_MODE_LOGO;
    std::vector<uint8_t> bytes{0};
    std::vector<uint8_t> file = LogoFile(64, 50);
    // 101 bytes are queued where 463 are announced: the zero byte and a file of 62 + 8 * 50. Ticks
    // must run for the wait for the rest to end. Unlike a refused header, a broken-off upload
    // leaves the old logo and its bit alone.
    bytes.insert(bytes.end(), file.begin(), file.begin() + 100);
    host(bytes);
    ticks_.start();
    EXPECT_EQ(run(FnProgramLogo, {std::to_string(file.size() + 1)}), 5);
    EXPECT_EQ(root_.readFile("/solum_memory_files/logo.bmp"), "old");
    EXPECT_TRUE(logoBit());
}

TEST_F(Pictures, EraseRemovesTheLogoAndClearsTheBit)
{
    ASSERT_EQ(uploadLogo(LogoFile(64, 50)), 0);
    EXPECT_EQ(run(FnEraseLogo, {}), 0);
    EXPECT_FALSE(exists("/solum_memory_files/logo.bmp"));
    EXPECT_FALSE(logoBit());
    // 16 is the answer for a missing logo, as it is for a missing picture.
    EXPECT_EQ(PrintLogo(), 16);
}

TEST_F(Pictures, LogoOf50RowsFollows76BlankDotLinesInPacketSizedPieces)
{
    ASSERT_EQ(uploadLogo(LogoFile(20, 50)), 0);
    mark_ = sim_->requests().size();
    ASSERT_EQ(PrintLogo(), 0);
    Printed p = printed();
    // The blank lines depend on the logo: 50 rows get 76 of them, while the logo of 130 rows in
    // the next test gets none.
    EXPECT_EQ(p.feed, 76u);
    EXPECT_EQ(p.width, 72u);
    ASSERT_EQ(p.rows.size(), 50u);
    // 28 rows of 72 bytes are 2016 bytes; a 29th would make 2088, over the 2041 that a piece may
    // hold. The remaining 22 rows form the second piece.
    EXPECT_EQ(p.pieces, (std::vector<unsigned>{28, 22}));
    for (unsigned row = 0; row < 50; ++row) {
        // Top row first, black as set bits, the bits beyond 20 dots white.
        EXPECT_EQ(p.rows[row][0], uint8_t(row)) << row;
        EXPECT_EQ(p.rows[row][1], 0) << row;
        EXPECT_EQ(p.rows[row][2], 0) << row;
    }
}

TEST_F(Pictures, PrintHeaderOfType57PrintsTheLogo)
{
    ASSERT_EQ(uploadLogo(LogoFile(576, 130)), 0);
    Picture_Init();
    mark_ = sim_->requests().size();
    // The logo is printed here because SetUp chose type 57.
    ASSERT_EQ(PrintHead(0), 0);
    Printed p = printed();
    EXPECT_EQ(p.feed, 0u);
    EXPECT_EQ(p.rows.size(), 130u);
}

// ---- Stored pictures ----

TEST_F(Pictures, StoredPictureFileAndItsPrint)
{
    // 13 dots: two bytes a row, the last three bits of the second unused.
    std::vector<uint8_t> rows = {0xFF, 0xFF, 0x80, 0x08, 0x01, 0x00};
    ASSERT_EQ(storePicture(13, 3, "1", "star", "7", rows), 0);
    EXPECT_EQ(acks_, 1);
    std::string file = root_.readFile("/solum_memory_files/Pictures/7_star.bmp");
    ASSERT_EQ(file.size(), 62u + 4 * 3);
    const uint8_t* f = reinterpret_cast<const uint8_t*>(file.data());
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(GetLE32(f + 2), 74u);
    // The offset computed from the alignment is kept in the reserved field at byte 6, where a
    // later print with alignment 3 finds it.
    EXPECT_EQ(GetLE16(f + 6), 35u);  // centred: (72 - 2) / 2
    // The rows start behind the headers and the palette: 14 + 40 + 8.
    EXPECT_EQ(GetLE32(f + 10), 62u);
    EXPECT_EQ(GetLE32(f + 14), 40u);
    EXPECT_EQ(GetLE32(f + 18), 13u);
    EXPECT_EQ(GetLE32(f + 22), 3u);
    EXPECT_EQ(GetLE16(f + 26), 1u);
    EXPECT_EQ(GetLE16(f + 28), 1u);
    EXPECT_EQ(GetLE32(f + 30), 0u);
    EXPECT_EQ(GetLE32(f + 34), 12u);
    EXPECT_EQ(GetLE32(f + 38), 3780u);
    EXPECT_EQ(GetLE32(f + 42), 3780u);
    EXPECT_EQ(GetLE32(f + 46), 2u);
    // Palette entry 0 is black and entry 1 white, which is why the stored rows are inverted. The
    // explicit length is needed because the text contains zero bytes.
    EXPECT_EQ(file.substr(54, 8), std::string("\0\0\0\0\xFF\xFF\xFF\0", 8));
    // Bottom row first, inverted, white beyond 13 dots and in the padding.
    EXPECT_EQ(file.substr(62), std::string("\xFE\xFF\xFF\xFF"
                                           "\x7F\xF7\xFF\xFF"
                                           "\x00\x07\xFF\xFF", 12));

    mark_ = sim_->requests().size();
    ASSERT_EQ(run(FnPrintPicture, {"3", "7"}), 0);  // the stored offset
    Printed p = printed();
    ASSERT_EQ(p.rows.size(), 3u);
    for (unsigned row = 0; row < 3; ++row) {
        std::vector<uint8_t> expected(72, 0);
        // The row lands at the stored offset of 35, and 0xF8 keeps the 5 dots that 13 leave for
        // the second byte.
        expected[35] = rows[2 * row];
        expected[36] = rows[2 * row + 1] & 0xF8;
        EXPECT_EQ(p.rows[row], expected) << row;
    }
    mark_ = sim_->requests().size();
    ASSERT_EQ(run(FnPrintPicture, {"2", "7"}), 0);
    // Right alignment overrides the stored offset: 64 - 2 = 62.
    EXPECT_EQ(printed().rows.at(0)[62], 0xFF);
}

TEST_F(Pictures, StoringUnderANumberReplacesOnlyThatNumbersFiles)
{
    root_.mkdirs("/solum_memory_files/Pictures");
    root_.writeFile("/solum_memory_files/Pictures/3_old.bmp", "x");
    root_.writeFile("/solum_memory_files/Pictures/3_older.bmp", "x");
    // Number 30 also begins with a 3, so the match has to include the underscore.
    root_.writeFile("/solum_memory_files/Pictures/30_other.bmp", "x");
    ASSERT_EQ(storePicture(8, 1, "0", "new", "3", {0xAA}), 0);
    EXPECT_FALSE(exists("/solum_memory_files/Pictures/3_old.bmp"));
    EXPECT_FALSE(exists("/solum_memory_files/Pictures/3_older.bmp"));
    EXPECT_TRUE(exists("/solum_memory_files/Pictures/30_other.bmp"));
    EXPECT_TRUE(exists("/solum_memory_files/Pictures/3_new.bmp"));

    // The lookup goes from name to number. An unknown name is not an error: the code is 0 and the
    // number 255.
    EXPECT_EQ(run(FnGetPictureID, {"new"}), 0);
    EXPECT_EQ(reply_.substr(0, 1), "3");
    EXPECT_EQ(run(FnGetPictureID, {"other"}), 0);
    EXPECT_EQ(reply_.substr(0, 2), "30");
    EXPECT_EQ(run(FnGetPictureID, {"nothing"}), 0);
    EXPECT_EQ(reply_.substr(0, 3), "255");
}

TEST_F(Pictures, EmptyNumberStoresPictureZero)
{
    ASSERT_EQ(storePicture(8, 1, "0", "zero", "", {0x01}), 0);
    EXPECT_TRUE(exists("/solum_memory_files/Pictures/0_zero.bmp"));
}

TEST_F(Pictures, UnsafeNamesAreRefusedAndNothingIsWritten)
{
    // A slash, two dots at any place and control characters are each refused, for storing as well
    // as for lookup. The split literal keeps the b out of the hex escape.
    for (const std::string& name : std::vector<std::string>{"a/b", "..", "x..y", "a\x01" "b", "tab\tname"}) {
        // The refusal comes before the image byte is taken, so the byte of the previous name would
        // still be queued.
        CommandBuffer_Clear();
        EXPECT_EQ(storePicture(8, 1, "0", name, "4", {0x01}), 3) << name;
        EXPECT_EQ(run(FnGetPictureID, {name}), 3) << name;
    }
    EXPECT_EQ(acks_, 0);
    EXPECT_FALSE(exists("/solum_memory_files/Pictures"));
    EXPECT_FALSE(exists("/solum_memory_files/b.bmp"));
}

TEST_F(Pictures, PicturesThatDoNotFitAreRefusedBeforeTheAck)
{
    struct Case {
        uint32_t width, height;
    } cases[] = {
        {513, 1},     // wider than 512 dots
        {512, 1024},  // 64 x 1024 = 65536 bytes
        {8, 25000},   // 25000 bytes, but 4-byte bitmap rows: 100000 + header
    };
    // No image bytes are queued: the sizes alone must lead to the refusal.
    for (const Case& c : cases)
        EXPECT_EQ(run(FnLoadPicture, {std::to_string(c.width), std::to_string(c.height), "0", "big", "1"}), 3)
            << c.width << "x" << c.height;
    EXPECT_EQ(acks_, 0);
}

TEST_F(Pictures, PictureTallerThanTheRasterBufferPrintsInPieces)
{
    // At 8 dots a row is one byte, equal to the row number modulo 256, so row 256 prints 0 again
    // and row 1999 prints 207.
    std::vector<uint8_t> rows(2000);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(i);
    ASSERT_EQ(storePicture(8, 2000, "0", "tall", "9", rows), 0);
    mark_ = sim_->requests().size();
    // An empty alignment field is accepted. The picture was stored with offset 0, so its rows
    // start in column 0.
    ASSERT_EQ(run(FnPrintPicture, {"", "9"}), 0);
    Printed p = printed();
    ASSERT_EQ(p.rows.size(), 2000u);
    // Each piece must fit 2041 bytes of raster data, that is 28 rows of 72 bytes.
    for (unsigned piece : p.pieces)
        EXPECT_LE(piece * 72u, 2041u);
    EXPECT_EQ(p.rows[1999][0], uint8_t(1999));
    EXPECT_EQ(p.rows[256][0], 0);
}

TEST_F(Pictures, MissingPictureAnswers16)
{
    EXPECT_EQ(run(FnPrintPicture, {"0", "5"}), 16);
    root_.mkdirs("/solum_memory_files/Pictures");
    // A file too short for a bitmap header gets the same answer as no file.
    root_.writeFile("/solum_memory_files/Pictures/5_short.bmp", "BM");
    EXPECT_EQ(run(FnPrintPicture, {"0", "5"}), 16);
}

TEST_F(Pictures, StalledPictureUploadEndsWith05AndStoresNothing)
{
    // Two of the three bytes that 8 x 3 dots need; running ticks let the wait for the third end
    // with 5.
    host({0x01, 0x02});
    ticks_.start();
    EXPECT_EQ(run(FnLoadPicture, {"8", "3", "0", "cut", "2"}), 5);
    EXPECT_EQ(acks_, 1);
    EXPECT_FALSE(exists("/solum_memory_files/Pictures/2_cut.bmp"));
}

TEST_F(Pictures, PictureFileThatCannotBeCreatedIsAnError)
{
    // With a plain file in its place the directory cannot be made. The result is 1, a failure of
    // storage, and not 3, which stands for bad request data.
    root_.writeFile("/solum_memory_files/Pictures", "a file where the directory belongs");
    EXPECT_EQ(storePicture(8, 1, "0", "nowhere", "1", {0x01}), 1);
}

// ---- Images with the print command ----

TEST_F(Pictures, RawGraphicsPrintAsSentAfterFourWhiteBytes)
{
    // Ten dots take two bytes a row. Unlike a stored picture, the six unused bits are not cut off:
    // the last 0xFF is printed whole.
    std::vector<uint8_t> rows = {0x81, 0xC0, 0x3C, 0x00, 0xFF, 0xFF};
    host(rows);
    ASSERT_EQ(run(FnPrintGraphics, {"10", "3", "80"}), 0);  // 80 dots: offset 10
    EXPECT_EQ(acks_, 1);
    Printed p = printed();
    // The raster is only as wide as it needs to be: 4 white bytes, the offset of 80 / 8 = 10 and 2
    // bytes of picture, so the picture starts at byte 14.
    EXPECT_EQ(p.width, 4u + 10 + 2);
    ASSERT_EQ(p.rows.size(), 3u);
    for (unsigned row = 0; row < 3; ++row) {
        std::vector<uint8_t> expected(16, 0);
        expected[14] = rows[2 * row];
        expected[15] = rows[2 * row + 1];
        EXPECT_EQ(p.rows[row], expected);
    }
}

TEST_F(Pictures, RawGraphicsLimits)
{
    EXPECT_EQ(run(FnPrintGraphics, {"513", "1", "0"}), 3);
    EXPECT_EQ(run(FnPrintGraphics, {"512", "401", "0"}), 3);
    EXPECT_EQ(acks_, 0);
    // A height of 0 is accepted and prints nothing.
    EXPECT_EQ(run(FnPrintGraphics, {"512", "0", "0"}), 0);
    EXPECT_EQ(printed().rows.size(), 0u);
}

TEST_F(Pictures, PngPrintsInvertedAtItsOffset)
{
    // PNG rows: a set bit is white.
    std::vector<uint8_t> white = {0xFF, 0x0F, 0xF0, 0xFF};
    std::vector<uint8_t> png = PngMono_Encode(16, 2, white);
    host(png);
    ASSERT_EQ(run(FnPrintPng, {std::to_string(png.size()), "16", "2", "2"}), 0);
    Printed p = printed();
    EXPECT_EQ(p.width, 72u);
    ASSERT_EQ(p.rows.size(), 2u);
    std::vector<uint8_t> first(72, 0), second(72, 0);
    // Right alignment gives 64 - 2 = 62, behind four white bytes. The bits are inverted: 0xFF 0x0F
    // prints as 0x00 0xF0.
    first[4 + 62] = 0x00;
    first[4 + 63] = 0xF0;
    second[4 + 62] = 0x0F;
    second[4 + 63] = 0x00;
    EXPECT_EQ(p.rows[0], first);
    EXPECT_EQ(p.rows[1], second);
}

TEST_F(Pictures, PngRefusals)
{
    std::vector<uint8_t> png = PngMono_Encode(16, 2, {0, 0, 0, 0});
    const std::string n = std::to_string(png.size());
    // sendsImage marks the cases whose fields are acceptable by themselves. They are refused only
    // after the ACK, once the image has been decoded and its size compared.
    struct Case {
        std::vector<std::string> fields;
        bool sendsImage;
    } cases[] = {
        {{"20001", "16", "2", "0"}, false},
        {{n, "100", "2", "0"}, false},  // not a multiple of 8
        {{n, "520", "2", "0"}, false},
        {{n, "16", "513", "0"}, false},
        {{n, "24", "2", "0"}, true},  // decodes to another size
        {{n, "16", "3", "0"}, true},
    };
    for (const Case& c : cases) {
        CommandBuffer_Clear();
        if (c.sendsImage)
            host(png);
        // acks_ runs on through the loop, so each case is judged by the difference.
        int before = acks_;
        EXPECT_EQ(run(FnPrintPng, c.fields), 3) << c.fields[1] << "x" << c.fields[2];
        EXPECT_EQ(acks_ - before, c.sendsImage ? 1 : 0);
    }
    // The right number of bytes, but no PNG: refused after the upload, and none of the refusals
    // has printed a row.
    std::vector<uint8_t> junk(png.size(), 0x42);
    CommandBuffer_Clear();
    host(junk);
    EXPECT_EQ(run(FnPrintPng, {n, "16", "2", "0"}), 3);
    EXPECT_EQ(printed().rows.size(), 0u);
}

TEST_F(Pictures, PrintingOffAnswersAtOnce)
{
    // With printing off the handlers report success without an ACK, so the host is never asked for
    // the image and no bytes are waited for.
    config[CONFIG_PRINT_OPTIONS] = CONFIG_PRINT_OFF_BIT;
    EXPECT_EQ(run(FnPrintGraphics, {"8", "1", "0"}), 0);
    EXPECT_EQ(run(FnPrintPng, {"100", "8", "1", "0"}), 0);
    EXPECT_EQ(acks_, 0);
}
