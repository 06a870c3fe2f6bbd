// Socket front end of the FN simulator: one serving thread polls the listening
// socket, the connected transports and a wake pipe (for Stop). Requests and
// reads are handled under mutex_, which the control calls share; the reply
// delay is slept outside it.
#include "fnsim/simulator.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fnsim/frame.h"

namespace fnsim {

namespace {
constexpr size_t kLogKeep = 500;
constexpr size_t kMessageMax = 4096;
}  // namespace

Simulator::Simulator(Config config)
    : model_(std::move(config))
{
    // The model logs while it executes, when mutex_ is already held. Log therefore takes no lock
    // itself; locking the mutex again would deadlock.
    model_.log = [this](const std::string& line) { Log(line); };
    std::lock_guard<std::mutex> lock(mutex_);
    if (!model_.loaded())
        Log(model_.loadError());
}

// Destroying a joinable std::thread terminates the process, so the thread has to be joined first.
Simulator::~Simulator() { Stop(); }

void Simulator::Log(const std::string& line)
{
    // Called with mutex_ held.
    std::fprintf(stderr, "fnsim: %s\n", line.c_str());
    logLines_.push_back(line);
    if (logLines_.size() > kLogKeep)
        logLines_.pop_front();
}

bool Simulator::Start(const std::string& socketPath)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stop joins the thread, which makes it unjoinable again, so a stopped simulator can be
    // started anew.
    if (thread_.joinable()) {
        error_ = "already serving";
        return false;
    }
    if (!model_.loaded()) {
        error_ = model_.loadError();
        return false;
    }
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The >= leaves room for the terminating zero that is copied along with the path.
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
        error_ = "socket path empty or too long: " + socketPath;
        Log(error_);
        return false;
    }
    // The socket is bound under a side name and renamed once it listens: a
    // client that sees the path never meets a refused connection.
    std::string bindPath = socketPath + ".new";
    // If the suffix does not fit, the socket is bound directly under its final name and the rename
    // below is skipped.
    if (bindPath.size() >= sizeof addr.sun_path)
        bindPath = socketPath;
    std::memcpy(addr.sun_path, bindPath.c_str(), bindPath.size() + 1);
    struct stat st;
    // lstat examines a symbolic link itself, not its target, so a link is not taken for an old
    // socket.
    for (const std::string& old : {socketPath, bindPath})
        if (::lstat(old.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(old.c_str());  // left by an earlier run
    // SOCK_SEQPACKET keeps message boundaries: one recv yields one whole message, so the protocol
    // needs no length prefix.
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 8) != 0 || (bindPath != socketPath && ::rename(bindPath.c_str(), socketPath.c_str()) != 0) ||
        ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        error_ = "cannot listen on " + socketPath + ": " + std::strerror(errno);
        Log(error_);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socketPath_ = socketPath;
    Log("listening on " + socketPath);
    // Started last, because Serve reads listenFd_ and wakePipe_ without the lock; both must be set
    // by then.
    thread_ = std::thread(&Simulator::Serve, this);
    return true;
}

void Simulator::Stop()
{
    // Runs without mutex_: the serving thread takes it while handling a message, so joining with
    // it held could deadlock. A second call, such as the destructor's after an explicit Stop,
    // returns here.
    if (!thread_.joinable())
        return;
    const char byte = 'q';
    if (::write(wakePipe_[1], &byte, 1) < 0) {
        // The pipe cannot be full (one byte per Stop); nothing else to do.
    }
    // The descriptors are closed after the join, since the thread may still be polling or reading
    // them. A reply delay in progress is waited out.
    thread_.join();
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(socketPath_.c_str());
}

void Simulator::Serve()
{
    std::vector<int> clients;
    std::vector<uint8_t> buffer(kMessageMax);
    for (;;) {
        std::vector<struct pollfd> fds;
        // Slots 0 and 1 are fixed, so the clients start at index 2 in the loop below.
        fds.push_back({wakePipe_[0], POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Checked before any client, so a stop request wins over messages that are already queued.
        if (fds[0].revents)
            break;
        std::vector<int> still;
        if (fds[1].revents & POLLIN) {
            int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // The new client has no entry in this round's fds; it is polled from the next
                // round on. Further waiting connections make poll return again.
                still.push_back(c);
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            const int c = fds[i].fd;
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                // With MSG_TRUNC recv returns the real packet length even if the buffer is
                // smaller: a 5000-byte packet gives 5000 and is dropped below. Zero means the peer
                // closed or sent an empty packet; both end the connection, so HandleMessage always
                // gets at least one byte.
                ssize_t n = ::recv(c, buffer.data(), buffer.size(), MSG_TRUNC);
                if (n <= 0) {
                    keep = false;
                } else if (static_cast<size_t>(n) > buffer.size()) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    Log("message of " + std::to_string(n) + " bytes is too long; dropped");
                } else {
                    HandleMessage(c, buffer.data(), static_cast<size_t>(n));
                }
            }
            if (keep)
                still.push_back(c);
            else
                ::close(c);
        }
        clients.swap(still);
    }
    for (int c : clients)
        ::close(c);
}

void Simulator::HandleMessage(int fd, const uint8_t* msg, size_t size)
{
    // The first byte selects the action. 'W' carries a request frame and sends nothing back; its
    // answer waits in answer_ until an 'R' message fetches it.
    if (msg[0] == 'W') {
        std::lock_guard<std::mutex> lock(mutex_);
        ExchangeLocked(msg + 1, size - 1);
        return;
    }
    if (msg[0] == 'K' && size == 1) {
        // A client that keeps its connection between exchanges: this one does.
        ::send(fd, msg, 1, MSG_NOSIGNAL);
        return;
    }
    if (msg[0] != 'R' || size != 3) {
        std::lock_guard<std::mutex> lock(mutex_);
        char text[80];
        std::snprintf(text, sizeof text, "unknown message 0x%02X of %zu bytes; ignored", msg[0], size);
        Log(text);
        return;
    }
    // The wanted length is little-endian: bytes 00 01 after the 'R' ask for 256 bytes.
    const size_t want = msg[1] | (msg[2] << 8);
    std::vector<uint8_t> reply;
    int delay;
    int held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The injected delay is taken once, by the first read after the command, even if that read
        // gets no answer.
        held = nextReadDelayMs_;
        nextReadDelayMs_ = 0;
        delay = delayMs_ + held;
        if (answerLost_ || answer_.empty()) {
            // Nothing to give: the module does not acknowledge the read.
        } else if (pendingBusy_ > 0) {
            // With busyReads_ at 2, the first two reads after a request come back empty and the
            // third gets the answer.
            --pendingBusy_;
        } else {
            // The reply has exactly the wanted length: a 6-byte answer to a 10-byte read ends in
            // four zeros, a longer answer is cut. answer_ is kept, so another read starts again
            // from its first byte.
            reply.assign(want, 0);
            std::memcpy(reply.data(), answer_.data(), std::min(want, answer_.size()));
        }
    }
    // Control calls can proceed during the sleep, but other clients wait, as one thread serves
    // them all.
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Sent under the lock: whoever has read the answer and then looks at the
    // log finds its line there.
    std::lock_guard<std::mutex> lock(mutex_);
    const bool sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) >= 0;
    // Saved at once, because the logging that follows may change errno.
    const int error = errno;
    if (!sent)
        Log(std::string("read answer not sent: ") + std::strerror(error));
    if (held > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "answer to command 0x%02X %s after %d ms (injected)", delayedCommand_,
                      sent ? "gone out" : "lost", held);
        Log(text);
    }
}

std::vector<uint8_t> Simulator::Exchange(const std::vector<uint8_t>& frame)
{
    // Same path as a 'W' message, but the answer is returned directly, so busy reads and delays do
    // not hold it up. It also replaces the answer that a socket read would fetch.
    std::lock_guard<std::mutex> lock(mutex_);
    return ExchangeLocked(frame.data(), frame.size());
}

std::vector<uint8_t> Simulator::ExchangeLocked(const uint8_t* frame, size_t size)
{
    char text[120];
    // A new request discards the previous answer, read or not, and reloads the busy counter.
    answer_.clear();
    answerLost_ = false;
    pendingBusy_ = busyReads_;
    // Tested before parsing, so a malformed frame uses up one of the lost answers too.
    if (noAnswer_ > 0) {
        --noAnswer_;
        answerLost_ = true;
        Log("request lost (no answer injected)");
        return {};
    }
    Request request;
    std::string why;
    if (!ParseRequest(frame, size, request, why)) {
        Log("bad request frame: " + why);
        answer_ = BuildAnswer(kErrCommand, {});
        return answer_;
    }
    for (size_t i = 0; i < faults_.size(); ++i) {
        Fault& f = faults_[i];
        // A negative command matches any request. Entries are tried in the order they were
        // injected, and the first one that fires answers in place of the model, which is not run.
        if (f.command >= 0 && f.command != request.command)
            continue;
        // Skipping counts matching requests: skip 2 with count 1 fails the third one. Later
        // entries still get their chance at a skipped request.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        std::vector<uint8_t> data;
        // The tag goes out low byte first: 0x0407 becomes 07 04. A negative tag sends the code
        // without data.
        if (f.tag >= 0)
            data = {static_cast<uint8_t>(f.tag & 0xFF), static_cast<uint8_t>((f.tag >> 8) & 0xFF)};
        std::snprintf(text, sizeof text, "command 0x%02X answered with injected code 0x%02X", request.command,
                      f.code);
        Log(text);
        answer_ = BuildAnswer(f.code, data);
        if (--f.count <= 0)
            faults_.erase(faults_.begin() + static_cast<long>(i));
        return answer_;
    }
    Answer a = model_.Execute(request.command, request.data);
    // The command takes effect twice, and the client sees the second result.
    if (TakeFault(repeats_, request.command)) {
        std::snprintf(text, sizeof text, "command 0x%02X taken twice (injected), code 0x%02X the first time",
                      request.command, a.code);
        Log(text);
        a = model_.Execute(request.command, request.data);
    }
    // The delay is parked here and slept by the next 'R' message. Requests that were lost,
    // malformed or answered by an injected code never get this far and use up no delay.
    if (TakeFault(delayedAnswers_, request.command, &nextReadDelayMs_))
        delayedCommand_ = request.command;
    for (size_t i = 0; i < shortAnswers_.size(); ++i) {
        ShortAnswer& cut = shortAnswers_[i];
        // An entry is spent only when it really shortens a successful answer: with length 3, an
        // answer of 3 data bytes passes whole and the count stays.
        if ((cut.command >= 0 && cut.command != request.command) || a.code != kOk || a.data.size() <= cut.length)
            continue;
        std::snprintf(text, sizeof text, "command 0x%02X answered with %zu of its %zu data bytes (injected)",
                      request.command, cut.length, a.data.size());
        Log(text);
        // Cut before BuildAnswer, so the frame is built around the shortened data.
        a.data.resize(cut.length);
        if (--cut.count <= 0)
            shortAnswers_.erase(shortAnswers_.begin() + static_cast<long>(i));
        break;
    }
    if (verbose_) {
        std::snprintf(text, sizeof text, "command 0x%02X (%zu bytes) -> code 0x%02X, %zu bytes", request.command,
                      request.data.size(), a.code, a.data.size());
        Log(text);
    }
    answer_ = BuildAnswer(a.code, a.data);
    return answer_;
}

void Simulator::InjectError(int command, uint8_t code, int tag, int count, int skip)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count > 0)
        faults_.push_back({command, code, tag, count, skip > 0 ? skip : 0});
}

void Simulator::InjectShortAnswer(int command, int length, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count > 0 && length >= 0)
        shortAnswers_.push_back({command, static_cast<size_t>(length), count});
}

void Simulator::InjectNoAnswer(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the earlier count instead of adding to it; zero or less switches the loss off.
    noAnswer_ = count > 0 ? count : 0;
}

void Simulator::SetBusyReads(int reads)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes effect with the next request, when ExchangeLocked copies it to pendingBusy_.
    busyReads_ = reads > 0 ? reads : 0;
}

void Simulator::SetDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Applies to every read and adds to a delay from DelayAnswer: 100 and 250 make 350 ms.
    delayMs_ = ms > 0 ? ms : 0;
}

void Simulator::DelayAnswer(int command, int ms, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count > 0 && ms > 0)
        delayedAnswers_.push_back({command, ms, count});
}

void Simulator::InjectRepeat(int command, int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count > 0)
        repeats_.push_back({command, 0, count});
}

// Called with mutex_ held.
bool Simulator::TakeFault(std::vector<CommandFault>& faults, uint8_t command, int* ms)
{
    // The oldest matching entry is used and removed once its count runs out. Without a match *ms
    // stays untouched, so a delay still waiting for its read survives.
    for (size_t i = 0; i < faults.size(); ++i) {
        if (faults[i].command >= 0 && faults[i].command != command)
            continue;
        if (ms)
            *ms = faults[i].ms;
        if (--faults[i].count <= 0)
            faults.erase(faults.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

void Simulator::SetCrashAfterWrite(int percent, unsigned seed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Percentage and generator state are shared with SetCrashBeforeWrite. If both are called, both
    // hooks stay installed and use the values of the later call.
    crashPercent_ = percent;
    // Xorshift never leaves a zero state, so seed 0 is replaced by 1.
    crashState_ = seed ? seed : 1;
    model_.saved = [this] { MaybeCrash("power lost after the write, before the answer"); };
}

void Simulator::SetCrashBeforeWrite(int percent, unsigned seed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    crashPercent_ = percent;
    crashState_ = seed ? seed : 1;
    model_.saving = [this] { MaybeCrash("power lost after the command, before its write"); };
}

// Runs under the lock, from the model's hooks.
void Simulator::MaybeCrash(const char* when)
{
    // xorshift: a repeatable sequence per seed, no shared generator.
    crashState_ ^= crashState_ << 13;
    crashState_ ^= crashState_ >> 17;
    crashState_ ^= crashState_ << 5;
    // The state has advanced even when disarmed, so those hook calls also move the sequence. Seed
    // 1 first gives 270369, whose remainder 69 crashes at 70 percent but not at 69.
    if (crashArmed_ && static_cast<int>(crashState_ % 100) < crashPercent_) {
        // Logged first, since _exit ends the process without destructors. The socket file stays
        // behind for the next Start to remove.
        Log(when);
        ::_exit(137);
    }
}

void Simulator::ArmCrash(bool armed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    crashArmed_ = armed;
}

void Simulator::ClearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Crash settings and hooks are not touched; ArmCrash(false) disarms those.
    faults_.clear();
    shortAnswers_.clear();
    delayedAnswers_.clear();
    repeats_.clear();
    // Clearing the pending values as well lets an answer already waiting be read without further
    // busy replies or delay.
    noAnswer_ = busyReads_ = delayMs_ = pendingBusy_ = nextReadDelayMs_ = 0;
}

State Simulator::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned by value and copied under the lock, so the caller's state does not change with
    // later requests.
    return model_.state();
}

Config Simulator::config() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.config();
}

std::vector<std::string> Simulator::LogLines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::string>(logLines_.begin(), logLines_.end());
}

size_t Simulator::Connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts accepted connections; a client that disconnects does not lower it.
    return connections_;
}

void Simulator::SetVerbose(bool verbose)
{
    std::lock_guard<std::mutex> lock(mutex_);
    verbose_ = verbose;
}

}  // namespace fnsim
