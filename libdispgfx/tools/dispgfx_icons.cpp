// Draws the register's own icons (simple flat pictures) into a folder laid
// out as the renderer reads it: OUTDIR/ico/...
//   dispgfx_icons OUTDIR
// Each is sized for its place: status-bar icons within a 24x30 cell, the
// small pictures 48x48, notification pictures within the 152 pixels right
// of x 328, menu pictures 32x32, marks 24x24.
#include "pngmono/pngimage.h"
#include "ugfx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// Paints one PNG for each entry of the renderer's own table, Images::files(), so the set of icons
// follows that table. For each, draw picks the canvas size, background, colour and mark from words
// in the file's path, badge or battery paints them with the Canvas shapes, and main writes the
// bytes out as three-channel pixels. There is no transparency, so the background must equal the
// colour of the place where the icon is shown. The first folder or file that cannot be written
// ends the run with 1.
struct Rgb {
    uint8_t r, g, b;
};
// The 16-bit colour widened to 8 bits a channel: 0x3C67 holds 7, 35 and 7 in 5, 6 and 5 bits, and
// 7 * 8 = 56, 35 * 4 = 140. Change both together, or the icons show as boxes on the bar.
const Rgb kBar{56, 140, 56};       // the status bar's 0x3C67
// Widened the same way: 0xF79E holds 30, 60 and 30, giving 240 in each channel.
const Rgb kLight{240, 240, 240};   // the screens' 0xF79E
const Rgb kWhite{255, 255, 255};
const Rgb kRed{211, 47, 47};
const Rgb kGrey{160, 160, 160};
const Rgb kBlue{2, 136, 209};
const Rgb kGreen{76, 175, 80};
const Rgb kOrange{255, 143, 0};
const Rgb kYellow{255, 220, 0};

// Pixels lie row by row from the top, three bytes each in the order red, green, blue, without
// padding. The shapes paint through set, later ones over earlier ones and with hard edges.
struct Canvas {
    int w, h;
    std::vector<uint8_t> px;
    // The members are initialised in the order they are declared, so w, h and px are ready when
    // rect fills the background.
    Canvas(int w_, int h_, Rgb bg) : w(w_), h(h_), px(size_t(w_) * size_t(h_) * 3)
    {
        rect(0, 0, w, h, bg);
    }
    // Drops points outside the canvas, which lets the shapes run over an edge without checks of
    // their own.
    void set(int x, int y, Rgb c)
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        // On a canvas 20 wide, point (3, 2) starts at byte (2 * 20 + 3) * 3 = 129.
        uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Covers x to x + cx - 1 and y to y + cy - 1; a size of zero or less paints nothing.
    void rect(int x, int y, int cx, int cy, Rgb c)
    {
        for (int j = y; j < y + cy; ++j)
            for (int i = x; i < x + cx; ++i)
                set(i, j, c);
    }
    // Measures from pixel centres, hence the 0.5, so a disc centred at 10 on a 20-pixel canvas
    // comes out symmetrical.
    void disc(double cx, double cy, double r, Rgb c)
    {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (std::hypot(i + 0.5 - cx, j + 0.5 - cy) <= r)
                    set(i, j, c);
    }
    // Paints the pixels whose centre lies within t / 2 of the segment, which gives the line round
    // ends.
    void line(double x0, double y0, double x1, double y1, double t, Rgb c)
    {
        const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                double px_ = i + 0.5, py = j + 0.5;
                // u is where the pixel's nearest point falls along the line, 0 at the start and 1
                // at the end. A line of no length would divide by zero, so it takes u = 0 and
                // becomes a dot.
                double u = len2 > 0 ? ((px_ - x0) * dx + (py - y0) * dy) / len2 : 0;
                // Clamping keeps the nearest point on the segment. For a line from (0, 5) to (10,
                // 5) with t = 2, the centre (12.5, 5.5) has u = 1.25, is measured from the end
                // instead, and at about 2.5 away stays unpainted.
                u = u < 0 ? 0 : u > 1 ? 1 : u;
                if (std::hypot(px_ - (x0 + u * dx), py - (y0 + u * dy)) <= t / 2)
                    set(i, j, c);
            }
    }
};

enum Mark { MARK_NONE, MARK_BANG, MARK_CHECK, MARK_CROSS, MARK_INFO, MARK_LINES, MARK_BARS, MARK_ARCS, MARK_PLUG,
            MARK_CLOUD, MARK_BT, MARK_ARROWS, MARK_PERSON, MARK_DOT };

// A state-coloured disc with a white mark on it.
void badge(Canvas& c, Rgb colour, Mark mark)
{
    // All marks scale with the disc: a 20x20 icon has r = 9 and t = 3, a 128x128 one r = 63 and t
    // = 13.8. The y axis points down, so cy minus something is above the middle.
    const double s = std::min(c.w, c.h), cx = c.w / 2.0, cy = c.h / 2.0, r = s / 2.0 - 1, t = s / 10.0 + 1;
    c.disc(cx, cy, r, colour);
    const Rgb m = kWhite;
    switch (mark) {
    case MARK_BANG:
        c.line(cx, cy - r * 0.55, cx, cy + r * 0.15, t, m);
        c.disc(cx, cy + r * 0.45, t * 0.6, m);
        break;
    case MARK_INFO:
        c.disc(cx, cy - r * 0.45, t * 0.6, m);
        c.line(cx, cy - r * 0.15, cx, cy + r * 0.55, t, m);
        break;
    case MARK_CHECK:
        c.line(cx - r * 0.5, cy, cx - r * 0.1, cy + r * 0.4, t, m);
        c.line(cx - r * 0.1, cy + r * 0.4, cx + r * 0.55, cy - r * 0.4, t, m);
        break;
    case MARK_CROSS:
        c.line(cx - r * 0.45, cy - r * 0.45, cx + r * 0.45, cy + r * 0.45, t, m);
        c.line(cx - r * 0.45, cy + r * 0.45, cx + r * 0.45, cy - r * 0.45, t, m);
        break;
    case MARK_LINES:
        for (int i = -1; i <= 1; ++i)
            c.line(cx - r * 0.5, cy + i * r * 0.35, cx + r * 0.5, cy + i * r * 0.35, t * 0.8, m);
        break;
    case MARK_BARS:
        // Three rising bars on one base line. With r = 9 and the centre at 10 they start at rows
        // 11, 8 and 6 with heights 3, 6 and 8, so each ends at row 13. The added 1 keeps a small
        // bar from being cut to nothing by int().
        for (int i = 0; i < 3; ++i)
            c.rect(int(cx - r * 0.5 + i * r * 0.38), int(cy + r * 0.4 - (i + 1) * r * 0.28), int(r * 0.25) + 1,
                   int((i + 1) * r * 0.28) + 1, m);
        break;
    case MARK_ARCS:
        // A dot under two chevrons; straight lines stand in for arcs, which Canvas cannot draw.
        c.disc(cx, cy + r * 0.45, t * 0.7, m);
        c.line(cx - r * 0.35, cy + r * 0.05, cx, cy - r * 0.2, t * 0.7, m);
        c.line(cx, cy - r * 0.2, cx + r * 0.35, cy + r * 0.05, t * 0.7, m);
        c.line(cx - r * 0.6, cy - r * 0.2, cx, cy - r * 0.55, t * 0.7, m);
        c.line(cx, cy - r * 0.55, cx + r * 0.6, cy - r * 0.2, t * 0.7, m);
        break;
    case MARK_PLUG:
        c.rect(int(cx - r * 0.45), int(cy - r * 0.3), int(r * 0.9) + 1, int(r * 0.6) + 1, m);
        c.rect(int(cx - r * 0.2), int(cy + r * 0.3), int(r * 0.4) + 1, int(r * 0.3) + 1, m);
        break;
    case MARK_CLOUD:
        c.disc(cx - r * 0.25, cy + r * 0.05, r * 0.3, m);
        c.disc(cx + r * 0.15, cy - r * 0.1, r * 0.38, m);
        c.rect(int(cx - r * 0.55), int(cy + r * 0.05), int(r * 1.1) + 1, int(r * 0.3) + 1, m);
        break;
    case MARK_BT:
        // An upright with two crossing diagonals, each joined to an end of the upright by a short
        // stroke.
        c.line(cx, cy - r * 0.6, cx, cy + r * 0.6, t * 0.7, m);
        c.line(cx, cy - r * 0.6, cx + r * 0.35, cy - r * 0.3, t * 0.7, m);
        c.line(cx + r * 0.35, cy - r * 0.3, cx - r * 0.35, cy + r * 0.3, t * 0.7, m);
        c.line(cx, cy + r * 0.6, cx + r * 0.35, cy + r * 0.3, t * 0.7, m);
        c.line(cx + r * 0.35, cy + r * 0.3, cx - r * 0.35, cy - r * 0.3, t * 0.7, m);
        break;
    case MARK_ARROWS:
        c.line(cx, cy - r * 0.6, cx - r * 0.35, cy - r * 0.2, t, m);
        c.line(cx, cy - r * 0.6, cx + r * 0.35, cy - r * 0.2, t, m);
        c.line(cx, cy + r * 0.6, cx - r * 0.35, cy + r * 0.2, t, m);
        c.line(cx, cy + r * 0.6, cx + r * 0.35, cy + r * 0.2, t, m);
        break;
    case MARK_PERSON:
        // Head and shoulders; the lower disc reaches 0.85 r below the middle and so stays on the
        // badge.
        c.disc(cx, cy - r * 0.3, r * 0.25, m);
        c.disc(cx, cy + r * 0.45, r * 0.4, m);
        break;
    case MARK_DOT: c.disc(cx, cy, r * 0.3, m); break;
    case MARK_NONE: break;
    }
}

// A battery outline filled to `level` quarters, with a bolt when charging.
void battery(Canvas& c, int level, bool charge, bool err)
{
    // Fitted to the 22x30 canvas that draw makes: the body takes columns 1 to 19 and the tip
    // columns 20 and 21, the last ones.
    const int x = 1, y = 9, w = 19, h = 12;
    c.rect(x, y, w, h, kWhite);
    // Painting the inside in the bar's colour over the white block leaves a one-pixel outline.
    c.rect(x + 1, y + 1, w - 2, h - 2, kBar);
    c.rect(x + w, y + 3, 2, h - 6, kWhite);
    // The error cross replaces the level and the bolt, so those arguments do not count here.
    if (err) {
        c.line(x + 4, y + 2, x + w - 4, y + h - 2, 2, kRed);
        c.line(x + 4, y + h - 2, x + w - 4, y + 2, 2, kRed);
        return;
    }
    // The room inside is 15 pixels, so levels 1 to 4 fill 3, 7, 11 and 15. Level 0 keeps a strip
    // of 2, painted red, so that an empty battery still shows something.
    const int fill = level == 0 ? 2 : (w - 4) * level / 4;
    c.rect(x + 2, y + 2, fill, h - 4, level == 0 ? kRed : kWhite);
    if (charge) {
        // The bolt runs from row 6 to row 24, beyond the body on both sides, and is yellow to
        // stand out from both the white fill and the bar.
        c.line(x + 11, y - 3, x + 7, y + 6, 2, kYellow);
        c.line(x + 7, y + 6, x + 12, y + 6, 2, kYellow);
        c.line(x + 12, y + 6, x + 8, y + 15, 2, kYellow);
    }
}

bool endsWith(const std::string& s, const std::string& tail)
{
    // The length is compared first; with a shorter s the subtraction would wrap round.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
// Matches anywhere in the path, folder names included, so the order of the tests in draw matters.
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The first test that matches decides. The folders come before the single words, because a word
// such as "_off" or "sales" has its meaning only within its folder.
Canvas draw(const std::string& file)
{
    if (has(file, "/battery/")) {
        Canvas c(22, 30, kBar);
        const bool charge = has(file, "_charge");
        // A name with none of the level suffixes counts as level 0 and is drawn red.
        if (has(file, "battery_err"))
            battery(c, 0, false, true);
        else
            battery(c, has(file, "_100") ? 4 : has(file, "_75") ? 3 : has(file, "_50") ? 2 : has(file, "_25") ? 1 : 0,
                    charge, false);
        return c;
    }
    if (has(file, "/statusbar/")) {
        Canvas c(20, 20, kBar);
        // A name without a state suffix is blue; in the mark below, a name with none of the listed
        // words gets MARK_BT.
        const Rgb state = has(file, "_err") ? kRed : has(file, "_off") ? kGrey : has(file, "_pair") ? kOrange : kBlue;
        const Mark mark = has(file, "sim") ? MARK_BARS : has(file, "wifi") ? MARK_ARCS : has(file, "ethernet") ? MARK_PLUG
                          : has(file, "cabinet")                           ? MARK_CLOUD
                                                                           : MARK_BT;
        badge(c, state, mark);
        return c;
    }
    if (has(file, "/main_menu/")) {
        Canvas c(32, 32, kLight);
        // Only a name with "_active" and without "disabled" is green; the rest are grey.
        const Rgb state = has(file, "disabled") ? kGrey : has(file, "_active") ? kGreen : kGrey;
        const Mark mark = has(file, "rules") ? MARK_LINES : has(file, "sales") ? MARK_BARS : has(file, "settings")
                              ? MARK_DOT
                          : has(file, "shifts") ? MARK_ARROWS
                                                : MARK_CROSS;
        badge(c, state, mark);
        return c;
    }
    if (has(file, "promo")) {
        Canvas c(144, 144, kLight);
        badge(c, kOrange, MARK_BANG);
        return c;
    }
    if (has(file, "check_mark") || has(file, "attention")) {
        Canvas c(24, 24, kLight);
        badge(c, has(file, "check") ? kGreen : kOrange, has(file, "check") ? MARK_CHECK : MARK_BANG);
        return c;
    }
    if (has(file, "arrows")) {
        Canvas c(32, 32, kLight);
        badge(c, kBlue, MARK_ARROWS);
        return c;
    }
    // Both sizes fit the 152 pixels that a notification picture may take.
    const int side = endsWith(file, "_small.png") ? 48 : 128;
    Canvas c(side, side, kLight);
    // "ok" is short enough to turn up inside other words, so the error and warning words are
    // tested before it.
    const Rgb colour = has(file, "error") || has(file, "internet_off") ? kRed
                       : has(file, "warning") || has(file, "shift_is_over") || has(file, "update")
                           ? kOrange
                       : has(file, "ok") || has(file, "finish") || has(file, "internet_on") || has(file, "actual")
                           ? kGreen
                           : kBlue;
    // Chosen apart from the colour, so the two chains must be kept in step. "internet_off" is
    // caught as a cross before the plain "internet" test, while "internet_on" passes on to it and
    // gets green arcs.
    const Mark mark = has(file, "error") || has(file, "internet_off") ? MARK_CROSS
                      : has(file, "warning") || has(file, "shift_is_over") ? MARK_BANG
                      : has(file, "ok") || has(file, "finish") || has(file, "actual") ? MARK_CHECK
                      : has(file, "user") ? MARK_PERSON
                      : has(file, "print") ? MARK_LINES
                      : has(file, "internet") ? MARK_ARCS
                      : has(file, "kabinet") ? MARK_CLOUD
                      : has(file, "load") || has(file, "update") ? MARK_ARROWS
                      : has(file, "info") ? MARK_INFO
                                          : MARK_DOT;
    badge(c, colour, mark);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dispgfx_icons OUTDIR\n");
        return 2;
    }
    const std::string out = argv[1];
    for (const Images::File& f : Images::files()) {
        // The table's paths begin with a slash, which the folder tests in draw also count on.
        const std::string path = out + "/ico" + f.file;
        std::error_code ec;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')), ec);
        if (ec) {
            std::fprintf(stderr, "dispgfx_icons: cannot make the folder of %s\n", path.c_str());
            return 1;
        }
        Canvas c = draw(f.file);
        // The 3 is the bytes a pixel of Canvas::px and must change with it.
        if (!PngImage_WriteFile(path, uint32_t(c.w), uint32_t(c.h), 3, c.px.data())) {
            std::fprintf(stderr, "dispgfx_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
