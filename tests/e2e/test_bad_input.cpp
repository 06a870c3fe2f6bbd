// Hostile input against every command code: no fields, fields that are not
// numbers, binary bytes, numbers far out of range and fields far too long. A
// refused command must leave what the register keeps as it was, byte for
// byte: the state files (the diagnostic record, which notes the last command
// and its error by design, aside), the FN simulator's state, the main
// program's /Varno/ and the journal's account of itself; and it must create
// no file anywhere in the root. The core must go on answering. A command
// that takes such input as valid has done its job: the state is taken again
// after it.
#include "fiscal_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

using namespace fiscal;

// Files a running register writes whatever the command: its logs and outputs,
// and the diagnostic record, saved after the reply (it and its temporary file
// may be mid-write while we look); and the FN simulator's temporary file,
// there only while it saves (the core's own traffic with it, which leaves
// the state as it was, may be under way).
bool Volatile(const std::string& path)
{
    static const char* const kPrefixes[] = {"/mordix.log", "/fiscore.out", "/fnsim.log", "/fnsim.state.tmp", "/hwclock.log",
                                            "/solum_memory_files/solum_diagNvr.bin", "/printer_UTF8.txt"};
    for (const char* p : kPrefixes)
        if (path.rfind(p, 0) == 0)
            return true;
    return false;
}

// Whether a file's content is compared, not only its presence.
bool Kept(const std::string& path)
{
    return path.rfind("/solum_memory_files/", 0) == 0 || path.rfind("/Varno/", 0) == 0 || path == "/fnsim.state" ||
           path == "/fnsim.state.archive";
}

// Every file under the root by its path in the root: the content of those
// that are kept, the name of every other one.
void Walk(const std::string& root, const std::string& dir, std::map<std::string, std::string>& out)
{
    DIR* d = ::opendir((root + dir).c_str());
    if (!d)
        return;
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat((root + path).c_str(), &st) != 0 || Volatile(path))
            continue;
        if (S_ISDIR(st.st_mode))
            Walk(root, path, out);
        else
            out[path] = Kept(path) && S_ISREG(st.st_mode) ? ReadWholeFile(root + path) : std::string();
    }
    ::closedir(d);
}

class BadInput : public FiscalRegister {
protected:
    struct Kept {
        std::map<std::string, std::string> files;
        std::vector<std::string> journal;  // the journal's ranges (0xB4)
    };
    Kept take()
    {
        Kept k;
        Walk(root_.path(), "", k.files);
        Reply r;
        if (conn_.command(0xB4, {}, r, 5000))
            k.journal = r.fields;
        return k;
    }
    // What a refused command must not have changed.
    void compare(const Kept& before, const Kept& after)
    {
        for (const auto& f : before.files) {
            auto it = after.files.find(f.first);
            if (it == after.files.end()) {
                ADD_FAILURE() << f.first << " was removed";
                continue;
            }
            EXPECT_TRUE(it->second == f.second) << f.first << " changed";
        }
        for (const auto& f : after.files)
            EXPECT_TRUE(before.files.count(f.first)) << f.first << " was created";
        EXPECT_EQ(before.journal, after.journal) << "the journal changed";
    }
};

TEST_F(BadInput, RefusedCommandsChangeNothingAndTheCoreGoesOn)
{
    // Binary bytes, but none of the frame's own (STX, ETX, the field separator).
    const std::string binary("\x00\x01\x7f\x80\x9f\xff\xfe\x1b\x10", 9);
    const std::vector<std::vector<std::string>> inputs = {
        {},
        {"zz", "\x7f\x01", "-", "1.2.3", "+-0", binary, std::string(700, 'A')},
        {"99999999999999999999", "-99999999999999999999", "65536", "4294967296", "1e99", "0x10",
         std::string(300, '9'), binary + std::string(400, '\xff')},
    };
    // The OFD link's first fetch of a message sets the module's transport
    // connection, which the module saves: it must come before the first
    // picture of the state, not during a refused command.
    WaitUntil([this] { return log().find("size_r ") != std::string::npos; }, 10000);
    Kept before = take();
    std::vector<std::string> accepted;
    for (int code = 0; code <= 0xFF; ++code) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE("command " + std::to_string(code) + ", input " + std::to_string(i));
            Reply r, status;
            bool replied = false;
            if (code == 0x9C || code == 0xA2) {
                // The two commands that answer nothing: a status request goes
                // with the command (one write), and its reply shows that the
                // core has passed the command, which the core takes before
                // it; a reply before the request's is the command's.
                ASSERT_TRUE(conn_.sendRaw(
                    fcclient::buildFrameRaw("TOVK", 'c', static_cast<uint8_t>(code), fcclient::joinFields(inputs[i])) +
                    fcclient::buildFrameRaw("TOVK", 's', 0x00, "")));
                for (;;) {
                    Reply one;
                    ASSERT_TRUE(conn_.readReply(one, 5000)) << "the core stopped answering\n" << log();
                    if (one.id == 's' && one.code == 0x00) {
                        status = one;
                        break;
                    }
                    if (!replied) {
                        r = one;
                        replied = true;
                    }
                }
            } else {
                replied = conn_.command(static_cast<uint8_t>(code), inputs[i], r, 5000);
                ASSERT_TRUE(conn_.command(0x00, {}, status, 5000)) << "the core stopped answering\n" << log();
            }
            if (replied && r.error == 0) {
                accepted.push_back(std::to_string(code) + "/" + std::to_string(i));
            }
            // An open document from an accepted command is annulled.
            if (status.fields.size() >= 3 && status.fields[2] != "0")
                conn_.command(0x32, {}, status, 5000);
            const Kept after = take();
            if (!(replied && r.error == 0))
                compare(before, after);
            before = after;
        }
    }
    std::string list;
    for (const std::string& a : accepted)
        list += a + " ";
    std::printf("accepted as valid (code/input): %s\n", list.c_str());
}

// The logo upload reads raw bytes after its frame: bytes that are no picture
// are refused and leave no file behind.
TEST_F(BadInput, LogoUploadOfGarbageIsRefused)
{
    const Kept before = take();
    for (const std::string& garbage : {std::string(40, '\xff'), std::string("\x00\x01\x7f\x80", 4)}) {
        SCOPED_TRACE("garbage of " + std::to_string(garbage.size()) + " bytes");
        ASSERT_TRUE(conn_.sendRaw(fcclient::buildFrame("TOVK", 0x41, 0x15, {std::to_string(garbage.size())})));
        ASSERT_EQ("\x06", conn_.readRaw(3000, 1)) << "no ACK to the upload";
        ASSERT_TRUE(conn_.sendRaw(garbage));
        Reply r;
        ASSERT_TRUE(conn_.readReply(r, 8000));
        EXPECT_NE(0, r.error);
        Reply status;
        ASSERT_TRUE(conn_.command(0x00, {}, status, 5000)) << "the core stopped answering\n" << log();
        compare(before, take());
    }
}

}  // namespace
