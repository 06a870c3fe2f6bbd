// cabsim's three servers, the request record, the answer scripts and the
// model of each endpoint. Each connection carries one request: the answer
// closes it (and a TLS session with its close notify, so that a body cut
// short reads as a partial transfer, not as a broken session).
#include "cabsim/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "files.h"
#include "http.h"
#include "model_files.h"
#include "registers.h"

namespace cabsim {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The values are indexes: into kKindName, and into the listening sockets and ports of Server,
// which Start fills in the same order. The names also serve as the sections of script.json and as
// "server" in the record.
enum Kind { kHttps = 0, kHub = 1, kProd = 2 };
const char* const kKindName[3] = {"https", "hub", "prod"};

// The upload key that the log service and the image store hand out.
const char kUploadKey[] = "cabsim-ssuk";
const char kMac[] = "02:C0:FF:EE:00:01";

// The cabinet's JSON endpoints (POST, basic credentials, a JSON body).
const std::set<std::string> kJsonPosts = {
    "/orvikat/stats",
    "/kemo/v1/search_product/v2",
    "/orvikat/handshake/v2",
    "/orvikat/registration_report/v1",
    "/orvikat/kkt_register_info/v1",
    "/orvikat/poll/v3",
    "/orvikat/counters_report/v1",
    "/orvikat/purchase_document_report/v3",
    "/orvikat/money_document_report/v1",
    "/orvikat/shift_document_report/v1",
    "/orvikat/ofd_register/v1",
    "/orvikat/ofd_registration_status/v1",
    "/orvikat/ofd_sign/v1",
    "/orvikat/reload_products/v1",
    "/orvikat/request_mrp_tables/v1",
    "/orvikat/cash_info_report/v1",
    "/orvikat/register/v1",
    "/orvikat/unregister/v1",
    "/orvikat/who_am_i/v1",
};
// Compared whole, like kConfigs, whereas the update paths and kFiles are prefixes: what follows
// them is the running version or the file's path.
const char kLogService[] = "/kemo/upload/v1/";
const char kConfigs[] = "/v2/projects/varno/products/tarvel/configs";
const char* const kUpdatePrefixes[] = {"/v2/projects/varno/products/tarvel/updates/",
                                       "/v2/projects/varno/products/current_image/updates/"};
const char kFiles[] = "/files/";

// The headers the record keeps, by their lower-case names.
const char* const kRecordedHeaders[][2] = {
    {"authorization", "Authorization"}, {"x-product-token", "X-PRODUCT-TOKEN"}, {"range", "Range"},
    {"etag", "ETag"}, {"x-delete-after", "X-Delete-After"}, {"uuid", "uuid"}, {"content-type", "Content-Type"},
};

const char kHtmlPage[] =
    "<!DOCTYPE html>\n<html><head><title>Portal</title></head><body><h1>Sign in to the network</h1></body></html>\n";

void LogLine(const std::string& text)
{
    std::printf("cabsim: %s\n", text.c_str());
    // Standard output into a pipe or a file is buffered in blocks; without the flush a line could
    // show up long after the request it tells of.
    std::fflush(stdout);
}

bool IsDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A file store path below /files/: plain names only, no way out of the store.
bool SafeRelative(const std::string& rel)
{
    if (rel.empty() || rel.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-/") !=
                           std::string::npos)
        return false;
    std::stringstream parts(rel);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // An empty part comes from a leading or a doubled slash. A trailing slash gives no empty
        // part, as getline stops at the end of the text, so it has a test of its own below.
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return rel.back() != '/';
}

// What a model or the script decides on, before Reply puts it on the wire. Reply adds
// Content-Length and Connection itself, and leaves Content-Type out when `contentType` is empty.
struct Answer {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool resource = false;  // a whole file that a Range may select from
};

Answer Json(int status, const json& body)
{
    Answer a;
    a.status = status;
    a.body = body.dump(4);
    return a;
}

// A refusal of the model, logged: the register sent what the cloud would refuse.
Answer Refuse(const Request& request, int status, const std::string& why)
{
    LogLine(std::to_string(status) + " " + request.method + " " + request.path + ": " + why);
    return Json(status, {{"result", "REQUEST_FAILURE"}, {"cabsim", why}});
}

// Addresses in the answers are built on the host the client itself used, so that its next request
// comes back to this server under the same name and port.
std::string HostOf(const Request& request)
{
    const std::string host = request.Header("host");
    return host.empty() ? "cabinet.test" : host;
}

// The test hub's method paths: those hub mode sends to.
bool IsHubMethod(const std::string& path)
{
    // One name and a version: "/poll/v3" matches, while "/orvikat/poll/v3" has a part too many and
    // does not.
    static const std::regex kMethod("^/[A-Za-z0-9_]+/v[0-9]+$");
    return path == "/stats" || path == "/v2/test/start" || path == "/v2/test/finish" ||
           path == "/update/v2/projects/varno/products/tarvel/updates/" || std::regex_match(path, kMethod);
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The script entry for a request: "METHOD /path" or "/path", exactly, else the
// longest key ending in '*' whose text before it starts the path. The key
// found goes to `key`.
const json* FindEntry(const json& section, const Request& request, std::string& key)
{
    // The exact key with the method is tried before the one without, so "POST /mac" beats "/mac".
    // The result points into `section` and lives no longer than it.
    const std::string withMethod = request.method + " " + request.path;
    for (const std::string& exact : {withMethod, request.path}) {
        const auto it = section.find(exact);
        if (it != section.end()) {
            key = exact;
            return &*it;
        }
    }
    // `best` has to be tested along with the weight: the key "*" has an empty prefix and weighs 0,
    // which no starting value of `bestLength` would let through by itself.
    const json* best = nullptr;
    size_t bestLength = 0;
    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string& k = it.key();
        if (k.empty() || k.back() != '*')
            continue;
        std::string prefix = k.substr(0, k.size() - 1);
        const size_t space = prefix.find(' ');
        if (space != std::string::npos) {
            // The part before the space must be the whole method; the rest is then compared with
            // the path.
            if (prefix.compare(0, space, request.method) != 0)
                continue;
            prefix.erase(0, space + 1);
        }
        // A longer prefix wins; on a tie, the key that names the method.
        const size_t weight = prefix.size() * 2 + (space != std::string::npos ? 1 : 0);
        if (StartsWith(request.path, prefix) && (!best || weight > bestLength)) {
            best = &*it;
            bestLength = weight;
            key = k;
        }
    }
    return best;
}

}  // namespace

// The digest as 32 lower-case hex digits. Files compares an ETag with this text as it is, so the
// same digest in capitals or in quotes does not match.
std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::vector<std::string> RecordedRequests(const std::string& root)
{
    std::string text;
    ReadFile(root + "/cabsim/requests.jsonl", text);
    std::vector<std::string> lines;
    // Only lines closed by a '\n' are returned; a last piece without one is left out.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

bool CertFromText(const std::string& text, Cert& out)
{
    static const std::map<std::string, Cert> names = {
        {"server", Cert::Server}, {"ca2", Cert::SecondCa}, {"wrongname", Cert::OtherName}};
    const auto it = names.find(text);
    // An unknown name leaves `out` as it was.
    if (it == names.end())
        return false;
    out = it->second;
    return true;
}

// "bytes=100-199" gives 100 and 199, "bytes=100-" gives 100 and -1 for an open end. A suffix such
// as "bytes=-5" and a list such as "bytes=0-1,4-5" are not taken. On false the two numbers must
// not be used: "bytes=9-3" has already set them.
bool ParseRange(const std::string& header, long long& first, long long& last)
{
    if (!StartsWith(header, "bytes="))
        return false;
    const std::string span = header.substr(6);
    const size_t dash = span.find('-');
    if (dash == std::string::npos || !IsDigits(span.substr(0, dash)))
        return false;
    const std::string tail = span.substr(dash + 1);
    // Offsets past 18 digits would overflow: no file here is that long.
    if ((!tail.empty() && !IsDigits(tail)) || dash > 18 || tail.size() > 18)
        return false;
    first = std::stoll(span.substr(0, dash));
    last = tail.empty() ? -1 : std::stoll(tail);
    return last < 0 || last >= first;
}

// How an answer goes out, from the script's fields.
struct Delivery {
    bool none = false;  // no answer at all
    // Counts bytes of the body that go out at most; the default sends the whole body.
    size_t cut = SIZE_MAX;
    bool stall = false;
    // Bytes of the body sent before the pause; `stallMs` goes to Stream::Hold as it is, with -1
    // when the script gives no time.
    size_t stallAfter = 0;
    int stallMs = -1;
};

// Shared by the connection threads. Start fills `ctx`, `dir`, `config` and `registers` before it
// starts the accepting thread, and they are only read afterwards; what changes later is under
// `mutex`, or under the Registers' own.
struct Server::Impl {
    SSL_CTX* ctx[3] = {nullptr, nullptr, nullptr};  // by Cert
    Cert defaultCert = Cert::Server;
    std::string dir;  // ROOT/cabsim
    Config config;

    std::mutex mutex;  // the record file and the script's counters
    // The script that the counts in `served` belong to, kept as text to notice a change.
    std::string scriptText;
    std::map<std::string, unsigned> served;  // per script key: requests it answered
    unsigned logTargets = 0;
    std::unique_ptr<Registers> registers;

    ~Impl()
    {
        // SSL_CTX_free takes null, so this also holds when LoadCerts stopped half way or never
        // ran.
        for (SSL_CTX* c : ctx)
            SSL_CTX_free(c);
    }

    bool LoadCerts(std::string& error);
    void Record(Kind kind, const Request& request, const std::string& sni);
    // The script entry for this request, or null; `error` when the script is broken.
    json Script(Kind kind, const Request& request, std::string& error);
    Answer Model(Kind kind, const Request& request);
    Answer ModelHttps(const Request& request);
    Answer ModelHub(const Request& request);
    Answer ModelProd(const Request& request);
    Answer Files(const Request& request);
    // The update server's answer for the product of `prefix`: the release
    // model.json names, when the version asked for is not that one; "{}".
    Answer Release(const Request& request, const std::string& prefix);
    // The answer to send and how, from the script entry `e` (an empty
    // object when none): throws on a field of the wrong name or type.
    Answer Compose(Kind kind, const Request& request, const json& e, Delivery& d);
    void Reply(Stream& stream, Kind kind, const Request& request);
};

namespace {

// Runs during the handshake and chooses the certificate by the first label of the name the client
// asks for: "ca2.cabinet.test" gets the second CA's, "wrongname.cabinet.test" the one for another
// name. Any other name, or none, gets the configured default.
int PickCertificate(SSL* ssl, int*, void* arg)
{
    auto* impl = static_cast<Server::Impl*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    Cert cert = impl->defaultCert;
    if (name) {
        const std::string host = name;
        const std::string label = host.substr(0, host.find('.'));
        if (label == "ca2")
            cert = Cert::SecondCa;
        else if (label == "wrongname")
            cert = Cert::OtherName;
    }
    SSL_set_SSL_CTX(ssl, impl->ctx[static_cast<int>(cert)]);
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

bool Server::Impl::LoadCerts(std::string& error)
{
    // The order has to match the values of Cert, by which PickCertificate indexes `ctx`.
    static const char* const kNames[3] = {"server", "server-ca2", "other"};
    for (int i = 0; i < 3; ++i) {
        ctx[i] = SSL_CTX_new(TLS_server_method());
        const std::string base = config.pki + "/" + kNames[i];
        if (!ctx[i] || SSL_CTX_use_certificate_chain_file(ctx[i], (base + ".pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx[i], (base + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
            error = "cannot load " + base + ".pem/.key (run scripts/test_pki.sh)";
            return false;
        }
    }
    // The first context takes every handshake and hands it to the chosen one.
    SSL_CTX_set_tlsext_servername_callback(ctx[0], PickCertificate);
    // The callback gets this pointer back, so Impl must stay in place as long as handshakes run.
    // Stop joins the connection threads before the Server goes away.
    SSL_CTX_set_tlsext_servername_arg(ctx[0], this);
    return true;
}

// Connection calls this before Reply, so by the time a client has its answer the request is
// already in the record.
void Server::Impl::Record(Kind kind, const Request& request, const std::string& sni)
{
    json line = {{"server", kKindName[kind]}, {"method", request.method}, {"path", request.path},
                 {"query", request.query},    {"host", request.Header("host")}, {"body_length", request.body.size()}};
    if (kind == kHttps)
        line["sni"] = sni;
    json headers = json::object();
    for (const auto& h : kRecordedHeaders) {
        const auto it = request.headers.find(h[0]);
        if (it != request.headers.end())
            headers[h[1]] = it->second;
    }
    line["headers"] = headers;
    line["body"] = request.body;
    std::string text;
    try {
        // dump() throws on a text that is not UTF-8. The line is built first and the file touched
        // afterwards, so the throw cannot leave half a line.
        text = line.dump();
    } catch (const json::type_error&) {
        // Not UTF-8 (an archive, an image): kept as base64 instead; bytes
        // of no UTF-8 elsewhere (a header) are replaced.
        line.erase("body");
        line["body_base64"] = Base64(request.body);
        text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    text += '\n';
    std::lock_guard<std::mutex> lock(mutex);
    // One write per line: a reader sees whole lines, each ending in '\n'.
    const int fd = ::open((dir + "/requests.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // When the file cannot be opened the line is dropped, and the request is answered all the
    // same.
    if (fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

// The file is read for each request, so a test can change the script while the server runs. Null
// with an empty `error` means that nothing is scripted and the model answers; null with `error`
// set becomes a 500 in Reply.
json Server::Impl::Script(Kind kind, const Request& request, std::string& error)
{
    std::string text;
    if (!ReadFile(dir + "/script.json", text))
        return nullptr;
    json script = json::parse(text, nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
        error = "script.json is not a JSON object";
        return nullptr;
    }
    const auto section = script.find(kKindName[kind]);
    if (section == script.end())
        return nullptr;
    if (!section->is_object()) {
        error = std::string("script section ") + kKindName[kind] + " is not an object";
        return nullptr;
    }
    std::string key;
    const json* entry = FindEntry(*section, request, key);
    if (!entry)
        return nullptr;
    // Of a list only the first item's type is checked here. A later one is judged when its turn
    // comes: a null there reads as no entry, so the model answers that request.
    if (!entry->is_object() && !(entry->is_array() && !entry->empty() && (*entry)[0].is_object())) {
        error = "script entry " + key + " is neither an answer nor a list of answers";
        return nullptr;
    }
    if (!entry->is_array())
        return *entry;
    // A list: the n-th request takes the n-th answer, the last one repeats;
    // a changed script starts the count again.
    std::lock_guard<std::mutex> lock(mutex);
    // The text is compared, not the file's time: writing the same script again does not restart
    // the counts.
    if (text != scriptText) {
        scriptText = text;
        served.clear();
    }
    // The count starts at 0 and belongs to the key, not the path: all requests that one '*' key
    // catches share it. With three answers, successive requests take the items 0, 1, 2, 2. The
    // server's name keeps equal keys of two sections apart.
    const unsigned n = served[std::string(kKindName[kind]) + " " + key]++;
    return (*entry)[std::min<size_t>(n, entry->size() - 1)];
}

Answer Server::Impl::Model(Kind kind, const Request& request)
{
    if (kind == kHttps)
        return ModelHttps(request);
    // The basic credentials go to the cloud over HTTPS alone.
    if (!request.Header("authorization").empty())
        return Refuse(request, 400, "credentials over plain HTTP");
    return kind == kHub ? ModelHub(request) : ModelProd(request);
}

Answer Server::Impl::ModelHttps(const Request& request)
{
    const std::string& path = request.path;
    if (kJsonPosts.count(path)) {
        if (request.method != "POST")
            return Refuse(request, 405, "a JSON endpoint takes POST");
        // The expected header is built from the configured user and password and compared as a
        // whole. This comes before the content type and the body are looked at, so wrong
        // credentials give a 401 whatever was posted.
        if (request.Header("authorization") != "Basic " + Base64(config.user + ":" + config.password)) {
            Answer a = Refuse(request, 401, "no or wrong basic credentials");
            a.headers.emplace_back("WWW-Authenticate", "Basic realm=\"cabinet\"");
            return a;
        }
        if (request.Header("content-type") != "application/json")
            return Refuse(request, 415, "Content-Type is not application/json");
        const json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded())
            return Refuse(request, 400, "the body is not JSON");
        // The statistics, the product reload and the table request end here: they are checked like
        // the others but have no model of their own.
        if (!Registers::Serves(path))
            return Json(200, {{"result", "OK"}});
        json answer;
        std::string why;
        const int status = registers->Answer(path, body, answer, why);
        // `why` decides, not the status: when it is set, `answer` is dropped and the refusal goes
        // out with the status the model gave.
        return why.empty() ? Json(status, answer) : Refuse(request, status, why);
    }
    if (StartsWith(path, kFiles))
        return Files(request);
    const auto query = ParseQuery(request.query);
    const auto param = [&](const char* name) {
        // A parameter that is absent reads as an empty one, so the checks below refuse both alike.
        const auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    };
    if (path == kLogService) {
        if (request.method != "GET")
            return Refuse(request, 405, "the log service takes GET");
        if (request.Header("x-product-token") != config.token)
            return Refuse(request, 403, "no or wrong product token");
        if (param("model").empty() || param("uuid").empty() || param("version").empty())
            return Refuse(request, 400, "model, uuid or version missing");
        unsigned id;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The lock covers the count alone. Each target gets its own number, so the first
            // archive goes to /files/logs/1.tar.gz and the next one does not overwrite it.
            id = ++logTargets;
        }
        // Files is the other half of this: it takes the PUT at this address when the `_ssuk`
        // parameter carries the key given here.
        return Json(200, {{"url", "https://" + HostOf(request) + kFiles + "logs/" + std::to_string(id) + ".tar.gz"},
                          {"id", id},
                          {"headers", {{"X-Delete-After", 604800}}},
                          {"parameters", {{"_ssuk", kUploadKey}}}});
    }
    if (path == kConfigs) {
        const std::string fn = param("fn_number");
        // The number becomes part of two file names below, so anything but digits, or nothing at
        // all, is refused first.
        if (!IsDigits(fn))
            return Refuse(request, 400, "fn_number missing");
        const std::string image = "images/" + fn + ".enc";
        if (request.method == "PUT") {
            if (param("uuid").empty())
                return Refuse(request, 400, "uuid missing");
            // This PUT only announces an image: it notes the register's uuid beside the place
            // where the image will lie. The image itself comes by a second PUT, to the address in
            // the answer, which Files handles.
            WriteFile(dir + "/files/images/" + fn + ".uuid", param("uuid"));
            return Json(200, {{"data",
                               {{"url", "https://" + HostOf(request) + kFiles + image},
                                {"parameters", {{"_ssuk", kUploadKey}}}}}});
        }
        if (request.method == "GET") {
            std::string uuid;
            // Both halves must be there. After an announcement without its upload the image is
            // missing, and the answer is still "NOT_FOUND".
            if (!fs::exists(dir + "/files/" + image) || !ReadFile(dir + "/files/images/" + fn + ".uuid", uuid))
                return Json(404, {{"result", "NOT_FOUND"}});
            return Json(200, {{"data",
                               {{"uuid", uuid}, {"fn_number", fn}, {"url", "https://" + HostOf(request) + kFiles + image}}}});
        }
        return Refuse(request, 405, "the image store takes PUT or GET");
    }
    for (const char* prefix : kUpdatePrefixes) {
        if (!StartsWith(path, prefix))
            continue;
        if (request.method != "GET")
            return Refuse(request, 405, "the update server takes GET");
        if (request.Header("x-product-token") != config.token)
            return Refuse(request, 403, "no or wrong product token");
        return Release(request, prefix);
    }
    return Refuse(request, 404, "no such endpoint");
}

Answer Server::Impl::Release(const Request& request, const std::string& prefix)
{
    // What follows the prefix is the version the register runs: ".../updates/1.4.0" gives "1.4.0".
    const std::string running = request.path.substr(prefix.size());
    const std::string product = prefix.find("current_image") != std::string::npos ? "current_image" : "tarvel";
    const json model = ReadJsonFile(dir + "/model.json");
    if (!model.is_object() || !model.contains("releases") || !model["releases"].is_object() ||
        !model["releases"].contains(product))
        return Json(200, json::object());
    const json& r = model["releases"][product];
    const std::string version = r.value("version", "");
    const std::string file = r.value("file", "");
    std::string bytes;
    // The versions are only compared for being equal, with no order between them: a register at
    // 1.5.0 is offered 1.4.0 when model.json names that. A file that cannot be read means no
    // release, not an error.
    if (version.empty() || version == running || !SafeRelative(file) || !ReadFile(dir + "/files/" + file, bytes))
        return Json(200, json::object());
    // A "md5" in model.json goes out in place of the file's own digest, even when it does not
    // match, so a test can offer a download that fails its check.
    const std::string md5 = r.value("md5", Md5Hex(bytes));
    json patch = {{"version", {{"from", running}, {"to", version}}},
                  {"file", {{"url", "https://" + HostOf(request) + kFiles + file}, {"md5", md5}, {"size", bytes.size()}}}};
    return Json(200, {{"status", 0}, {"data", {{"patches", json::array({patch})}}}});
}

Answer Server::Impl::Files(const Request& request)
{
    const std::string rel = request.path.substr(std::strlen(kFiles));
    if (!SafeRelative(rel))
        return Refuse(request, 400, "bad file path");
    const std::string file = dir + "/files/" + rel;
    if (request.method == "GET") {
        Answer a;
        // A directory is asked about separately, since opening one for reading can succeed without
        // giving a file's content.
        if (!ReadFile(file, a.body) || fs::is_directory(file))
            return Refuse(request, 404, "no such file");
        a.contentType = "application/octet-stream";
        // Marks the body as whole, so that Compose applies the request's Range to it; nothing here
        // looks at that header.
        a.resource = true;
        return a;
    }
    if (request.method == "PUT") {
        const auto query = ParseQuery(request.query);
        const auto key = query.find("_ssuk");
        if (key == query.end() || key->second != kUploadKey)
            return Refuse(request, 403, "no or wrong upload key");
        // The log store checks the archive against its announced digest.
        const std::string etag = request.Header("etag");
        // Without an ETag the body is stored unchecked.
        if (!etag.empty() && etag != Md5Hex(request.body))
            return Refuse(request, 400, "ETag is not the body's MD5");
        if (!WriteFile(file, request.body))
            return Refuse(request, 500, "cannot store the file");
        Answer a;
        a.status = 201;
        a.contentType = "text/plain";
        return a;
    }
    return Refuse(request, 405, "the file store takes GET or PUT");
}

Answer Server::Impl::ModelHub(const Request& request)
{
    // Hub mode's file post (the support logs): a multipart form.
    if (request.path == "/upload") {
        if (request.method != "POST" || !StartsWith(request.Header("content-type"), "multipart/form-data"))
            return Refuse(request, 400, "the upload takes a multipart POST");
        return Json(200, {{"result", "OK"}});
    }
    if (!IsHubMethod(request.path))
        return Refuse(request, 404, "not a hub method path");
    // An empty body passes. Any other has to be a JSON object that names in "real_url", as a text,
    // where the request would have gone.
    if (!request.body.empty()) {
        const json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return Refuse(request, 400, "the body is not a JSON object");
        const auto real = body.find("real_url");
        if (real == body.end() || !real->is_string())
            return Refuse(request, 400, "no real_url in the body");
    }
    return Json(200, {{"result", "OK"}});
}

Answer Server::Impl::ModelProd(const Request& request)
{
    if (request.path == "/mac") {
        if (request.method != "GET")
            return Refuse(request, 405, "/mac takes GET");
        Answer a;
        a.contentType = "text/plain";
        a.body = kMac;
        return a;
    }
    if (request.path == "/v2/test/start" || request.path == "/v2/test/finish") {
        if (request.method != "POST")
            return Refuse(request, 405, "a test step takes POST");
        const json body = json::parse(request.body, nullptr, false);
        // Only the presence of the two members counts; their types and values are not looked at.
        if (body.is_discarded() || !body.is_object() || !body.contains("partNumber") || !body.contains("serialNumber"))
            return Refuse(request, 400, "no partNumber or serialNumber");
        // The factory's server takes a finished register with an empty body.
        if (request.path == "/v2/test/finish")
            return Answer();
        return Json(200, {{"status", 0}});
    }
    return Refuse(request, 404, "no such endpoint");
}

namespace {

enum class Field { Count, Text, Flag, Headers };
// A field has to be in this table before Compose can use it: CheckEntry refuses any other name. A
// new one needs its type here and its effect in Compose.
const std::map<std::string, Field> kEntryFields = {
    {"status", Field::Count},      {"body", Field::Text},          {"size", Field::Count},
    {"html", Field::Flag},         {"location", Field::Text},      {"content_type", Field::Text},
    {"headers", Field::Headers},   {"empty", Field::Flag},         {"cut", Field::Count},
    {"stall", Field::Flag},        {"stall_after", Field::Count},  {"stall_ms", Field::Count},
    {"ignore_range", Field::Flag}, {"range_from", Field::Count},
};

// Throws with the field's name when a script entry has a field of another
// name or type than the table's.
void CheckEntry(const json& e)
{
    for (auto it = e.begin(); it != e.end(); ++it) {
        const auto field = kEntryFields.find(it.key());
        // Refusing unknown names keeps a misspelt field from passing without effect: "stal" gives
        // a 500 that names it, where the test would else wait for a pause that never comes.
        if (field == kEntryFields.end())
            throw std::invalid_argument("unknown script field " + it.key());
        bool ok = false;
        switch (field->second) {
        // Counts have to be whole and not negative, so a "stall_ms" of -1 is refused; leave the
        // field out to get that default.
        case Field::Count: ok = it->is_number_unsigned(); break;
        case Field::Text: ok = it->is_string(); break;
        case Field::Flag: ok = it->is_boolean(); break;
        case Field::Headers:
            ok = it->is_object() && std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_string(); });
            break;
        }
        if (!ok)
            throw std::invalid_argument("script field " + it.key() + " is of the wrong type");
    }
}

}  // namespace

// Builds the answer in three steps: take the body from the script or the model, overlay the
// script's content type and headers, then cut out the Range. How the bytes go out is noted in `d`
// and left to Reply.
Answer Server::Impl::Compose(Kind kind, const Request& request, const json& e, Delivery& d)
{
    CheckEntry(e);
    Answer a;
    if (e.contains("status") || e.contains("body") || e.contains("size") || e.contains("html") ||
        e.contains("location")) {
        // The script's answer stands for the model's, which does not run.
        a.status = e.value("status", e.contains("location") ? 302 : 200);
        if (e.value("html", false)) {
            a.body = kHtmlPage;
            a.contentType = "text/html";
        } else if (e.contains("size")) {
            const size_t size = e["size"].get<size_t>();
            a.body.resize(size);
            // Byte i is the letter i % 26, so byte 27 is 'b'. The content follows from the
            // position, which lets a test tell whether a resumed download was joined at the right
            // place.
            for (size_t i = 0; i < size; ++i)
                a.body[i] = static_cast<char>('a' + i % 26);
            a.contentType = "application/octet-stream";
        } else {
            a.body = e.value("body", "");
        }
        if (e.contains("location"))
            a.headers.emplace_back("Location", e["location"].get<std::string>());
        // A Range may select only from a scripted answer to a GET with status 200; a scripted 404
        // must not turn into a 206.
        a.resource = request.method == "GET" && a.status == 200;
    } else {
        // The model runs in full even when the fields below cut, delay or drop its answer. With
        // {"empty": true} the register's state changes though the client hears nothing, as when an
        // answer is lost on the way.
        a = Model(kind, request);
    }
    if (e.contains("content_type"))
        a.contentType = e["content_type"].get<std::string>();
    if (e.contains("headers")) {
        // Added to the headers already there; a model's header of the same name is not replaced.
        for (auto it = e["headers"].begin(); it != e["headers"].end(); ++it)
            a.headers.emplace_back(it.key(), it->get<std::string>());
    }
    d.none = e.value("empty", false);
    d.cut = e.value("cut", SIZE_MAX);
    d.stall = e.value("stall", false);
    d.stallAfter = e.value("stall_after", size_t{0});
    d.stallMs = e.value("stall_ms", -1);

    long long first = 0, last = -1;
    if (a.resource) {
        a.headers.emplace_back("Accept-Ranges", "bytes");
        if (!e.value("ignore_range", false) && ParseRange(request.Header("range"), first, last)) {
            const long long size = static_cast<long long>(a.body.size());
            // "range_from" makes the server start elsewhere than asked: for "bytes=40-" on 100
            // bytes it sends from 30 when the script says 30, and Content-Range tells the 30.
            first = e.value("range_from", first);
            // An empty body has no first byte, so any range on it ends here too.
            if (first >= size) {
                a.status = 416;
                a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                a.body.clear();
            } else {
                // An open end or one past the body is drawn back to the last byte. For 100 bytes,
                // "bytes=40-" and "bytes=40-500" both send 40-99, which is 60 bytes.
                last = last < 0 || last >= size ? size - 1 : last;
                a.status = 206;
                a.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                            std::to_string(last) + "/" + std::to_string(size));
                a.body = a.body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
            }
        }
    }
    return a;
}

void Server::Impl::Reply(Stream& stream, Kind kind, const Request& request)
{
    std::string scriptError;
    const json entry = Script(kind, request, scriptError);
    Answer a;
    Delivery d;
    if (scriptError.empty()) {
        try {
            // Without an entry an empty object goes in: it passes the check and leads to the
            // model. An exception from the model is also caught here and answered like a script
            // error.
            a = Compose(kind, request, entry.is_null() ? json::object() : entry, d);
        } catch (const std::exception& e) {
            // A field of the wrong type or name: the script is at fault.
            scriptError = e.what();
            // Compose may have filled part of this before it threw. The reset makes sure that the
            // 500 goes out whole and at once.
            d = Delivery();
        }
    }
    if (!scriptError.empty()) {
        LogLine("500 " + request.method + " " + request.path + ": " + scriptError);
        a = Json(500, {{"cabsim", scriptError}});
    }
    if (d.none)
        return;  // the connection closes without an answer
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) + "\r\n";
    if (!a.contentType.empty())
        head += "Content-Type: " + a.contentType + "\r\n";
    // The length of the whole body, also when less of it will be sent. With 1000 bytes and a "cut"
    // of 300 the header says 1000 and the connection closes after 300, which the client sees as a
    // partial transfer.
    head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    for (const auto& h : a.headers)
        head += h.first + ": " + h.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!stream.Write(head))
        return;
    const size_t end = std::min(a.body.size(), d.cut);
    size_t at = 0;
    if (d.stall) {
        // The cut limits this as well: a "stall_after" beyond it sends what the cut allows,
        // pauses, and has nothing left to send.
        at = std::min(end, d.stallAfter);
        if (!stream.Write(a.body.data(), at) || !stream.Hold(d.stallMs))
            return;
    }
    stream.Write(a.body.data() + at, end - at);
}

Server::Server(Config config) : config_(std::move(config)), impl_(new Impl) {}

Server::~Server() { Stop(); }

// A failure leaves what was opened so far in the members, and Stop, which the destructor calls,
// closes it. The accepting thread starts last, when all that it and the connections use is in
// place.
bool Server::Start()
{
    impl_->config = config_;
    impl_->defaultCert = config_.cert;
    impl_->dir = config_.root + "/cabsim";
    std::error_code ec;
    fs::create_directories(impl_->dir + "/files", ec);
    if (ec) {
        error_ = "cannot make " + impl_->dir + "/files: " + ec.message();
        return false;
    }
    // A text that does not parse gives a discarded value, which is no object either, so one test
    // covers both. Registers::Setting parses the same text later without checking it again.
    if (!config_.registrationInfo.empty() && !json::parse(config_.registrationInfo, nullptr, false).is_object()) {
        error_ = "the registration parameters are no JSON object";
        return false;
    }
    if (!config_.catalogue.empty() && !json::parse(config_.catalogue, nullptr, false).is_array()) {
        error_ = "the catalogue is no JSON list";
        return false;
    }
    impl_->registers.reset(new Registers(config_, config_.root));
    if (!impl_->LoadCerts(error_))
        return false;
    const uint16_t wanted[3] = {config_.port, config_.hubPort, config_.prodPort};
    for (int i = 0; i < 3; ++i) {
        listenFd_[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Allows binding a port again while connections of an earlier run are still in TIME_WAIT.
        const int one = 1;
        ::setsockopt(listenFd_[i], SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Only clients on this machine can connect.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(wanted[i]);
        socklen_t len = sizeof addr;
        if (listenFd_[i] < 0 || ::bind(listenFd_[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listenFd_[i], 64) != 0 || ::getsockname(listenFd_[i], reinterpret_cast<sockaddr*>(&addr), &len)) {
            error_ = std::string(kKindName[i]) + " port " + std::to_string(wanted[i]) + ": " + std::strerror(errno);
            return false;
        }
        // For a wanted port 0 the system picks a free one; getsockname above has put the real
        // number into `addr`, and this is what the ports file tells the tests.
        port_[i] = ntohs(addr.sin_port);
    }
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Written once every port takes connections: the tests wait for it.
    if (!WriteFile(impl_->dir + "/ports", "https " + std::to_string(port_[0]) + "\nhub " + std::to_string(port_[1]) +
                                              "\nprod " + std::to_string(port_[2]) + "\n")) {
        error_ = "cannot write " + impl_->dir + "/ports";
        return false;
    }
    acceptThread_ = std::thread([this] { Accept(); });
    return true;
}

// The order matters: first the accepting thread ends, so that no connection is added; then the
// open connections are woken and joined; the descriptors go last, because the threads wait on the
// pipe until they end.
void Server::Stop()
{
    if (acceptThread_.joinable()) {
        const char byte = 0;
        // Never read: the pipe stays readable and every wait sees the stop.
        (void)!::write(stopPipe_[1], &byte, 1);
        acceptThread_.join();
    }
    std::map<int, std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        for (auto& c : connections_) {
            // A finished connection has closed its descriptor, and the number may by now belong to
            // something else, so it must not be shut down.
            if (std::find(finished_.begin(), finished_.end(), c.first) == finished_.end())
                ::shutdown(c.first, SHUT_RDWR);  // ends a handshake or a write in progress
        }
        connections.swap(connections_);
        finished_.clear();
    }
    // Joined without the lock, since a connection takes connMutex_ as its last step; holding it
    // here would leave both sides waiting. The swap above makes the threads ours alone.
    for (auto& c : connections)
        c.second.join();
    for (int* fd : {&listenFd_[0], &listenFd_[1], &listenFd_[2], &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void Server::Accept()
{
    for (;;) {
        pollfd fds[4] = {{listenFd_[0], POLLIN, 0}, {listenFd_[1], POLLIN, 0}, {listenFd_[2], POLLIN, 0},
                         {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listening sockets, so that no new connection is taken once Stop has
        // written its byte.
        if (fds[3].revents)
            return;
        std::lock_guard<std::mutex> lock(connMutex_);
        // Finished threads have to go before accept4 runs: it may return a number just closed, and
        // assigning over a thread not yet joined ends the program. The join is short, as a thread
        // lists itself here in its last step.
        for (int done : finished_) {
            connections_[done].join();
            connections_.erase(done);
        }
        finished_.clear();
        for (int kind = 0; kind < 3; ++kind) {
            if (!fds[kind].revents)
                continue;
            // A failed accept is passed over, and the loop goes on to wait for the next client.
            const int fd = ::accept4(listenFd_[kind], nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                connections_[fd] = std::thread([this, kind, fd] { Connection(kind, fd); });
        }
    }
}

void Server::Connection(int kind, int fd)
{
    // A write to a client that went away fails with EPIPE instead of a signal.
    sigset_t pipe;
    // Blocked for this thread alone, so the signal handling of the program around the server stays
    // as it is.
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // A client that stops in the middle of a handshake or a write.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    SSL* ssl = nullptr;
    std::string sni;
    bool ready = true;
    if (kind == kHttps) {
        // Made from the first context, the one with the callback; PickCertificate moves the
        // session to the chosen context during SSL_accept.
        ssl = SSL_new(impl_->ctx[0]);
        SSL_set_fd(ssl, fd);
        ready = SSL_accept(ssl) == 1;
        if (!ready) {
            // A client that refused the certificate: nothing to record.
            ERR_clear_error();
        } else if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
            sni = name;
        }
    }
    if (ready) {
        // The stream gets the read end of the stop pipe, so that a wait for the client can end
        // when the server stops.
        Stream stream(fd, ssl, stopPipe_[0]);
        Request request;
        std::string reason;
        if (ReadRequest(stream, request, reason)) {
            ++requests_;
            impl_->Record(static_cast<Kind>(kind), request, sni);
            impl_->Reply(stream, static_cast<Kind>(kind), request);
        } else if (reason != "no request") {
            LogLine(std::string("400 ") + kKindName[kind] + ": " + reason);
            stream.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        // Sent only after a completed handshake, as `ready` guards this whole block. It tells the
        // client that the session ended in order.
        if (ssl)
            SSL_shutdown(ssl);
    }
    // Takes null on the plain servers. SSL_set_fd does not hand over the descriptor, so it is
    // closed on its own below.
    SSL_free(ssl);
    std::lock_guard<std::mutex> lock(connMutex_);
    ::close(fd);
    // Closed and listed under one lock, the same that Accept holds while it joins and accepts.
    // Accept can therefore not be given this number again before it finds it in the list.
    finished_.push_back(fd);
}

}  // namespace cabsim
