// The library runs its tools through the platform's tool runner.
#pragma once
#include "toolrun/tool_runner.h"

namespace wlanctl {
using toolrun::CaptureTool;
using toolrun::RunTool;
using toolrun::StartTool;
using toolrun::ToolRun;
} // namespace wlanctl
