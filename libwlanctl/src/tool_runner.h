// Runs the wireless tools from argument vectors, never through a shell, so a
// network name or pass phrase is never read as shell text. A tool named
// without a slash is found through PATH. Callable from any thread; the child
// keeps only the three standard descriptors, so a tool left running (the
// supplicant) never holds the caller's sockets or files.
#pragma once
#include <string>
#include <vector>

namespace wlanctl {

struct ToolRun {
    bool started = false;  // the child was created
    int status = 0;        // its wait status
    // As system() is judged here: the tool ran and was not ended by a signal.
    // A tool that is missing or exits non-zero still counts as run.
    bool ran() const;
};

// Runs the tool to its end and collects what it printed on standard output.
ToolRun CaptureTool(const std::vector<std::string>& argv, std::string& out);
// Starts the tool in the background and does not wait for it; true when the
// background child was created.
bool StartTool(const std::vector<std::string>& argv);

} // namespace wlanctl
