// The settings that the deployment gives the register (host names, the
// credentials of a service, access point names, allow-lists): key=value
// lines of one file, /Varno/deploy.conf. The file may hold credentials, so
// a missing one is created empty with mode 0600 and a wider mode is
// reported. Any thread may read it; each call reads the file anew.
#pragma once
#include <functional>
#include <map>
#include <string>

// Where the file lies (the board path through the root).
std::string Platform_DeployFile();

// The value of every key of `defaults`: the file's value (the last line
// that names the key), or the default when no line names it. Keys that only
// the file names are left out. Blank lines and lines starting with "#" are
// skipped; a line without "=" or with an empty key is ignored and said so
// through `log` (standard error when none is given). Keys and values lose
// their surrounding blanks.
std::map<std::string, std::string> Platform_DeploySettings(const std::map<std::string, std::string>& defaults,
                                                           const std::function<void(const std::string&)>& log = {});
