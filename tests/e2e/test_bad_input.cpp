// Hostile input against every command code: no fields, fields that are not
// numbers and numbers far out of range. A refused command must leave the
// state files as they were, byte for byte (the diagnostic record, which
// notes the last command and its error by design, aside), and the core
// must go on answering. A command that takes such input as valid has done
// its job: the state is taken again after it.
#include "fiscal_fixture.h"

#include <dirent.h>

namespace {

using namespace fiscal;

std::map<std::string, std::string> StateFiles(const std::string& dir)
{
    std::map<std::string, std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The diagnostic record is saved after the reply: it and its
            // temporary file may be mid-write while we look.
            if (name == "." || name == ".." || name.rfind("solum_diagNvr.bin", 0) == 0)
                continue;
            files[name] = ReadWholeFile(dir + "/" + name);
        }
        ::closedir(d);
    }
    return files;
}

class BadInput : public FiscalRegister {};

TEST_F(BadInput, RefusedCommandsChangeNothingAndTheCoreGoesOn)
{
    const std::vector<std::vector<std::string>> inputs = {
        {},
        {"zz", "\x7f\x01", "-", "1.2.3", "+-0"},
        {"99999999999999999999", "-99999999999999999999", "65536", "4294967296", "1e99", "0x10"},
    };
    // Codes that end or restart the process on purpose, or wait for bytes
    // outside frames.
    const std::vector<uint8_t> skipped = {0x15};
    const std::string dir = root_.at("/solum_memory_files");
    std::map<std::string, std::string> before = StateFiles(dir);
    std::vector<std::string> accepted;
    for (int code = 0; code <= 0xFF; ++code) {
        if (std::find(skipped.begin(), skipped.end(), code) != skipped.end())
            continue;
        for (size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE("command " + std::to_string(code) + ", input " + std::to_string(i));
            Reply r;
            const bool replied = conn_.command(static_cast<uint8_t>(code), inputs[i], r, 5000);
            if (replied && r.error == 0) {
                accepted.push_back(std::to_string(code) + "/" + std::to_string(i));
                before = StateFiles(dir);
            } else {
                const std::map<std::string, std::string> after = StateFiles(dir);
                for (const auto& f : before) {
                    auto it = after.find(f.first);
                    EXPECT_TRUE(it != after.end() && it->second == f.second) << f.first << " changed";
                }
                before = after;
            }
            Reply status;
            ASSERT_TRUE(conn_.command(0x00, {}, status, 5000)) << "the core stopped answering\n" << log();
            // An open document from an accepted command is annulled.
            if (status.fields.size() >= 3 && status.fields[2] != "0") {
                conn_.command(0x32, {}, status, 5000);
                before = StateFiles(dir);
            }
        }
    }
    std::string list;
    for (const std::string& a : accepted)
        list += a + " ";
    std::printf("accepted as valid (code/input): %s\n", list.c_str());
}

}  // namespace
