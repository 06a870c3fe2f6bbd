// cabsim's reading of one HTTP/1.1 request and its byte stream.
#include "http.h"
#include "simcommon/sockets.h"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace cabsim {

namespace {

using simcommon::Lower;

// Checked before each read, so a head may run past it by one read of up to 16384 bytes.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;  // a register image fits
// Limits each wait for bytes, not the whole request: the time starts anew with every read.
constexpr int kReadTimeoutMs = 10000;

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    // Blank text has to leave here, as substr throws on a start of npos.
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape counts only with two hex digits after it: in "%20x" they give 2 * 16 + 0 = 32,
        // a space. A "%" without them, as in "%zz" or at the very end, stays as it is.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Reads until `buffer` holds at least `size` bytes.
bool ReadUpTo(Stream& stream, std::string& buffer, size_t size)
{
    while (buffer.size() < size) {
        if (!stream.Read(buffer))
            return false;
    }
    return true;
}

// Decodes a chunked body from `raw` (reading more as needed) into `out`.
bool ReadChunked(Stream& stream, std::string& raw, std::string& out, std::string& reason)
{
    // Offset of the next undecoded byte; raw keeps what is already decoded. For "5\r\nhello\r\n"
    // the size line ends at 1, `at` becomes 3, raw must hold 3 + 5 + 2 = 10 bytes, and the next
    // size line starts at 10.
    size_t at = 0;
    for (;;) {
        size_t lineEnd;
        while ((lineEnd = raw.find("\r\n", at)) == std::string::npos) {
            if (raw.size() - at > 1024 || !stream.Read(raw)) {
                reason = "cut chunk size line";
                return false;
            }
        }
        char* end = nullptr;
        // Parsing stops at the first character that is no hex digit, so a chunk extension after
        // ";" is ignored.
        const unsigned long long size = std::strtoull(raw.c_str() + at, &end, 16);
        if (end == raw.c_str() + at || out.size() + size > kMaxBody) {
            reason = "bad chunk size";
            return false;
        }
        at = lineEnd + 2;
        if (size == 0)
            return true;  // trailers, if any, are left unread
        if (!ReadUpTo(stream, raw, at + size + 2)) {
            reason = "cut chunk";
            return false;
        }
        out.append(raw, at, size);
        at += size + 2;
    }
}

}  // namespace

bool Stream::Read(std::string& buffer)
{
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling for them
    // could wait out the time-out with data at hand.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int n;
        while ((n = ::poll(fds, 2, kReadTimeoutMs)) < 0 && errno == EINTR) {
        }
        // The stop pipe wins even when the socket has data too.
        if (n <= 0 || fds[1].revents)
            return false;
    }
    char chunk[16384];
    const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk)
                       : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
    if (n <= 0)
        return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

bool Stream::Write(const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // Either call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error; without it SIGPIPE could end the whole process.
        const int n = ssl_ ? SSL_write(ssl_, data + done, static_cast<int>(size - done))
                           : static_cast<int>(::send(fd_, data + done, size - done, MSG_NOSIGNAL));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Stream::Hold(int ms)
{
    for (;;) {
        // POLLRDHUP reports the peer closing its sending side; POLLIN is left out for the socket,
        // so unread request bytes do not end the wait.
        pollfd fds[2] = {{fd_, POLLRDHUP, 0}, {stopFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, ms);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is poll's time-out; with `ms` at -1 that cannot happen, so such a hold ends in
        // false.
        return n == 0;
    }
}

// An absent header and an empty one both give "". The name must be lower-case, as ReadRequest
// stores the keys that way.
std::string Request::Header(const std::string& lowerName) const
{
    const auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
}

// Works in wire order: head, request line, headers, the interim answer, then the body. On false,
// `out` may already be partly filled.
bool ReadRequest(Stream& stream, Request& out, std::string& reason)
{
    std::string raw;
    size_t headEnd;
    while ((headEnd = raw.find("\r\n\r\n")) == std::string::npos) {
        if (raw.size() > kMaxHead || !stream.Read(raw)) {
            reason = raw.empty() ? "no request" : "cut request head";
            return false;
        }
    }
    const std::string head = raw.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' ');
    // A missing first space carries its npos into sp2, so one test below covers both. For "GET
    // /a?b=1 HTTP/1.1" the spaces are at 3 and 10, the target is the 6 characters from 4, the path
    // "/a" and the query "b=1".
    const size_t sp2 = sp1 == std::string::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || requestLine.compare(sp2 + 1, 5, "HTTP/") != 0) {
        reason = "unreadable request line";
        return false;
    }
    out.method = requestLine.substr(0, sp1);
    const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t question = target.find('?');
    out.path = target.substr(0, question);
    out.query = question == std::string::npos ? "" : target.substr(question + 1);
    // lineEnd is the line end before the header to read; it is npos from the start when the head
    // is a request line alone.
    while (lineEnd != std::string::npos) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? next : next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            reason = "bad header line";
            return false;
        }
        // A repeated header keeps its last value.
        out.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
        lineEnd = next;
    }
    // What was read past the blank line is the start of the body and stays in raw.
    raw.erase(0, headEnd + 4);
    // Must come before the body is read: a client that sent this header may hold its body back
    // until it gets the interim answer.
    if (Lower(out.Header("expect")) == "100-continue" && !stream.Write("HTTP/1.1 100 Continue\r\n\r\n")) {
        reason = "client gone";
        return false;
    }
    // Tested before Content-Length, which is therefore ignored when a request carries both.
    if (Lower(out.Header("transfer-encoding")).find("chunked") != std::string::npos)
        return ReadChunked(stream, raw, out.body, reason);
    const std::string length = out.Header("content-length");
    char* end = nullptr;
    const unsigned long long size = length.empty() ? 0 : std::strtoull(length.c_str(), &end, 10);
    // Digits followed by anything else, such as "12x", are refused; no header at all means an
    // empty body.
    if ((!length.empty() && *end != '\0') || size > kMaxBody) {
        reason = "bad Content-Length";
        return false;
    }
    if (!ReadUpTo(stream, raw, size)) {
        reason = "cut request body";
        return false;
    }
    out.body = raw.substr(0, size);
    return true;
}

std::map<std::string, std::string> ParseQuery(const std::string& query)
{
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at <= query.size() && !query.empty()) {
        const size_t amp = query.find('&', at);
        const std::string pair = query.substr(at, amp == std::string::npos ? amp : amp - at);
        // Pairs are split before decoding, so an encoded "%26" or "%3D" stays part of its key or
        // value. A pair without "=" gets an empty value.
        const size_t eq = pair.find('=');
        if (!pair.empty())
            out[PercentDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        at = amp + 1;
    }
    return out;
}

std::string Base64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes above 127 from turning negative and setting the bits of their
        // neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    // One byte left gives two digits and two "=": "M" is 77, so 77 >> 2 = 19 is "T", the low two
    // bits shifted up give 16, "Q", and the result is "TQ==".
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
    }
    return out;
}

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace cabsim
