// Bank host simulator (see bankhostsim.h): one thread polls the listening
// socket and every client.
#include "bankhostsim/bankhostsim.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fstream>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bankhostsim {

namespace {

// Records what clients send and plays a scripted answer, plain or over TLS. Start prepares the TLS
// context, socket, record files and wake pipe, in that order, then hands the sockets to one thread
// running serve. There each ready client goes through readClient, which steps the handshake or
// gathers bytes, then onRequest, which records the request and answers by mode. The clients belong
// to that thread alone; the requests, handshakes and connection count are shared with callers
// under mutex_, and changed_ announces new requests and handshakes. Stop joins the thread before
// it frees what the thread uses.
constexpr size_t kRequestMax = 4096;

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a signed char of 0x80 or more would give a negative index. 'A'
    // (0x41) gives digits[4] and digits[1], "41".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

SSL* Ssl(void* p) { return static_cast<SSL*>(p); }

// Reports the oldest error in OpenSSL's per-thread queue and discards the rest, so that a later
// failure is not described by leftovers of this one.
std::string SslError()
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

// The server's context: its certificate, TLS 1.2 at least, and a client
// certificate of `ca` demanded.
SSL_CTX* ServerContext(const Options& o, std::string& error)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(ctx, o.tlsCert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, o.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_load_verify_locations(ctx, o.tlsCa.c_str(), nullptr) != 1) {
        error = "TLS set-up: " + SslError();
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // This only names the acceptable CAs to the client in the certificate request; the check
    // itself uses the locations loaded above.
    SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(o.tlsCa.c_str()));
    // Without FAIL_IF_NO_PEER_CERT a client that presents no certificate would still complete the
    // handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return ctx;
}

} // namespace

// The match is exact and case-sensitive; an unknown word leaves `mode` untouched.
bool ParseMode(const std::string& word, Mode& mode)
{
    static const struct {
        const char* word;
        Mode mode;
    } modes[] = {{"answer", Mode::Answer}, {"close", Mode::Close}, {"silent", Mode::Silent}, {"refuse", Mode::Refuse},
                   {"reset", Mode::Reset}};
    for (const auto& m : modes)
        if (word == m.word) {
            mode = m.mode;
            return true;
        }
    return false;
}

BankHostSim::BankHostSim(Options options) : options_(std::move(options))
{
    // Pads with dots up to answerBytes and never cuts: "OK" with 5 becomes "OK...", while with 1
    // it stays "OK".
    if (options_.answer.size() < options_.answerBytes)
        options_.answer.append(options_.answerBytes - options_.answer.size(), '.');
}

// The thread must be joined before its members go: destroying a joinable std::thread ends the
// process.
BankHostSim::~BankHostSim() { Stop(); }

bool BankHostSim::Start()
{
    if (thread_.running())
        return true;
    // A context left by a Start that failed further on is reused; Stop frees it.
    if (!options_.tlsCert.empty() && !ctx_) {
        ctx_ = ServerContext(options_, error_);
        if (!ctx_)
            return false;
    }
    // With port 0 the system picks one, and port_ receives the number actually bound.
    listen_ = ListenLoopback(options_.port, options_.mode == Mode::Refuse ? 0 : 8, port_);
    if (listen_ < 0) {
        error_ = std::string("listen on 127.0.0.1: ") + std::strerror(errno);
        return false;
    }
    // Refusing: the port is bound, so that no other program takes it, but
    // nothing listens on it: every connection is refused.
    if (options_.mode == Mode::Refuse)
        std::swap(held_, listen_);
    // The logs are emptied before the thread starts, so nothing it appends can be lost to the
    // truncation.
    if (!options_.recordDir.empty()) {
        ::mkdir(options_.recordDir.c_str(), 0755);
        std::ofstream(options_.recordDir + "/requests.log", std::ios::trunc);
        if (ctx_)
            std::ofstream(options_.recordDir + "/tls.log", std::ios::trunc);
        std::ofstream(options_.recordDir + "/port", std::ios::trunc) << port_ << "\n";
    }
    if (!thread_.open()) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        CloseAll({&listen_, &held_});
        return false;
    }
    thread_.start([this] { serve(); });
    return true;
}

// Joining comes first because serve polls listen_ and makes sessions from ctx_. A repeated call is
// harmless: closed descriptors are -1 and SSL_CTX_free accepts null.
void BankHostSim::Stop()
{
    thread_.stop();
    CloseAll({&listen_, &held_});
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    ctx_ = nullptr;
}

std::vector<std::string> BankHostSim::handshakes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

void BankHostSim::noteHandshake(const std::string& line)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handshakes_.push_back(line);
        // The temporary stream is flushed and closed at the end of this statement, so whoever the
        // notification wakes finds the whole line in the file.
        if (!options_.recordDir.empty())
            std::ofstream(options_.recordDir + "/tls.log", std::ios::app) << line << "\n";
    }
    changed_.notify_all();
}

std::vector<std::string> BankHostSim::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int BankHostSim::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// `count` is a total, not a number of new requests, so the call returns at once when that many are
// already recorded. On timeout the result is false.
bool BankHostSim::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Blocks the serving thread until the socket is ready or Stop writes to the pipe. It does not tell
// which; callers loop and check running() again. The wake byte is left unread, so serve's own poll
// sees it too.
void BankHostSim::waitSocket(int fd, short events)
{
    struct pollfd p[2] = {{fd, events, 0}, {thread_.wakeFd(), POLLIN, 0}};
    ::poll(p, 2, -1);
}

// Plain or TLS; in blocks that reach the wire together.
void BankHostSim::sendAll(Client& client, const std::string& bytes)
{
    const int one = 1, zero = 0;
    const size_t blocks = options_.blocks > 1 ? static_cast<size_t>(options_.blocks) : 1;
    // Corked, TCP holds back partial segments, so separately written blocks can leave in shared
    // segments; uncorking below sends the remainder.
    if (blocks > 1)
        ::setsockopt(client.fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
    // Rounds up so that no more than `blocks` pieces result: 10 bytes in 3 blocks give step 4 and
    // pieces of 4, 4 and 2. An empty answer gives step 0, but the loop is then never entered.
    const size_t step = (bytes.size() + blocks - 1) / blocks;
    for (size_t from = 0; from < bytes.size() && thread_.running(); from += step) {
        const std::string block = bytes.substr(from, step);
        size_t done = 0;
        while (done < block.size() && thread_.running()) {
            if (client.ssl) {
                // After WANT_READ or WANT_WRITE OpenSSL expects the same buffer and length again;
                // `block` and `done` stay unchanged until the write succeeds.
                const int n = SSL_write(Ssl(client.ssl), block.data() + done, static_cast<int>(block.size() - done));
                if (n > 0) {
                    done += static_cast<size_t>(n);
                    continue;
                }
                const int err = SSL_get_error(Ssl(client.ssl), n);
                if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
                    return;  // the peer has gone
                // TLS may need to read before it can write, so the awaited direction comes from
                // OpenSSL.
                waitSocket(client.fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
                continue;
            }
            // Plain sockets are blocking, so MSG_DONTWAIT keeps a full send buffer from holding
            // the thread where Stop could not wake it. MSG_NOSIGNAL turns SIGPIPE into an error
            // return.
            const ssize_t n = ::send(client.fd, block.data() + done, block.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && (errno == EAGAIN || errno == EINTR))
                waitSocket(client.fd, POLLOUT);
            else
                return;  // the peer has gone
        }
    }
    if (blocks > 1)
        ::setsockopt(client.fd, IPPROTO_TCP, TCP_CORK, &zero, sizeof zero);
}

void BankHostSim::closeClient(Client& client)
{
    if (client.ssl) {
        // Sends the close notification without waiting for the peer's. SSL_free leaves the
        // descriptor open because SSL_set_fd does not pass ownership, hence the separate close
        // below.
        SSL_shutdown(Ssl(client.ssl));
        SSL_free(Ssl(client.ssl));
        client.ssl = nullptr;
    }
    if (client.fd >= 0)
        ::close(client.fd);
    // The -1 marks the client as finished: serve skips it and drops it from its list, and a second
    // closeClient does nothing.
    client.fd = -1;
}

// One step of the server's handshake: false when it failed.
bool BankHostSim::tlsAccept(Client& client)
{
    SSL* ssl = Ssl(client.ssl);
    const int rc = SSL_accept(ssl);
    if (rc == 1) {
        client.established = true;
        client.wantWrite = false;
        const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::string subject = "-";
        if (X509* peer = SSL_get1_peer_certificate(ssl)) {
            char name[256];
            X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
            subject = name;
            X509_free(peer);
        }
        noteHandshake(std::to_string(client.number) + " ok sni=" + (sni ? sni : "-") + " client=" + subject);
        return true;
    }
    const int err = SSL_get_error(ssl, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // Makes serve poll for POLLOUT as well; otherwise a handshake waiting to send might never
        // be resumed.
        client.wantWrite = err == SSL_ERROR_WANT_WRITE;
        return true;
    }
    std::string why = err == SSL_ERROR_SSL ? SslError() : "connection closed";
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        why += std::string(" (client certificate: ") + X509_verify_cert_error_string(verify) + ")";
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    noteHandshake(std::to_string(client.number) + " failed sni=" + (sni ? sni : "-") + " " + why);
    return false;
}

// False tells serve to close the client, after handing any bytes left in rx to onRequest. True
// means keep polling, unless onRequest has already closed it.
bool BankHostSim::readClient(Client& c)
{
    if (c.ssl && !c.established) {
        if (!tlsAccept(c))
            return false;  // nothing of a failed handshake is a request
        if (!c.established)
            return true;
    }
    char buf[1024];
    // Plain: one read per readiness; TLS: until the records are drained.
    do {
        ssize_t n;
        if (c.ssl) {
            // Draining is needed because OpenSSL can hold decrypted bytes that poll on the socket
            // would not report. WANT_READ is the normal way out.
            const int r = SSL_read(Ssl(c.ssl), buf, sizeof buf);
            if (r <= 0) {
                const int err = SSL_get_error(Ssl(c.ssl), r);
                return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE;
            }
            n = r;
        } else {
            n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
        }
        c.rx.append(buf, static_cast<size_t>(n));
        // A newline anywhere or kRequestMax bytes complete a request, and the whole buffer is
        // taken: "A\nB\n" from one read is one request. Without a newline, four full reads of 1024
        // reach 4096.
        if (c.rx.find('\n') != std::string::npos || c.rx.size() >= kRequestMax)
            onRequest(c);
    } while (c.ssl && c.fd >= 0);
    return true;
}

void BankHostSim::onRequest(Client& client)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before answering, so a client that has its answer can rely on the record being
        // there.
        requests_.push_back(client.rx);
        if (!options_.recordDir.empty())
            std::ofstream(options_.recordDir + "/requests.log", std::ios::app)
                << client.number << " " << Hex(client.rx) << "\n";
    }
    changed_.notify_all();
    client.rx.clear();
    if (options_.mode == Mode::Silent)
        return;
    sendAll(client, options_.answer);
    client.answered = true;
    if (options_.mode == Mode::Close)
        closeClient(client);
    if (options_.mode == Mode::Reset) {
        // Linger on with zero time makes close send a reset instead of an orderly end.
        const linger abort{1, 0};
        ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        // Freed here so that closeClient skips SSL_shutdown, which would send a close notification
        // before the reset.
        SSL_free(Ssl(client.ssl));
        client.ssl = nullptr;
        closeClient(client);
    }
}

void BankHostSim::serve()
{
    std::vector<Client> clients;
    int numbers = 0;
    while (thread_.running()) {
        // Rebuilt each round: entry 0 is the wake pipe, 1 the listening socket, and i belongs to
        // clients[i - 2]. In refuse mode listen_ is negative, which poll ignores.
        std::vector<struct pollfd> p = {{thread_.wakeFd(), POLLIN, 0}, {listen_, POLLIN, 0}};
        for (const auto& c : clients)
            p.push_back({c.fd, static_cast<short>(POLLIN | (c.wantWrite ? POLLOUT : 0)), 0});
        if (::poll(p.data(), p.size(), -1) <= 0)
            continue;
        if (p[0].revents)
            break;
        if (p[1].revents & POLLIN) {
            // TLS sockets must be non-blocking, or one unfinished handshake would stop the only
            // thread.
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | (ctx_ ? SOCK_NONBLOCK : 0));
            if (fd >= 0) {
                Client c;
                c.fd = fd;
                c.number = ++numbers;
                if (ctx_) {
                    c.ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
                    SSL_set_fd(Ssl(c.ssl), fd);
                    SSL_set_accept_state(Ssl(c.ssl));
                }
                clients.push_back(c);
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
            }
        }
        // The bound is p.size(), not clients.size(): a client accepted just above has no poll
        // entry until the next round.
        for (size_t i = 2; i < p.size(); ++i) {
            Client& c = clients[i - 2];
            if (!p[i].revents || c.fd < 0)
                continue;
            if (!readClient(c)) {
                if (!c.rx.empty())
                    onRequest(c);  // what came before the close is the request
                closeClient(c);
            }
        }
        // Closed clients are removed only after the loop, since erasing inside it would break the
        // match between p and clients.
        std::vector<Client> open;
        for (auto& c : clients)
            if (c.fd >= 0)
                open.push_back(c);
        clients.swap(open);
    }
    for (auto& c : clients)
        closeClient(c);
}

} // namespace bankhostsim
