/*
 * Reads key=value settings from a file under the platform root and lays them over the caller's
 * defaults, so the result holds exactly the default keys. When the file cannot be opened, an empty
 * one is attempted and the defaults are returned. Complaints go to the caller's log function, or
 * to stderr when none is given, and do not stop the reading.
 */
#include "platform/deploy.h"

#include "platform/root.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void createEmpty(const std::string& path)
{
    ::mkdir(Platform_Path("/Varno").c_str(), 0755);
    // O_EXCL makes this fail on a file that exists but could not be opened, so its content and
    // mode stay untouched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

std::string Platform_DeployFile() { return Platform_Path("/Varno/deploy.conf"); }

std::map<std::string, std::string> Platform_DeploySettings(const std::map<std::string, std::string>& defaults,
                                                           const std::function<void(const std::string&)>& log)
{
    const auto say = [&log](const std::string& line) {
        if (log)
            log(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    };
    std::map<std::string, std::string> values = defaults;
    const std::string path = Platform_DeployFile();
    std::ifstream in(path);
    if (!in) {
        createEmpty(path);
        return values;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        say(path + ": readable by others than its owner");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        // Split at the first '=', so a value may hold more of them: a=b=c gives key a and value
        // b=c.
        const size_t eq = text.find('=');
        const std::string key = eq == std::string::npos ? std::string() : trimmed(text.substr(0, eq));
        if (key.empty()) {
            say(path + ":" + std::to_string(number) + ": not a key=value line, ignored");
            continue;
        }
        // An unknown key is dropped without a message; a repeated key takes its last value.
        auto it = values.find(key);
        if (it != values.end())
            it->second = trimmed(text.substr(eq + 1));
    }
    return values;
}
