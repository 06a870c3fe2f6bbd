// vtclient: a small client of the main program's test server, for tests,
// the demo and a person at a terminal. Connects the command and events
// channels, sends one request and prints its answer.
//
//   vtclient [options] FILE            the request from a file ("-": stdin)
//   vtclient [options] -e JSON         the request from the command line
//   vtclient [options] keys KEY...     KEY_DOWN and KEY_UP (KEY_HOLD with
//                                      --hold) of each key, one request
//   vtclient [options]                 no request: only the events options
// Options: --host ADDR (127.0.0.1), --port N, --events-port N (defaults
// from VARNO_TEST_PORT / VARNO_EVENTS_PORT, else 3425 / 3426), --timeout S
// (10), --no-answer (for CLOSE_SESSION), --wait TYPE[.FIELD=VALUE] (waits
// for a matching event; exit 2 naming what it waited for and the last event
// seen), --events FILE (appends every event, one JSON text per line, with
// its arrival time, and a line with the time each request was sent; until
// the --wait event when one is given, else until the time-out),
// --repeat N (sends the request N times, each once the last was answered),
// --requests DIR (with --events: one session that records the events and
// also sends each request file NAME.json moved into DIR, in name order and
// each once the one before was answered; the file goes and its answer is
// moved in whole into NAME.answer; until the time-out), --session (one
// session: each line of standard input is a request, sent once the one
// before was answered, its answer printed; --timeout is then each answer's
// wait; ends at the end of the input or when the server closes the command
// channel, as after CLOSE_SESSION).
#include "keyboard/key_names.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kDelimiter = "/r/n";

struct Options {
    std::string host = "127.0.0.1";
    int port = 3425;
    int eventsPort = 3426;
    int timeout = 10;
    bool noAnswer = false;
    bool hold = false;
    int repeat = 1;
    std::string wait;
    std::string eventsFile;
    std::string requestsDir;
    std::string request;
    bool haveRequest = false;
    bool session = false;
};

int envPort(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return (v != nullptr && std::atoi(v) > 0) ? std::atoi(v) : fallback;
}

int connectTo(const std::string& host, int port, Clock::time_point until)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        return -1;
    // The events listener appears only once the command client is accepted;
    // retried until the deadline, as Varno tells nothing when it listens.
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
            return fd;
        ::close(fd);
        ::usleep(20000);
    } while (Clock::now() < until);
    return -1;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Moves complete messages out of `buf`.
void takeMessages(std::string& buf, std::vector<std::string>& out)
{
    for (size_t at = buf.find(kDelimiter); at != std::string::npos; at = buf.find(kDelimiter)) {
        out.push_back(buf.substr(0, at));
        buf.erase(0, at + kDelimiter.size());
    }
}

// Whether `value` holds a member `field` (at any depth), equal to `want`
// when one is given.
bool hasField(const nlohmann::json& value, const std::string& field, const std::string* want)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == field) {
                const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
                if (want == nullptr || text == *want)
                    return true;
            }
            if (hasField(*it, field, want))
                return true;
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (hasField(item, field, want))
                return true;
    }
    return false;
}

bool matches(const std::string& event, const std::string& wait)
{
    const nlohmann::json j = nlohmann::json::parse(event, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return false;
    const size_t dot = wait.find('.');
    const std::string type = wait.substr(0, dot);
    if (!j.contains("type") || j["type"] != type)
        return false;
    if (dot == std::string::npos)
        return true;
    const std::string cond = wait.substr(dot + 1);
    const size_t eq = cond.find('=');
    if (!j.contains("data"))
        return false;
    if (eq == std::string::npos)
        return hasField(j["data"], cond, nullptr);
    const std::string want = cond.substr(eq + 1);
    return hasField(j["data"], cond.substr(0, eq), &want);
}

// The first request file (by name) waiting in `dir`, without its ".json";
// empty when there is none.
std::string nextRequest(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                names.push_back(name.substr(0, name.size() - 5));
        }
        ::closedir(d);
    }
    if (names.empty())
        return {};
    return *std::min_element(names.begin(), names.end());
}

// Written under another name and moved, so that a reader never sees half of it.
bool writeWhole(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: vtclient [--host A] [--port N] [--events-port N] [--timeout S] [--no-answer]\n"
                 "                [--wait TYPE[.FIELD=VALUE]] [--events FILE] [--repeat N] [--requests DIR]\n"
                 "                [FILE | -e JSON | [--hold] keys KEY... | --session]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    o.port = envPort("VARNO_TEST_PORT", 3425);
    o.eventsPort = envPort("VARNO_EVENTS_PORT", 3426);
    std::vector<std::string> keys;
    bool keysMode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (keysMode) {
            keys.push_back(a);
        } else if (a == "--host" && more) {
            o.host = argv[++i];
        } else if (a == "--port" && more) {
            o.port = std::atoi(argv[++i]);
        } else if (a == "--events-port" && more) {
            o.eventsPort = std::atoi(argv[++i]);
        } else if (a == "--timeout" && more) {
            o.timeout = std::atoi(argv[++i]);
        } else if (a == "--wait" && more) {
            o.wait = argv[++i];
        } else if (a == "--events" && more) {
            o.eventsFile = argv[++i];
        } else if (a == "--requests" && more) {
            o.requestsDir = argv[++i];
        } else if (a == "--repeat" && more) {
            o.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-answer") {
            o.noAnswer = true;
        } else if (a == "--session") {
            o.session = true;
        } else if (a == "--hold") {
            o.hold = true;
        } else if (a == "-e" && more) {
            o.request = argv[++i];
            o.haveRequest = true;
        } else if (a == "keys") {
            keysMode = true;
        } else if (!a.empty() && a[0] != '-') {
            std::ifstream in(a, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "vtclient: cannot read %s\n", a.c_str());
                return 1;
            }
            std::ostringstream s;
            s << in.rdbuf();
            o.request = s.str();
            o.haveRequest = true;
        } else if (a == "-") {
            std::ostringstream s;
            s << std::cin.rdbuf();
            o.request = s.str();
            o.haveRequest = true;
        } else {
            usage();
            return 1;
        }
    }
    // The session's requests come from the directory only, and it records
    // until the time-out.
    if (!o.requestsDir.empty() && (o.haveRequest || keysMode || o.eventsFile.empty() || !o.wait.empty())) {
        usage();
        return 1;
    }
    // The session's requests come from standard input only.
    if (o.session && (o.haveRequest || keysMode || !o.requestsDir.empty() || !o.wait.empty() || o.noAnswer)) {
        usage();
        return 1;
    }
    if (keysMode) {
        nlohmann::json tasks = nlohmann::json::array();
        int id = 1;
        for (const std::string& k : keys) {
            const int code = Keyboard_KeyCode(k);
            if (code < 0) {
                std::fprintf(stderr, "vtclient: unknown key %s\n", k.c_str());
                return 1;
            }
            for (const char* action : o.hold ? std::vector<const char*>{"KEY_HOLD"}
                                             : std::vector<const char*>{"KEY_DOWN", "KEY_UP"})
                tasks.push_back({{"command", "KEYPAD_ACTION"},
                                 {"task_id", id++},
                                 {"data", {{"action", action}, {"key1", code}, {"key2", 0}}}});
        }
        o.request = nlohmann::json{{"tasks", tasks}}.dump();
        o.haveRequest = true;
    }

    auto until = Clock::now() + std::chrono::seconds(o.timeout);
    const int cmd = connectTo(o.host, o.port, until);
    if (cmd < 0) {
        std::fprintf(stderr, "vtclient: cannot connect to %s:%d\n", o.host.c_str(), o.port);
        return 1;
    }
    const int ev = connectTo(o.host, o.eventsPort, until);
    if (ev < 0) {
        std::fprintf(stderr, "vtclient: cannot connect to %s:%d\n", o.host.c_str(), o.eventsPort);
        return 1;
    }
    std::ofstream eventsOut;
    if (!o.eventsFile.empty())
        eventsOut.open(o.eventsFile, std::ios::app);
    const auto wallNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const auto sendRequest = [&] {
        if (eventsOut.is_open()) {
            eventsOut << nlohmann::json{{"sent", wallNow()}}.dump() << "\n";
            eventsOut.flush();
        }
        return sendAll(cmd, o.request);
    };
    if (o.haveRequest && !sendRequest()) {
        std::fprintf(stderr, "vtclient: request not sent\n");
        return 1;
    }
    int requestsLeft = o.haveRequest ? o.repeat - 1 : 0;

    // The requests handed over through the directory: the one sent whose
    // answer is awaited, and the watch that tells of a new file.
    std::string pendingFile;
    int watch = -1;
    if (!o.requestsDir.empty()) {
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, o.requestsDir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            std::fprintf(stderr, "vtclient: cannot watch %s\n", o.requestsDir.c_str());
            return 1;
        }
    }
    const auto sendNextFile = [&] {
        if (!pendingFile.empty() || o.requestsDir.empty())
            return true;
        const std::string name = nextRequest(o.requestsDir);
        if (name.empty())
            return true;
        const std::string path = o.requestsDir + "/" + name + ".json";
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        ::unlink(path.c_str());
        if (eventsOut.is_open()) {
            eventsOut << nlohmann::json{{"sent", wallNow()}, {"request", name}}.dump() << "\n";
            eventsOut.flush();
        }
        pendingFile = name;
        return sendAll(cmd, text.str());
    };
    if (!sendNextFile()) {
        std::fprintf(stderr, "vtclient: request not sent\n");
        return 1;
    }

    // The session's input: lines not yet sent, and whether more can come.
    std::string inputBuf;
    bool inputOpen = o.session;
    const auto sendNextLine = [&] {
        for (size_t end = inputBuf.find('\n'); end != std::string::npos; end = inputBuf.find('\n')) {
            std::string line = inputBuf.substr(0, end);
            inputBuf.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos)
                continue;
            o.request = line;
            until = Clock::now() + std::chrono::seconds(o.timeout);
            return sendRequest() ? 1 : -1;
        }
        return 0;
    };

    bool needAnswer = o.haveRequest && !o.noAnswer;
    bool needEvent = !o.wait.empty();
    std::string cmdBuf, evBuf, lastEvent;
    int status = 0;
    // With --wait the run ends at the awaited event; without it --events
    // records until the time-out.
    const bool recordOn = !o.eventsFile.empty() && o.wait.empty() && !o.session;
    while (needAnswer || needEvent || inputOpen || (recordOn && Clock::now() < until)) {
        // A session waits for its input as long as it takes.
        if (Clock::now() >= until && (needAnswer || !o.session)) {
            if (needAnswer)
                std::fprintf(stderr, "vtclient: timed out waiting for the answer\n");
            if (needEvent)
                std::fprintf(stderr, "vtclient: timed out waiting for %s; last event: %s\n", o.wait.c_str(),
                             lastEvent.empty() ? "none" : lastEvent.c_str());
            status = needAnswer ? 1 : 2;
            break;
        }
        // The next line is read only once the last request is answered.
        const bool readInput = inputOpen && !needAnswer;
        if (readInput) {
            const int sent = sendNextLine();
            if (sent < 0) {
                std::fprintf(stderr, "vtclient: request not sent\n");
                status = 1;
                break;
            }
            if (sent > 0) {
                needAnswer = true;
                continue;
            }
        }
        pollfd p[3] = {{cmd, POLLIN, 0}, {ev, POLLIN, 0}, {readInput ? 0 : watch, POLLIN, 0}};
        if (::poll(p, (watch < 0 && !readInput) ? 2 : 3, 50) <= 0)
            continue;
        char buf[65536];
        if (readInput && p[2].revents != 0) {
            const ssize_t n = ::read(0, buf, sizeof(buf));
            if (n <= 0) {
                // A last line without its line end is a request too.
                inputOpen = false;
                if (!inputBuf.empty()) {
                    inputBuf += '\n';
                    inputOpen = true;
                }
            } else {
                inputBuf.append(buf, static_cast<size_t>(n));
            }
            continue;
        }
        if (!readInput && watch >= 0 && p[2].revents != 0) {
            while (::read(watch, buf, sizeof(buf)) > 0) {
            }
            if (!sendNextFile()) {
                std::fprintf(stderr, "vtclient: request not sent\n");
                status = 1;
                break;
            }
        }
        if (p[0].revents != 0) {
            const ssize_t n = ::recv(cmd, buf, sizeof(buf), 0);
            if (n <= 0) {
                // In a session the server closing the channel (CLOSE_SESSION)
                // ends it.
                if (needAnswer && !o.session) {
                    std::fprintf(stderr, "vtclient: connection closed without an answer\n");
                    status = 1;
                }
                break;
            }
            cmdBuf.append(buf, static_cast<size_t>(n));
            std::vector<std::string> answers;
            takeMessages(cmdBuf, answers);
            bool fileAnswered = false;
            for (const std::string& a : answers) {
                if (!pendingFile.empty()) {
                    if (!writeWhole(o.requestsDir + "/" + pendingFile + ".answer", a + "\n"))
                        std::fprintf(stderr, "vtclient: cannot write the answer to %s\n", pendingFile.c_str());
                    pendingFile.clear();
                    fileAnswered = true;
                    continue;
                }
                std::printf("%s\n", a.c_str());
                needAnswer = false;
            }
            std::fflush(stdout);
            if (fileAnswered && !sendNextFile()) {
                std::fprintf(stderr, "vtclient: request not sent\n");
                status = 1;
                break;
            }
            if (!answers.empty() && requestsLeft > 0 && !o.noAnswer) {
                --requestsLeft;
                if (!sendRequest()) {
                    std::fprintf(stderr, "vtclient: request not sent\n");
                    status = 1;
                    break;
                }
                needAnswer = true;
            }
        }
        if (p[1].revents != 0) {
            const ssize_t n = ::recv(ev, buf, sizeof(buf), 0);
            if (n <= 0) {
                ::close(ev);
                if (needEvent) {
                    std::fprintf(stderr, "vtclient: events channel closed waiting for %s; last event: %s\n",
                                 o.wait.c_str(), lastEvent.empty() ? "none" : lastEvent.c_str());
                    status = 2;
                }
                break;
            }
            evBuf.append(buf, static_cast<size_t>(n));
            std::vector<std::string> got;
            takeMessages(evBuf, got);
            for (const std::string& e : got) {
                const nlohmann::json j = nlohmann::json::parse(e, nullptr, false);
                lastEvent = j.is_discarded() ? e : j.dump();
                if (eventsOut.is_open()) {
                    nlohmann::json line = {{"arrival", wallNow()},
                                           {"event", j.is_discarded() ? nlohmann::json(e) : j}};
                    eventsOut << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
                    eventsOut.flush();
                }
                if (needEvent && matches(e, o.wait))
                    needEvent = false;
            }
        }
    }
    if (watch >= 0)
        ::close(watch);
    ::close(cmd);
    return status;
}
