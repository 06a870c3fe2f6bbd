// The main program on a PC: a root laid out for Varno (framebuffer file, the
// display's icons and font in its working directory /Varno, /run), the
// program started in it as a child process, its log database read back and
// its screen compared with the golden pictures.
#pragma once
#include "keyboard/key_names.h"
#include "keypad.h"
#include "platform/ticks.h"
#include "process.h"
#include "testsupport/testroot.h"
#include "varno_display.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A register that has run before: the start-up's time synchronisation
// keeps the clock (later than this stamp) and asks for no zone or date.
// Again after a file system is mounted over /Varno.
inline void MarkVarnoStartedBefore(const TestRoot& root) { root.writeFile("/Varno/timestamp", "1700000000"); }

// What the board has for Varno; "/var/log" is left to the program.
inline void LayOutVarnoRoot(const TestRoot& root)
{
    root.mkdirs("/var");
    root.mkdirs("/run");
    LayOutVarnoDisplay(root, LCD_ICO_PARENT);
    MarkVarnoStartedBefore(root);
}

// The log lines Varno has written to its database so far. The log thread
// writes while the test reads: a read that meets its lock waits for it, and
// one cut short is made again, so that no line the file holds is missed.
inline std::string VarnoLog(const TestRoot& root)
{
    const std::string path = root.at("/Varno/logDb.db");
    std::string out;
    for (int attempt = 0; attempt < 20; ++attempt) {
        out.clear();
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            rc = sqlite3_prepare_v2(db, "SELECT TEXT FROM LOG ORDER BY ID", -1, &st, nullptr);
            if (rc == SQLITE_OK) {
                while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                    const unsigned char* text = sqlite3_column_text(st, 0);
                    out += text ? reinterpret_cast<const char*>(text) : "";
                    out += "\n";
                }
                sqlite3_finalize(st);
            }
        }
        sqlite3_close(db);
        if (rc == SQLITE_DONE)
            return out;
        // No file or no table yet: nothing written so far.
        if (rc == SQLITE_CANTOPEN || (rc == SQLITE_ERROR && out.empty()))
            return {};
    }
    return out;
}

// Waits (real time, a minute at most) until the log holds `text`.
inline bool WaitForVarnoLog(const TestRoot& root, const std::string& text, int ms = 60000)
{
    // Polls the log: Varno's log thread writes it.
    for (int i = 0; i < ms / 20; ++i) {
        if (VarnoLog(root).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Moves the platform clock of the root's running programs forward: the
// root's jump file, written here when this process runs under the root (as
// regclock would), else by regclock.
inline void JumpClock(const TestRoot& root, int seconds)
{
    const char* current = std::getenv("REGISTER_ROOT");
    if (current != nullptr && root.path() == current) {
        ASSERT_EQ(0, Platform_TicksJump(static_cast<uint64_t>(seconds) * 100));
        return;
    }
    std::string out;
    ASSERT_EQ(0, RunToEnd("regclock", {"--root", root.path(), "--jump", std::to_string(seconds)}, root.path(), {}, out));
}

// Moves the clock on, `step` seconds at a time, until `done` holds (`seconds`
// of real time at most). For the start-up, whose pauses are all on the
// ticks: the storage's format queries, the Wi-Fi start, the test server's
// listeners. A key wait counts its time-out in 50-ms polls, each ended by
// one jump.
inline bool DriveClockUntil(const TestRoot& root, const std::function<bool()>& done, int seconds = 60, int step = 1)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        JumpClock(root, step);
        // Paces the jumps: each wakes every tick wait of the programs.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The framebuffer's picture against the golden one (the clock box masked, or
// the given box).
inline void ExpectVarnoScreen(const TestRoot& root, const std::string& name, const std::string& mask = "432,0,48,30")
{
    ExpectGoldenFramebuffer(root, BinPath("fbshot"), LCD_GOLDEN, name, mask);
}

// The same for a screen that a running Varno may still be drawing when its
// event comes (its threads draw at their own pace on a loaded machine): the
// framebuffer must come to equal the golden picture within `seconds`.
inline void ExpectVarnoScreenSettles(const TestRoot& root, const std::string& name, const std::string& mask,
                                     int seconds = 10)
{
    const std::string fbshot = BinPath("fbshot");
    const std::string shot = root.at("/" + name + ".png");
    const std::string golden = std::string(LCD_GOLDEN) + "/" + name + ".png";
    const std::string take = "'" + fbshot + "' --fb '" + root.at("/dev/fb0") + "' '" + shot + "'";
    const std::string compare =
        "'" + fbshot + "' --compare '" + golden + "' '" + shot + "' --mask " + mask + " >/dev/null";
    // Polls the framebuffer: Varno's threads draw into it.
    for (int i = 0; i < seconds * 5; ++i) {
        if (std::system(take.c_str()) == 0 && std::system(compare.c_str()) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ExpectVarnoScreen(root, name, mask);
}

// Varno run from the build, in the root's /Varno, its standard output kept
// in the root. Its exit status is read here (ChildProcess does not keep it).
class VarnoProcess {
public:
    ~VarnoProcess() { kill(); }
    // A register that has run before has finished production: unless this
    // is cleared, a root whose configuration has no UUID gets one (the
    // store made as Varno makes it when there is none), so that the start
    // does not stop at the factory mode's authorisation.
    bool produced = true;
    bool start(const TestRoot& root, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env)
    {
        if (produced && !giveIdentity(root))
            return false;
        std::vector<std::string> argv{BinPath("Varno")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        const std::string dir = root.at("/Varno");
        const std::string out = root.at("/varno.out");
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::chdir(dir.c_str()) != 0)
                ::_exit(127);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (const auto& kv : env)
                ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        return pid_ > 0;
    }
    // The exit status once the program has ended within `ms`; -1 while it runs
    // on (128 + the signal when a signal ended it).
    int exitCode(int ms)
    {
        if (pid_ <= 0)
            return status_;
        // Polls the child: its end is not signalled to the test.
        for (int i = 0; i <= ms / 10; ++i) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    static bool giveIdentity(const TestRoot& root)
    {
        const std::string path = root.at("/Varno/configDb.db");
        if (!std::filesystem::exists(path)) {
            std::string out;
            root.mkdirs("/Varno");
            if (RunToEnd("varnoprep", {}, root.at("/Varno"), {{"REGISTER_ROOT", root.path()}}, out) != 0) {
                ADD_FAILURE() << "varnoprep: " << out;
                return false;
            }
        }
        // The journal in memory: a root whose directory a test filled still
        // takes the one page that changes.
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "PRAGMA journal_mode=MEMORY; "
                                   "UPDATE CONFIG SET UUID='9f0c6a52-3d1e-4b7a-8c55-e2e000000001' "
                                   "WHERE UUID IS NULL OR UUID='';",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!ok)
            ADD_FAILURE() << "no UUID given to " << path;
        return ok;
    }

    pid_t pid_ = -1;
    int status_ = -1;
};

// The test server's side of a running Varno for a test: one vtclient session
// from the program's start that records every event (one JSON text a line
// in the root's /events.jsonl) and carries the requests handed to it (files
// in the root's /requests, their answers beside them); and the keys of the
// keyboard stand-in, each pressed once and seen taken in the events.
class VarnoSession {
public:
    explicit VarnoSession(const TestRoot& root) : root_(root) {}
    ~VarnoSession() { stop(); }
    VarnoSession(const VarnoSession&) = delete;
    VarnoSession& operator=(const VarnoSession&) = delete;

    // The ports for Varno's environment.
    std::map<std::string, std::string> env() const
    {
        return {{"VARNO_TEST_PORT", std::to_string(testPort_)}, {"VARNO_EVENTS_PORT", std::to_string(eventsPort_)}};
    }
    // The recorder, started right after Varno: its session is the server's
    // first, and the events of each later start are appended.
    bool start()
    {
        std::filesystem::create_directories(root_.at("/requests"));
        return recorder_.start("vtclient",
                               {"--port", std::to_string(testPort_), "--events-port", std::to_string(eventsPort_),
                                "--timeout", "900", "--events", file(), "--requests", root_.at("/requests")},
                               root_.path(), {}, root_.at("/vtclient.out"));
    }
    void stop() { recorder_.stop(); }
    std::string file() const { return root_.at("/events.jsonl"); }

    // The events so far, as the file holds them (UTF-8 JSON lines); read on
    // from where the last call stopped, as the recorder only appends. Only
    // whole lines: a line the recorder is still writing would match a
    // screen's name and then not parse.
    const std::string& events() const
    {
        std::ifstream in(file(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(read_.size()));
        std::ostringstream more;
        more << in.rdbuf();
        const std::string text = more.str();
        const size_t end = text.rfind('\n');
        if (end != std::string::npos)
            read_.append(text, 0, end + 1);
        return read_;
    }
    size_t size() const { return events().size(); }
    // Whether the events past `mark` (a size of them) hold `text`; and the
    // wait of up to `seconds` for it.
    bool holdAfter(size_t mark, const std::string& text) const
    {
        const std::string& all = events();
        return all.size() > mark && all.find(text, mark) != std::string::npos;
    }
    bool waitAfter(size_t mark, const std::string& text, int seconds = 20) const
    {
        // Polls the file: the recorder writes it from another process.
        for (int i = 0; i < seconds * 100; ++i) {
            if (holdAfter(mark, text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Where the first "KEY" event past `mark` that reports `key` (a name of
    // keypress, "hold:" or not) ends; npos before it comes. A digit entry
    // reports the digit's character instead of the key's code, a secret
    // entry (the PIN) the masked code.
    size_t keyEnd(size_t mark, const std::string& key) const
    {
        const std::string name = key.rfind("hold:", 0) == 0 ? key.substr(5) : key;
        const int code = Keyboard_KeyCode(name);
        std::vector<int> codes{code};
        if (name.size() == 5 && name.compare(0, 4, "KEY_") == 0 && name[4] >= '0' && name[4] <= '9') {
            codes.push_back(name[4]);
            codes.push_back(Keypad::KEY_EVENT_MASKED);
        }
        if (name == "KEY_COMMA")
            codes.push_back(',');
        const std::string& all = events();
        size_t best = std::string::npos;
        for (int c : codes) {
            const std::string text = "{\"keyPress\":" + std::to_string(c) + "}},\"type\":\"KEY\"}";
            const size_t at = all.find(text, mark);
            if (at != std::string::npos && (best == std::string::npos || at + text.size() < best))
                best = at + text.size();
        }
        return best;
    }
    // The key once, through the keyboard stand-in.
    void press(const std::string& key) const
    {
        std::string out;
        EXPECT_EQ(0, RunToEnd("keypress", {"--root", root_.path(), key}, root_.path(), {}, out)) << out;
    }
    // The key once; true when the program has taken it (its "KEY" event) and
    // `text` has come after it, within `seconds`. The test presses only once
    // the screen whose wait takes the key is up: a key that the program
    // drops or that an earlier wait takes fails here.
    bool pressFor(const std::string& key, const std::string& text, int seconds = 20) const
    {
        const size_t mark = size();
        press(key);
        return keyThen(mark, key, text, seconds);
    }
    // After `mark`: the key taken, then `text`.
    bool keyThen(size_t mark, const std::string& key, const std::string& text, int seconds = 20) const
    {
        // Polls the file: the recorder writes it from another process.
        for (int i = 0; i < seconds * 100; ++i) {
            const size_t at = keyEnd(mark, key);
            if (at != std::string::npos && holdAfter(at, text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The key once into an entry dialog, which reads its keys without a "KEY"
    // event: its redraw with `text` is what shows the key taken.
    bool pressInEntry(const std::string& key, const std::string& text, int seconds = 20) const
    {
        const size_t mark = size();
        press(key);
        return waitAfter(mark, text, seconds);
    }
    // The key once, and its "KEY" event (a key whose screen is checked apart).
    bool pressTaken(const std::string& key, int seconds = 20) const { return pressFor(key, "", seconds); }

    // Hands a request to the session; its name, for the answer.
    std::string send(const nlohmann::json& request)
    {
        char name[32];
        std::snprintf(name, sizeof name, "request-%06d", ++requests_);
        const std::string path = root_.at("/requests/") + name;
        {
            std::ofstream out(path + ".part", std::ios::binary);
            out << request.dump();
        }
        // Moved in whole: the recorder never reads half of it.
        std::filesystem::rename(path + ".part", path + ".json");
        return name;
    }
    // The server's answer to a request (its JSON text; empty when none came
    // within `seconds`).
    std::string answer(const std::string& name, int seconds = 20) const
    {
        const std::string path = root_.at("/requests/") + name + ".answer";
        // Polls for the file: the recorder writes it from another process.
        for (int i = 0; i < seconds * 100; ++i) {
            if (std::filesystem::exists(path))
                return ReadWholeFile(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // Until Varno's log holds a line for each "KEY" event recorded so far
    // (the log thread writes behind the program): a line the program logged
    // before it took its last key is in the log then.
    bool logCaughtUp(int seconds = 20) const
    {
        const auto count = [](const std::string& text, const std::string& part) {
            size_t n = 0;
            for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
                ++n;
            return n;
        };
        const size_t keys = count(events(), "}},\"type\":\"KEY\"}");
        // Polls the log: Varno's log thread writes it.
        for (int i = 0; i < seconds * 50; ++i) {
            if (count(VarnoLog(root_), "addEvent : KEY event") >= keys)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    const TestRoot& root_;
    ChildProcess recorder_;
    int testPort_ = FreePort();
    int eventsPort_ = FreePort();
    int requests_ = 0;
    mutable std::string read_;
};
