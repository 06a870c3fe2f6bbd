/*
 * Makes and removes the folder that stands in for the register's root. REGISTER_ROOT is set before
 * Platform_Path is used, so that /dev and the framebuffer file land inside the new folder.
 */
#include "scratch_root.h"

#include "gdisp_lld_framebuffer.h"
#include "platform/root.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string MakeScratchRoot(const char* tool)
{
    std::string root;
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string name = std::string(base) + "/" + tool + ".XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
        // end mark.
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) {
            root = buf.data();
            break;
        }
    }
    if (root.empty()) {
        std::fprintf(stderr, "%s: mkdtemp: no scratch root\n", tool);
        return root;
    }
    ::setenv("REGISTER_ROOT", root.c_str(), 1);
    ::unsetenv("FRAMEBUFFER");
    ::mkdir(Platform_Path("/dev").c_str(), 0755);
    std::ofstream fb(Platform_Path("/dev/fb0"), std::ios::binary);
    std::string zeros(FB_FILE_SIZE, '\0');
    fb.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    return root;
}

void RemoveScratchRoot(const std::string& root)
{
    // With an error code, remove_all does not throw on failure.
    std::error_code ec;
    if (!root.empty())
        std::filesystem::remove_all(root, ec);
}
