// Runs system tools (wpa_cli, udhcpc, hciconfig, rfcomm, ...) from argument
// vectors, never through a shell, so a network name, pass phrase or device
// address is never read as shell text. A tool named without a slash is found
// through PATH (tests put stand-ins first there). Callable from any thread; the
// child keeps only the three standard descriptors, so a tool left running (a
// daemon) never holds the caller's sockets or files.
#pragma once
#include <string>
#include <vector>

namespace toolrun {

struct ToolRun {
    bool started = false;  // the child was created
    int status = 0;        // its wait status
    // As system() is judged: the tool ran and was not ended by a signal. A tool
    // that is missing or exits non-zero still counts as run.
    bool ran() const;
};

// Runs the tool to its end with the caller's standard output.
ToolRun RunTool(const std::vector<std::string>& argv);
// Runs the tool to its end and collects what it printed on standard output.
ToolRun CaptureTool(const std::vector<std::string>& argv, std::string& out);
// Starts the tool in the background and does not wait for it; true when the
// background child was created.
bool StartTool(const std::vector<std::string>& argv);
// The same with the tool's standard output appended to the file at `path`
// (created 0644 when missing); false, and nothing started, when the file
// cannot be opened.
bool StartToolAppendingTo(const std::vector<std::string>& argv, const std::string& path);

} // namespace toolrun
