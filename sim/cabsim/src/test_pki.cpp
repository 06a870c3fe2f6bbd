// Making the test PKI once per build (see cabsim/test_pki.h).
#include "cabsim/test_pki.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace cabsim {

// The script fills a temporary sibling directory that is then renamed to dir, so an interrupted
// run never leaves a half-made PKI there. The presence of client.pem stands for a complete set.
bool TestPki(const std::string& script, const std::string& dir, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(dir + "/client.pem", ec))
        return true;
    // Being beside dir keeps the rename on one filesystem; mkdtemp replaces the X's in this
    // string.
    std::string fresh = dir + ".XXXXXX";
    if (!::mkdtemp(&fresh[0])) {
        error = "mkdtemp " + fresh + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char*> argv = {const_cast<char*>(script.c_str()), const_cast<char*>(fresh.c_str()), nullptr};
    pid_t pid = -1;
    int status = -1;
    // posix_spawn returns nonzero if it cannot start the script, and the message then shows status
    // -1.
    if (posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = script + " failed (status " + std::to_string(status) + ")";
        fs::remove_all(fresh, ec);
        return false;
    }
    // Another program may have put its own in place meanwhile: that one stays.
    fs::rename(fresh, dir, ec);
    if (ec)
        fs::remove_all(fresh, ec);
    // A failed rename is not yet an error: what counts is that dir now holds a PKI, whoever made
    // it.
    if (!fs::exists(dir + "/client.pem", ec)) {
        error = "no PKI in " + dir;
        return false;
    }
    return true;
}

}  // namespace cabsim
