// The simulated printer's paper: text lines (CP866 bytes with the font and
// attributes they were printed in) and rasters, in the order they came out.
// Gives the page as UTF-8 text and as a picture. Not synchronised: the
// simulator holds its lock around every use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace printsim {

struct Raster {
    int ratio = 0;       // dot enlargement as sent (0 is drawn as 1)
    int widthBytes = 0;
    int height = 0;
    std::vector<uint8_t> bits;  // height rows of widthBytes, MSB leftmost
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> gray;  // 0 black .. 255 white, row by row
};

// CP866 byte -> Unicode code point, and a CP866 text as UTF-8.
uint32_t cp866CodePoint(uint8_t byte);
std::string cp866ToUtf8(const std::string& cp866);

// Printer fonts 0..3: cell width and height in dots (before double size).
constexpr int kFontCount = 4;
int fontCellWidth(int font);
int fontCellHeight(int font);

class Paper {
public:
    // narrowFonts: the fonts of the 57-mm printer (44 characters on 400 dots).
    explicit Paper(int widthDots = 576, bool narrowFonts = false);

    void printText(const std::string& cp866, int font, uint8_t attributes);
    void lineFeed(int font, uint8_t attributes);
    void printRaster(const Raster& raster);
    void clear();

    int widthDots() const { return widthDots_; }
    // Finished lines each end with '\n'; a started line follows without one.
    std::string text() const;
    std::vector<Raster> rasters() const;
    Image render() const;

    // Pieces of the paper: finished lines and rasters, counted in the order
    // they came out. A document is the run [begin, end) of them.
    size_t itemCount() const { return items_.size(); }
    // Ends a started line, so that everything printed is a finished item.
    void finishLine();
    std::string text(size_t begin, size_t end) const;
    Image render(size_t begin, size_t end) const;

private:
    struct Glyph {
        uint8_t byte;
        uint8_t font;
        uint8_t attributes;
    };
    struct Item {
        bool isRaster = false;
        std::vector<Glyph> glyphs;  // a text line
        int emptyHeight = 0;        // height of a line without glyphs
        Raster raster;
    };

    void endLine(int font, uint8_t attributes);
    Image renderItems(const std::vector<Item>& items) const;

    int widthDots_;
    bool narrow_;
    std::vector<Item> items_;
    std::vector<Glyph> current_;
    int currentWidth_ = 0;
};

bool writePng(const Image& image, const std::string& path);
bool writeTextFile(const std::string& text, const std::string& path);

} // namespace printsim
