// PAX terminal simulator (see paxsim.h). One thread serves the line: it
// reads units (control bytes, packets, stray bytes), answers requests and,
// within an operation, leads the exchange as the terminal does: WAIT
// packets, the host relay through user commands, the reply.
#include "bankhostsim/bankhostsim.h"
#include "paxsim/paxsim.h"

#include "paxsim/keys.h"

#include "simcommon/pty_device.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace paxsim {

namespace {

// Both are 16 characters long: the masked form keeps the first six and last four digits and stars
// the six between. A slip therefore has the same length with either.
constexpr const char* kFullPan = "4276380012345678";
constexpr const char* kMaskedPan = "427638******5678";

// A directory left by an earlier run counts as success. One level is made, so the parent has to
// exist; errno stays set for the caller's message.
bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

std::string Now14()
{
    const std::time_t t = std::time(nullptr);
    struct tm tm;
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return buf;
}

bool AllDigits(const std::string& s, size_t n)
{
    return s.size() == n && s.find_first_not_of("0123456789") == std::string::npos;
}


// Kopecks as roubles: 12345 gives "123.45" and 5 gives "0.05". Meant for zero or more; card
// operations of 0 or less are declined before they get here.
std::string Amount(long kopecks)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld.%02ld", kopecks / 100, kopecks % 100);
    return buf;
}

// The slip as the terminal prints it: the card type, the first copy and the
// second copy, each closed by '~'.
std::string Slip(const std::string& title, long amount, const std::string& pan, const std::string& auth,
                 const std::string& rrn)
{
    const std::string body = " ПАКС ТЕРМИНАЛ\r\n " + title + "\r\n СУММА: " + Amount(amount) +
                             " РУБ\r\n КАРТА: " + pan + "\r\n КОД АВТ.: " + auth + "\r\n RRN: " + rrn +
                             "\r\n ОДОБРЕНО\r\n";
    // The conversion is done last, on the whole text, so that Padded counts the bytes that go out
    // on the line and not those of the source encoding.
    return ToCp1251("0xDE^^VISA~0xDF^^" + body + " КОПИЯ КЛИЕНТА\r\n~0xDA^^" + body + " КОПИЯ КАССИРА\r\n~");
}

// The slip padded with blank lines inside its second copy to `size` bytes.
std::string Padded(std::string slip, size_t size)
{
    // The filler is spaces, put in before the last byte so that the closing '~' stays at the end.
    // A slip of 300 bytes with size 1000 gets 700 spaces at index 299; one already long enough is
    // returned as it is.
    if (slip.size() < size)
        slip.insert(slip.size() - 1, size - slip.size(), ' ');
    return slip;
}

// A file that cannot be opened gives an empty string, the same as an empty file; connectTls relies
// on that to notice missing certificates.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

// Reads back the packets.log that record writes: number, direction, unit name, hex. Lines that
// lack a word or whose hex does not decode are skipped without an error, so the result may have
// gaps in its numbers.
std::vector<LineRecord> ReadLineRecords(const std::string& path)
{
    std::vector<LineRecord> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        LineRecord r;
        std::string dir, kind, hex;
        if (!(words >> r.seq >> dir >> kind >> hex) || !Unhex(hex, r.bytes))
            continue;
        r.in = dir == "in";
        std::string rest = r.bytes;
        std::string unit;
        // The kind is worked out again from the bytes; the name in the line is read just to get
        // past it. TakeUnit consumes its input, hence the copy.
        r.kind = TakeUnit(rest, unit);
        out.push_back(r);
    }
    return out;
}

// journal_ is filled from options_, not from the moved parameter, so options_ must be declared
// before journal_ in the class. The earlier entries can be cancelled or refunded like payments
// made in this run.
PaxSim::PaxSim(Options options) : options_(std::move(options)), journal_(options_.earlier) {}

PaxSim::~PaxSim() { Stop(); }

std::string PaxSim::devicePath() const { return root_ + "/dev/" + options_.device; }
std::string PaxSim::recordDir() const { return root_ + "/paxsim"; }

// Prepares the record directory and then one kind of line, a TCP listener or a pseudo terminal,
// and starts the thread last. Calling it while running changes nothing and returns true. On
// failure the descriptors opened so far are closed and *error, if given, names the step.
bool PaxSim::Start(const std::string& root, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why + (errno ? std::string(": ") + std::strerror(errno) : "");
        bankhostsim::CloseAll({&master_, &slave_, &listen_});
        thread_.stop();
        return false;
    };
    if (thread_.running())
        return true;
    // fail appends the text of a non-zero errno, so a value left by some earlier call would give
    // the root check below an unrelated reason.
    errno = 0;
    if (root.empty() || root[0] != '/')
        return fail("the root must be an absolute directory");
    root_ = root;
    // "/tmp/x//" becomes "/tmp/x", so that joined paths have single slashes; the size test keeps a
    // lone "/" from becoming empty.
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    if (!MakeDir(recordDir()))
        return fail("mkdir " + recordDir());
    // Emptied at each start so that ReadLineRecords sees one run. paxsim.log and journal.log are
    // appended to and keep what earlier runs wrote.
    std::ofstream(recordDir() + "/packets.log", std::ios::trunc);
    if (!thread_.open())
        return fail("pipe");
    if (options_.tcpPort != 0) {
        listen_ = bankhostsim::ListenLoopback(options_.tcpPort < 0 ? 0 : options_.tcpPort, 4, boundPort_);
        if (listen_ < 0)
            return fail("listen on 127.0.0.1:" + std::to_string(options_.tcpPort));
        // Written after the socket listens, so a test that finds the number here can connect at
        // once.
        std::ofstream(recordDir() + "/port", std::ios::trunc) << boundPort_ << "\n";
    } else {
        // The name may hold either word anywhere, as in "ttyACM0". A '/' is refused because the
        // name is joined to ROOT/dev and must not lead out of that directory.
        if ((options_.device.find("ttyACM") == std::string::npos && options_.device.find("ttyPos") == std::string::npos) ||
            options_.device.find('/') != std::string::npos)
            return fail("the device name must hold ttyACM or ttyPos (a name under ROOT/dev, no '/')");
        std::string step;
        if (!simcommon::OpenRawPty(master_, slave_, slaveName_, step))
            return fail(step);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        // The link comes after the terminal is open and its master non-blocking, so whoever finds
        // the name can use it straight away.
        if (!MakeDir(root_ + "/dev") || !simcommon::LinkDevice(slaveName_, devicePath(), step))
            return fail("link " + devicePath());
    }
    // Last, because serve reads root_, the descriptors and options_ without a lock; they must be
    // settled before the thread exists.
    thread_.start([this] { serve(); });
    return true;
}

// The thread is stopped before the descriptors are closed, since it uses them without a lock. When
// no thread was running the call returns at once, so the destructor may follow an explicit Stop.
void PaxSim::Stop()
{
    if (!thread_.stop())
        return;
    if (master_ >= 0) {
        char target[256];
        // readlink does not terminate the text, so its length is taken from n. The link is removed
        // if it still points at this terminal; another simulator that has since taken the name
        // keeps its own.
        const ssize_t n = ::readlink(devicePath().c_str(), target, sizeof target - 1);
        if (n > 0 && slaveName_ == std::string(target, static_cast<size_t>(n)))
            ::unlink(devicePath().c_str());
    }
    bankhostsim::CloseAll({&master_, &slave_, &listen_, &conn_});
}

// Called from other threads: it counts the request and wakes the serving thread, which does the
// sending. The count is raised first so that the woken thread finds it. A request made while no
// reply is awaited stays counted for a later operation.
void PaxSim::SendWait()
{
    ++waitRequests_;
    thread_.wake();
}

// The value is stored before the flag, because handleRequest takes the flag first and then reads
// the value. It takes effect at the next well-formed request, replacing what was left of the old
// count.
void PaxSim::SetSilent(int count)
{
    silentFromNow_ = count;
    silentSet_ = true;
}

// Uses up one occasion of a counter: 2 answers true, true, then false; a negative count answers
// true for ever and is not changed. Callers put it last in a condition, so that an occasion is
// spent when the other tests have passed.
bool PaxSim::takeCount(int& count)
{
    if (count == 0)
        return false;
    if (count > 0)
        --count;
    return true;
}

// Locks mutex_, which is not recursive, so it must not be called with the lock held. That is why
// handleRequest gathers its reason in a string under the lock and reports it afterwards.
void PaxSim::note(const std::string& what)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        findings_.push_back(what);
        std::ofstream(recordDir() + "/paxsim.log", std::ios::app) << what << "\n";
    }
    changed_.notify_all();
    if (options_.logToStderr)
        std::fprintf(stderr, "paxsim: %s\n", what.c_str());
}

// One number runs through both directions, and list and file are written under the same lock, so
// both show the true order. The stream is closed before the waiters are notified, so the line is
// in the file when they wake.
void PaxSim::record(bool in, Unit kind, const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({++seq_, in, kind, bytes});
        std::ofstream(recordDir() + "/packets.log", std::ios::app)
            << seq_ << (in ? " in " : " out ") << UnitName(kind) << " " << Hex(bytes) << "\n";
    }
    changed_.notify_all();
}

std::vector<LineRecord> PaxSim::records() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<std::string> PaxSim::findings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return findings_;
}

std::vector<JournalEntry> PaxSim::journal() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
}

// done runs with mutex_ held and so must not call records, findings or journal. It is tried at
// once, so records that are already there count; the result is false if it still does not hold at
// the timeout.
bool PaxSim::WaitForRecords(const std::function<bool(const std::vector<LineRecord>&)>& done,
                            std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(records_); });
}

// Writes all the bytes to the terminal or the current connection, whichever is in use. The unit is
// recorded before the first write, so the log also holds units that were not fully taken.
bool PaxSim::sendRaw(const std::string& bytes, Unit kind)
{
    const int fd = master_ >= 0 ? master_ : conn_;
    if (fd < 0)
        return false;
    record(false, kind, bytes);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the process. MSG_DONTWAIT makes a full socket report EAGAIN like the non-blocking
        // master, so both go through the same poll.
        const ssize_t n = master_ >= 0 ? ::write(fd, bytes.data() + done, bytes.size() - done)
                                       : ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A register that has stopped reading fills the line: wait for room,
        // or for Stop (a wake for a WAIT packet is seen by the next read).
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd p[2] = {{fd, POLLOUT, 0}, {thread_.wakeFd(), POLLIN, 0}};
            const int rc = ::poll(p, 2, options_.answerTimeoutMs);
            if (rc > 0 && p[1].revents)
                thread_.drain();
            // The time limit starts anew at each poll, so it bounds one pause and not the whole
            // packet. If it runs out after 40 of 100 bytes, the note says so and the caller gets
            // false.
            if (rc > 0 && thread_.running())
                continue;
        }
        note("the line took " + std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes");
        return false;
    }
    return true;
}

// Hands out one unit at a time from rx_ and reads more when it holds no whole one; bytes behind
// the unit stay for the next call. Closed means the connection ended or the simulator is stopping.
// With forWaits set, Timeout may come early, to let serve send a requested WAIT.
PaxSim::Got PaxSim::readUnit(int timeoutMs, Unit& kind, std::string& unit, bool forWaits)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        kind = TakeUnit(rx_, unit);
        if (kind != Unit::None) {
            record(true, kind, unit);
            return Got::Unit;
        }
        if (!thread_.running())
            return Got::Closed;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Got::Timeout;
        // poll skips negative descriptors and reports nothing for them, so one array does for a
        // terminal without a listener and for a listener still without a connection.
        struct pollfd p[3] = {{thread_.wakeFd(), POLLIN, 0}, {master_ >= 0 ? master_ : conn_, POLLIN, 0}, {listen_, POLLIN, 0}};
        // The remaining time was cut to whole milliseconds, so one is added: with 99.7 ms left, 99
        // + 1 is waited. Without it poll could wake just short of the deadline and go round again.
        if (::poll(p, 3, static_cast<int>(left.count()) + 1) <= 0)
            continue;
        if (p[0].revents) {
            thread_.drain();
            if (!thread_.running())
                return Got::Closed;
            // Only serve asks for this. In the middle of an exchange a wake is drained and the
            // wait goes on, so a requested WAIT does not cut into an answer; its count remains for
            // later.
            if (forWaits && waitRequests_ > 0 && awaitingReply_)
                return Got::Timeout;
        }
        if (p[2].revents & POLLIN) {
            // A new connection replaces the one before: the register opens
            // one for every exchange.
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (conn_ >= 0) {
                    ::close(conn_);
                    // Half a packet from the old connection would otherwise become the start of
                    // the first one on the new.
                    rx_.clear();
                }
                conn_ = fd;
            }
            // What poll said about p[1] belongs to the connection just replaced, so the
            // descriptors are polled afresh.
            continue;
        }
        if (p[1].fd >= 0 && p[1].revents) {
            char buf[4096];
            const ssize_t n = ::read(p[1].fd, buf, sizeof buf);
            if (n > 0) {
                rx_.append(buf, static_cast<size_t>(n));
            } else if (conn_ >= 0 && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
                ::close(conn_);
                conn_ = -1;
                rx_.clear();
                return Got::Closed;
            } else if (master_ >= 0 && n < 0 && errno == EIO) {
                // The register has closed the line: the master reports a
                // hang-up at once until it opens it again, and nothing says
                // when that is. Looks again shortly (or at a wake) instead
                // of spinning.
                struct pollfd w = {thread_.wakeFd(), POLLIN, 0};
                ::poll(&w, 1, static_cast<int>(std::min<long>(left.count(), 5)));
            }
        }
    }
}

// Handles requests one after another; handleRequest runs a whole operation, with its own reads,
// before it returns here. awaitingReply_ stays set after that until the register sends EOT, the
// line closes or a WAIT is not acknowledged. The 100 ms turn lets waiting requests be looked at
// even without a wake.
void PaxSim::serve()
{
    while (thread_.running()) {
        if (awaitingReply_)
            serveWaits();
        Unit kind;
        std::string unit;
        const Got got = readUnit(100, kind, unit, true);
        if (got == Got::Closed) {
            awaitingReply_ = false;
            continue;
        }
        if (got != Got::Unit)
            continue;
        switch (kind) {
        case Unit::Stx: handleRequest(unit); break;
        case Unit::Eot: awaitingReply_ = false; break;
        default: note(std::string("unexpected ") + UnitName(kind) + " " + Hex(unit) + " while idle"); break;
        }
    }
}

// Field 25 with "21" is the WAIT packet. The count is lowered before sending, so one that fails is
// not tried again; failure ends the waiting state and leaves further requests counted.
void PaxSim::serveWaits()
{
    while (waitRequests_ > 0 && awaitingReply_) {
        --waitRequests_;
        if (!sendExpectAck(BuildStx({{25, "21"}}), Unit::Stx))
            awaitingReply_ = false;
    }
}

// Sends up to four times, and again only after a NAK; silence, a closed line or another unit ends
// it at once. False tells the caller to abandon the operation. For a Probe, which is meant to be
// refused, the NAK counts as success.
bool PaxSim::sendExpectAck(const std::string& packet, Unit kind, Send how)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        // A fresh copy for each attempt, so damage does not carry over: with badCrc at 1 the first
        // copy is spoilt and the resend is whole, with -1 all four are spoilt. XOR with a non-zero
        // value is sure to change the last byte. Packets sent without Send::Reply are left alone.
        std::string wire = packet;
        if (how == Send::Reply && takeCount(options_.badCrc))
            wire.back() = static_cast<char>(wire.back() ^ 0x5A);
        if (!sendRaw(wire, kind))
            return false;
        Unit got;
        std::string unit;
        // An ENQ is passed over and the wait for the real answer starts again with the full time.
        for (;;) {
            const Got g = readUnit(options_.answerTimeoutMs, got, unit);
            if (g != Got::Unit) {
                note(g == Got::Timeout ? "no acknowledgement from the register" : "the line closed");
                return false;
            }
            if (got != Unit::Enq)
                break;
        }
        if (got == Unit::Ack)
            return true;
        if (got == Unit::Eot) {
            awaitingReply_ = false;
            return false;
        }
        if (got != Unit::Nak) {
            note(std::string("a ") + UnitName(got) + " came in place of the acknowledgement");
            return false;
        }
        if (how == Send::Probe)
            return true;  // refused as it should be: nothing to send again
    }
    note("the register refused the packet four times");
    return false;
}

// Sends one command to the register and reads its answer. True means the answer was well formed,
// even if its result in field 67 is "1" for failure; callers look at that themselves and may
// dereference field 67 because it was checked here. False means the exchange is over and no reply
// should follow.
bool PaxSim::userCommand(int command, int mode, const std::string* data70, Fields& answer, const Fields& extra)
{
    Fields cmd = {{25, "63"}, {64, std::to_string(mode)}, {65, std::to_string(command)}};
    if (data70)
        cmd.push_back({70, *data70});
    // extra goes behind the other fields, so the caller must choose numbers that keep the order:
    // 91 after 70, or 69 and 70 when data70 is null.
    cmd.insert(cmd.end(), extra.begin(), extra.end());
    if (!sendExpectAck(BuildStx(cmd), Unit::Stx))
        return false;
    for (;;) {
        Unit kind;
        std::string unit;
        if (readUnit(options_.answerTimeoutMs, kind, unit) != Got::Unit) {
            note("no answer to user command " + std::to_string(command));
            return false;
        }
        if (kind == Unit::Eot) {
            awaitingReply_ = false;
            return false;
        }
        if (kind != Unit::Stx) {
            note(std::string("a ") + UnitName(kind) + " came in place of the answer to user command " +
                 std::to_string(command));
            return false;
        }
        std::string err;
        // A packet that does not parse is refused with NAK and the resend awaited, with the full
        // time again.
        if (!ParseStx(unit, answer, err)) {
            note("answer to user command " + std::to_string(command) + ": " + err);
            sendRaw(std::string(1, static_cast<char>(kNak)), Unit::Nak);
            continue;
        }
        sendRaw(std::string(1, static_cast<char>(kAck)), Unit::Ack);
        const std::string* result = Find(answer, 67);
        // The packet itself was whole, hence the ACK before this check. A missing field reads as
        // -1, which matches neither 63 nor any command used here.
        if (FindInt(answer, 25, -1) != 63 || FindInt(answer, 65, -1) != command || !result ||
            (*result != "0" && *result != "1")) {
            note("malformed answer to user command " + std::to_string(command));
            return false;
        }
        return true;
    }
}

// Two commands: 16 carries the certificates and brings back the register's public key, 18 carries
// a fresh DES key wrapped with it and the client key encrypted under that DES key. False means the
// exchange ended. True with text in why means the operation is to be declined; true with why empty
// means connected.
bool PaxSim::connectTls(std::string& why)
{
    const std::string ca = ReadFile(options_.tlsCa), cert = ReadFile(options_.tlsCert), key = ReadFile(options_.tlsKey);
    if (ca.empty() || cert.empty() || key.empty()) {
        why = "the terminal's certificates or key cannot be read";
        note(why);
        return true;
    }
    const std::string bundle = "CA:" + ca + (options_.bundleWithoutCc ? "" : "CC:") + cert;
    Fields answer;
    if (!userCommand(16, 1, &options_.bankHost, answer, {{91, bundle}}))
        return false;
    const std::string* modulus = Find(answer, 70);
    const std::string* exponent = Find(answer, 69);
    if (*Find(answer, 67) != "0" || !modulus || !exponent) {
        why = "the register did not take the certificates for " + options_.bankHost;
        return true;
    }
    note("public key: modulus " + std::to_string(modulus->size()) + " bytes, exponent " + Hex(*exponent));
    const std::string desKey = RandomBytes(static_cast<size_t>(options_.desKeyBytes > 0 ? options_.desKeyBytes : 0));
    note("des key " + Hex(desKey));
    std::string wrapped, sealed;
    // The key is wrapped at the length asked for, but the cipher here needs 16 or 24 bytes. Other
    // lengths are filled with 0x5A and cut to 16: 8 bytes get 8 of filler, 20 bytes keep their
    // first 16. So the register can be shown an odd length and the field still be built.
    std::string cipherKey = desKey.size() == 16 || desKey.size() == 24 ? desKey : (desKey + std::string(16, '\x5A')).substr(0, 16);
    std::string plain = key;
    // Takes the longer of the key and the length asked for and rounds it up to the 8-byte DES
    // block, with zero bytes as filler: 1700 becomes 1707 / 8 * 8 = 1704, while 1704 stays.
    const size_t size = std::max(plain.size(), static_cast<size_t>(options_.keyFieldBytes > 0 ? options_.keyFieldBytes : 0));
    plain.resize((size + 7) / 8 * 8, '\0');
    // Random bytes as long as the modulus, so the field has the length of a wrapped key without
    // being one.
    if (options_.garbageKey)
        wrapped = RandomBytes(modulus->size());
    else if (!WrapKey(*modulus, *exponent, desKey, wrapped)) {
        why = "the register's public key does not wrap a key";
        note(why);
        return true;
    }
    if (!DesEcb(cipherKey, plain, sealed)) {
        why = "the client key cannot be encrypted";
        note(why);
        return true;
    }
    OPENSSL_cleanse(&plain[0], plain.size());
    if (!userCommand(18, 2, nullptr, answer, {{69, wrapped}, {70, sealed}}))
        return false;
    if (*Find(answer, 67) != "0")
        why = "the register's TLS connection to the bank host failed";
    return true;
}

// Carries the host exchange through the register: connect, hand over the data, poll for the
// answer, disconnect. False means the register ended the exchange and gets no reply; true with why
// set means a decline. hostAnswer must come in empty, as the pieces are appended to it.
bool PaxSim::relay(std::string& hostAnswer, std::string& why)
{
    Fields answer;
    if (options_.disconnectFirst) {
        if (!userCommand(16, 0, nullptr, answer))
            return false;
        if (*Find(answer, 67) != "0")
            note("a disconnect without a connection was answered with failure");
    }
    if (!options_.tlsCa.empty()) {
        if (!connectTls(why))
            return false;
        // After a failed TLS set-up the connection is still ended in form, so the decline follows
        // an orderly disconnect.
        if (!why.empty())
            return userCommand(16, 0, nullptr, answer);
    } else {
        if (!userCommand(16, 1, &options_.bankHost, answer))
            return false;
        if (*Find(answer, 67) != "0") {
            why = "the register did not connect to the bank host " + options_.bankHost;
            return true;
        }
    }
    std::string data = options_.big70 > 0 ? std::string(static_cast<size_t>(options_.big70), 'X')
                                          : options_.bankRequest;
    bool failed = !userCommand(17, 0, &data, answer);
    if (failed)
        return false;
    if (*Find(answer, 67) != "0") {
        why = "the register refused the data for the host";
    } else {
        // Without a length the first piece ends the polling. With 300 asked for and pieces of 128
        // it takes three polls: 128, 256, 384. pollLimit bounds the polls either way.
        const size_t whole = options_.hostAnswerBytes > 0 ? static_cast<size_t>(options_.hostAnswerBytes) : 1;
        for (int i = 0; i < options_.pollLimit && hostAnswer.size() < whole; ++i) {
            if (!userCommand(17, 1, nullptr, answer))
                return false;
            const std::string* got = Find(answer, 70);
            // A piece that arrived is followed by the next poll at once; the pause is for an empty
            // or failed poll, and is left out after the last.
            if (*Find(answer, 67) == "0" && got && !got->empty())
                hostAnswer += *got;
            else if (i + 1 < options_.pollLimit)
                std::this_thread::sleep_for(std::chrono::milliseconds(options_.pollGapMs));  // the host's pace
        }
        // An answer shorter than asked for is still passed on; nothing at all is what counts as
        // failure.
        if (hostAnswer.empty())
            why = "no answer from the bank host";
    }
    if (!userCommand(16, 0, nullptr, answer))
        return false;
    if (*Find(answer, 67) != "0")
        note("the disconnect was answered with failure");
    return true;
}

// Builds the refusal and notes the reason; the caller sends it through reply. Field 25 repeats the
// operation asked for, or "0" if the request had none.
Fields PaxSim::declined(const Fields& request, const std::string& why)
{
    note("declined: " + why);
    const std::string* code = Find(request, 25);
    return {{15, "05"}, {19, ToCp1251(options_.declineText)}, {25, code ? *code : "0"}, {27, options_.terminalId}, {39, "2"}};
}

void PaxSim::reply(Fields fields, const std::string& slip)
{
    // Stray bytes and packets whose record runs past the body first, each
    // answered by the register before the next.
    while (takeCount(options_.garbage))
        if (!sendExpectAck(std::string(1, '\xFF'), Unit::Other, Send::Probe))
            return;
    // The two bytes after the first become 0xFFFF, the same in either byte order, so the record
    // claims far more than the one byte it holds.
    std::string overlong = Record(39, "1");
    overlong[1] = overlong[2] = '\xFF';
    while (takeCount(options_.badRecord))
        if (!sendExpectAck(Frame(kStx, overlong), Unit::Stx, Send::Probe))
            return;
    // Added last, which keeps the fields in ascending order, since the callers' numbers are all
    // below 90.
    if (!slip.empty())
        fields.push_back({90, slip});
    if (slip.empty() || options_.parts <= 1) {
        sendExpectAck(BuildStx(fields), Unit::Stx, Send::Reply);
        return;
    }
    // Each part must be acknowledged before the next is sent; a failure drops the rest.
    for (const auto& part : BuildSohParts(fields, slip, options_.parts))
        if (!sendExpectAck(part, Unit::Soh, Send::Reply))
            return;
}

// Runs one request from check to reply. The early returns before the ACK leave awaitingReply_ as
// it was, so a repeated request is simply handled as a new one and may spend the next occasion of
// a counter.
void PaxSim::handleRequest(const std::string& packet)
{
    Fields req;
    std::string err;
    if (!ParseStx(packet, req, err)) {
        note("request refused: " + err);
        sendRaw(std::string(1, static_cast<char>(kNak)), Unit::Nak);
        return;
    }
    // Reported but not refused. Equal numbers count as out of order too, so 4, 8, 8 gives one
    // note.
    for (size_t i = 1; i < req.size(); ++i)
        if (req[i].number <= req[i - 1].number)
            note("request fields out of order: " + std::to_string(req[i - 1].number) + " before " +
                 std::to_string(req[i].number));
    // exchange takes the flag once, so a value set by SetSilent is adopted a single time and then
    // counted down in options_ by this thread alone.
    if (silentSet_.exchange(false))
        options_.silent = silentFromNow_;
    if (takeCount(options_.silent))
        return;
    // The operation is compared before takeCount. With one NAK meant for operation 59, a payment
    // in between passes and does not use it up.
    if ((options_.nakOperation == 0 || options_.nakOperation == FindInt(req, 25, -1)) && takeCount(options_.nak)) {
        sendRaw(std::string(1, static_cast<char>(kNak)), Unit::Nak);
        return;
    }
    if (takeCount(options_.packetForAck)) {
        sendRaw(BuildStx({{25, "21"}}), Unit::Stx);
        return;
    }
    if (takeCount(options_.enq))
        sendRaw(std::string(2, static_cast<char>(kEnq)), Unit::Enq);
    sendRaw(std::string(1, static_cast<char>(kAck)), Unit::Ack);
    awaitingReply_ = true;

    const long code = FindInt(req, 25, -1);
    const long amount = FindInt(req, 0, -1);
    const std::string id = options_.terminalId;
    // By the slip titles below, 1 is a payment, 29 a refund, and 4 and 53 are cancellations.
    const bool card = code == 1 || code == 29 || code == 4 || code == 53;
    if (card || code == 59) {
        for (int i = 0; i < options_.waitPackets; ++i)
            if (!sendExpectAck(BuildStx({{25, "21"}}), Unit::Stx))
                return;
        if (takeCount(options_.noReply))
            return;  // WAIT packets may still come on request (SendWait)
    }

    if (code == 26) {
        reply({{25, "26"}, {27, id}, {39, "1"}}, "");
        return;
    }
    if (code == 59) {
        long count = 0, sum = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counts payments that still stand. Of payments of 10000 and 5000, the second
            // refunded, the slip shows one operation and 100.00; a partial refund also takes the
            // whole payment out. The lock is needed because journal() copies the list from other
            // threads.
            for (const auto& e : journal_)
                if (e.approved && e.operation == 1 && !e.reversed) {
                    ++count;
                    sum += e.amount;
                }
        }
        const std::string totals = " СВЕРКА ИТОГОВ\r\n ОПЕРАЦИЙ: " + std::to_string(count) + "\r\n СУММА: " +
                                   Amount(sum) + " РУБ\r\n ИТОГИ СОВПАЛИ\r\n";
        reply({{19, ToCp1251("ИТОГИ СОВПАЛИ")}, {25, "59"}, {27, id}, {39, "1"}},
              ToCp1251("0xDF^^" + totals + "~0xDA^^" + totals + "~"));
        return;
    }
    if (code == 76) {
        Fields f = {{19, ToCp1251("КЛЮЧИ ЗАГРУЖЕНЫ")}, {25, "76"}, {27, id}, {39, "1"}};
        if (const std::string* mode = Find(req, 64))
            f.push_back({64, *mode});
        reply(f, "");
        return;
    }
    if (code == 63) {
        const long cmd = FindInt(req, 65, -1);
        if (cmd == 20 || cmd == 21 || cmd == 22 || cmd == 30 || cmd == 31 || cmd == 32) {
            Fields f = {{19, ToCp1251("ВЫПОЛНЕНО")}, {25, "63"}, {27, id}, {39, "1"}, {65, std::to_string(cmd)}};
            if (const std::string* mode = Find(req, 64))
                f.push_back({64, *mode});
            reply(f, "");
        } else {
            reply(declined(req, "user command " + std::to_string(cmd) + " not understood"), "");
        }
        return;
    }
    if (!card) {
        reply(declined(req, "operation " + std::to_string(code) + " not understood"), "");
        return;
    }

    // A card operation: check the request as the terminal's host would.
    const std::string* dt = Find(req, 21);
    std::string why;
    // The first test that fails gives the reason. A missing field reads as -1 and so fails like a
    // wrong one.
    if (amount <= 0)
        why = "no amount in field 0";
    else if (FindInt(req, 4, -1) != 643)
        why = "currency is not 643";
    else if (FindInt(req, 8, -1) != 3)
        why = "field 8 is not 3";
    else if (!dt || !AllDigits(*dt, 14))
        why = "field 21 is not a 14-digit date and time";
    else if (FindInt(req, 26, -1) != 1)
        why = "field 26 is not 1";
    else if (!Find(req, 27))
        why = "no terminal identifier in field 27";
    // Index of the payment to undo; the journal's size stands for "none found". Valid only when
    // why is empty and the operation is not a payment.
    size_t original = 0;
    if (why.empty() && code != 1) {
        const std::string* auth = Find(req, 13);
        const std::string* rrn = Find(req, 14);
        std::lock_guard<std::mutex> lock(mutex_);
        original = journal_.size();
        if (!auth && !rrn) {
            // The automatic cancellation names nothing: it undoes the
            // terminal's last operation, which must be a payment still standing.
            const JournalEntry* last = journal_.empty() ? nullptr : &journal_.back();
            if (code != 53)
                why = "names no earlier payment (no field 13 or 14)";
            else if (last && last->operation == 1 && last->approved && !last->reversed)
                original = journal_.size() - 1;
            else
                why = "the last operation is no payment to cancel";
        } else {
            // There is no break, so when several standing payments match, the latest is taken.
            // Either code is enough to match.
            for (size_t i = 0; i < journal_.size(); ++i) {
                const JournalEntry& e = journal_[i];
                if (e.operation == 1 && e.approved && !e.reversed &&
                    ((auth && *auth == e.authCode) || (rrn && *rrn == e.rrn)))
                    original = i;
            }
            if (original == journal_.size())
                why = "names no earlier payment";
        }
        // Less than the payment is allowed: 5000 of 10000 passes, 10001 does not. why is tested
        // first because the index may lie past the end.
        if (why.empty() && amount > journal_[original].amount)
            why = "amount above the payment's " + std::to_string(journal_[original].amount);
    }
    // Comes after all the checks, so a decline is spent on a request that would otherwise have
    // passed them.
    if (why.empty() && (options_.declineOperation == 0 || options_.declineOperation == code) &&
        takeCount(options_.decline))
        why = "declined as asked";
    if (!why.empty()) {
        reply(declined(req, why), "");
        return;
    }

    // Serial 1 gives 300001 and 100000000001. The second does not fit 32 bits, hence LL. These
    // codes stand unless the bank host sends its own.
    const int serial = ++serial_;
    std::string auth = std::to_string(300000 + serial);
    std::string rrn = std::to_string(100000000000LL + serial);
    std::string hostCode = "00";
    // With no bank host set, a request that passed the checks is approved here with code "00".
    if (!options_.bankHost.empty()) {
        if (options_.bankRequest.empty())
            options_.bankRequest = "AUTH;" + std::to_string(code) + ";" + std::to_string(amount) + ";643;" + id + "\n";
        std::string hostAnswer;
        if (!relay(hostAnswer, why))
            return;  // the register ended the exchange
        if (why.empty()) {
            // Anything other than "00" declines. AUTH and RRN replace the terminal's own codes
            // only where the host gave them.
            hostCode = bankhostsim::HostValue(hostAnswer, "RC");
            if (!bankhostsim::HostValue(hostAnswer, "AUTH").empty())
                auth = bankhostsim::HostValue(hostAnswer, "AUTH");
            if (!bankhostsim::HostValue(hostAnswer, "RRN").empty())
                rrn = bankhostsim::HostValue(hostAnswer, "RRN");
            if (hostCode != "00")
                why = "the bank host answered RC=" + hostCode;
        }
        if (!why.empty()) {
            reply(declined(req, why), "");
            return;
        }
    }
    const std::string pan = options_.fullPan ? kFullPan : kMaskedPan;
    const char* title = code == 1 ? "ОПЛАТА" : code == 29 ? "ВОЗВРАТ" : "ОТМЕНА";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The reversal and the new entry are made under one lock, so a copy of the journal does
        // not show one without the other. This happens before the reply goes out: if the register
        // never receives it, the operation still stands, and a cancellation that names nothing can
        // find the payment as the last entry.
        if (code != 1)
            journal_[original].reversed = true;
        journal_.push_back({static_cast<int>(code), amount, auth, rrn, true, false});
        std::ofstream(recordDir() + "/journal.log", std::ios::app)
            << "op=" << code << " amount=" << amount << " auth=" << auth << " rrn=" << rrn << "\n";
    }
    reply({{6, Now14()}, {10, pan}, {13, auth}, {14, rrn}, {15, hostCode}, {19, ToCp1251("ОДОБРЕНО")},
           {25, std::to_string(code)}, {27, id}, {39, "1"}},
          Padded(Slip(title, amount, pan, auth, rrn), static_cast<size_t>(options_.slipBytes)));
}

} // namespace paxsim
