// Socket side of the OFD simulator: one thread polls the listening socket,
// the clients and a wake pipe. Bytes of a client are gathered until a header
// and the length it announces are in, then the message is checked, kept,
// saved and answered as the mode says. Answers in the Split mode are written
// from the serving thread with short pauses between the pieces.
#include "ofdsim/server.h"
#include "simcommon/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ofdsim {

namespace {

using simcommon::SendAll;

// Bounds the lines kept in memory; the log file in the directory is not trimmed.
constexpr size_t kLogKeep = 500;
// Less than the 30-byte session header, so the answer breaks off inside the module number.
constexpr size_t kShortAnswer = 20;
// More than one session header, so a reader waiting for 30 bytes gets them and has to judge their
// content.
constexpr size_t kGarbageAnswer = 64;
constexpr uint32_t kOtherDocument = 1000;

}  // namespace

// Opens nothing; sockets and thread come with Start. mode_ is read from config_, which works
// because config_ is declared, and so initialised, first.
Server::Server(Config config)
    : config_(std::move(config)), mode_(config_.mode)
{
}

// The thread must be joined before the members go: destroying a joinable std::thread terminates
// the program.
Server::~Server() { Stop(); }

// The caller holds mutex_, which is not recursive, so this must not lock it again. The file is
// opened and closed for every line, so each is there to read at once; failure to open it is
// ignored.
void Server::Log(const std::string& line)
{
    std::fprintf(stderr, "ofdsim: %s\n", line.c_str());
    logLines_.push_back(line);
    if (logLines_.size() > kLogKeep)
        logLines_.pop_front();
    if (!config_.dir.empty()) {
        if (FILE* f = std::fopen((config_.dir + "/ofdsim.log").c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
}

// Takes the port from port_ and, on success, overwrites listenFd_ without closing the old one, so
// callers close that first. On failure listenFd_ is left alone and error_ tells why. Called with
// mutex_ held.
bool Server::OpenSocket(bool listen)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || (listen && ::listen(fd, 4) != 0)) {
        // The text is built before close, which may change errno.
        error_ = "cannot bind 127.0.0.1:" + std::to_string(port_) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
    // Port 0 is replaced by the number the system chose, so that a later reopening binds the same
    // port.
    port_ = ntohs(addr.sin_port);
    listenFd_ = fd;
    return true;
}

bool Server::Start()
{
    // Held until the thread is created, so Serve cannot get past its first lock before everything
    // here is set.
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) {
        error_ = "already serving";
        return false;
    }
    // Starts again from the configured value: with port 0, a second Start after Stop may get a
    // different port.
    port_ = config_.port;
    // A port held without listening refuses every connection.
    if (!OpenSocket(mode_ != Mode::Refuse)) {
        Log(error_);
        return false;
    }
    // Non-blocking, so that SetMode, which writes while holding the lock, cannot hang on a full
    // pipe.
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    if (!config_.dir.empty()) {
        // Written aside and renamed, so a process waiting for the port file never reads half a
        // number. Failure here does not stop the server.
        const std::string part = config_.dir + "/.partial-port";
        if (FILE* f = std::fopen(part.c_str(), "w")) {
            std::fprintf(f, "%u\n", static_cast<unsigned>(port_));
            if (std::fclose(f) != 0 || std::rename(part.c_str(), (config_.dir + "/port").c_str()) != 0)
                std::remove(part.c_str());
        }
    }
    Log("serving on 127.0.0.1:" + std::to_string(port_));
    thread_ = std::thread(&Server::Serve, this);
    return true;
}

// Does nothing when no thread was started or it was already joined. The thread finishes the round
// it is in, including a Split answer, before it sees the wake-up.
void Server::Stop()
{
    if (!thread_.joinable())
        return;
    const char byte = 'q';
    if (::write(wakePipe_[1], &byte, 1) < 0) {
        // Nothing else can wake the thread; the pipe is never full here.
    }
    // Joined before the descriptors are closed, because the thread polls them. mutex_ must not be
    // held here: the thread takes it too, and both would wait forever.
    thread_.join();
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
    if (listenFd_ >= 0)
        ::close(listenFd_);
    listenFd_ = -1;
}

// Messages handled after this use the new mode at once, since Take reads mode_ for each one. The
// change of socket is left to the serving thread, which owns it.
void Server::SetMode(Mode mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode_ == mode)
        return;
    mode_ = mode;
    // A flag rather than a queue: several changes before the thread wakes are handled once, with
    // the latest mode.
    modeChanged_ = true;
    // Without a pipe the server is not running; the mode is just stored and Start picks it up.
    if (wakePipe_[1] >= 0) {
        const char byte = 'm';
        if (::write(wakePipe_[1], &byte, 1) < 0) {
            // A full pipe already holds a wake-up.
        }
    }
}

void Server::Serve()
{
    // Local to the serving thread, so the list and the pending bytes need no lock.
    std::vector<Client> clients;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        std::vector<struct pollfd> fds;
        // The order is fixed: wake pipe at 0, listening socket at 1, clients from 2, so fds[i]
        // belongs to clients[i - 2].
        fds.push_back({wakePipe_[0], POLLIN, 0});
        int listenFd;
        {
            // A socket that holds the port without listening is never polled:
            // it would report a hang-up at once, every time.
            std::lock_guard<std::mutex> lock(mutex_);
            // poll skips negative descriptors, so -1 keeps slot 1 occupied and the client indexes
            // unchanged.
            listenFd = mode_ == Mode::Refuse ? -1 : listenFd_;
        }
        fds.push_back({listenFd, POLLIN, 0});
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Handled before anything else, and the round is then abandoned, because the change may
        // close sockets that fds still names. Data left unread is reported again by the next poll.
        if (fds[0].revents) {
            char bytes[16];
            ssize_t n = ::read(wakePipe_[0], bytes, sizeof bytes);
            bool quit = false;
            for (ssize_t i = 0; i < n; ++i)
                quit = quit || bytes[i] == 'q';
            if (quit)
                break;
            std::lock_guard<std::mutex> lock(mutex_);
            if (modeChanged_) {
                modeChanged_ = false;
                // Switching to or from Refuse changes the socket on the port.
                ::close(listenFd_);
                // If reopening fails this stays -1: no new connections are taken, while the
                // clients already connected are still served.
                listenFd_ = -1;
                if (mode_ == Mode::Refuse) {
                    for (const Client& c : clients)
                        ::close(c.fd);
                    clients.clear();
                }
                if (!OpenSocket(mode_ != Mode::Refuse))
                    Log(error_);
            }
            continue;
        }
        // Kept apart until the loop below is done, since a new client has no entry in fds and
        // would break the pairing by index.
        std::vector<Client> accepted;
        if ((fds[1].revents & POLLIN) && listenFd >= 0) {
            // One connection per round; others wait in the backlog and wake the next poll.
            int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // Without TCP_NODELAY the system could hold back small pieces and join them, which
                // would undo the Split mode.
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
                Log("connection " + std::to_string(connections_) + " accepted");
                accepted.push_back({c, {}});
            }
        }
        std::vector<Client> still;
        for (size_t i = 2; i < fds.size(); ++i) {
            Client& c = clients[i - 2];
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), 0);
                // Zero is an orderly close and a negative value an error. Both drop the client
                // together with any unfinished message.
                if (n <= 0) {
                    keep = false;
                    std::lock_guard<std::mutex> lock(mutex_);
                    Log("connection closed by the register");
                } else {
                    c.pending.insert(c.pending.end(), buffer.begin(), buffer.begin() + n);
                    // Answers are sent from within this call, so a Split answer holds up every
                    // other client for its three pauses, 180 ms.
                    Take(c);
                }
            }
            if (keep)
                still.push_back(std::move(c));
            else
                ::close(c.fd);
        }
        for (Client& c : accepted)
            still.push_back(std::move(c));
        clients.swap(still);
    }
    for (const Client& c : clients)
        ::close(c.fd);
}

// Loops because one read may bring several messages, or the end of one and the start of the next.
// An incomplete rest stays in pending for the next read.
void Server::Take(Client& client)
{
    while (client.pending.size() >= kSessionHeaderSize) {
        // Bytes 52 00 announce 82, so nothing happens until 30 + 82 = 112 bytes are in. A length
        // of 0 gives a message with an empty body, which CheckContainer refuses as too short.
        const size_t length = client.pending[24] | (client.pending[25] << 8);
        if (client.pending.size() < kSessionHeaderSize + length)
            return;
        Message m;
        m.header.assign(client.pending.begin(), client.pending.begin() + kSessionHeaderSize);
        m.body.assign(client.pending.begin() + kSessionHeaderSize,
                      client.pending.begin() + static_cast<long>(kSessionHeaderSize + length));
        // Removed before the message is handled, so each continue below moves on to the next one.
        client.pending.erase(client.pending.begin(), client.pending.begin() + static_cast<long>(kSessionHeaderSize + length));
        CheckSessionHeader(m.header.data(), config_.appVersion, m.mismatches);
        CheckContainer(m);
        Mode mode;
        size_t number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied once, so a SetMode arriving meanwhile cannot change the treatment of this
            // message halfway.
            mode = mode_;
            // Stored only after the checks, so Messages() never shows one without its mismatches.
            // Nothing is ever removed, which makes the size a unique number counted across all
            // clients.
            messages_.push_back(m);
            number = messages_.size();
            char text[160];
            std::snprintf(text, sizeof text, "message %zu: %zu bytes, module %s, document %u of type %u", number,
                          m.body.size(), m.fnNumber.c_str(), m.docNumber, m.docType);
            Log(text);
            for (const std::string& why : m.mismatches)
                Log("message " + std::to_string(number) + " mismatch: " + why);
            if (m.refused)
                Log("message " + std::to_string(number) + " refused: no receipt for it");
        }
        // Called without the lock, which Save takes itself on failure, and before the answer, so
        // the file is normally in place when the register gets its receipt.
        Save(m, number);
        if (mode == Mode::Silent || mode == Mode::Refuse || m.refused)
            continue;
        const bool faulty = mode == Mode::BadReceipt || mode == Mode::Garbage;
        // With goodEvery 3, messages 3, 6 and 9 are answered soundly. The number counts every
        // message received, not just those answered wrongly. Testing for 0 first avoids a division
        // by zero.
        if (faulty && config_.goodEvery != 0 && number % config_.goodEvery == 0)
            mode = Mode::Answer;
        if (mode == Mode::BadReceipt) {
            // Sound in form, but it confirms a document the module did not send.
            Message other = m;
            // Document 7 is confirmed as 1007. The session header is still built from m, so the
            // fault lies in the receipt alone.
            other.docNumber += kOtherDocument;
            Answer(client.fd, BuildAnswer(m, BuildReceipt(other)), mode);
        } else if (mode == Mode::Garbage) {
            std::vector<uint8_t> junk(kGarbageAnswer);
            // The message number shifts the pattern, so successive answers differ: message 1
            // begins A4 83.
            for (size_t i = 0; i < junk.size(); ++i)
                junk[i] = static_cast<uint8_t>(0xA5 ^ (i * 37 + number));
            Answer(client.fd, junk, mode);
        } else {
            Answer(client.fd, BuildAnswer(m, BuildReceipt(m)), mode);
        }
    }
}

// Must be called without mutex_, which is taken only for the log lines, so inspection calls are
// not blocked during the pauses.
void Server::Answer(int fd, const std::vector<uint8_t>& answer, Mode mode)
{
    bool ok = true;
    if (mode == Mode::Short) {
        // The connection stays open afterwards, so the peer meets a stall and not a close.
        ok = SendAll(fd, answer.data(), kShortAnswer);
    } else if (mode == Mode::Split) {
        // Inside the header, at its end, and in the middle of the receipt.
        const size_t cuts[] = {0, 10, kSessionHeaderSize, kSessionHeaderSize + (answer.size() - kSessionHeaderSize) / 2,
                               answer.size()};
        for (size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0] && ok; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            ok = SendAll(fd, answer.data() + cuts[i], cuts[i + 1] - cuts[i]);
        }
    } else {
        ok = SendAll(fd, answer.data(), answer.size());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok)
        Log(std::string("answer not sent: ") + std::strerror(errno));
    else
        Log("answered with " + std::to_string(mode == Mode::Short ? kShortAnswer : answer.size()) + " bytes");
}

void Server::Save(const Message& m, size_t number)
{
    if (config_.dir.empty())
        return;
    char name[32];
    // Four digits are a minimum: 12 gives message-0012.bin, while 12345 keeps all five.
    std::snprintf(name, sizeof name, "/message-%04zu.bin", number);
    const std::string path = config_.dir + name;
    // Written aside and renamed: whoever sees the file sees all of it.
    const std::string part = config_.dir + "/.partial" + (name + 1);
    if (FILE* f = std::fopen(part.c_str(), "wb")) {
        bool ok = std::fwrite(m.header.data(), 1, m.header.size(), f) == m.header.size() &&
                  std::fwrite(m.body.data(), 1, m.body.size(), f) == m.body.size();
        // The file is closed even after a failed write, and the result of closing counts, since
        // buffered bytes may fail only then.
        ok = std::fclose(f) == 0 && ok;
        if (ok && std::rename(part.c_str(), path.c_str()) == 0)
            return;
        std::remove(part.c_str());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Log("cannot write " + path);
}

// Returns a copy made under the lock, so the caller can examine it while the server goes on
// receiving.
std::vector<Message> Server::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

size_t Server::Connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// At most the last 500 lines, oldest first.
std::vector<std::string> Server::LogLines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::string>(logLines_.begin(), logLines_.end());
}

}  // namespace ofdsim
