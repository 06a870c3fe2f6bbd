// The terminal's host relay over TLS and its key exchange (user commands 16
// mode 1 with a certificate bundle, 18 and 17). The terminal holds the
// certificates and the client key; the library holds the network. States:
// 0 waiting for the keys, 1 connect, 2 wait for TCP, 3 wait for the
// handshake, 10 relaying, 99 ended.
//
// The bank host is verified against the CA certificate of the terminal's
// bundle (nothing else is trusted) and must be named by the host of field
// 70, which also goes as SNI when it is a name. TLS 1.2 at least; the
// system's security level stands. Key material is wiped once loaded and at
// every clear, and never logged; host data are logged as lengths only.
#include "cardlink/flog.h"
#include "cardlink/sa_com.h"
#include "platform/ticks.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

using cardlink::KorvelPacket;

// Internal: the terminal's side of the exchange, kept beside its inverse.
__attribute__((visibility("hidden"))) int sa_rsa_encode(uint8_t* dst, const uint8_t* data, int len);
__attribute__((visibility("hidden"))) int sa_des_encode(uint8_t* dst, const uint8_t* data, int len,
                                                       const uint8_t* key);

namespace {

// Limits both directions of command 17: a request of 16384 bytes is taken and one of 16385
// refused, and the host's data are stored up to the same size.
constexpr int kBuf = 16384;
constexpr int kPkeyBuf = 4096;
constexpr int kDesKeyBuf = 256;

enum SslState { S_KEYS = 0, S_CONNECT = 1, S_WAIT_TCP = 2, S_WAIT_TLS = 3, S_RELAY = 10, S_END = 99 };

// All bytes zero is the starting state of a session (S_KEYS, no time-out, nothing stored), except
// for sock, since 0 is a valid descriptor.
struct SslSession {
    char host[128];
    in_addr addr;
    uint16_t port;
    int tout_conn;  // s
    int sock;       // -1 when closed
    SSL* ssl;
    SSL_CTX* ctx;
    int state;
    // Works as a pair with state_tout: when this tick has come, sa_ssl_tt moves to the state held
    // there.
    uint32_t tout;  // ticks, 0 when none
    int state_tout;
    // The data pump.
    int pending, offset;
    // SSL_read may need the socket to take data and SSL_write may need it to deliver some. These
    // flags carry that crossed wish from one run of task_rw to the next, so that the right poll
    // event repeats the right call.
    bool read_wants_write, write_wants_read, read_blocked, peer_shutdown;
    bool want_write;  // the handshake waits for the socket to take data
    bool answered18;
    uint8_t wbuf[kBuf];
    // The first answer_len bytes of answer hold host data not fetched yet. They outlive the
    // connection until a fetch, a new request or sa_ssl_clr.
    int answer_len;
    uint8_t answer[kBuf];
};

SslSession s_session;
// Null until sa_ssl_ini and again after sa_ssl_clr, so the entry points test it before they touch
// the session.
SslSession* s_pss = nullptr;

// The key texts stand outside the session, so wiping the session does not reach them; wipe_keys
// does.
char s_pem_ca[16384];
char s_pem_cc[8192];
char s_pem_pkey[kPkeyBuf];
// Lives from get_rsa until take_keys has used it once; a null here makes evp_rsa return -1.
EVP_PKEY* s_rsa = nullptr;
uint8_t s_rsa_pub_mod[1025];

const char* const kBeginCert = "-----BEGIN CERTIFICATE-----";
const char* const kEndCert = "-----END CERTIFICATE-----";

// The TLS library writes to the socket without MSG_NOSIGNAL: a host that
// reset the connection must be an error of the relay, never a SIGPIPE that
// ends the register. SIGPIPE is held for this thread while the relay works,
// and one that its writes raised is taken before the mask is restored.
class HoldSigpipe {
public:
    HoldSigpipe()
    {
        // A SIGPIPE that was pending before is not ours to swallow. The check comes before the
        // signal is blocked, so that one raised by our own writes is not mistaken for it.
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~HoldSigpipe()
    {
        // A zero time-out makes sigtimedwait return at once when nothing is pending, so the loop
        // takes what is there and never waits.
        const timespec zero{0, 0};
        if (!wasPending_)
            while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
            }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    HoldSigpipe(const HoldSigpipe&) = delete;
    HoldSigpipe& operator=(const HoldSigpipe&) = delete;

private:
    sigset_t pipe_, old_;
    bool wasPending_ = false;
};

// Takes the oldest error off the library's queue. The text is in a static buffer, which the next
// call overwrites, so use it at once.
const char* ssl_err_text()
{
    static char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

void wipe_keys()
{
    OPENSSL_cleanse(s_pem_ca, sizeof s_pem_ca);
    OPENSSL_cleanse(s_pem_cc, sizeof s_pem_cc);
    OPENSSL_cleanse(s_pem_pkey, sizeof s_pem_pkey);
    OPENSSL_cleanse(s_rsa_pub_mod, sizeof s_rsa_pub_mod);
    // Freeing the key clears its private numbers.
    EVP_PKEY_free(s_rsa);
    s_rsa = nullptr;
}

// Entering a state clears its time-out, so ssl_set_tout must come after this call; the other way
// round the deadline would be lost. The log prints hexadecimal: going from 3 to S_RELAY shows as
// 03->0A, and S_END as 63.
void ssl_set_state(int state)
{
    if (state != s_pss->state)
        outlog(1, "SSL_STATE: %02X->%02X", s_pss->state, state);
    s_pss->state = state;
    s_pss->tout = 0;
}

void ssl_set_tout(int seconds, int next)
{
    const uint32_t t = Platform_Ticks() + Platform_MsToTicks(static_cast<uint64_t>(seconds > 0 ? seconds : 0) * 1000u);
    // Zero means no time-out, so a deadline that wraps to exactly 0 is moved one tick on.
    s_pss->tout = t ? t : 1;
    s_pss->state_tout = next;
    outlog(2, "SetSSLTout:%d state_tout:%d", seconds, next);
}

// The signed difference stays right when the tick counter wraps. With the deadline at 5 and the
// counter at 0xFFFFFFF0 the difference is -21, not yet passed; at 5 it is 0, passed. This holds
// for deadlines less than 2^31 ticks away.
bool tout_passed() { return s_pss->tout != 0 && static_cast<int32_t>(Platform_Ticks() - s_pss->tout) >= 0; }

void close_connection()
{
    // May be called in any state and more than once, as what is closed is marked null or -1. Our
    // closing alert is sent without waiting for the host's, and not at all once the host has
    // closed its side. The context stays until sa_ssl_clr.
    if (s_pss->ssl) {
        if (!s_pss->peer_shutdown)
            SSL_shutdown(s_pss->ssl);
        SSL_free(s_pss->ssl);
        s_pss->ssl = nullptr;
    }
    // SSL_set_fd leaves the descriptor with its caller, so SSL_free did not close it.
    if (s_pss->sock >= 0) {
        ::close(s_pss->sock);
        s_pss->sock = -1;
    }
}

// The handshake did not come about: the terminal hears it once, as the
// failure answer to command 18.
void fail_handshake(const char* why)
{
    outlog(0, "%s", why);
    close_connection();
    ssl_set_state(S_END);
    if (!s_pss->answered18) {
        s_pss->answered18 = true;
        sa_com_resp_to_pinpad(18, 1, nullptr, 0, nullptr, 0);
    }
}

void info_callback(const SSL* ssl, int where, int ret)
{
    const char* role = (where & SSL_ST_CONNECT) ? "SSL_connect" : (where & SSL_ST_ACCEPT) ? "SSL_accept" : "undefined";
    if (where & SSL_CB_LOOP) {
        outlog(1, "%s: %s", role, SSL_state_string_long(ssl));
    } else if (where & SSL_CB_ALERT) {
        // For an alert, ret packs the level and the description in one number, and the two string
        // functions each pick out their part.
        outlog(1, "SSL3 alert %s:%s:%s", (where & SSL_CB_READ) ? "read" : "write", SSL_alert_type_string_long(ret),
               SSL_alert_desc_string_long(ret));
    } else if (where & SSL_CB_EXIT) {
        // On a non-blocking socket SSL_connect leaves with a negative result each time it has to
        // wait, so that case is not a failure in itself and is logged at another level than a true
        // refusal.
        if (ret == 0)
            outlog(1, "%s:failed in %s", role, SSL_state_string_long(ssl));
        else if (ret < 0)
            outlog(9, "%s:error in %s", role, SSL_state_string_long(ssl));
    }
}

// The caller owns the certificate returned. Null comes back for an empty or malformed text. Only
// the first certificate in the text is read.
X509* read_cert(const char* pem, const char* what)
{
    BIO* bio = BIO_new_mem_buf(pem, -1);
    if (!bio) {
        outlog(0, "BIO_new_mem_buf('%s') error", what);
        return nullptr;
    }
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

// The terminal's client certificate and key, and its CA as the only anchor.
void load_keys()
{
    SSL_CTX* ctx = s_pss->ctx;
    outlog(1, "pkey_len=%d", static_cast<int>(std::strlen(s_pem_pkey)));
    outlog(1, "cc_len=%d", static_cast<int>(std::strlen(s_pem_cc)));
    outlog(1, "ca_len=%d", static_cast<int>(std::strlen(s_pem_ca)));
    // Without a client key the client certificate is not loaded either, and the host gets no
    // client authentication from us.
    if (s_pem_pkey[0]) {
        if (X509* cc = read_cert(s_pem_cc, "cc_data")) {
            const int rc = SSL_CTX_use_certificate(ctx, cc);
            outlog(rc == 1 ? 1 : 0, "SSL_CTX_use_certificate() rc=%d", rc);
            // The context holds its own reference, so ours is dropped here; the same goes for the
            // key and the CA below.
            X509_free(cc);
        } else {
            outlog(0, "PEM_read_bio_X509 failed");
        }
        if (BIO* bio = BIO_new_mem_buf(s_pem_pkey, -1)) {
            EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
            const int rc = key ? SSL_CTX_use_PrivateKey(ctx, key) : 0;
            if (rc == 1)
                outlog(1, "SSL_CTX_use_PrivateKey_file() rc=%d", rc);
            else
                outlog(0, "SSL_CTX_use_PrivateKey_file() rc=%d  err=%lu - %s", rc, ERR_peek_error(), ssl_err_text());
            EVP_PKEY_free(key);
            // Compares the private key with the certificate loaded before it, so the certificate
            // has to go in first. The result is only logged.
            const int ok = SSL_CTX_check_private_key(ctx);
            outlog(ok == 1 ? 1 : 0, "SSL_CTX_check_private_key() rc=%d", ok);
        } else {
            outlog(0, "BIO_new_mem_buf('pkey_data') error");
        }
    }
    if (X509* ca = read_cert(s_pem_ca, "ca_data")) {
        const int rc = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
        outlog(rc == 1 ? 1 : 0, "X509_STORE_add_cert rc=%d", rc);
        X509_free(ca);
    } else {
        outlog(0, "X509_STORE_add_cert rc=0");
    }
    // Loaded: the texts are no longer needed.
    OPENSSL_cleanse(s_pem_pkey, sizeof s_pem_pkey);
}

// The TLS connection object on the connected socket, set to verify that the
// host's certificate names the host of field 70.
bool start_handshake()
{
    // Must come before SSL_new, which takes over the certificate and key settings the context has
    // at that moment; keys loaded later would not reach this connection.
    load_keys();
    s_pss->ssl = SSL_new(s_pss->ctx);
    if (!s_pss->ssl) {
        outlog(0, "ERROR SSL_new() %lu - %s", ERR_peek_error(), ssl_err_text());
        return false;
    }
    if (SSL_set_fd(s_pss->ssl, s_pss->sock) != 1) {
        outlog(0, "ERROR SSL_set_fd() %lu - %s", ERR_peek_error(), ssl_err_text());
        return false;
    }
    in_addr dotted;
    // Decides how the host is matched: a dotted IPv4 literal against the addresses in the
    // certificate, anything else against its names.
    const bool isIp = ::inet_pton(AF_INET, s_pss->host, &dotted) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(s_pss->ssl);
    // A wildcard must stand for a whole label: "*." at the start of a name can match, "w*."
    // cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = isIp ? X509_VERIFY_PARAM_set1_ip_asc(param, s_pss->host) : SSL_set1_host(s_pss->ssl, s_pss->host);
    // An address literal is not a name for SNI.
    if (named != 1 || (!isIp && SSL_set_tlsext_host_name(s_pss->ssl, s_pss->host) != 1)) {
        outlog(0, "ERROR host name for verification: %s", s_pss->host);
        return false;
    }
    // SSL_write may then report only part of the data as written, which task_rw follows with
    // offset and pending, and a repeated write need not come from the same buffer address.
    SSL_set_mode(s_pss->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_connect_state(s_pss->ssl);
    // Sends the first message of the handshake. An error here is logged but not returned:
    // step_wait_tls calls SSL_connect again and settles the outcome.
    const int rc = SSL_connect(s_pss->ssl);
    const int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(s_pss->ssl, rc);
    // Tells sa_ssl_poll_fd which direction the handshake waits for.
    s_pss->want_write = err == SSL_ERROR_WANT_WRITE;
    if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
        outlog(0, "SSL_connect() %d - %s", err, ssl_err_text());
    return true;
}

void step_connect()
{
    SslSession& s = *s_pss;
    s.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.sock < 0) {
        outlog(0, "open_connection() - Error open socket: %s", std::strerror(errno));
        fail_handshake("Не удалось установить TCP соединение с процессингом");
        return;
    }
    // Everything after this relies on a socket that does not block: connect, the handshake steps
    // and the reads return at once, and the next sa_ssl_tt goes on from there.
    if (::fcntl(s.sock, F_SETFL, ::fcntl(s.sock, F_GETFL) | O_NONBLOCK) != 0)
        outlog(1, "S=%d err: ioctl (non-block) errno=%d", s.sock, errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = s.addr;
    to.sin_port = htons(s.port);
    outlog(0, "Connecting to: %s:%u", s.host, s.port);
    // EINPROGRESS is the usual result of a non-blocking connect. One that succeeds at once takes
    // the same path, because step_wait_tcp then finds the socket writable.
    if (::connect(s.sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        outlog(0, "ERROR %d - %s", errno, std::strerror(errno));
        fail_handshake("Не удалось установить TCP соединение с процессингом");
        return;
    }
    ssl_set_state(S_WAIT_TCP);
    ssl_set_tout(s.tout_conn, S_END);
}

void step_wait_tcp()
{
    SslSession& s = *s_pss;
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // The result of the background connect is left in SO_ERROR. It also reads 0 while the attempt
    // is still running, so a zero proves nothing yet and the poll below has to follow.
    if (::getsockopt(s.sock, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
        outlog(0, "ERROR %d - %s", soerr, std::strerror(soerr));
        fail_handshake("Не удалось установить TCP соединение с процессингом");
        return;
    }
    pollfd p{s.sock, POLLOUT, 0};
    const int rc = ::poll(&p, 1, 0);
    if (rc == 0)
        return;
    sockaddr_in peer;
    socklen_t plen = sizeof peer;
    // A socket that polls writable counts as connected only if it has a peer; getpeername fails
    // when it has none.
    if (rc < 0 || (p.revents & (POLLERR | POLLNVAL)) ||
        ::getpeername(s.sock, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) {
        outlog(0, rc < 0 ? "select() error" : "Connect error");
        fail_handshake("Не удалось установить TCP соединение с процессингом");
        return;
    }
    outlog(0, "Connected to: %s:%u", s.host, s.port);
    if (!start_handshake()) {
        fail_handshake("Не удалось установить TCP соединение с процессингом");
        return;
    }
    // The handshake gets the full connect time-out again, not the rest of the first one. With
    // tout_conn at 30 the terminal may wait up to about 60 seconds for its answer to command 18.
    ssl_set_state(S_WAIT_TLS);
    ssl_set_tout(s.tout_conn, S_END);
    outlog(0, "TCP Соединение с процессингом установлено");
}

void step_wait_tls()
{
    SslSession& s = *s_pss;
    // Each call carries the handshake as far as the data at hand allow, and is repeated on later
    // ticks until it returns 1 or a real error.
    const int rc = SSL_connect(s.ssl);
    if (rc != 1) {
        const int err = SSL_get_error(s.ssl, rc);
        s.want_write = err == SSL_ERROR_WANT_WRITE;
        switch (err) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: return;
        case SSL_ERROR_WANT_X509_LOOKUP:
            outlog(0, "test_ssl_connection err=%d - %s", err, "x509 lookup");
            outlog(0, "shouldn't be getting this.");
            return;
        case SSL_ERROR_SSL: outlog(0, "ssl handshake failure"); break;
        case SSL_ERROR_SYSCALL: outlog(0, "SSL_ERROR_SYSCALL"); break;
        case SSL_ERROR_ZERO_RETURN: outlog(0, "connection closed."); break;
        case SSL_ERROR_WANT_CONNECT: outlog(0, "want connect. sleep a while, try again."); break;
        default: return;
        }
        // A rejected host certificate shows up only as a general handshake failure, so the
        // verification result is logged beside it to give the cause.
        const long verify = SSL_get_verify_result(s.ssl);
        outlog(0, "test_ssl_connection err=%d - %s; verify %ld - %s", err, ssl_err_text(), verify,
               X509_verify_cert_error_string(verify));
        fail_handshake("Не удалось установить SSL соединение с процессингом");
        return;
    }
    const long verify = SSL_get_verify_result(s.ssl);
    if (verify == X509_V_OK)
        outlog(0, "SSL_get_verify_result() ok");
    outlog(0, "SSL_get_verify_result() rc=%ld - %s", verify, X509_verify_cert_error_string(verify));
    if (verify != X509_V_OK) {
        fail_handshake("Не удалось установить SSL соединение с процессингом");
        return;
    }
    outlog(0, "SSL Соединение с процессингом установлено (%s)", SSL_get_version(s.ssl));
    // The relay state is set before the answer goes out, so the session is already relaying when
    // the terminal hears of success and sends command 17.
    ssl_set_state(S_RELAY);
    s.answered18 = true;
    sa_com_resp_to_pinpad(18, 0, nullptr, 0, nullptr, 0);
}

// The connection broke: what was read stays for the terminal to fetch.
void end_relay(const char* why)
{
    // Nothing is sent to the terminal here. It learns of the end through its next command 17: a
    // request is refused, while a fetch still gets the stored data first and fails only after
    // that.
    outlog(0, "%s", why);
    close_connection();
    ssl_set_state(S_END);
}

// One run of the data pump: reads only into the free space of the answer
// store, so that what does not fit waits in the TLS buffers.
void task_rw(int waitMs)
{
    if (!s_pss) {
        outlog(0, "task_rw() NO s_pss");
        return;
    }
    SslSession& s = *s_pss;
    if (!s.ssl || s.state != S_RELAY)
        return;
    // With a full store no read event is asked for, as the socket would report readable on every
    // poll while nothing could be taken.
    const bool room = s.answer_len < kBuf;
    pollfd p{s.sock, 0, 0};
    if (room || s.write_wants_read)
        p.events |= POLLIN;
    if ((s.pending > 0 || s.read_wants_write) && !s.write_wants_read)
        p.events |= POLLOUT;
    // When there is nothing to wait for, poll is skipped and revents stays 0. An interrupted poll
    // just ends this run, and the next one tries again.
    if (p.events != 0 && ::poll(&p, 1, waitMs) < 0)
        return;
    // Hang-up and error count as readable so that SSL_read is called and reports how the
    // connection ended.
    const bool readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    const bool writable = (p.revents & POLLOUT) != 0;
    // Reading has three causes: new data on the socket, an earlier read that waited for the socket
    // to take data, or bytes already inside the TLS library. Poll cannot see the last kind, so
    // without SSL_has_pending they could lie there until the host sent more.
    if (room && ((readable && !s.write_wants_read) || (s.read_wants_write && writable) || SSL_has_pending(s.ssl))) {
        s.read_blocked = false;
        s.read_wants_write = false;
        // Reads on until the library has no more or the store is full. With 16000 bytes stored,
        // the next read may take at most 384.
        while (s.answer_len < kBuf && !s.read_blocked) {
            const int n = SSL_read(s.ssl, s.answer + s.answer_len, kBuf - s.answer_len);
            if (n > 0) {
                s.answer_len += n;
                outlog(1, "SSL <-[%d]", n);
                continue;
            }
            const int err = SSL_get_error(s.ssl, n);
            if (err == SSL_ERROR_WANT_READ) {
                s.read_blocked = true;
            } else if (err == SSL_ERROR_WANT_WRITE) {
                s.read_wants_write = true;
                break;
            } else if (err == SSL_ERROR_ZERO_RETURN) {
                // Set before end_relay so that close_connection does not answer with a shutdown of
                // its own.
                s.peer_shutdown = true;
                end_relay("SSL: the host closed the connection");
                return;
            } else {
                end_relay("SSL read error: connection ended");
                return;
            }
        }
    }
    if ((writable && s.pending > 0) || (s.write_wants_read && readable)) {
        // A write that had to wait is repeated with the same bytes and length, as the TLS library
        // demands; offset and pending change only after a success.
        const int n = SSL_write(s.ssl, s.wbuf + s.offset, s.pending);
        if (n > 0) {
            // The sum of offset and pending stays the request's length: of 1000 bytes with 600
            // written, 400 remain from offset 600, and the next run sends them.
            s.offset += n;
            s.pending -= n;
            s.write_wants_read = false;
            return;
        }
        const int err = SSL_get_error(s.ssl, n);
        if (err == SSL_ERROR_WANT_READ)
            s.write_wants_read = true;
        else if (err != SSL_ERROR_WANT_WRITE)
            end_relay("SSL write error: connection ended");
    }
}

// Sends the terminal's data to the host: true once all is written within the
// connect time-out.
bool sa_ssl_write(const uint8_t* data, int len)
{
    // The caller must have checked that len is from 1 to kBuf, because the copy into wbuf has no
    // check of its own.
    SslSession& s = *s_pss;
    outlog(1, "SSL -> [%d]", len);
    std::memcpy(s.wbuf, data, static_cast<size_t>(len));
    s.pending = len;
    s.offset = 0;
    const uint32_t until = Platform_Ticks() + Platform_MsToTicks(static_cast<uint64_t>(s.tout_conn) * 1000u);
    // Each pass waits up to a millisecond for the socket. The same pump also reads, so an early
    // reply is stored while the request is still going out, and a broken connection leaves the
    // relay state and ends the loop.
    while (s.pending > 0 && s.state == S_RELAY && static_cast<int32_t>(Platform_Ticks() - until) < 0)
        task_rw(1);
    const bool done = s.pending == 0 && s.state == S_RELAY;
    OPENSSL_cleanse(s.wbuf, static_cast<size_t>(len));
    if (!done) {
        outlog(0, "SSL write not complete: %d of %d bytes", s.offset, len);
        // The buffer has just been wiped, so a count left here would make a later pump run send
        // zeros to the host as data.
        s.pending = 0;
    }
    return done;
}

// The bundle's text after `from` up to `to` (with `to` itself when
// `withEnd`), into `dst`: false when not found or empty.
bool bundle_part(const char* from, const char* to, bool withEnd, char* dst, size_t size)
{
    const char* end = std::strstr(from, to);
    if (!end)
        return false;
    if (withEnd)
        end += std::strlen(to);
    // The part runs from `from` up to end, so its length is zero when the closing mark follows at
    // once, and that counts as not found.
    const size_t n = static_cast<size_t>(end - from);
    if (n == 0)
        return false;
    // Keeps one byte for the terminating zero: a store of 8192 bytes takes at most 8191 of text.
    const size_t copy = n < size - 1 ? n : size - 1;
    std::memcpy(dst, from, copy);
    dst[copy] = 0;
    return true;
}

// Returns the number of bytes written to dst, or -1 on any failure. dst must have room for the key
// size, 128 bytes for the 1024-bit key of get_rsa. Before the call `out` states that room, after
// it the true length.
int evp_rsa(bool decrypt, int padding, uint8_t* dst, const uint8_t* data, int len)
{
    if (!s_rsa)
        return -1;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s_rsa, nullptr);
    size_t out = static_cast<size_t>(EVP_PKEY_get_size(s_rsa));
    int rc = ctx && (decrypt ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_encrypt_init(ctx)) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // A bad padding must fail, not decrypt to a made-up key.
    if (rc && decrypt && padding == RSA_PKCS1_PADDING) {
        // A made-up result could by chance be 16 or 24 bytes long and pass the length check in
        // take_keys.
        unsigned int off = 0;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
                               OSSL_PARAM_construct_end()};
        rc = EVP_PKEY_CTX_set_params(ctx, params) == 1;
    }
#endif
    if (rc)
        rc = (decrypt ? EVP_PKEY_decrypt(ctx, dst, &out, data, static_cast<size_t>(len))
                      : EVP_PKEY_encrypt(ctx, dst, &out, data, static_cast<size_t>(len))) == 1;
    EVP_PKEY_CTX_free(ctx);
    return rc ? static_cast<int>(out) : -1;
}

// Two-key (16-byte key) or three-key (24) Triple DES in ECB.
int evp_des(bool decrypt, bool pad, uint8_t* dst, const uint8_t* data, int len, const uint8_t* key, int keyLen)
{
    // Returns the output length or -1. With padding the output is 1 to 8 bytes longer than the
    // input, so 16 bytes become 24 and dst needs that room. Without padding len must be a multiple
    // of 8, or the final step fails.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Any length but 24 selects the two-key form, which reads 16 bytes of key, so the caller has
    // to check keyLen first.
    const EVP_CIPHER* cipher = keyLen == 24 ? EVP_des_ede3_ecb() : EVP_des_ede_ecb();
    // ECB takes no initialisation vector; the protocol hands one all the same.
    static const unsigned char iv[8] = {'1', '2', '3', '4', '5', 0, 0, 0};
    int n = 0, fin = 0;
    int rc = ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, decrypt ? 0 : 1) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1;
    if (rc) {
        rc = EVP_CipherUpdate(ctx, dst, &n, data, len);
        outlog(1, decrypt ? "EVP_DecryptUpdate() rc=%d out_len=%d" : "EVP_EncryptUpdate() rc=%d out_len=%d", rc, n);
        if (rc == 1) {
            rc = EVP_CipherFinal_ex(ctx, dst + n, &fin);
            outlog(1, decrypt ? "EVP_DecryptFinal() rc=%d out_len=%d" : "EVP_EncryptFinal() rc=%d out_len=%d", rc, fin);
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    return rc == 1 ? n + fin : -1;
}

// The Triple-DES key of field 69, unwrapped with the exchange's RSA key, and
// the client key of field 70 decrypted with it into s_pem_pkey: false when
// either is refused.
bool take_keys(const KorvelPacket& pkt)
{
    uint8_t desKey[kDesKeyBuf];
    // Stays -1 when field 69 is empty or over 256 bytes, which the length test below then refuses
    // like a failed decryption.
    int keyLen = -1;
    const cardlink::SAField& f69 = pkt.GetField(cardlink::F_DATA69);
    if (f69.GetLen() > 0) {
        outlog(1, "<- [%d] (lmsg69 des_key)", f69.GetLen());
        if (f69.GetLen() <= kDesKeyBuf)
            keyLen = sa_rsa_decode(desKey, reinterpret_cast<const uint8_t*>(f69.GetChar()), f69.GetLen());
    }
    // The exchange key is spent once the Triple-DES key is out.
    EVP_PKEY_free(s_rsa);
    s_rsa = nullptr;
    bool ok = keyLen == 16 || keyLen == 24;
    if (!ok)
        outlog(0, "cmd18: the Triple-DES key is %d bytes, not 16 or 24: refused", keyLen);
    const cardlink::SAField& f70 = pkt.GetField(cardlink::F_DATA70);
    // An absent field 70 is no error: s_pem_pkey stays as it was, and if it is empty load_keys
    // goes on without a client certificate.
    if (ok && f70.GetLen() > 0) {
        outlog(1, "<- [%d] (lmsg70)", f70.GetLen());
        outlog(1, "---");
        // The key text and its terminating zero must fit.
        ok = f70.GetLen() < kPkeyBuf;
        if (!ok)
            outlog(0, "cmd18: the client key of %d bytes is over %d: refused", f70.GetLen(), kPkeyBuf);
        const int n = ok ? sa_des_decode(reinterpret_cast<uint8_t*>(s_pem_pkey),
                                         reinterpret_cast<const uint8_t*>(f70.GetChar()), f70.GetLen(), desKey, keyLen)
                         : -1;
        ok = ok && n >= 0;
        // Decryption strips no padding, so n is a multiple of 8 and at most 4088 here, which
        // leaves room for the zero. After a failure the text becomes empty.
        s_pem_pkey[n > 0 ? n : 0] = 0;
    }
    OPENSSL_cleanse(desKey, sizeof desKey);
    return ok;
}

void cmd17_failure(const char* why)
{
    outlog(0, "%s", why);
    sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
}

} // namespace

// Adds no padding itself: data must be exactly as long as the modulus, 128 bytes, already padded
// in the form sa_rsa_decode expects.
int sa_rsa_encode(uint8_t* dst, const uint8_t* data, int len)
{
    const int rc = evp_rsa(false, RSA_NO_PADDING, dst, data, len);
    outlog(1, "RSA_public_encrypt() rc=%d", rc);
    return rc;
}

// Adds padding that sa_des_decode does not remove, so a round trip returns the data with 1 to 8
// extra bytes at the end.
int sa_des_encode(uint8_t* dst, const uint8_t* data, int len, const uint8_t* key)
{
    return evp_des(false, true, dst, data, len, key, 16);
}

extern "C" {

// Has to come first. It clears any earlier session together with the exchange key and the
// certificate texts, so get_rsa, sa_ssl_set_ca, sa_ssl_set_cc and the other setters only have
// effect when called after it.
int sa_ssl_ini()
{
    sa_ssl_clr();
    std::memset(&s_session, 0, sizeof s_session);
    s_session.sock = -1;
    s_pss = &s_session;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    s_pss->ctx = SSL_CTX_new(TLS_client_method());
    if (!s_pss->ctx) {
        outlog(0, "SSL_CTX_new() %s", ssl_err_text());
        return 1;
    }
    SSL_CTX_set_min_proto_version(s_pss->ctx, TLS1_2_VERSION);
    // The bundle's CA is the only trust anchor: no default paths.
    SSL_CTX_set_verify(s_pss->ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_info_callback(s_pss->ctx, info_callback);
    return 1;
}

// May be called at any time and repeatedly. The key texts are wiped even when no session exists,
// because they can be filled without one.
void sa_ssl_clr()
{
    wipe_keys();
    if (!s_pss)
        return;
    // Closing can still write a shutdown alert to a connection the host has reset.
    HoldSigpipe hold;
    close_connection();
    SSL_CTX_free(s_pss->ctx);
    OPENSSL_cleanse(s_pss, sizeof *s_pss);
    s_pss->sock = -1;
    s_pss = nullptr;
}

void sa_ssl_set_host(const char* host)
{
    if (!s_pss) {
        outlog(0, "sa_ssl_set_host() NO s_pss");
        return;
    }
    // A name over 127 characters is cut. This text is used for the log, the certificate check and
    // SNI, never for finding the address.
    std::snprintf(s_pss->host, sizeof s_pss->host, "%s", host);
}

// This is where step_connect connects to; no name is looked up. The address is used as it stands,
// so it must be in network byte order, while the port is given in host order and converted there.
void sa_ssl_set_addr(in_addr addr)
{
    if (s_pss)
        s_pss->addr = addr;
}

void sa_ssl_set_port(uint16_t port)
{
    if (!s_pss) {
        outlog(0, "sa_ssl_set_port() NO s_pss");
        return;
    }
    s_pss->port = port;
}

void sa_ssl_set_tout_conn(int seconds)
{
    if (!s_pss) {
        outlog(0, "sa_ssl_set_tout_conn() NO s_pss");
        return;
    }
    // Used three times over: for the TCP connect, for the handshake and for each request sent to
    // the host.
    s_pss->tout_conn = seconds;
}

int sa_ssl_set_ca(const char* bundle)
{
    s_pem_ca[0] = 0;
    const char* ca = bundle ? std::strstr(bundle, "CA:") : nullptr;
    // The certificate must follow "CA:" directly, and the text kept ends just before the next
    // "CC:". Base64 has no colon, so neither mark can turn up inside the encoded data.
    if (!ca || std::strncmp(ca + 3, kBeginCert, std::strlen(kBeginCert)) != 0 ||
        !bundle_part(ca + 3, "CC:", false, s_pem_ca, sizeof s_pem_ca)) {
        outlog(0, "ERROR sa_ssl_set_ca()");
        s_pem_ca[0] = 0;
        return 0;
    }
    return 1;
}

int sa_ssl_set_cc(const char* bundle)
{
    s_pem_cc[0] = 0;
    const char* cc = bundle ? std::strstr(bundle, "CC:") : nullptr;
    // Takes the text from behind "CC:" through the first end mark, which has to be included for
    // the PEM reader to accept it.
    if (!cc || !bundle_part(cc + 3, kEndCert, true, s_pem_cc, sizeof s_pem_cc)) {
        outlog(0, "ERROR sa_ssl_set_cc()");
        s_pem_cc[0] = 0;
        return 0;
    }
    return 1;
}

// Makes a new key pair on every call and drops the last one, so a Triple-DES key wrapped for an
// older modulus can no longer be unwrapped. exponent needs room for 8 bytes; the usual 65537 takes
// 3 (01 00 01). The modulus pointer refers to a static buffer that holds until the next call or
// wipe_keys. Returns the modulus length, 128, or 0 on failure.
int get_rsa(uint8_t* exponent, int* exponentLen, const uint8_t** modulus)
{
    EVP_PKEY_free(s_rsa);
    s_rsa = EVP_RSA_gen(1024);
    BIGNUM *n = nullptr, *e = nullptr;
    int modLen = 0;
    if (s_rsa && EVP_PKEY_get_bn_param(s_rsa, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
        EVP_PKEY_get_bn_param(s_rsa, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && BN_num_bytes(e) <= 8) {
        outlog(2, "RSA_size()=%d", EVP_PKEY_get_size(s_rsa));
        // Pads with leading zeros to the full key size, so the terminal gets a modulus of fixed
        // length.
        modLen = BN_bn2binpad(n, s_rsa_pub_mod, EVP_PKEY_get_size(s_rsa));
        *exponentLen = BN_bn2bin(e, exponent);
        outlog(2, "RSA pub_mod[%d]", modLen);
        outlog(2, "RSA pub_exp[%d]", *exponentLen);
    } else {
        outlog(0, "NO RSA!");
        modLen = 0;
    }
    BN_free(n);
    BN_free(e);
    *modulus = s_rsa_pub_mod;
    return modLen > 0 ? modLen : 0;
}

int sa_rsa_decode(uint8_t* dst, const uint8_t* data, int len)
{
    const int rc = evp_rsa(true, RSA_PKCS1_PADDING, dst, data, len);
    outlog(1, "RSA_private_decrypt() rc=%d", rc);
    return rc;
}

int sa_des_decode(uint8_t* dst, const uint8_t* data, int len, const uint8_t* key, int keyLen)
{
    return evp_des(true, false, dst, data, len, key, keyLen);
}

void sa_ssl_tt()
{
    if (!s_pss) {
        outlog(0, "sa_ssl_tt() NO s_pss");
        return;
    }
    HoldSigpipe hold;
    // The deadline is checked before the state's own step, so a connection that completes only
    // after it is not taken up any more. S_END then has no step in the switch below.
    if (tout_passed()) {
        outlog(0, "SSL_TOUT: S0=%d S1=%d", s_pss->state, s_pss->state_tout);
        const int next = s_pss->state_tout;
        if (s_pss->state == S_WAIT_TCP || s_pss->state == S_WAIT_TLS)
            fail_handshake("Не удалось установить SSL соединение с процессингом");
        ssl_set_state(next);
    }
    switch (s_pss->state) {
    case S_CONNECT: step_connect(); break;
    case S_WAIT_TCP: step_wait_tcp(); break;
    case S_WAIT_TLS: step_wait_tls(); break;
    case S_RELAY: task_rw(1); break;
    default: break;
    }
}

// Tells the caller's wait loop which event should wake it for the next sa_ssl_tt. Returns 0 when
// there is no socket or nothing to wait for, as with a full answer store, where a readable socket
// would wake the loop without end.
int sa_ssl_poll_fd(pollfd* fd)
{
    if (!s_pss || s_pss->sock < 0)
        return 0;
    short events = 0;
    if (s_pss->state == S_WAIT_TCP)
        events = POLLOUT;
    else if (s_pss->state == S_WAIT_TLS)
        events = s_pss->want_write ? POLLOUT : POLLIN;
    else if (s_pss->state == S_RELAY && s_pss->answer_len < kBuf)
        events = POLLIN;
    if (events == 0)
        return 0;
    *fd = {s_pss->sock, events, 0};
    return 1;
}

// In this state there is no socket to wait on yet, so the caller learns here that sa_ssl_tt has
// work to do at once.
int sa_ssl_busy() { return s_pss && s_pss->state == S_CONNECT; }

void sa_ssl_on_cmd18(int mode, KorvelPacket* pkt)
{
    if (mode != 2) {
        outlog(0, "cmd18 unknown mode");
        return;
    }
    // Accepted once per session: both success and refusal leave S_KEYS, and only sa_ssl_ini brings
    // it back.
    if (!s_pss || s_pss->state != S_KEYS) {
        outlog(0, "cmd18 without a key exchange: refused");
        sa_com_resp_to_pinpad(18, 1, nullptr, 0, nullptr, 0);
        return;
    }
    if (!take_keys(*pkt)) {
        // Decryption may have left part of the key text behind before it failed.
        OPENSSL_cleanse(s_pem_pkey, sizeof s_pem_pkey);
        s_pss->answered18 = true;
        ssl_set_state(S_END);
        sa_com_resp_to_pinpad(18, 1, nullptr, 0, nullptr, 0);
        return;
    }
    // No answer is sent yet. The next sa_ssl_tt starts connecting, and the answer to command 18
    // follows from step_wait_tls or fail_handshake.
    ssl_set_state(S_CONNECT);
}

void sa_ssl_on_cmd17(int mode, KorvelPacket* pkt)
{
    const bool connected = s_pss && s_pss->ssl && s_pss->sock >= 0;
    // What the host sent before it closed is still handed over.
    const bool leftover = s_pss && mode == 1 && s_pss->answer_len > 0;
    if (!connected && !leftover) {
        cmd17_failure("ERROR no SSL connection");
        return;
    }
    SslSession& s = *s_pss;
    HoldSigpipe hold;
    if (mode == 0) {
        const cardlink::SAField& f70 = pkt->GetField(cardlink::F_DATA70);
        if (f70.GetLen() == 0 || f70.GetLen() > kBuf) {
            outlog(0, "-> to host [%d]: not sent (empty or over %d)", f70.GetLen(), kBuf);
            sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
            return;
        }
        outlog(1, "-> to host [%d] ", f70.GetLen());
        if (s.answer_len > 0)
            outlog(0, "%d bytes of the host not fetched before the next request: dropped", s.answer_len);
        // Leftovers of the previous exchange must go before the request is sent, or the next fetch
        // would hand them over as the start of the new reply.
        OPENSSL_cleanse(s.answer, static_cast<size_t>(s.answer_len));
        s.answer_len = 0;
        if (!sa_ssl_write(reinterpret_cast<const uint8_t*>(f70.GetChar()), f70.GetLen())) {
            sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
            return;
        }
        outlog(0, "Запрос на процессинг переслан");
        sa_com_resp_to_pinpad(17, 0, nullptr, 0, nullptr, 0);
    } else if (mode == 1) {
        // What the host sent before this fetch reached the line is taken first.
        for (int pass = 0; pass < 64 && s.state == S_RELAY && s.answer_len < kBuf; ++pass) {
            // Polls without waiting and stops at the first pass that adds nothing. The limit on
            // passes keeps a host that sends without pause from holding up the terminal's answer.
            const int before = s.answer_len;
            task_rw(0);
            if (s.answer_len == before)
                break;
        }
        if (s.answer_len > 0) {
            outlog(0, "Получен ответ процессинга");
            outlog(1, "<- from host [%d]", s.answer_len);
            sa_com_resp_to_pinpad(17, 0, s.answer, s.answer_len, nullptr, 0);
            OPENSSL_cleanse(s.answer, static_cast<size_t>(s.answer_len));
            s.answer_len = 0;
        } else {
            // Status 1 also stands for no data yet, so the terminal may simply ask again while the
            // connection lives.
            sa_com_resp_to_pinpad(17, 1, nullptr, 0, nullptr, 0);
        }
    } else {
        outlog(0, "unknown mode");
    }
}

} // extern "C"
