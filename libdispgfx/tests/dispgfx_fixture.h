// The renderer under test: one per process, started once on a framebuffer
// file of the test run's root, with the project's icons copied into the
// working directory ($REGISTER_ROOT/Varno/ico), as the demo runs Varno.
#pragma once
#include "gfx/gfx.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int kW = 480, kH = 272;
constexpr uint8_t kOldByte = 0xA5;  // what the framebuffer file held before start

// Starts the renderer once; returns the working directory it runs in.
const std::string& StartRenderer();
// Whether the framebuffer file still held its old bytes right after init.
bool FramebufferKeptOldBytesAtStart();
std::string FramebufferPath();
std::vector<uint8_t> ReadFramebuffer();
uint16_t PixelAt(const std::vector<uint8_t>& fb, int x, int y);
uint16_t BackPixel(int x, int y);
// What `fn` printed on standard output.
std::string CaptureStdout(const std::function<void()>& fn);
size_t CountOf(const std::string& text, const std::string& part);
// Runs `fn` with `dir` as the working directory.
void InDirectory(const std::string& dir, const std::function<void()>& fn);
std::vector<GfxRecord> Recorded(const std::function<void()>& fn);
// What `fn` drew below the status bar (records from y 30 down).
std::vector<GfxRecord> RecordedScreen(const std::function<void()>& fn);
// Puts the renderer's state back as a test expects to find it.
void ResetRenderer();

// Shows the back buffer, takes its picture with fbshot and compares it pixel
// for pixel with golden/<name>.png, the clock box masked. With
// DISPGFX_KEEP_SHOTS=DIR the picture is also kept as DIR/<name>.png (to look
// at, or to make a new golden picture by hand).
void ExpectScreenMatchesGolden(const std::string& name);
// Records of one kind ("fill", "string", ...).
std::vector<GfxRecord> OnlyOp(const std::vector<GfxRecord>& recs, const char* op);
// The first string record with this text, or nullptr.
const GfxRecord* FindText(const std::vector<GfxRecord>& recs, const std::string& text);
// Whether a fill of exactly this box and colour was recorded.
bool HasFill(const std::vector<GfxRecord>& recs, int x, int y, int cx, int cy, uint16_t colour);
