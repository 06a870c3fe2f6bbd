// The simulator's records read back, its command line, and the simulator
// as a started program (see briselsim.h).
#include "briselsim/briselsim.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the simulator as a child process and reads its record files back into structs. Start turns
// Options into a command line through ToArguments, puts a script into a file, spawns the binary
// with its stdout on a pipe and returns once the serving line has come through. Stop sends
// SIGTERM, reaps the child and closes the pipe; pid_ and stdout_ tell it what is left to do. The
// readers parse their file anew on each call, so a condition passed to WaitFor can call them
// repeatedly.
extern char** environ;

namespace briselsim {

namespace {

// The value of "key=" in a journal line, up to the next blank.
std::string Field(const std::string& line, const std::string& key)
{
    // The blank before the key makes it match only at the start of a word, so "code" is not found
    // inside a longer key that ends the same way. Padding the line gives its first field that
    // blank too.
    const std::string tag = " " + key + "=";
    const std::string padded = " " + line;
    size_t at = padded.find(tag);
    if (at == std::string::npos)
        return "";
    at += tag.size();
    // For "rrn" in "op=Sale rrn=12" the tag is found at 8 and the value starts at 13. No blank
    // follows, so the count is npos - 13, which substr cuts to the rest of the line: "12".
    return padded.substr(at, padded.find(' ', at) - at);
}

} // namespace

// Settings still at their default are mostly left out, so the child applies its own. The steps in
// o.script are not looked at here; only the name of the file holding them is passed on.
std::vector<std::string> ToArguments(const Options& o, const std::string& scriptFile)
{
    // The device is passed even when it is the default. The child then counts it as given and does
    // not switch to rfcomm0 for --bluetooth, so it uses the name that Start keeps in device_.
    std::vector<std::string> args = {"--dev", o.device};
    auto number = [&](const char* name, long value, long unset) {
        if (value != unset) {
            args.push_back(name);
            args.push_back(std::to_string(value));
        }
    };
    const Options d;
    number("--pack", o.packSize, d.packSize);
    number("--expect-pack", o.expectPackSize, d.expectPackSize);
    if (!o.bankHost.empty()) {
        args.push_back("--bank");
        args.push_back(o.bankHost);
    }
    number("--host-timeout", o.hostTimeout, d.hostTimeout);
    number("--receive-bytes", o.receiveBytes, d.receiveBytes);
    number("--answer-timeout", o.answerTimeoutMs, d.answerTimeoutMs);
    number("--resend", o.resendMs, d.resendMs);
    number("--slip-bytes", static_cast<long>(o.slipBytes), 0);
    if (!o.bluetoothMac.empty()) {
        args.push_back("--bluetooth");
        args.push_back(o.bluetoothMac);
    }
    if (o.bluetoothName != d.bluetoothName) {
        args.push_back("--bluetooth-name");
        args.push_back(o.bluetoothName);
    }
    if (!o.finalByte)
        args.push_back("--no-final-byte");
    if (!scriptFile.empty()) {
        args.push_back("--script");
        args.push_back(scriptFile);
    }
    // A count of 0 is left out. A count of -1 goes out as a separate "-1", which getopt_long takes
    // as the option's argument despite the dash.
    number("--silent", o.silent, 0);
    number("--stray", o.stray, 0);
    number("--bad-frames", o.badFrames, 0);
    number("--huge-length", o.hugeLength, 0);
    number("--huge-count", o.hugeCount, 0);
    number("--error-final", o.errorFinal, 0);
    number("--no-code", o.noCode, 0);
    number("--wrong-types", o.wrongTypes, 0);
    number("--full-pan", o.fullPan, 0);
    number("--refusing-host", o.refusingHost, 0);
    return args;
}

// Each line holds a sequence number, "in" or "out", and the bytes in hex. Lines that do not fit
// are skipped, and a file that cannot be opened gives an empty list.
std::vector<LineRecord> ReadLineRecords(const std::string& path)
{
    std::vector<LineRecord> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        LineRecord r;
        std::string dir, hex;
        if (!(words >> r.seq >> dir) || (dir != "in" && dir != "out"))
            continue;
        words >> hex;  // an empty record has none
        if (!Unhex(hex, r.bytes))
            continue;
        r.in = dir == "in";
        out.push_back(r);
    }
    return out;
}

std::vector<JournalEntry> ReadJournal(const std::string& path)
{
    std::vector<JournalEntry> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        JournalEntry e;
        e.operation = Field(line, "op");
        // A missing amount becomes 0, as atol gives 0 for an empty text.
        e.amount = std::atol(Field(line, "amount").c_str());
        e.rrn = Field(line, "rrn");
        e.code = Field(line, "code");
        e.original = Field(line, "original");
        // An entry with code 0 that names an original marks the earlier one as reversed, unless it
        // is a Refund. After "rrn=5 code=0", a line with "original=5 code=0" sets reversed on the
        // first. The new entry joins the list only afterwards, so it cannot mark itself.
        if (!e.original.empty() && e.code == "0" && e.operation != "Refund")
            for (auto& earlier : out)
                if (earlier.rrn == e.original && earlier.code == "0")
                    earlier.reversed = true;
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> ReadFindings(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

Program::~Program() { Stop(); }

bool Program::Start(const std::string& binary, const std::string& root, const Options& options, std::string* error,
                     std::chrono::milliseconds readyTimeout)
{
    // Failures leave through here, so that Stop() ends a child already spawned and closes the
    // pipe.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        Stop();
        return false;
    };
    if (pid_ > 0)
        return fail("already started");
    root_ = root;
    device_ = options.device;
    std::string scriptFile;
    // Checked up front, so a refused script writes no file and starts no child.
    for (const auto& step : options.script)
        if (!step.raw && step.text.find_first_of("\r\n") != std::string::npos)
            return fail("a scripted message holds a line break, which the script file cannot: use a raw step");
    // The stream closes at the end of this block, which puts the whole script on disk before the
    // child opens it.
    if (!options.script.empty()) {
        scriptFile = root + "/briselsim.script";
        std::ofstream out(scriptFile, std::ios::trunc);
        out << FormatScript(options.script);
        if (!out)
            return fail("write " + scriptFile);
    }
    std::vector<std::string> args = {binary, "--root", root};
    for (const auto& a : ToArguments(options, scriptFile))
        args.push_back(a);
    // These pointers lead into the strings of `args`, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its stdout
    // lacks the flag and survives.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now, so the child's exit shows up as end of file in the
    // read below.
    stdout_ = out[0];
    // posix_spawn returns its error number instead of setting errno. It may leave pid_ undefined
    // on failure, so pid_ is reset before fail() calls Stop(), which would otherwise signal some
    // other process.
    if (rc != 0) {
        pid_ = -1;
        return fail("spawn " + binary + ": " + std::strerror(rc));
    }
    // It prints its "serving" line once the device is there.
    const auto until = std::chrono::steady_clock::now() + readyTimeout;
    std::string said;
    for (;;) {
        // The line may arrive in pieces, so the text is gathered and searched as a whole; the line
        // end shows that the path is complete.
        if (said.find("briselsim: serving ") != std::string::npos && said.find('\n') != std::string::npos)
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        struct pollfd p = {stdout_, POLLIN, 0};
        // Testing `left` first matters because a negative timeout would make poll wait without
        // end. The cast cuts 2.7 ms to 2, and the added 1 keeps poll from waking before the
        // deadline.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
            return fail("briselsim did not say it serves: " + said);
        char buf[256];
        const ssize_t n = ::read(stdout_, buf, sizeof buf);
        if (n <= 0)
            return fail("briselsim ended before it served: " + said);
        said.append(buf, static_cast<size_t>(n));
    }
}

// True when the child exited with status 0 or when there was none to stop. Resetting both members
// makes a second call, such as the destructor's, do nothing.
bool Program::Stop()
{
    bool ok = true;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // A signal handled in this process can interrupt the wait; giving up then would leave the
        // child unreaped and `status` unset.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
        stdout_ = -1;
    }
    return ok;
}

// Asks done() before looking at the clock, so even a timeout of 0 gives it one try, and a
// condition met during the last sleep still counts.
bool Program::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace briselsim
