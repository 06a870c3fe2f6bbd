// utmsim's HTTP serving and its cheque book. Requests are read one per
// connection (the answer closes it), so the serving thread handles them in turn.
#include "utmsim/server.h"
#include "simcommon/sockets.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <pugixml.hpp>
#include <sys/socket.h>
#include <unistd.h>

namespace utmsim {

namespace {

using simcommon::Lower;
using simcommon::SendAll;

// Distance between a cheque's number and that of its counterpart: 1000004 cancels 4.
constexpr uint64_t kCounterpart = 1000000;
// One mebibyte. It bounds both the declared body length in Handle and what ReadMore lets a buffer
// grow to.
constexpr size_t kMaxRequest = 1 << 20;
// Limits each single wait for bytes, not a whole request: every ReadMore call starts it anew.
constexpr int kReadTimeoutMs = 5000;

// The simulator's log: one line per refused request, on standard output.
void LogLine(const std::string& text)
{
    std::printf("utmsim: %s\n", text.c_str());
    // Flushed at once, so the line is visible while the program still runs even when standard
    // output is a pipe or a file.
    std::fflush(stdout);
}

// Reads more bytes into `buffer`; false on end, error or time-out.
bool ReadMore(int fd, std::string& buffer)
{
    pollfd p{fd, POLLIN, 0};
    // Zero is the time-out and a negative value an error; callers treat both like a closed
    // connection.
    if (::poll(&p, 1, kReadTimeoutMs) <= 0)
        return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    buffer.append(chunk, static_cast<size_t>(n));
    // The bytes are already appended when the limit is found exceeded, so a caller must drop the
    // buffer on false and not parse it.
    return buffer.size() <= kMaxRequest;
}

const char* Reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Internal Server Error";
    }
}

bool IsDigits(const std::string& text) { return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos; }

// "-?digits.dd" with `fraction` digits after the point.
bool IsFixed(const std::string& text, size_t fraction)
{
    // For "-1.50" and fraction 2 the sign goes first, leaving "1.50" with the point at 1, and 4 -
    // 1 - 1 = 2 digits follow it. ".50" fails because IsDigits refuses an empty whole part, and
    // "1.5" fails on the count.
    const std::string body = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    const size_t point = body.find('.');
    return point != std::string::npos && IsDigits(body.substr(0, point)) && body.size() - point - 1 == fraction &&
           IsDigits(body.substr(point + 1));
}

// Works on the text, so no rounding can disturb the comparison of prices: "1.50" gives "-1.50" and
// back again. TakeCheque passes only prices that IsFixed has accepted.
std::string Negated(const std::string& price) { return price[0] == '-' ? price.substr(1) : "-" + price; }

// The value of `key="..."` in a header line, empty when absent.
std::string HeaderParam(const std::string& line, const std::string& key)
{
    const std::string marker = key + "=\"";
    size_t at = 0;
    while ((at = line.find(marker, at)) != std::string::npos) {
        // The key must start a parameter. Without this test, looking for name in a line where
        // filename="c.xml" comes first would stop inside filename and return c.xml.
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ';')
            break;
        at += marker.size();
    }
    if (at == std::string::npos)
        return "";
    const size_t start = at + marker.size();
    const size_t end = line.find('"', start);
    // A value whose closing quote is missing counts as absent.
    return end == std::string::npos ? "" : line.substr(start, end - start);
}

// Escapes the characters that element text cannot hold raw. TakeCheque needs it for the ampersands
// between the query parameters of the cheque URL.
std::string XmlText(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    return out;
}

// The name comes from the request and becomes part of a file name under the configured directory.
// It may have 1 to 63 characters, slashes are outside the allowed set and a leading dot is
// refused, so it cannot add a directory level.
bool SafeName(const std::string& name)
{
    return !name.empty() && name.size() < 64 &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") ==
               std::string::npos &&
           name[0] != '.';
}

}  // namespace

// On an unknown name `out` keeps its former value.
bool ModeFromText(const std::string& text, Mode& out)
{
    static const std::map<std::string, Mode> modes = {
        {"normal", Mode::Normal},       {"empty-sign", Mode::EmptySign}, {"not-xml", Mode::NotXml},
        {"status500", Mode::Status500}, {"probe404", Mode::Probe404},    {"probe500", Mode::Probe500},
        {"refuse", Mode::Refuse},       {"silent", Mode::Silent},        {"slow", Mode::Slow},
    };
    const auto it = modes.find(text);
    if (it == modes.end())
        return false;
    out = it->second;
    return true;
}

bool ParseCheque(const std::string& xml, Cheque& out, std::string& reason)
{
    pugi::xml_document doc;
    // pugixml leaves the declaration out of the tree by default. Without parse_declaration the
    // first child would be the root element, and every document would be refused for having no
    // declaration.
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration)) {
        reason = "not XML";
        return false;
    }
    const pugi::xml_node decl = doc.first_child();
    if (decl.type() != pugi::node_declaration || std::string(decl.attribute("version").value()) != "1.0") {
        reason = "no declaration";
        return false;
    }
    const pugi::xml_node root = decl.next_sibling();
    // A missing root gives a null node whose name is empty, so it is refused here too. The sibling
    // test refuses a second top-level element, which pugixml itself lets through.
    if (std::string(root.name()) != "Cheque" || root.next_sibling()) {
        reason = "root is not Cheque";
        return false;
    }
    static const char* const kHeader[] = {"inn", "kpp", "address", "name", "kassa", "shift", "number", "datetime"};
    pugi::xml_attribute attr = root.first_attribute();
    // Walks the attributes in step with the list, so both the names and their order must match
    // exactly. Afterwards `attr` is null unless there is a ninth attribute, which the next check
    // refuses.
    for (const char* name : kHeader) {
        if (!attr || std::string(attr.name()) != name) {
            reason = std::string("Cheque attribute ") + name + " missing or out of order";
            return false;
        }
        attr = attr.next_attribute();
    }
    if (attr || !IsDigits(root.attribute("shift").value()) || !IsDigits(root.attribute("number").value())) {
        reason = "bad Cheque attributes";
        return false;
    }
    Cheque cheque;
    cheque.number = std::strtoull(root.attribute("number").value(), nullptr, 10);
    cheque.kassa = root.attribute("kassa").value();
    cheque.datetime = root.attribute("datetime").value();
    for (const pugi::xml_node node : root.children()) {
        // pugixml returns an empty string for a missing attribute, so the checks below cover
        // absent and empty values alike. Stray text between bottles is a node without a name and
        // is refused as a bad Bottle.
        Bottle b{node.attribute("price").value(), node.attribute("barcode").value(), node.attribute("ean").value(),
                 node.attribute("volume").value()};
        if (std::string(node.name()) != "Bottle" || !IsFixed(b.price, 2) || b.barcode.empty() || b.ean.empty() ||
            !IsFixed(b.volume, 4)) {
            reason = "bad Bottle";
            return false;
        }
        cheque.bottles.push_back(b);
    }
    // Assigned only after every check has passed, so a refused document leaves `out` untouched. On
    // success `reason` is not written.
    out = cheque;
    return true;
}

// HMAC with SHA-256 over the exact bytes of the document. The 32 bytes of the digest become 64
// upper-case hex digits.
std::string Sign(const std::string& key, const std::string& xml)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(xml.data()),
         xml.size(), digest, &length);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

Server::Server(Config config) : config_(std::move(config)) {}

// The serving thread uses this object and must be joined before the members go; destroying a
// joinable std::thread would also end the program.
Server::~Server() { Stop(); }

// On failure the reason is in error_, and the descriptors opened so far stay in their members
// until Stop closes them.
bool Server::Start()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    // Lets a restarted simulator bind a fixed port again while old connections on it are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(config_.port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error_ = std::string("bind: ") + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // With port 0 in the configuration the kernel picks the port, so the number must be read back
    // from the bound socket.
    port_ = ntohs(addr.sin_port);
    // A bound socket that does not listen refuses every connection.
    if (config_.mode != Mode::Refuse && (::listen(listenFd_, 16) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0)) {
        error_ = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    // Written once the port takes connections: the flow tests wait for it.
    if (!config_.dir.empty())
        Keep("port", std::to_string(port_) + "\n");
    // Nothing will ever be accepted in this mode, so there is neither a thread nor a stop pipe.
    // Stop copes because the thread is then not joinable.
    if (config_.mode == Mode::Refuse)
        return true;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// The byte in the pipe wakes Serve, and the join comes before any close, so the thread never works
// on a closed or reused descriptor. That order also lets held_ be used without a lock. A request
// being read is waited for. A second call does nothing, since the thread is joined and the
// descriptors are -1.
void Server::Stop()
{
    if (thread_.joinable()) {
        const char byte = 0;
        (void)!::write(stopPipe_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : held_)
        ::close(fd);
    held_.clear();
    for (int* fd : {&listenFd_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Returns a copy made under the lock, so the caller can go through it while the serving thread
// takes more cheques.
std::map<uint64_t, Cheque> Server::cheques() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cheques_;
}

void Server::Serve()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listening socket, so a stop wins when both are ready. The byte is
        // never read from the pipe, which therefore stays readable: the same byte can end the
        // delay in Handle and then this loop.
        if (fds[1].revents)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The descriptor is kept because closing it would show the client an end of connection
        // instead of silence.
        if (config_.mode == Mode::Silent) {
            held_.push_back(fd);
            continue;
        }
        Handle(fd);
        ::close(fd);
    }
}

void Server::Handle(int fd)
{
    std::string buffer;
    size_t headEnd;
    // A read may bring the start of the body along with the headers; whatever follows the blank
    // line is carried over into `body` below.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(fd, buffer))
            return;
    }
    const std::string head = buffer.substr(0, headEnd);
    std::string body = buffer.substr(headEnd + 4);
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    std::map<std::string, std::string> headers;
    // `at` points to the line break before a header, hence the + 2. The last header has no break
    // after it because `head` stops short of the blank line; `next` is then npos, which takes the
    // rest of the text and ends the loop.
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        const size_t next = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const size_t colon = line.find(':');
        const size_t value = line.find_first_not_of(' ', colon + 1);
        // Names are stored in lower case, so later look-ups must use lower case as well. A
        // repeated header overwrites the earlier one, and a line without a colon is skipped.
        if (colon != std::string::npos)
            headers[Lower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
        at = next;
    }
    // The widths leave one byte in each array for the terminating zero. Only the first two words
    // are read, so the HTTP version plays no part.
    char method[16] = {0}, path[256] = {0};
    if (std::sscanf(requestLine.c_str(), "%15s %255s", method, path) != 2) {
        LogLine("400 unreadable request line");
        SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // Without a Content-Length the body counts as empty.
    size_t length = 0;
    if (headers.count("content-length"))
        length = std::strtoul(headers["content-length"].c_str(), nullptr, 10);
    if (length > kMaxRequest)
        return;
    // A client that sent this header may hold the body back until it gets the interim answer;
    // without it both sides would wait. It is skipped when the whole body has already arrived.
    if (Lower(headers["expect"]) == "100-continue" && body.size() < length)
        SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    while (body.size() < length) {
        if (!ReadMore(fd, body))
            return;
    }
    // Drops bytes beyond the declared length, so the kept request and the form parser see exactly
    // the body that was announced.
    body.resize(length);
    // Counts only requests that arrived completely. The first one is 1 and goes to
    // request-0001.bin; TakeCheque uses the same number in the name of the part file.
    const unsigned index = ++requests_;
    if (!config_.dir.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "request-%04u.bin", index);
        Keep(name, buffer.substr(0, headEnd + 4) + body);
    }
    // The cheque is booked here, before the delay of the slow mode, so it stays in the book even
    // when the answer is never sent.
    const auto answer = Answer(method, path, headers, body);
    if (config_.mode == Mode::Slow) {
        // Waits on the stop pipe, so a stop cuts the delay short.
        pollfd stop{stopPipe_[0], POLLIN, 0};
        // Zero means the delay ran out and the answer is due; otherwise the connection closes
        // unanswered.
        if (::poll(&stop, 1, static_cast<int>(config_.delayMs)) != 0)
            return;
    }
    SendAll(fd, "HTTP/1.1 " + std::to_string(answer.first) + " " + Reason(answer.first) +
                    "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                    std::to_string(answer.second.size()) + "\r\nConnection: close\r\n\r\n" + answer.second);
}

// The path is compared whole, so "/?a=1" is not the probe. The probe modes change only GET / and
// leave cheques alone.
std::pair<int, std::string> Server::Answer(const std::string& method, const std::string& path,
                                           const std::map<std::string, std::string>& headers,
                                           const std::string& body)
{
    if (method == "GET" && path == "/") {
        if (config_.mode == Mode::Probe404)
            return {404, "not found"};
        if (config_.mode == Mode::Probe500)
            return {500, "failure"};
        return {200, "utmsim"};
    }
    if (method == "POST" && path == "/xml")
        return TakeCheque(headers, body);
    LogLine("400 " + method + " " + path + " not understood");
    return {400, "unknown request"};
}

std::pair<int, std::string> Server::TakeCheque(const std::map<std::string, std::string>& headers,
                                               const std::string& body)
{
    const auto refuse = [](const std::string& why) {
        LogLine("400 " + why);
        return std::pair<int, std::string>{400, "<error>" + why + "</error>"};
    };
    const auto type = headers.find("content-type");
    const std::string boundaryKey = "boundary=";
    if (type == headers.end() || Lower(type->second).rfind("multipart/form-data", 0) != 0 ||
        type->second.find(boundaryKey) == std::string::npos)
        return refuse("not a multipart form");
    // Takes everything after "boundary=" to the end of the header, so the boundary has to be the
    // last parameter and stand without quotes. For boundary=abc the delimiter is "--abc".
    const std::string delimiter = "--" + type->second.substr(type->second.find(boundaryKey) + boundaryKey.size());
    if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0)
        return refuse("form does not start with its boundary");
    const size_t partHeadStart = delimiter.size() + 2;
    const size_t partHeadEnd = body.find("\r\n\r\n", partHeadStart);
    if (partHeadEnd == std::string::npos)
        return refuse("form part without headers");
    const size_t contentStart = partHeadEnd + 4;
    // The line break before the delimiter belongs to the delimiter, not to the document. The two
    // dashes checked next mark the end of the form, so a form with a second part is refused.
    const size_t contentEnd = body.find("\r\n" + delimiter, contentStart);
    if (contentEnd == std::string::npos ||
        body.compare(contentEnd + 2 + delimiter.size(), 4, "--\r\n") != 0)
        return refuse("form is not one part");
    const std::string partHead = body.substr(partHeadStart, partHeadEnd - partHeadStart);
    std::string disposition;
    for (size_t at = 0; at <= partHead.size();) {
        const size_t next = partHead.find("\r\n", at);
        const std::string line = partHead.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (Lower(line).rfind("content-disposition:", 0) == 0)
            disposition = line;
        if (next == std::string::npos)
            break;
        at = next + 2;
    }
    const std::string partName = HeaderParam(disposition, "name");
    const std::string fileName = HeaderParam(disposition, "filename");
    if (partName != "xml_file" || !SafeName(fileName))
        return refuse("no file part xml_file");
    // These exact bytes are parsed, signed and kept, so a change in white space alone gives
    // another sign.
    const std::string xml = body.substr(contentStart, contentEnd - contentStart);

    Cheque cheque;
    std::string reason;
    if (!ParseCheque(xml, cheque, reason))
        return refuse("cheque refused: " + reason);
    cheque.sign = Sign(config_.key, xml);
    {
        // Held over the cancelling, the insertion and the list, so cheques() never shows a
        // counterpart without its effect on the original. SaveList takes no lock itself, and this
        // mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!config_.dir.empty())
            Keep("part-" + std::to_string(requests_) + "-" + partName + "-" + fileName, xml);
        if (cheque.number >= kCounterpart) {
            const auto original = cheques_.find(cheque.number - kCounterpart);
            if (original != cheques_.end() && original->second.bottles.size() == cheque.bottles.size()) {
                // Bottles are compared by position: the barcode must be equal and the price the
                // exact negated text, so "1.50" needs "-1.50". A counterpart that does not mirror
                // its original is still kept as a cheque but cancels nothing.
                bool mirrors = true;
                for (size_t i = 0; i < cheque.bottles.size(); ++i)
                    mirrors = mirrors && cheque.bottles[i].barcode == original->second.bottles[i].barcode &&
                              cheque.bottles[i].price == Negated(original->second.bottles[i].price);
                if (mirrors)
                    original->second.cancelled = true;
            }
        }
        // A cheque sent again under the same number replaces the earlier entry, including its
        // cancelled mark.
        cheques_[cheque.number] = cheque;
        SaveList();
    }
    const std::string url = "https://check.utmsim.test/?id=" + cheque.kassa + "&dt=" + cheque.datetime +
                            "&cn=" + std::to_string(cheque.number);
    // From here the modes alter only the answer; the book already holds the cheque with its real
    // sign.
    const std::string sign = config_.mode == Mode::EmptySign ? "" : cheque.sign;
    if (config_.mode == Mode::NotXml)
        return {200, "module busy, try later"};
    return {config_.mode == Mode::Status500 ? 500 : 200,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<A><url>" + XmlText(url) + "</url><sign>" + sign +
                "</sign><ver>2</ver></A>"};
}

void Server::Keep(const std::string& name, const std::string& bytes) const
{
    // Truncates, so cheques.txt is written anew with the whole book after each accepted cheque.
    std::ofstream out(config_.dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One line per kept cheque: number, bottles, state, sign.
void Server::SaveList() const
{
    if (config_.dir.empty())
        return;
    std::string text;
    // The map is ordered, so lines come by ascending number. An uncancelled cheque 4 with two
    // bottles begins "4 2 accepted".
    for (const auto& entry : cheques_) {
        text += std::to_string(entry.first) + " " + std::to_string(entry.second.bottles.size()) + " " +
                (entry.second.cancelled ? "cancelled" : "accepted") + " " + entry.second.sign + "\n";
    }
    Keep("cheques.txt", text);
}

}  // namespace utmsim
