// Brisel terminal simulator (see briselsim.h). One thread serves the line:
// it reads the register's frames, puts messages together, and for each
// request leads the terminal's dialogue, message by message, checking the
// reply to each before the next.
#include "terminal.h"

#include "simcommon/pty_device.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace briselsim {

namespace {

// Makes the directory and its missing parents, shortest prefix first. Each slash ends one prefix
// and the end of the path ends the last: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4. Starting
// at 1 skips the leading slash. EEXIST counts as success, so repeated calls do no harm.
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

// True for the prefix followed by one or two digits: "ttyACM0" and "ttyACM12" pass, "ttyACM" and
// "ttyACM123" do not.
bool NameWithNumber(const std::string& name, const std::string& prefix)
{
    return name.size() > prefix.size() && name.size() <= prefix.size() + 2 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that itself holds the searched
    // text is not expanded again and the loop ends.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A message with a method: the register's replies have none.
bool IsRequest(const std::string& bytes)
{
    // Parses up to the first NUL; with no NUL, find gives npos and the whole text is taken. Text
    // that does not parse counts as no request, and so goes on to checkReply as a reply.
    try {
        const json doc = json::parse(bytes.substr(0, bytes.find('\0')));
        return doc.is_object() && doc.contains("method");
    } catch (const std::exception&) {
        return false;
    }
}

// Indexed by the numeric value of Expect, so the order must follow the enum. ParseExpect runs up
// to Expect::Any, which therefore has to stay the last value.
const char* const kExpectNames[] = {"none", "success", "error", "data", "continue", "break", "decision", "any"};

} // namespace

const char* ExpectName(Expect expect) { return kExpectNames[static_cast<int>(expect)]; }

// An unknown word returns false and leaves the caller's value as it was.
bool ParseExpect(const std::string& word, Expect& expect)
{
    for (int i = 0; i <= static_cast<int>(Expect::Any); ++i)
        if (word == kExpectNames[i]) {
            expect = static_cast<Expect>(i);
            return true;
        }
    return false;
}

// Reads one step per line: a first word, which is "raw" or a name from kExpectNames, one blank,
// and the rest as text. Empty lines and lines starting with '#' are passed over. On a bad line it
// returns false, and steps then holds the lines read before it.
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
        // For a raw step the rest is hex, and Unhex puts the decoded bytes in place of the text
        // set on the next line. For other steps the rest stays the message template that runScript
        // fills in.
        step.raw = word == "raw";
        step.text = rest;
        // A word without any text after it is an error for both kinds of step, as there would be
        // nothing to send.
        const bool ok = !rest.empty() && (step.raw ? Unhex(rest, step.text) : ParseExpect(word, step.expect));
        if (!ok) {
            if (error)
                *error = "bad script line: " + line;
            return false;
        }
        steps.push_back(step);
    }
    return true;
}

// The reverse of ParseScript, less the comments and empty lines. Raw bytes go out as hex, so a
// newline among them cannot split the step's line.
std::string FormatScript(const std::vector<Step>& steps)
{
    std::string out;
    for (const auto& s : steps)
        out += s.raw ? "raw " + Hex(s.text) + "\n" : std::string(ExpectName(s.expect)) + " " + s.text + "\n";
    return out;
}


// Uses up one shot of a fault option. Zero means off, a positive count fires that many times (2
// gives true, true, false), and a negative one fires on every call without running out.
bool BriselSim::Impl::takeCount(int& count)
{
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

// Sets up the records, the pseudo terminal and the files the register looks for, then starts the
// serving thread. Any failure goes through fail, which closes the descriptors and stops the
// thread. A call while the thread runs returns true and changes nothing.
bool BriselSim::Impl::start(const std::string& root, std::string* error)
{
    // The error text is built before anything is closed, since closing may change errno.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why + (errno ? std::string(": ") + std::strerror(errno) : "");
        bankhostsim::CloseAll({&master_, &slave_, &refusing_});
        thread_.stop();
        return false;
    };
    if (thread_.running())
        return true;
    // Cleared so that the argument checks below, which make no system call, do not report an errno
    // left over from earlier.
    errno = 0;
    if (root.empty() || root[0] != '/')
        return fail("the root must be an absolute directory");
    if (!NameWithNumber(options_.device, "ttyACM") && !NameWithNumber(options_.device, "rfcomm"))
        return fail("the device must be ttyACMn or rfcommn (a name under ROOT/dev)");
    if (!options_.bluetoothMac.empty()) {
        if (isUsb())
            return fail("Bluetooth mode takes an rfcomm device");
        // As hcitool and the kernel show it; the register compares MACs as texts.
        for (char& c : options_.bluetoothMac)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The MAC becomes part of a file name ("sdp_" plus the MAC) and a field in line-based
        // lists, so slashes, blanks and newlines have to stay out of it.
        if (options_.bluetoothMac.size() != 17 || options_.bluetoothMac.find_first_of(" \t\n/") != std::string::npos)
            return fail("the Bluetooth MAC must look like 00:11:22:33:44:55");
    }
    root_ = root;
    // Trailing slashes go, but a lone "/" stays: "/tmp/x//" becomes "/tmp/x".
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    // A negative size asks for the default of the line: 4096 for USB, 250 for rfcomm. It is
    // settled here because sendMessage and exchange cast the value to size_t.
    if (options_.packSize < 0)
        options_.packSize = isUsb() ? 4096 : 250;
    if (!MakeDirs(recordDir()))
        return fail("mkdir " + recordDir());
    // Empties the four logs, as all later writes append to them and would otherwise mix two runs.
    for (const char* file : {"frames.log", "messages.log", "journal.log", "briselsim.log"})
        std::ofstream(recordDir() + "/" + file, std::ios::trunc);
    // Needed before the thread starts: readMessage and writeAll poll thread_.wakeFd() beside the
    // line, which is how Stop gets them out of a wait.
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
    // Our own slave_ stays open, so the line is up before the register opens it and serve() can
    // read its speed there. The master is then made non-blocking: a full line gives EAGAIN, and
    // writeAll can wait for room and for Stop at once.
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
    if (!options_.bluetoothMac.empty()) {
        // In range: the stand-ins find it by its scan, inquiry and service
        // lines, and `rfcomm bind` links ROOT/dev/rfcomm0 to its node.
        if (!MakeDirs(root_ + "/standin/bluetooth"))
            return fail("mkdir " + root_ + "/standin/bluetooth");
        if (!simcommon::LinkDevice(slaveName_, radioPath(), step))
            return fail(step);
        // Listed only after the node is linked, so whoever finds the device in the scan also finds
        // its node.
        listInRange(true);
    } else if (!simcommon::LinkDevice(slaveName_, devicePath(), step)) {
        // The node appears last, as the kernel's does: whoever sees it finds
        // its vendor entry already there.
        return fail(step);
    }
    // Started last, as serve() uses the descriptors, paths and settled options from its first pass
    // on.
    thread_.start([this] { serve(); });
    return true;
}

// Adds or removes this device in the scan and inquiry lists. Both ways it first drops every line
// holding the MAC and keeps the others, so starting again leaves no duplicate and other devices
// stay listed. A list that does not exist yet reads as empty.
void BriselSim::Impl::listInRange(bool listed) const
{
    const std::string& mac = options_.bluetoothMac;
    const std::string dir = root_ + "/standin/";
    auto rewrite = [&](const std::string& file, const std::string& line) {
        std::ifstream in(dir + file);
        std::string kept;
        for (std::string l; std::getline(in, l);)
            if (l.find(mac) == std::string::npos)
                kept += l + "\n";
        // Closed before the same file is opened again and truncated; by then kept holds all that
        // is to survive.
        in.close();
        if (listed)
            kept += line + "\n";
        std::ofstream(dir + file, std::ios::trunc) << kept;
    };
    rewrite("hcitool_scan", "\t" + mac + "\t" + options_.bluetoothName);
    rewrite("hcitool_inq", "\t" + mac + "\tclock offset: 0x5f31\tclass: 0x240404");
    const std::string sdp = dir + "sdp_" + mac;
    if (listed)
        std::ofstream(sdp, std::ios::trunc) << "Service Name: Serial Port\nService RecHandle: 0x10001\n"
                                                "Service Class ID List:\n  \"Serial Port\" (0x1101)\n"
                                                "  UUID 128: 00001101-0000-1000-8000-00805f9b34fb\n";
    else
        ::unlink(sdp.c_str());
}

void BriselSim::Impl::stop()
{
    // The thread is ended before the descriptors it polls are closed. When thread_.stop() returns
    // false the cleanup is skipped, so the destructor can call Stop after the owner has done so.
    if (!thread_.stop())
        return;
    // The link goes only if it still points to our own slave; one that has been pointed elsewhere
    // since is left alone. readlink writes no terminator, so the text is built from the length n.
    char target[256];
    const ssize_t n = ::readlink(devicePath().c_str(), target, sizeof target - 1);
    if (n > 0 && slaveName_ == std::string(target, static_cast<size_t>(n)))
        ::unlink(devicePath().c_str());
    if (!options_.bluetoothMac.empty()) {
        ::unlink(radioPath().c_str());
        listInRange(false);
    }
    if (isUsb()) {
        const std::string uevent = ueventPath();
        ::unlink(uevent.c_str());
        // Takes away the directory of the uevent file and the one above it. rmdir fails on a
        // directory that is not empty, so anything else kept there survives.
        const std::string deviceDir = uevent.substr(0, uevent.rfind('/'));
        ::rmdir(deviceDir.c_str());
        ::rmdir(deviceDir.substr(0, deviceDir.rfind('/')).c_str());
    }
    // The register's open port hangs up, as when the cable is pulled.
    bankhostsim::CloseAll({&master_, &slave_, &refusing_});
}

// Keeps a finding, that is, something the register or the line did wrong, in memory and in the
// log. It locks mutex_, so it must not be called with that lock held. The counter moves under the
// lock and wakes WaitFor.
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

// Stores bytes that came in or went out, in the given list and its log file. It locks mutex_ like
// note().
void BriselSim::Impl::record(const char* file, std::vector<LineRecord>& list, bool in, const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One counter numbers frames and messages together, so the two logs can be put in one
        // order. checkFrame and handleRequest read seq_ right after this to name what has just
        // come in.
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
        // An approved operation that names an original marks it as reversed, which bars it from
        // another cancel or refund and takes it out of the totals. A refund does not: it may be
        // partial, and cardOperation works out what is left from the refund entries.
        if (!entry.original.empty() && entry.code == "0" && entry.operation != "Refund")
            for (auto& e : journal_)
                if (e.rrn == entry.original && e.code == "0")
                    e.reversed = true;
        // Added after the marking on purpose: an approved Cancel carries the RRN of its original,
        // so the loop above would otherwise mark the new entry too.
        journal_.push_back(entry);
        ++changes_;
        std::ofstream(recordDir() + "/journal.log", std::ios::app)
            << "op=" << entry.operation << " amount=" << entry.amount << " rrn=" << entry.rrn
            << " code=" << entry.code << " original=" << entry.original << "\n";
    }
    changed_.notify_all();
}

// Writes everything or returns false, going on after each partial write. The time-out applies to
// each wait for room, not to the whole text, so a slow reader that keeps taking bytes is not cut
// off.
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
            // Room on the line without a wake means another try. On a time-out or a wake the cause
            // is sorted out below: Stop ends quietly, anything else is noted as a line that took
            // too little.
            if (::poll(p, 2, options_.answerTimeoutMs) > 0 && !p[1].revents)
                continue;
            if (!thread_.running())
                return false;  // stopped while the register was not reading
        }
        note("the line took " + std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes");
        return false;
    }
    return true;
}

// Sends one message as frames of at most packSize, after any faults that are due. Several faults
// can come together; they are written and recorded as one piece in frames.log and do not appear in
// messages.log.
bool BriselSim::Impl::sendMessage(const std::string& text)
{
    std::string before;
    // Set anew for each message, as exchange() reads it to decide on the short wait and the
    // resend.
    if ((strayBefore_ = takeCount(options_.stray)))
        before += '\xFF';
    if (takeCount(options_.badFrames))
        before += std::string("\x3F\x6E\x05\xAA\xBB\xCC\xDD\xEE", 8);
    // The length 7 is given because the literal holds zero bytes; without it the string would end
    // after four.
    if (takeCount(options_.hugeLength))
        before += std::string("\x3F\x6E\x84\x80\x00\x00\x00", 7);
    // A frame that announces 100000 parts and brings only the first, holding a single "{".
    if (takeCount(options_.hugeCount))
        before += BuildFrame(1, 100000, "{");
    if (!before.empty()) {
        record("frames.log", frames_, false, before);
        if (!writeAll(before))
            return false;
    }
    // Recorded before the write, so a message that the line did not take is still in the log.
    record("messages.log", messages_, false, text);
    for (const auto& frame : BuildFrames(text, static_cast<size_t>(options_.packSize))) {
        record("frames.log", frames_, false, frame);
        if (!writeAll(frame))
            return false;
    }
    return true;
}

// Adds one frame to the message being put together and sets complete once the last part is in.
// nextPart_ is 0 between messages and otherwise the part now due. Most faults are only noted and
// the data is still used, so that one slip does not hide what follows.
void BriselSim::Impl::checkFrame(const Frame& frame, std::string& message, bool& complete)
{
    complete = false;
    const std::string which = "frame " + std::to_string(seq_);
    if (!frame.fault.empty())
        note(which + ": " + frame.fault);
    // The frame is dropped, but the parts gathered so far stay and the same part is still due.
    if (!frame.hasNumber || !frame.hasCount || !frame.hasData) {
        note(which + " lacks its part number, count or data");
        return;
    }
    // Here the numbers cannot be used at all, so the half-built message goes as well and the next
    // frame starts a new one.
    if (frame.count == 0 || frame.count > kMaxParts || frame.part == 0 || frame.part > frame.count) {
        note(which + " says part " + std::to_string(frame.part) + " of " + std::to_string(frame.count));
        assembling_.clear();
        nextPart_ = 0;
        return;
    }
    // The first frame fixes the part count for the whole message. A wrong first part is noted and
    // kept: a lone part 2 of 2 still completes a message.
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
    // With a PackSize of 250, a message of 600 bytes must come as 250, 250 and 100; 250, 100, 250
    // gets a note for part 2. A negative expectPackSize turns off this check and the one above.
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

// Waits for one whole message. False means the time ran out or the simulator is stopping. The
// deadline is fixed at the start, and frames that arrive do not move it.
bool BriselSim::Impl::readMessage(int timeoutMs, std::string& message)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Frame frame;
        std::string junk, why;
        // Frames already buffered are used up before the line is polled, since one read may bring
        // several. The deadline is looked at only when no frame is ready.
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
            // What is left of an unfinished message is thrown away, so it cannot become the start
            // of the next one. nextPart_ is the part due, hence one more than the parts received:
            // 3 means two came.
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
        // The remaining time was cut to whole milliseconds; the extra one keeps poll from
        // returning just before the deadline and going round again.
        if (::poll(p, 2, static_cast<int>(left.count()) + 1) <= 0)
            continue;
        // A wake-up is drained first, or the next poll would return at once. It ends the wait only
        // if the thread is meant to stop.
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

// Checks the form of a reply and sorts it into a kind. False means it could not be read as a reply
// at all. A reply of the wrong kind or with a wrong id is noted and still returns true, with its
// kind filled in.
bool BriselSim::Impl::checkReply(const std::string& bytes, const std::string& sentId, const std::string& what,
                                 Expect expect, Reply& reply)
{
    const size_t nul = bytes.find('\0');
    // Exactly one NUL, and at the very end: none, two, or text after the first all get the note.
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
        // The texts are matched to the letter, "Success" with a capital and "continue" and "break"
        // without. Any other text, even an empty one, is taken as data.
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
    // Decision is only ever expected and no reply gets it as its kind, so it is met by either
    // continue or break.
    const bool fits = expect == Expect::Any || reply.kind == expect ||
                      (expect == Expect::Decision && (reply.kind == Expect::Continue || reply.kind == Expect::Break));
    if (!fits)
        note(what + " was answered \"" + ExpectName(reply.kind) + "\" where \"" + ExpectName(expect) + "\" was due");
    return true;
}

// Sends one message and takes the reply. False means that the dialogue is over: the line failed,
// no reply came, or a new request came instead. True does not mean a good reply, as faults in it
// are only noted; callers look at reply.kind where it matters.
bool BriselSim::Impl::exchange(const std::string& text, Expect expect, Reply& reply)
{
    reply = Reply();
    if (!sendMessage(text))
        return false;
    if (expect == Expect::None)
        return true;
    std::string sentId, sentMethod;
    // A script may send text that is not JSON on purpose. Then id and method stay empty, and the
    // reply is checked without comparing ids.
    try {
        const json doc = json::parse(text);
        sentId = Text(doc, "id");
        sentMethod = Text(doc, "method", "?");
    } catch (const std::exception&) {
    }
    const std::string what = sentMethod.empty() ? "a message" : "\"" + sentMethod + "\" (id " + sentId + ")";
    // The register answers a relay message once its host call has ended.
    const bool relay = sentMethod == "Connect" || sentMethod == "SendData" || sentMethod == "ReceiveData";
    // answerTimeoutMs is in milliseconds and hostTimeout in seconds: 5000 and 10 make a Connect
    // wait 15000 ms.
    const int wait = options_.answerTimeoutMs + (relay ? options_.hostTimeout * 1000 : 0);
    std::string bytes;
    bool got = readMessage(strayBefore_ ? options_.resendMs : wait, bytes);
    if (!got && strayBefore_ && thread_.running()) {
        // The stray byte may have cost the register the frame: send it again
        // as a terminal does after its own time-out.
        strayBefore_ = false;
        // Sent directly instead of through sendMessage, so no new fault gets in front of it and
        // messages.log does not list the message twice.
        for (const auto& frame : BuildFrames(text, static_cast<size_t>(options_.packSize))) {
            record("frames.log", frames_, false, frame);
            if (!writeAll(frame))
                return false;
        }
        got = readMessage(wait, bytes);
    }
    if (!got) {
        if (thread_.running())
            note("no reply to " + what);
        return false;
    }
    if (IsRequest(bytes)) {
        // The register has left this dialogue for a new operation.
        note("a request came where the reply to " + what + " was due");
        // Kept for serve(), which takes it up as the next request before it reads the line again.
        pending_ = bytes;
        return false;
    }
    checkReply(bytes, sentId, what, expect, reply);
    if (options_.finalByte && (sentMethod == "Result" || sentMethod == "ReconciliationResult"))
        writeAll(std::string(1, '\0'));  // ends the register's short wait after its reply
    return true;
}

// Builds a message of the terminal's own with a fresh id. Null params leaves the member out, and a
// null reply means the caller does not need the answer; it is checked all the same.
bool BriselSim::Impl::message(const std::string& method, const ojson* params, Expect expect, Reply* reply)
{
    ojson m = {{"jsonrpc", "2.0"}, {"method", method}};
    if (params)
        m["params"] = *params;
    m["id"] = nextId();
    Reply local;
    return exchange(Dump(m), expect, reply ? *reply : local);
}

void BriselSim::Impl::handleRequest(const std::string& text)
{
    const std::string which = "request " + std::to_string(seq_);
    if (text.find('\0') != std::string::npos)
        note(which + " carries a NUL byte");
    // The request is recorded and serve() still counts it, but nothing is answered.
    if (takeCount(options_.silent))
        return;
    // The id used in answers when the request cannot be parsed or carries none.
    Request request;
    request.id = "1";
    try {
        request.doc = json::parse(text.substr(0, text.find('\0')));
    } catch (const std::exception&) {
        request.doc = json();
    }
    if (!request.doc.is_object()) {
        // The raw text takes the place of the document, so that the finding made by finalError
        // shows what came in.
        request.doc = text;
        finalError(request, -32700, "Parse error");
        return;
    }
    if (!request.doc.contains("method") && (request.doc.contains("result") || request.doc.contains("error"))) {
        // A reply after the dialogue has ended, as to a final message that
        // wants none: the register's fault, not a request.
        note(which + " is a reply where none was due: " + Dump(request.doc));
        return;
    }
    if (request.doc.contains("id"))
        request.id = request.doc["id"];
    if (Text(request.doc, "jsonrpc") != "2.0")
        note(which + " lacks \"jsonrpc\": \"2.0\"");
    request.method = Text(request.doc, "method");
    request.params = request.doc.contains("params") ? request.doc["params"] : json();
    request.operation = Text(request.params, "Operation");
    // A script takes the place of the normal dialogue for whatever method was asked.
    if (!options_.script.empty())
        runScript(request);
    else
        runOperation(request);
}

// Sends the script's steps in order and gives up at the first one that gets no reply. Wrong
// replies are noted by exchange() and do not stop it.
void BriselSim::Impl::runScript(const Request& request)
{
    const std::string requestId = request.id.is_string() ? request.id.get<std::string>() : Dump(request.id);
    const std::string host = options_.bankHost.substr(0, options_.bankHost.rfind(':'));
    // Split at the last colon: "bank:7000" gives "bank" and "7000". Without a colon the whole text
    // is the host and the port is "0".
    const size_t colon = options_.bankHost.rfind(':');
    const std::string port = colon == std::string::npos ? "0" : options_.bankHost.substr(colon + 1);
    for (const auto& step : options_.script) {
        // Raw bytes go out as they are, without framing or faults, and no reply is awaited.
        if (step.raw) {
            record("frames.log", frames_, false, step.text);
            if (!writeAll(step.text))
                return;
            continue;
        }
        std::string text = Replace(Replace(Replace(step.text, "{{request-id}}", requestId), "{{host}}", host),
                                   "{{port}}", port);
        // Each {{id}} gets its own fresh number, unlike the placeholders above, which have one
        // value throughout the script. 6 is the length of "{{id}}".
        for (size_t at = text.find("{{id}}"); at != std::string::npos; at = text.find("{{id}}", at))
            text.replace(at, 6, nextId());
        Reply reply;
        if (!exchange(text, step.expect, reply))
            return;
    }
}

void BriselSim::Impl::serve()
{
    while (thread_.running()) {
        std::string request;
        // A request that broke into the last dialogue comes first; the swap also empties pending_.
        // Otherwise the line is read for 100 ms at a time.
        request.swap(pending_);
        if (request.empty() && !readMessage(100, request))
            continue;
        // Both ends of a pseudo terminal share their settings, so our slave shows the speed the
        // register has set. It is looked at for each request, as the register may open the port at
        // any time.
        struct termios tio;
        if (::tcgetattr(slave_, &tio) == 0 && ::cfgetospeed(&tio) != B115200)
            note("the line is not at 115200 baud");
        handleRequest(request);
        {
            // Counted after the dialogue has ended, so a waiter who sees the new number also finds
            // that request's records complete.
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
std::string BriselSim::radioPath() const { return impl_->radioPath(); }
std::string BriselSim::recordDir() const { return impl_->recordDir(); }

// This and the getters below return copies made under the lock, so a caller can walk through them
// while the thread goes on adding.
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

// Waits until done() holds or the time is up. The condition is tried at least once, even with a
// timeout of zero.
bool BriselSim::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(impl_->mutex_);
    // The counter is read before done() runs. If a record is added while the lock is free,
    // changes_ differs from seen and the wait below returns at once, so no change is missed.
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
