// A throw-away register root for the display library's tools (benchmarks,
// gallery): REGISTER_ROOT set to a new folder, on tmpfs where there is one
// (as device memory: no page of the framebuffer file is written back to a
// disk), holding a zeroed framebuffer file at /dev/fb0.
#pragma once
#include <string>

// The root's path, or "" when none could be made (the reason is printed).
std::string MakeScratchRoot(const char* tool);
void RemoveScratchRoot(const std::string& root);
