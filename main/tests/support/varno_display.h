// The board's display for Varno in a test root: a blank framebuffer file of
// the board's size and the display library's icons and font in /Varno; and
// the framebuffer's picture compared with a golden one.
#pragma once
#include "gdisp_lld_framebuffer.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// `share` holds the display library's ico/ and keyrus.fnt.
inline void LayOutVarnoDisplay(const TestRoot& root, const std::string& share)
{
    namespace fs = std::filesystem;
    root.mkdirs("/dev");
    root.mkdirs("/Varno");
    std::ofstream(root.at("/dev/fb0"), std::ios::binary) << std::string(FB_FILE_SIZE, '\0');
    fs::copy(share + "/ico", root.at("/Varno/ico"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(share + "/keyrus.fnt", root.at("/Varno/keyrus.fnt"), fs::copy_options::overwrite_existing);
}

// Takes the root's framebuffer with `fbshot` and compares it with
// `goldenDir`/`name`.png, the clock box masked (or the given box: x,y,w,h);
// DISPGFX_KEEP_SHOTS names a folder that keeps a copy of the shot.
inline void ExpectGoldenFramebuffer(const TestRoot& root, const std::string& fbshot, const std::string& goldenDir,
                                    const std::string& name, const std::string& mask = "432,0,48,30")
{
    const std::string shot = root.at("/" + name + ".png");
    std::string cmd = "'" + fbshot + "' --fb '" + root.at("/dev/fb0") + "' '" + shot + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    if (const char* keep = std::getenv("DISPGFX_KEEP_SHOTS"))
        std::filesystem::copy_file(shot, std::string(keep) + "/" + name + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
    const std::string golden = goldenDir + "/" + name + ".png";
    cmd = "'" + fbshot + "' --compare '" + golden + "' '" + shot + "' --mask " + mask + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name << " differs from " << golden;
}
