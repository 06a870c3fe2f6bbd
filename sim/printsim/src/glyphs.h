// A small 5x7 bitmap font of the simulator's own for drawing the paper:
// ASCII, the Cyrillic capitals (small letters are drawn as capitals) and a few
// signs; box drawing and shades are drawn from their strokes by the paper.
#pragma once
#include <cstdint>

namespace printsim {

// Seven rows of five bits (bit 4 = leftmost). False when the font has no
// glyph for the code point (the paper then draws an empty box).
bool glyph5x7(uint32_t codePoint, uint8_t rows[7]);

} // namespace printsim
