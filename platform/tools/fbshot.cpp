// fbshot: pictures of the screen, read from the framebuffer file as it is.
//   fbshot (--root DIR | --fb FILE) [--wait-still MS] OUT.png
//   fbshot --compare A.png B.png [--mask X,Y,W,H]... [--diff OUT.png]
// --compare prints the number of pixels that differ outside the masks and
// exits 0 only when none do (1 when some do, 2 on an error).
#include "pngmono/pngimage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {
// The board's framebuffer: 480x272 RGB565 little-endian, 960-byte lines.
constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 272;
constexpr size_t kLine = 960;
// 960 * 272 = 261,120 bytes, the only file size that shot() accepts.
constexpr size_t kSize = kLine * kHeight;
// However often the file keeps changing, --wait-still gives up after this.
constexpr long kStillLimitMs = 10000;

int usage()
{
    std::fprintf(stderr, "usage: fbshot (--root DIR | --fb FILE) [--wait-still MS] OUT.png\n"
                         "       fbshot --compare A.png B.png [--mask X,Y,W,H]... [--diff OUT.png]\n");
    return 2;
}

// Replaces whatever `out` held with the file's bytes; false when the file cannot be opened or the
// stream reports a read error.
bool readFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Size and modification time show a file written in place; the inode number shows one that was
// replaced by another file of the same name.
bool sameStat(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ino == b.st_ino;
}

// Waits until the file has not changed for `ms`; false at the overall limit.
bool waitStill(const std::string& path, long ms)
{
    using clock = std::chrono::steady_clock;
    // The quiet time is added to the limit, so a long `ms` still has a chance to pass: with 500
    // the wait gives up after 10,500 ms.
    const auto giveUp = clock::now() + std::chrono::milliseconds(kStillLimitMs + ms);
    // The zeroed structs make a missing file compare equal to itself. It counts as still after
    // `ms`, and the read that follows reports it.
    struct stat last{};
    ::stat(path.c_str(), &last);
    auto since = clock::now();
    while (clock::now() < giveUp) {
        // Sleeps 11 ms between looks, or ms + 1 when `ms` is below 10, so a short quiet time is
        // not overshot by much.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10L) + 1));
        struct stat now{};
        ::stat(path.c_str(), &now);
        if (!sameStat(now, last)) {
            // Every change restarts the quiet period from now.
            last = now;
            since = clock::now();
        } else if (clock::now() - since >= std::chrono::milliseconds(ms)) {
            return true;
        }
    }
    return false;
}

// Returns 0 when the picture was written and 1 when the framebuffer could not be read, had the
// wrong size or the PNG could not be written. A file that never comes to rest only causes a
// warning.
int shot(const std::string& fb, long still, const std::string& out)
{
    if (still > 0 && !waitStill(fb, still))
        std::fprintf(stderr, "fbshot: %s kept changing; taking it as it is\n", fb.c_str());
    std::vector<uint8_t> raw;
    if (!readFile(fb, raw)) {
        std::fprintf(stderr, "fbshot: cannot read %s\n", fb.c_str());
        return 1;
    }
    if (raw.size() != kSize) {
        std::fprintf(stderr, "fbshot: %s holds %zu bytes, not the %zu of a 480x272 RGB565 screen\n", fb.c_str(),
                     raw.size(), kSize);
        return 1;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t* p = &raw[y * kLine + x * 2];
            // The low byte comes first. Bytes 00 F8 give v = 0xF800, which splits into r = 31, g =
            // 0, b = 0.
            unsigned v = p[0] | (p[1] << 8);
            unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            uint8_t* o = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            // Repeating the top bits in the low ones stretches each channel over the full range: r
            // = 31 becomes 248 | 7 = 255, r = 16 becomes 128 | 4 = 132, and 0 stays 0. A plain
            // shift would make white only 248.
            o[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
            o[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
            o[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
        }
    if (!PngImage_WriteFile(out, kWidth, kHeight, 3, rgb.data())) {
        std::fprintf(stderr, "fbshot: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

struct Mask {
    long x, y, w, h;
};

bool loadPng(const std::string& path, PngRgbaImage& img)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes)) {
        std::fprintf(stderr, "fbshot: cannot read %s\n", path.c_str());
        return false;
    }
    if (PngImage_DecodeRgba(bytes.data(), bytes.size(), &img) != PNG_MONO_OK) {
        std::fprintf(stderr, "fbshot: %s is not a readable PNG\n", path.c_str());
        return false;
    }
    return true;
}

// Both pictures must have the same size; otherwise nothing is counted and the result is 2, which
// keeps an error apart from a real difference (1).
int compare(const std::string& a, const std::string& b, const std::vector<Mask>& masks, const std::string& diff)
{
    PngRgbaImage ia, ib;
    if (!loadPng(a, ia) || !loadPng(b, ib))
        return 2;
    if (ia.width != ib.width || ia.height != ib.height) {
        std::fprintf(stderr, "fbshot: %s is %ux%u, %s is %ux%u\n", a.c_str(), ia.width, ia.height, b.c_str(), ib.width,
                     ib.height);
        return 2;
    }
    std::vector<uint8_t> pic(static_cast<size_t>(ia.width) * ia.height * 3);
    unsigned long count = 0;
    for (uint32_t y = 0; y < ia.height; ++y)
        for (uint32_t x = 0; x < ia.width; ++x) {
            size_t i = static_cast<size_t>(y) * ia.width + x;
            bool masked = false;
            // Right and bottom edges are exclusive: mask 10,20,5,5 covers x 10 to 14 and y 20 to
            // 24. A width or height of 0 covers nothing, and masks may overlap.
            for (const Mask& m : masks)
                masked = masked || (long(x) >= m.x && long(x) < m.x + m.w && long(y) >= m.y && long(y) < m.y + m.h);
            // All four bytes are compared, so a change in alpha alone counts as a difference.
            bool differs = !masked && std::memcmp(&ia.rgba[i * 4], &ib.rgba[i * 4], 4) != 0;
            count += differs;
            // Differences in red over a faded copy of the first picture.
            const uint8_t* p = &ia.rgba[i * 4];
            // The three channels add up to at most 765, and 765 / 12 is 63, so grey runs from 192
            // for black to 255 for white and never overflows the byte.
            uint8_t grey = static_cast<uint8_t>(192 + (p[0] + p[1] + p[2]) / 12);
            uint8_t* o = &pic[i * 3];
            o[0] = differs ? 255 : grey;
            o[1] = differs ? 0 : grey;
            // Masked pixels get full blue over the grey, so the ignored areas can be seen in the
            // diff picture.
            o[2] = differs ? 0 : (masked ? 255 : grey);
        }
    // The count is printed before the diff picture is written, so it is still there when that
    // write fails. The picture is written even when nothing differs.
    std::printf("%lu\n", count);
    if (!diff.empty() && !PngImage_WriteFile(diff, ia.width, ia.height, 3, pic.data())) {
        std::fprintf(stderr, "fbshot: cannot write %s\n", diff.c_str());
        return 2;
    }
    return count ? 1 : 0;
}

// Takes only a whole, non-negative decimal number: "12ms" fails because `end` stops at the m, and
// an empty string because nothing was read.
bool parseLong(const char* s, long& out)
{
    char* end = nullptr;
    out = std::strtol(s, &end, 10);
    return end != s && *end == 0 && out >= 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--compare") {
        if (args.size() < 3)
            return usage();
        std::vector<Mask> masks;
        std::string diff;
        for (size_t i = 3; i < args.size(); ++i) {
            if (args[i] == "--mask" && i + 1 < args.size()) {
                Mask m{};
                char tail = 0;
                // The trailing %c catches leftover text: "1,2,3,4" converts four items, but
                // "1,2,3,4x" converts five and is refused.
                if (std::sscanf(args[++i].c_str(), "%ld,%ld,%ld,%ld%c", &m.x, &m.y, &m.w, &m.h, &tail) != 4 || m.w < 0 ||
                    m.h < 0)
                    return usage();
                masks.push_back(m);
            } else if (args[i] == "--diff" && i + 1 < args.size()) {
                diff = args[++i];
            } else {
                return usage();
            }
        }
        return compare(args[1], args[2], masks, diff);
    }
    std::string fb, out;
    long still = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        // --root and --fb fill the same variable, so the later one wins. An option without its
        // value falls through to the last branch and ends in usage().
        if (args[i] == "--root" && i + 1 < args.size())
            fb = args[++i] + "/dev/fb0";
        else if (args[i] == "--fb" && i + 1 < args.size())
            fb = args[++i];
        else if (args[i] == "--wait-still" && i + 1 < args.size()) {
            if (!parseLong(args[++i].c_str(), still))
                return usage();
        } else if (out.empty() && !args[i].empty() && args[i][0] != '-')
            out = args[i];
        else
            return usage();
    }
    // Reached with --wait-still left at 0 when it was not given, which makes shot() skip the wait.
    if (fb.empty() || out.empty())
        return usage();
    return shot(fb, still, out);
}
