// Snapshots of the character frame, the QR screen and the key-test tiles.
#include "EncodeConvertor.h"
#include "filesvo.h"
#include "https_exchange.h"
#include "lcd.h"
#include "logstore/logstore.h"

#include <qrcodegen.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

namespace {
// The key-test grid below the status bar.
constexpr uint8_t kKeyColumns = 6;
constexpr uint8_t kKeyRows = 5;

// KEY_SCREEN counts columns and rows from 1 and the display counts tiles from 0, so the key at
// column 1, row 1 becomes tile 0,0. A column or row of 0 would wrap to 255 in the cast.
Display::testKey keyTile(const Lcd::KEY_SCREEN& key, bool pressed)
{
    Display::testKey tile;
    tile.isDoubleKey = key.isDouble;
    tile.isOn = pressed;
    tile.name = key.caption;
    tile.xPos = static_cast<uint8_t>(key.column - 1);
    tile.yPos = static_cast<uint8_t>(key.row - 1);
    return tile;
}

// Returns false so that a caller can log and fail in one return statement; the encoder's refusal
// and the exception path of lcdDrawQRcode both end here.
bool qrFailed()
{
    logERR_c(0, CP866_TEXT("%s:: Ошибка при формировании Qr-кода!"), "lcdDrawQRcode");
    return false;
}
} // namespace

// Fills buffer with a complete BMP, header first and pixels after it. The caller provides room for
// kBmpHeaderSize + kFrameSize bytes; the size is not checked. Gives -1 for a null buffer and -2
// when no new frame is ready.
int Lcd::screen_create(uint8_t* buffer)
{
    logDBG_c(0, "SCREEN CREATE >>> ");
    if (!buffer) {
        logERR_c(0, "NULL screen POINTER!!!");
        return -1;
    }
    {
        // Held over the test, both copies and the reset, because the drawing methods below change
        // the screen under the same mutex.
        std::lock_guard<std::mutex> lock(lcdMutex);
        if (!screenReady)
            return -2;
        std::memcpy(buffer, bmpHeader, kBmpHeaderSize);
        std::memcpy(buffer + kBmpHeaderSize, cashierBuf.data(), kFrameSize);
        // A frame is handed out once: a second call gets -2 until screenReady is set again.
        screenReady = false;
    }
    logDBG_c(0, "SCREEN CREATE SUCCESS");
    return 0;
}

// Here raster is bare pixels, kFrameSize bytes without a header; the header is put in front before
// saving. Failures: -1 empty name, -2 null raster, -3 when the save gives -1, -4 for another
// nonzero save result.
int Lcd::image_create(std::string name, uint8_t* raster)
{
    logDBG_c(0, "IMAGE CREATE >>> ");
    if (name.empty()) {
        logERR_c(0, "FILENAME IS EMPTY!!!");
        return -1;
    }
    if (!raster) {
        logERR_c(0, "NULL RASTER POINTER!!!");
        return -2;
    }
    std::memcpy(bmpImage, bmpHeader, kBmpHeaderSize);
    std::memcpy(bmpImage + kBmpHeaderSize, raster, kFrameSize);
    const int rc = FilesVO::save_in_file(name, reinterpret_cast<char*>(bmpImage), kBmpSize, false);
    if (rc == -1)
        return -3;
    if (rc != 0) {
        logERR_c(0, "IMAGE CREATED FAILED!!!");
        return -4;
    }
    logDBG_c(0, "IMAGE CREATED SUCCESS");
    return 0;
}

// The four failures of image_create come back as one code, -2; the log tells some of them apart.
int Lcd::screen_save(uint8_t* raster)
{
    logDBG_c(0, "SCREEN SAVE >>>");
    if (!raster) {
        logERR_c(0, "NULL screen POINTER!!!");
        return -1;
    }
    if (image_create("SCREEN.bmp", raster) != 0)
        return -2;
    logDBG_c(0, "SCREEN SAVE SUCCESS");
    return 0;
}

// Takes its frame through screen_create, so a sent screenshot uses up the ready frame, and without
// a new frame nothing is written or sent.
void Lcd::sendScreenShot()
{
    if (!testApi || !screenshotEnabled || screenshotUploadHost.empty())
        return;
    std::vector<uint8_t> shot(kBmpSize);
    if (screen_create(shot.data()) < 0)
        return;
    // The file written is the file sent, wherever the program was started.
    std::error_code ec;
    // With ec, a failed lookup of the current directory gives an empty path instead of an
    // exception, and the file name is then relative.
    const std::filesystem::path path = std::filesystem::current_path(ec) / "screenshot.bmp";
    FilesVO::save_in_file(path.string(), reinterpret_cast<char*>(shot.data()), kBmpSize, false);
    HttpsExchange::sendFile("http://" + screenshotUploadHost + ":8080/upload", path.string());
}

// Encodes first and draws last, so a text that can't be encoded leaves the screen as it was. An
// empty text returns false without a log line.
bool Lcd::lcdDrawQRcode(const std::string& text)
{
    if (text.empty())
        return false;
    try {
        // Both buffers have the library's largest size, enough for a version-40 code; temp is the
        // encoder's scratch space.
        std::vector<uint8_t> code(qrcodegen_BUFFER_LEN_MAX), temp(qrcodegen_BUFFER_LEN_MAX);
        // The final true lets the encoder raise the error correction above LOW when the text still
        // fits the same version.
        if (!qrcodegen_encodeText(text.c_str(), temp.data(), code.data(), qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN,
                                  qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true))
            return qrFailed();  // more than a version-40 code holds
        // The side is 4 * version + 17 modules: 21 for version 1, 177 for version 40.
        const int side = qrcodegen_getSize(code.data());
        // The display takes the outer index as the column: matrix[x][y].
        std::vector<std::vector<bool>> matrix(static_cast<size_t>(side), std::vector<bool>(static_cast<size_t>(side)));
        for (int x = 0; x < side; ++x)
            for (int y = 0; y < side; ++y)
                matrix[static_cast<size_t>(x)][static_cast<size_t>(y)] = qrcodegen_getModule(code.data(), x, y);
        // Locked after the encoding is done, so other threads can draw while the code is computed.
        std::lock_guard<std::mutex> lock(lcdMutex);
        display->outQrCodeScreen(CP866_TEXT("Для выхода нажмите \"Отмена\""), matrix);
        lcd_update(MATRIX_CASHIER);
        return true;
    } catch (const std::exception&) {
        return qrFailed();
    }
}

void Lcd::drawKeyTest(KEY_SCREEN key, bool pressed)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    // Needs lcdMutex, which is already held here; the loader must be gone before the tile is
    // drawn.
    lcd_loader_off();
    display->testKeyScreen(keyTile(key, pressed), kKeyColumns, kKeyRows);
    lcd_update(MATRIX_CASHIER);
}

// Draws the whole grid as not pressed, with one lcd_update after the last tile; drawKeyTest then
// redraws single tiles as keys change.
void Lcd::drawKeys(std::vector<KEY_SCREEN>& keys)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    lcd_loader_off();
    for (const KEY_SCREEN& key : keys)
        display->testKeyScreen(keyTile(key, false), kKeyColumns, kKeyRows);
    lcd_update(MATRIX_CASHIER);
}
