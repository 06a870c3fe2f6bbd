// The one redaction step of the cloud exchange's log lines.
#pragma once
#include <string>
#include <vector>

// The text as the log may show it: the values of the members "password",
// "pin", "net_pass" and "_ssuk" (a JSON member or a URL query parameter,
// names in any case) become "***", and so does every occurrence of each
// non-empty secret given.
std::string cloudLogText(const std::string& text, const std::vector<std::string>& secrets);
