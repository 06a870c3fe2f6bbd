// Brisel terminal simulator (see briselsim.h). One thread serves the line:
// it reads the register's frames, puts messages together, and for each
// request leads the terminal's dialogue, message by message, checking the
// reply to each before the next.
#include "briselsim/briselsim.h"

#include "bankhostsim/serve_thread.h"
#include "simcommon/pty_device.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace briselsim {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kFullPan = "5536913812345678";
constexpr const char* kMaskedPan = "553691******5678";

bool MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        if (::mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool NameWithNumber(const std::string& name, const std::string& prefix)
{
    return name.size() > prefix.size() && name.size() <= prefix.size() + 2 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

std::string Now(const char* format)
{
    const std::time_t t = std::time(nullptr);
    struct tm tm;
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string Amount(long minor)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%ld.%02ld", minor < 0 ? "-" : "", std::labs(minor) / 100, std::labs(minor) % 100);
    return buf;
}

// The value after "KEY=" in a host answer, up to a blank, ';' or line end.
std::string HostValue(const std::string& answer, const std::string& key)
{
    size_t at = answer.find(key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 1;
    const size_t end = answer.find_first_of(" ;\r\n", at);
    return answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A text member, or `fallback` when it is absent or no text.
std::string Text(const json& object, const char* key, const std::string& fallback = "")
{
    if (!object.is_object())
        return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool Digits(const std::string& s, size_t n)
{
    return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}

// The amount of a request: a decimal text, as the register sends it.
bool RequestAmount(const json& params, long& amount)
{
    const std::string text = Text(params, "Amount");
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    amount = std::stol(text);
    return true;
}

// Texts from the register may hold bytes that are no UTF-8: they are shown,
// not refused, in what the terminal writes.
template <class J>
std::string Dump(const J& value)
{
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

const char* const kExpectNames[] = {"none", "success", "error", "data", "continue", "break", "decision", "any"};

} // namespace

const char* ExpectName(Expect expect) { return kExpectNames[static_cast<int>(expect)]; }

bool ParseExpect(const std::string& word, Expect& expect)
{
    for (int i = 0; i <= static_cast<int>(Expect::Any); ++i)
        if (word == kExpectNames[i]) {
            expect = static_cast<Expect>(i);
            return true;
        }
    return false;
}

bool ParseScript(const std::string& text, std::vector<Step>& steps, std::string* error)
{
    steps.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        Step step;
        bool ok = !rest.empty();
        if (word == "raw")
            ok = ok && Unhex(rest, step.text) && (step.raw = true);
        else
            ok = ok && ParseExpect(word, step.expect) && !(step.text = rest).empty();
        if (!ok) {
            if (error)
                *error = "bad script line: " + line;
            return false;
        }
        steps.push_back(step);
    }
    return true;
}

std::string FormatScript(const std::vector<Step>& steps)
{
    std::string out;
    for (const auto& s : steps)
        out += s.raw ? "raw " + Hex(s.text) + "\n" : std::string(ExpectName(s.expect)) + " " + s.text + "\n";
    return out;
}

class BriselSim::Impl {
public:
    explicit Impl(Options options) : options_(std::move(options)) {}

    struct Request {
        json doc;
        std::string method, operation;
        json id;  // as it came, for the final answers
        json params;
    };
    struct Reply {
        Expect kind = Expect::None;
        std::string result;
    };
    enum class Host { Done, Failed, Refused, Lost };

    bool start(const std::string& root, std::string* error);
    void stop();
    std::string devicePath() const { return root_ + "/dev/" + options_.device; }
    std::string ueventPath() const
    {
        return isUsb() ? root_ + "/sys/class/tty/" + options_.device + "/device/uevent" : "";
    }
    std::string recordDir() const { return root_ + "/briselsim"; }
    bool isUsb() const { return options_.device.compare(0, 6, "ttyACM") == 0; }

    void serve();
    bool readMessage(int timeoutMs, std::string& message);
    void checkFrame(const Frame& frame, std::string& message, bool& complete);
    bool sendMessage(const std::string& text);
    bool writeAll(const std::string& bytes);
    bool exchange(const std::string& text, Expect expect, Reply& reply);
    bool checkReply(const std::string& bytes, const std::string& sentId, const std::string& what, Expect expect,
                    Reply& reply);
    void handleRequest(const std::string& text);
    void runScript(const Request& request);
    void runOperation(const Request& request);
    void cardOperation(const Request& request);
    void reconciliation(const Request& request);
    void transportCard(const Request& request);
    void hostTest(const Request& request);
    void report(const Request& request);
    Host hostExchange(const std::string& data, std::string& answer);
    bool status(const std::string& name);
    bool print(const std::string& slip);
    bool decide(bool& goOn);
    bool message(const std::string& method, const ojson* params, Expect expect, Reply* reply = nullptr);
    void finalResult(const std::string& method, ojson params);
    void finalOk(const Request& request);
    void finalError(const Request& request, int code, const std::string& text, bool finding = true);
    ojson cardResult(const std::string& code, const std::string& text, long amount, const std::string& rrn,
                     const std::string& hostRc);
    std::string slip(const std::string& title, long amount, const std::string& rrn, const std::string& hostRc,
                     const std::string& verdict);
    std::string nextId() { return std::to_string(++ids_); }
    void note(const std::string& what);
    void record(const char* file, std::vector<LineRecord>& list, bool in, const std::string& bytes);
    void addJournal(const JournalEntry& entry);
    static bool takeCount(int& count);

    Options options_;
    std::string root_;
    int master_ = -1, slave_ = -1, refusing_ = -1;
    int refusingPort_ = 0;
    std::string slaveName_;
    FrameReader reader_;
    bankhostsim::ServeThread thread_;
    long ids_ = 100;
    int serial_ = 0;
    bool strayBefore_ = false;  // the message just sent had a stray byte before it
    // The register's message being put together from its frames.
    std::string assembling_;
    uint32_t nextPart_ = 0, partCount_ = 0;
    std::vector<size_t> partSizes_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LineRecord> frames_, messages_;
    std::vector<std::string> findings_;
    std::vector<JournalEntry> journal_;
    long seq_ = 0;
    int operations_ = 0;
    long changes_ = 0;  // counts every change of the records, for WaitFor
};

bool BriselSim::Impl::takeCount(int& count)
{
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

bool BriselSim::Impl::start(const std::string& root, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why + (errno ? std::string(": ") + std::strerror(errno) : "");
        bankhostsim::CloseAll({&master_, &slave_, &refusing_});
        thread_.stop();
        return false;
    };
    if (thread_.running())
        return true;
    errno = 0;
    if (root.empty() || root[0] != '/')
        return fail("the root must be an absolute directory");
    if (!NameWithNumber(options_.device, "ttyACM") && !NameWithNumber(options_.device, "rfcomm"))
        return fail("the device must be ttyACMn or rfcommn (a name under ROOT/dev)");
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    if (options_.packSize < 0)
        options_.packSize = isUsb() ? 4096 : 250;
    if (!MakeDirs(recordDir()))
        return fail("mkdir " + recordDir());
    for (const char* file : {"frames.log", "messages.log", "journal.log", "briselsim.log"})
        std::ofstream(recordDir() + "/" + file, std::ios::trunc);
    if (!thread_.open())
        return fail("pipe");
    if (options_.refusingHost != 0) {
        // Bound and never listened on: a connect is refused, and no other
        // program takes the port meanwhile.
        refusing_ = bankhostsim::ListenLoopback(0, 0, refusingPort_);
        if (refusing_ < 0)
            return fail("bind a refusing port");
    }
    std::string step;
    if (!simcommon::OpenRawPty(master_, slave_, slaveName_, step))
        return fail(step);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!MakeDirs(root_ + "/dev"))
        return fail("mkdir " + root_ + "/dev");
    if (isUsb()) {
        const std::string uevent = ueventPath();
        if (!MakeDirs(uevent.substr(0, uevent.rfind('/'))))
            return fail("mkdir for " + uevent);
        std::ofstream out(uevent, std::ios::trunc);
        out << "DEVTYPE=usb_interface\nDRIVER=cdc_acm\nPRODUCT=a050/1/100\nTYPE=2/0/0\nINTERFACE=2/2/1\n";
        if (!out)
            return fail("write " + uevent);
    }
    // The node appears last, as the kernel's does: whoever sees it finds its
    // vendor entry already there.
    if (!simcommon::LinkDevice(slaveName_, devicePath(), step))
        return fail(step);
    thread_.start([this] { serve(); });
    return true;
}

void BriselSim::Impl::stop()
{
    if (!thread_.stop())
        return;
    char target[256];
    const ssize_t n = ::readlink(devicePath().c_str(), target, sizeof target - 1);
    if (n > 0 && slaveName_ == std::string(target, static_cast<size_t>(n)))
        ::unlink(devicePath().c_str());
    if (isUsb()) {
        const std::string uevent = ueventPath();
        ::unlink(uevent.c_str());
        const std::string deviceDir = uevent.substr(0, uevent.rfind('/'));
        ::rmdir(deviceDir.c_str());
        ::rmdir(deviceDir.substr(0, deviceDir.rfind('/')).c_str());
    }
    // The register's open port hangs up, as when the cable is pulled.
    bankhostsim::CloseAll({&master_, &slave_, &refusing_});
}

void BriselSim::Impl::note(const std::string& what)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        findings_.push_back(what);
        ++changes_;
        std::ofstream(recordDir() + "/briselsim.log", std::ios::app) << what << "\n";
    }
    changed_.notify_all();
    if (options_.logToStderr)
        std::fprintf(stderr, "briselsim: %s\n", what.c_str());
}

void BriselSim::Impl::record(const char* file, std::vector<LineRecord>& list, bool in, const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list.push_back({++seq_, in, bytes});
        ++changes_;
        std::ofstream(recordDir() + "/" + file, std::ios::app) << seq_ << (in ? " in " : " out ") << Hex(bytes) << "\n";
    }
    changed_.notify_all();
}

void BriselSim::Impl::addJournal(const JournalEntry& entry)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!entry.original.empty() && entry.code == "0" && entry.operation != "Refund")
            for (auto& e : journal_)
                if (e.rrn == entry.original && e.code == "0")
                    e.reversed = true;
        journal_.push_back(entry);
        ++changes_;
        std::ofstream(recordDir() + "/journal.log", std::ios::app)
            << "op=" << entry.operation << " amount=" << entry.amount << " rrn=" << entry.rrn
            << " code=" << entry.code << " original=" << entry.original << "\n";
    }
    changed_.notify_all();
}

bool BriselSim::Impl::writeAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A register that has stopped reading fills the line: wait for room,
        // or for Stop.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd p[2] = {{master_, POLLOUT, 0}, {thread_.wakeFd(), POLLIN, 0}};
            if (::poll(p, 2, options_.answerTimeoutMs) > 0 && !p[1].revents)
                continue;
        }
        note("the line took " + std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes");
        return false;
    }
    return true;
}

bool BriselSim::Impl::sendMessage(const std::string& text)
{
    std::string before;
    if ((strayBefore_ = takeCount(options_.stray)))
        before += '\xFF';
    if (takeCount(options_.badFrames))
        before += std::string("\x3F\x6E\x05\xAA\xBB\xCC\xDD\xEE", 8);
    if (takeCount(options_.hugeLength))
        before += std::string("\x3F\x6E\x84\x80\x00\x00\x00", 7);
    if (takeCount(options_.hugeCount))
        before += BuildFrame(1, 100000, "{");
    if (!before.empty()) {
        record("frames.log", frames_, false, before);
        if (!writeAll(before))
            return false;
    }
    record("messages.log", messages_, false, text);
    for (const auto& frame : BuildFrames(text, static_cast<size_t>(options_.packSize))) {
        record("frames.log", frames_, false, frame);
        if (!writeAll(frame))
            return false;
    }
    return true;
}

void BriselSim::Impl::checkFrame(const Frame& frame, std::string& message, bool& complete)
{
    complete = false;
    const std::string which = "frame " + std::to_string(seq_);
    if (!frame.fault.empty())
        note(which + ": " + frame.fault);
    if (!frame.hasNumber || !frame.hasCount || !frame.hasData) {
        note(which + " lacks its part number, count or data");
        return;
    }
    if (frame.count == 0 || frame.count > kMaxParts || frame.part == 0 || frame.part > frame.count) {
        note(which + " says part " + std::to_string(frame.part) + " of " + std::to_string(frame.count));
        assembling_.clear();
        nextPart_ = 0;
        return;
    }
    if (nextPart_ == 0) {
        if (frame.part != 1)
            note(which + ": a message starts with part " + std::to_string(frame.part));
        partCount_ = frame.count;
        partSizes_.clear();
    } else if (frame.part != nextPart_ || frame.count != partCount_) {
        note(which + " is part " + std::to_string(frame.part) + " of " + std::to_string(frame.count) + " where part " +
             std::to_string(nextPart_) + " of " + std::to_string(partCount_) + " was due");
    }
    assembling_ += frame.data;
    partSizes_.push_back(frame.data.size());
    nextPart_ = frame.part + 1;
    if (frame.part < partCount_)
        return;
    // The register cuts a message into parts of exactly its PackSize, the
    // last one holding the rest.
    const int pack = options_.expectPackSize;
    if (pack == 0 && partSizes_.size() > 1)
        note("a message of " + std::to_string(assembling_.size()) + " bytes in " + std::to_string(partSizes_.size()) +
             " frames where PackSize 0 asks for one");
    for (size_t i = 0; pack > 0 && i < partSizes_.size(); ++i) {
        const bool last = i + 1 == partSizes_.size();
        if (partSizes_[i] > static_cast<size_t>(pack) || (!last && partSizes_[i] != static_cast<size_t>(pack)))
            note("part " + std::to_string(i + 1) + " carries " + std::to_string(partSizes_[i]) + " bytes, PackSize is " +
                 std::to_string(pack));
    }
    message.swap(assembling_);
    assembling_.clear();
    nextPart_ = 0;
    complete = true;
}

bool BriselSim::Impl::readMessage(int timeoutMs, std::string& message)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Frame frame;
        std::string junk, why;
        switch (reader_.next(frame, junk, why)) {
        case FrameReader::Got::Frame: {
            record("frames.log", frames_, true, frame.bytes);
            bool complete = false;
            checkFrame(frame, message, complete);
            if (complete) {
                record("messages.log", messages_, true, message);
                return true;
            }
            continue;
        }
        case FrameReader::Got::Junk:
            record("frames.log", frames_, true, junk);
            note(std::to_string(junk.size()) + " bytes from the register that are no frame: " + why);
            continue;
        case FrameReader::Got::Nothing: break;
        }
        if (!thread_.running())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (!reader_.pending().empty() || nextPart_ != 0) {
                note("a message cut short: " + std::to_string(reader_.pending().size()) + " bytes of a frame, " +
                     std::to_string(nextPart_ == 0 ? 0 : nextPart_ - 1) + " parts");
                reader_.clear();
                assembling_.clear();
                nextPart_ = 0;
            }
            return false;
        }
        struct pollfd p[2] = {{thread_.wakeFd(), POLLIN, 0}, {master_, POLLIN, 0}};
        if (::poll(p, 2, static_cast<int>(left.count()) + 1) <= 0)
            continue;
        if (p[0].revents) {
            thread_.drain();
            if (!thread_.running())
                return false;
        }
        if (p[1].revents) {
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0)
                reader_.feed(buf, static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                ::usleep(10000);  // EIO while no slave is open; our own slave makes it rare
        }
    }
}

bool BriselSim::Impl::checkReply(const std::string& bytes, const std::string& sentId, const std::string& what,
                                 Expect expect, Reply& reply)
{
    const size_t nul = bytes.find('\0');
    if (nul == std::string::npos || nul + 1 != bytes.size())
        note("the reply to " + what + " is not followed by exactly one NUL");
    const std::string body = bytes.substr(0, nul);
    if (body.find_first_of("\r\n") != std::string::npos)
        note("the reply to " + what + " is not on one line");
    json doc;
    try {
        doc = json::parse(body);
    } catch (const std::exception&) {
        note("the reply to " + what + " is not JSON: " + body);
        return false;
    }
    if (!doc.is_object()) {
        note("the reply to " + what + " is not an object: " + body);
        return false;
    }
    if (Text(doc, "jsonrpc") != "2.0")
        note("the reply to " + what + " lacks \"jsonrpc\": \"2.0\"");
    if (!sentId.empty() && Text(doc, "id") != sentId)
        note("the reply to " + what + " carries the id " + (doc.contains("id") ? Dump(doc["id"]) : "(none)"));
    const auto result = doc.find("result");
    const auto error = doc.find("error");
    if (result != doc.end() && result->is_string()) {
        reply.result = result->get<std::string>();
        reply.kind = reply.result == "Success"    ? Expect::Success
                     : reply.result == "continue" ? Expect::Continue
                     : reply.result == "break"    ? Expect::Break
                                                  : Expect::Data;
    } else if (error != doc.end() && error->is_object()) {
        reply.kind = Expect::Error;
        if (!error->contains("code") || (*error)["code"] != -32001 || error->contains("message"))
            note("the error reply to " + what + " is not { \"code\": -32001 }: " + body);
    } else {
        note("the reply to " + what + " has neither a text result nor an error: " + body);
        return false;
    }
    const bool fits = expect == Expect::Any || reply.kind == expect ||
                      (expect == Expect::Decision && (reply.kind == Expect::Continue || reply.kind == Expect::Break));
    if (!fits)
        note(what + " was answered \"" + ExpectName(reply.kind) + "\" where \"" + ExpectName(expect) + "\" was due");
    return true;
}

bool BriselSim::Impl::exchange(const std::string& text, Expect expect, Reply& reply)
{
    reply = Reply();
    if (!sendMessage(text))
        return false;
    if (expect == Expect::None)
        return true;
    std::string sentId, method = "a message";
    try {
        const json doc = json::parse(text);
        sentId = Text(doc, "id");
        method = "\"" + Text(doc, "method", "?") + "\" (id " + sentId + ")";
    } catch (const std::exception&) {
    }
    std::string bytes;
    bool got = readMessage(strayBefore_ ? options_.resendMs : options_.answerTimeoutMs, bytes);
    if (!got && strayBefore_ && thread_.running()) {
        // The stray byte may have cost the register the frame: send it again
        // as a terminal does after its own time-out.
        strayBefore_ = false;
        for (const auto& frame : BuildFrames(text, static_cast<size_t>(options_.packSize))) {
            record("frames.log", frames_, false, frame);
            if (!writeAll(frame))
                return false;
        }
        got = readMessage(options_.answerTimeoutMs, bytes);
    }
    if (!got) {
        if (thread_.running())
            note("no reply to " + method);
        return false;
    }
    checkReply(bytes, sentId, method, expect, reply);
    return true;
}

bool BriselSim::Impl::message(const std::string& method, const ojson* params, Expect expect, Reply* reply)
{
    ojson m = {{"jsonrpc", "2.0"}, {"method", method}};
    if (params)
        m["params"] = *params;
    m["id"] = nextId();
    Reply local;
    return exchange(Dump(m), expect, reply ? *reply : local);
}

bool BriselSim::Impl::status(const std::string& name)
{
    const ojson params = {{"Status", name}};
    return message("Status", &params, Expect::Success);
}

bool BriselSim::Impl::print(const std::string& slip)
{
    const ojson params = slip;
    return message("Print", &params, Expect::Success);
}

bool BriselSim::Impl::decide(bool& goOn)
{
    Reply reply;
    if (!message("ContinueTransaction", nullptr, Expect::Decision, &reply))
        return false;
    goOn = reply.kind != Expect::Break;
    return true;
}

void BriselSim::Impl::finalResult(const std::string& method, ojson params)
{
    ojson m = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", nextId()}};
    Reply reply;
    if (exchange(Dump(m), Expect::Success, reply) && options_.finalByte && reply.kind != Expect::None)
        writeAll(std::string(1, '\0'));  // ends the register's short wait after its reply
}

void BriselSim::Impl::finalOk(const Request& request)
{
    ojson m = {{"jsonrpc", "2.0"}, {"result", "OK"}, {"id", request.id}};
    Reply reply;
    exchange(Dump(m), Expect::None, reply);
}

void BriselSim::Impl::finalError(const Request& request, int code, const std::string& text, bool finding)
{
    if (finding)
        note("request refused (" + std::to_string(code) + " " + text + "): " + Dump(request.doc));
    ojson m = {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", text}}}, {"id", request.id}};
    Reply reply;
    exchange(Dump(m), Expect::None, reply);
}

std::string BriselSim::Impl::slip(const std::string& title, long amount, const std::string& rrn,
                                  const std::string& hostRc, const std::string& verdict)
{
    std::string text = "БРИСЕЛЬ ТЕРМИНАЛ\n" + title + "\nДАТА: " + Now("%d.%m.%Y %H:%M:%S") + "\nСУММА: " +
                       Amount(amount) + " RUB\nКАРТА: " + kMaskedPan + "\nRRN: " + rrn + "\nКОД ОТВЕТА: " + hostRc +
                       "\n" + verdict + "\n";
    while (text.size() + 1 < options_.slipBytes)
        text += std::string(std::min<size_t>(31, options_.slipBytes - text.size() - 1), ' ') + "\n";
    return text;
}

ojson BriselSim::Impl::cardResult(const std::string& code, const std::string& text, long amount,
                                  const std::string& rrn, const std::string& hostRc)
{
    const bool wrong = takeCount(options_.wrongTypes);
    const bool full = takeCount(options_.fullPan);
    const std::string pan = full ? kFullPan : kMaskedPan;
    ojson p;
    if (!takeCount(options_.noCode))
        p["Code"] = wrong ? ojson(std::atoi(code.c_str())) : ojson(code);
    p["Text"] = text;
    p["Amount"] = wrong ? ojson(amount) : ojson(std::to_string(amount));
    p["RRN"] = wrong ? ojson(std::atoll(rrn.c_str())) : ojson(rrn);
    p["PAN"] = wrong ? ojson(std::atoll(pan.c_str())) : ojson(pan);
    p["Host RC"] = wrong ? ojson(std::atoi(hostRc.c_str())) : ojson(hostRc);
    p["Date"] = Now("%y%m%d");
    p["Time"] = Now("%H%M%S");
    return p;
}

BriselSim::Impl::Host BriselSim::Impl::hostExchange(const std::string& data, std::string& answer)
{
    std::string host = "127.0.0.1";
    int port = refusingPort_;
    if (!takeCount(options_.refusingHost) || refusing_ < 0) {
        const size_t colon = options_.bankHost.rfind(':');
        host = options_.bankHost.substr(0, colon);
        port = colon == std::string::npos ? 0 : std::atoi(options_.bankHost.c_str() + colon + 1);
    }
    Reply reply;
    const ojson connect = {{"Host", host}, {"Port", port}, {"Timeout", options_.hostTimeout}};
    if (!message("Connect", &connect, Expect::Any, &reply))
        return Host::Lost;
    if (reply.kind == Expect::Error)
        return Host::Refused;  // the register ends the operation: nothing more goes to it
    if (reply.kind != Expect::Success)
        note("Connect was answered \"" + reply.result + "\"");
    bool failed = false;
    const ojson send = {{"Data", Base64Encode(data)}, {"Timeout", options_.hostTimeout}};
    if (!message("SendData", &send, Expect::Any, &reply))
        return Host::Lost;
    failed = reply.kind != Expect::Success;
    if (!failed) {
        const ojson receive = {{"Bytes", options_.receiveBytes}, {"Timeout", options_.hostTimeout}};
        if (!message("ReceiveData", &receive, Expect::Any, &reply))
            return Host::Lost;
        failed = reply.kind != Expect::Data;
        if (!failed)
            answer = Base64Decode(reply.result);
        if (!failed && answer.empty())
            note("ReceiveData was answered with an empty text");
    }
    if (!message("Disconnect", nullptr, Expect::Success))
        return Host::Lost;
    return failed ? Host::Failed : Host::Done;
}

void BriselSim::Impl::handleRequest(const std::string& text)
{
    const std::string which = "request " + std::to_string(seq_);
    if (text.find('\0') != std::string::npos)
        note(which + " carries a NUL byte");
    if (takeCount(options_.silent))
        return;
    Request request;
    request.id = "1";
    try {
        request.doc = json::parse(text.substr(0, text.find('\0')));
    } catch (const std::exception&) {
        request.doc = json();
    }
    if (!request.doc.is_object()) {
        request.doc = text;
        finalError(request, -32700, "Parse error");
        return;
    }
    if (request.doc.contains("id"))
        request.id = request.doc["id"];
    if (Text(request.doc, "jsonrpc") != "2.0")
        note(which + " lacks \"jsonrpc\": \"2.0\"");
    request.method = Text(request.doc, "method");
    request.params = request.doc.contains("params") ? request.doc["params"] : json();
    request.operation = Text(request.params, "Operation");
    if (!options_.script.empty())
        runScript(request);
    else
        runOperation(request);
}

void BriselSim::Impl::runScript(const Request& request)
{
    const std::string requestId = request.id.is_string() ? request.id.get<std::string>() : Dump(request.id);
    const std::string host = options_.bankHost.substr(0, options_.bankHost.rfind(':'));
    const size_t colon = options_.bankHost.rfind(':');
    const std::string port = colon == std::string::npos ? "0" : options_.bankHost.substr(colon + 1);
    for (const auto& step : options_.script) {
        if (step.raw) {
            record("frames.log", frames_, false, step.text);
            if (!writeAll(step.text))
                return;
            continue;
        }
        std::string text = Replace(Replace(Replace(step.text, "{{request-id}}", requestId), "{{host}}", host),
                                   "{{port}}", port);
        for (size_t at = text.find("{{id}}"); at != std::string::npos; at = text.find("{{id}}", at))
            text.replace(at, 6, nextId());
        Reply reply;
        if (!exchange(text, step.expect, reply))
            return;
    }
}

void BriselSim::Impl::runOperation(const Request& request)
{
    const std::string& m = request.method;
    const std::string& op = request.operation;
    if (m == "Transaction" && (op == "Purchase" || op == "Refund" || op == "Cancel" || op == "ReversalLast"))
        return cardOperation(request);
    if (m == "Transaction" && op == "TCPurchase")
        return transportCard(request);
    if (m == "Transaction" && (op == "E100LoadGoods" || op == "E100Purchase" || op == "E100Cancel")) {
        if (!status("Operation Started"))
            return;
        return finalResult("Result", {{"Code", "0"}, {"Text", op + " done"}});
    }
    if (m == "Reconciliation")
        return reconciliation(request);
    if (m == "TCInfo" || m == "TCValidate")
        return transportCard(request);
    if (m == "TestConnectionWithHost")
        return hostTest(request);
    if (m == "ShortReport" || m == "FullReport")
        return report(request);
    if (m == "TestConnection" || m == "Reboot" || m == "ShowQrCode")
        return finalOk(request);
    if (m == "SetDateTime") {
        if (!Digits(Text(request.params, "Date"), 6) || !Digits(Text(request.params, "Time"), 6))
            return finalError(request, -32602, "Invalid params");
        return finalOk(request);
    }
    if (m == "ServiceMenu" || m == "SessionTMS" || m == "Activation") {
        if (!status("Operation Started"))
            return;
        if (m != "ServiceMenu" && !options_.bankHost.empty()) {
            std::string answer;
            const Host h = hostExchange(m == "SessionTMS" ? "TMS\n" : "ACTIVATE\n", answer);
            if (h == Host::Lost || h == Host::Refused)
                return;
        }
        if (!status("Operation Finished"))
            return;
        return finalOk(request);
    }
    if (m == "PressKey") {
        if (!status("Operation Started"))
            return;
        return finalResult("Result", {{"Code", "0"}, {"Text", "Key pressed"}, {"Key", Text(request.params, "Key")}});
    }
    if (m.empty())
        return finalError(request, -32600, "Invalid Request");
    finalError(request, -32601, "Method not found");
}

void BriselSim::Impl::cardOperation(const Request& request)
{
    const std::string& op = request.operation;
    long amount = 0;
    const json& params = request.params;
    const bool reversal = op == "ReversalLast";
    if (!reversal) {
        const json currency = params.is_object() && params.contains("Currency") ? params["Currency"] : json();
        if (!RequestAmount(params, amount) || amount <= 0 || !currency.is_object() || !currency.contains("Code") ||
            !currency["Code"].is_number_integer() || !currency.contains("Exp") || !currency["Exp"].is_number_integer())
            return finalError(request, -32602, "Invalid params");
    }
    std::string original, why;
    if (op != "Purchase") {
        std::lock_guard<std::mutex> lock(mutex_);
        const JournalEntry* found = nullptr;
        const std::string rrn = Text(params, "Rrn");
        for (const auto& e : journal_)
            if ((e.operation == "Purchase" || e.operation == "TCPurchase") && e.code == "0" && !e.reversed &&
                (reversal || e.rrn == rrn))
                found = &e;
        long refunded = 0;
        for (const auto& e : journal_)
            if (found && e.operation == "Refund" && e.code == "0" && e.original == found->rrn)
                refunded += e.amount;
        if (!found)
            why = reversal ? "no operation to reverse" : "names no earlier purchase (Rrn \"" + rrn + "\")";
        else if (op == "Cancel" && amount > found->amount)
            why = "cancels " + std::to_string(amount) + " of a purchase of " + std::to_string(found->amount);
        else if (op == "Refund" && amount > found->amount - refunded)
            why = "refunds " + std::to_string(amount) + " where " + std::to_string(found->amount - refunded) + " is left";
        if (found) {
            original = found->rrn;
            if (reversal)
                amount = found->amount;
        }
    }
    if (!status("Operation Started"))
        return;
    const std::string title = op == "Purchase" ? "ОПЛАТА" : op == "Refund" ? "ВОЗВРАТ" : "ОТМЕНА";
    auto end = [&](const std::string& code, const std::string& text, const std::string& rrn, const std::string& rc) {
        addJournal({op, amount, rrn, code, original, false});
        if (takeCount(options_.errorFinal))
            return finalError(request, 1, "Operation declined by the terminal", false);
        finalResult("Result", cardResult(code, text, amount, rrn, rc));
    };
    if (!why.empty()) {
        note("declined: " + op + " " + why);
        if (!status("Failed"))
            return;
        return end("1", "Declined: " + why, "", "");
    }
    bool goOn = true;
    if (!decide(goOn))
        return;
    if (!goOn) {
        if (!status("Aborted"))
            return;
        return end("1", "Aborted", "", "");
    }
    std::string rrn = op == "Cancel" || reversal ? original : std::to_string(100000000000LL + ++serial_);
    std::string rc = "00";
    if (!options_.bankHost.empty()) {
        if (!status("Connection"))
            return;
        std::string answer;
        const Host h = hostExchange("AUTH;" + op + ";" + std::to_string(amount) + ";643;" + original + "\n", answer);
        if (h == Host::Lost || h == Host::Refused)
            return;
        if (h == Host::Failed) {
            if (!status("Failed"))
                return;
            return end("15", "No connection with the host", "", "");
        }
        rc = HostValue(answer, "RC");
        if (rc.empty())
            rc = "96";
        if (!HostValue(answer, "RRN").empty() && op != "Cancel" && !reversal)
            rrn = HostValue(answer, "RRN");
    }
    const bool approved = rc == "00";
    if (!print(slip(title, amount, rrn, rc, approved ? "ОДОБРЕНО" : "ОТКАЗАНО")))
        return;
    if (!status(approved ? "Operation Finished" : "Failed"))
        return;
    end(approved ? "0" : "99", approved ? "Approved" : "Declined by the host", rrn, rc);
}

void BriselSim::Impl::transportCard(const Request& request)
{
    const json& params = request.params;
    const bool fare = request.operation == "TCPurchase";
    long amount = 0;
    if (fare && (!RequestAmount(params, amount) || amount <= 0))
        return finalError(request, -32602, "Invalid params");
    if (request.method == "TCValidate")
        for (const char* key : {"VehicleType", "RouteId", "VehicleId", "InspectorId"})
            if (params.is_object() && params.contains(key) && !params[key].is_number_integer())
                return finalError(request, -32602, std::string("Invalid params: ") + key);
    if (!status("Operation Started"))
        return;
    std::string rrn, rc = "00";
    if (fare) {
        bool goOn = true;
        if (!decide(goOn))
            return;
        if (!goOn) {
            if (!status("Aborted"))
                return;
            addJournal({"TCPurchase", amount, "", "1", "", false});
            return finalResult("Result", {{"Code", "1"}, {"Text", "Aborted"}});
        }
        rrn = std::to_string(100000000000LL + ++serial_);
        if (!options_.bankHost.empty()) {
            std::string answer;
            const Host h = hostExchange("TCAUTH;" + std::to_string(amount) + "\n", answer);
            if (h == Host::Lost || h == Host::Refused)
                return;
            rc = h == Host::Failed ? "" : HostValue(answer, "RC");
            if (!HostValue(answer, "RRN").empty())
                rrn = HostValue(answer, "RRN");
        }
        if (rc == "00" && !print(slip("ОПЛАТА ПРОЕЗДА", amount, rrn, rc, "ОДОБРЕНО")))
            return;
    }
    const std::string code = rc == "00" ? "0" : rc.empty() ? "15" : "99";
    ojson card = {{"AvailableFunds", "150.00"}, {"CardType", 1}, {"CardServiceType", 2}, {"CardMotorCtr", 5},
                  {"CardSubwayCtr", 3}, {"CardNumber", 123456789}, {"ValidatorId", 77}, {"ValidatorType", "BUS"},
                  {"Signature", "5A17C0DE"}, {"CardSerialId", "04A1B2C3D4E5F6"}, {"CardStartDate", 20260101},
                  {"CardEndDate", 20271231}, {"StartZone", 1}, {"EndZone", 2}, {"Amount", std::to_string(amount)}};
    ojson p = {{"Code", code}, {"Text", code == "0" ? "Approved" : "Declined"}};
    if (fare) {
        p["Amount"] = std::to_string(amount);
        p["RRN"] = rrn;
        p["Host RC"] = rc;
        addJournal({"TCPurchase", amount, rrn, code, "", false});
    }
    p["TransportCard"] = card;
    finalResult("Result", p);
}

void BriselSim::Impl::reconciliation(const Request& request)
{
    (void)request;
    long count = 0, sum = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : journal_)
            if (e.code == "0" && !e.reversed) {
                const bool back = e.operation == "Refund";
                if (back || e.operation == "Purchase" || e.operation == "TCPurchase") {
                    ++count;
                    sum += back ? -e.amount : e.amount;
                }
            }
    }
    if (!status("Operation Started"))
        return;
    std::string code = "0";
    if (!options_.bankHost.empty()) {
        std::string answer;
        const Host h = hostExchange("RECON;" + std::to_string(count) + ";" + std::to_string(sum) + "\n", answer);
        if (h == Host::Lost || h == Host::Refused)
            return;
        if (h == Host::Failed)
            code = "15";
    }
    if (code == "0" && !print("БРИСЕЛЬ ТЕРМИНАЛ\nСВЕРКА ИТОГОВ\nОПЕРАЦИЙ: " + std::to_string(count) + "\nСУММА: " +
                              Amount(sum) + " RUB\nИТОГИ СОВПАЛИ\n"))
        return;
    finalResult("ReconciliationResult", {{"Code", code},
                                         {"Text", code == "0" ? "Totals match" : "No connection with the host"},
                                         {"Count", std::to_string(count)},
                                         {"Amount", std::to_string(sum)}});
}

void BriselSim::Impl::hostTest(const Request& request)
{
    (void)request;
    if (!status("Connection"))
        return;
    std::string code = "0";
    if (!options_.bankHost.empty()) {
        std::string answer;
        const Host h = hostExchange("PING\n", answer);
        if (h == Host::Lost || h == Host::Refused)
            return;
        if (h == Host::Failed)
            code = "15";
    }
    finalResult("Result", {{"Code", code}, {"Text", code == "0" ? "Host connection OK" : "No connection with the host"}});
}

void BriselSim::Impl::report(const Request& request)
{
    std::string text = "БРИСЕЛЬ ТЕРМИНАЛ\n" + std::string(request.method == "FullReport" ? "ПОЛНЫЙ" : "КРАТКИЙ") +
                       " ОТЧЁТ\n";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : journal_)
            if (request.method == "FullReport" || e.code == "0")
                text += e.operation + " " + Amount(e.amount) + " RRN " + e.rrn + " КОД " + e.code + "\n";
    }
    if (!print(text))
        return;
    finalResult("Result", {{"Code", "0"}, {"Text", "Report printed"}});
}

void BriselSim::Impl::serve()
{
    while (thread_.running()) {
        std::string request;
        if (!readMessage(100, request))
            continue;
        struct termios tio;
        if (::tcgetattr(slave_, &tio) == 0 && ::cfgetospeed(&tio) != B115200)
            note("the line is not at 115200 baud");
        handleRequest(request);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++operations_;
            ++changes_;
        }
        changed_.notify_all();
    }
}

BriselSim::BriselSim(Options options) : impl_(new Impl(std::move(options))) {}

BriselSim::~BriselSim() { Stop(); }

bool BriselSim::Start(const std::string& root, std::string* error) { return impl_->start(root, error); }
void BriselSim::Stop() { impl_->stop(); }
std::string BriselSim::devicePath() const { return impl_->devicePath(); }
std::string BriselSim::ueventPath() const { return impl_->ueventPath(); }
std::string BriselSim::recordDir() const { return impl_->recordDir(); }

std::vector<LineRecord> BriselSim::frames() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->frames_;
}

std::vector<LineRecord> BriselSim::messages() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->messages_;
}

std::vector<std::string> BriselSim::findings() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->findings_;
}

std::vector<JournalEntry> BriselSim::journal() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->journal_;
}

int BriselSim::operations() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->operations_;
}

bool BriselSim::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(impl_->mutex_);
    for (;;) {
        // `done` reads the records through the public methods, which lock.
        const long seen = impl_->changes_;
        lock.unlock();
        if (done())
            return true;
        lock.lock();
        if (!impl_->changed_.wait_until(lock, until, [&] { return impl_->changes_ != seen; }))
            return false;
    }
}

} // namespace briselsim
