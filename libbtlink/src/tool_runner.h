// Runs the Bluetooth tools from argument vectors, never through a shell, so a
// device address or name is never read as shell text. A tool named without a
// slash is found through PATH. Callable from any thread; the child keeps only
// the three standard descriptors, so a tool left running (the daemon) never
// holds the caller's sockets or files.
#pragma once
#include <string>
#include <vector>

namespace btlink {

struct ToolRun {
    bool started = false;  // the child was created
    int status = 0;        // its wait status
    // A tool counts as failed only when it could not be started or was ended
    // by a signal; a missing tool or a non-zero exit still counts as run.
    bool ran() const;
};

// Runs the tool to its end with the caller's standard output.
ToolRun RunTool(const std::vector<std::string>& argv);
// Runs the tool to its end and collects what it printed on standard output.
ToolRun CaptureTool(const std::vector<std::string>& argv, std::string& out);

} // namespace btlink
