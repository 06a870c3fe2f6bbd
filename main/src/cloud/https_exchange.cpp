// The transfers of HttpsExchange over libcurl's easy interface: the JSON
// POST of the cloud documents, the plain GET, the resumable download of the
// update archive, the multipart uploads and the probe, and the readiness
// check that steers the default route over the 2G link.
//
// The transfers to the cloud share one set of options (cloudOptions): TLS
// verified against the deployment's CA store, HTTPS-only redirects, the
// connect and stall limits, no proxy from the environment. The two transfers
// to the alcohol-accounting module on the local network keep their own
// whole-transfer time-out.
#include "https_exchange.h"

#include "EncodeConvertor.h"
#include "cloud_log.h"
#include "config.h"
#include "goods.h"
#include "constants.h"
#include "logstore/logstore.h"
#include "net.h"
#include "position_new.h"
#include "platform/root.h"
#include "platform/ticks.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Sets up transfers, runs them on the calling thread and turns their outcome into return codes.
// For the cloud, a Transfer owns the curl handle and its lists, cloudOptions fills in the shared
// settings, and the body lands in a string, in a file through DownloadSink, or nowhere. What
// callers read later lies in answer, which keeps text and status per thread, so getAnswer belongs
// on the thread that made the transfer. Several exchanges run under transferMutex; where
// isSiteServerResolved is needed, it is called before that mutex is taken, because the check can
// wait for two seconds.
constexpr size_t kAnswerMax = size_t{16} << 20;
constexpr long kConnectSec = 60;
constexpr long kMaxRedirects = 10;
// Counts attempts in a row that end cut short without the file growing; one new byte starts the
// count again.
constexpr int kResumesWithoutBytes = 5;

void globalInit()
{
    // libcurl's global set-up must not run twice at once, so the flag lets one thread do it while
    // others wait.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends the received bytes to the text; 0 (abort) without a text or when
// the text would pass the bound of an answer held in memory.
size_t write_data(void* data, size_t size, size_t count, void* text)
{
    const size_t bytes = size * count;
    auto* to = static_cast<std::string*>(text);
    // An answer of exactly 16 MiB still fits. Returning less than was offered makes libcurl end
    // the transfer with a write error.
    if (!to || to->size() + bytes > kAnswerMax)
        return 0;
    to->append(static_cast<const char*>(data), bytes);
    return bytes;
}

// Claims every byte as taken. With no write function set, libcurl would print the body to standard
// output.
size_t discard(void*, size_t size, size_t count, void*) { return size * count; }

void setTimeouts(CURL* curl, long timeoutSec)
{
    // Time-outs by signals are unsafe in a program with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSec);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSec);
}

// One transfer's handle and the lists it uses, freed together.
struct Transfer {
    CURL* h = nullptr;
    // libcurl keeps only the pointers to these lists and the form, so they must live until the
    // handle is gone.
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;
    curl_mime* form = nullptr;
    // Starts empty, so that why can tell whether libcurl wrote a detail. The handle keeps this
    // address, which is one reason not to copy a Transfer.
    char error[CURL_ERROR_SIZE] = {};

    Transfer()
    {
        globalInit();
        h = curl_easy_init();
        if (h)
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    }
    ~Transfer()
    {
        if (h)
            curl_easy_cleanup(h);
        curl_slist_free_all(headers);
        curl_slist_free_all(connectTo);
        curl_mime_free(form);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
    // libcurl's detail when it gave one, else the text of its code.
    std::string why(CURLcode rc) const { return error[0] ? error : curl_easy_strerror(rc); }
    long status() const
    {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

struct UrlParts {
    std::string scheme, host;
};

UrlParts urlParts(const std::string& url)
{
    UrlParts parts;
    CURLU* u = curl_url();
    if (!u)
        return parts;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &text, 0) == CURLUE_OK)
            parts.scheme = text;
        curl_free(text);
        // Cleared so that the second curl_free cannot meet the first string again if reading the
        // host fails.
        text = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &text, 0) == CURLUE_OK)
            parts.host = text;
        curl_free(text);
    }
    curl_url_cleanup(u);
    return parts;
}

bool isLoopback(const std::string& host)
{
    // curl's URL parser returns an IPv6 host in brackets, hence both spellings. Other addresses of
    // the 127 range do not count.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// What a transfer may reach: the cloud's files only over HTTPS; the JSON
// peers also over plain HTTP (the production server, a hub on loopback).
enum class Schemes { HttpsOnly, HttpOrHttps };

// Callers add method, headers and body themselves. The strings set here are copied by libcurl, but
// the t.connectTo list is not, so t must outlive the transfer.
void cloudOptions(Transfer& t, const std::string& url, const HttpsExchange::Settings& s, Schemes schemes)
{
    CURL* h = t.h;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, schemes == Schemes::HttpsOnly ? "https" : "http,https");
    // Stricter than the line above: a request sent over plain HTTP may still be redirected to
    // https alone.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSec);
    // Together these end a transfer that stays below 1 byte per second for stallSeconds; there is
    // no limit on the total time, so a slow but moving download goes on.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, HttpsExchange::stallSeconds.load());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 asks that the certificate names the URL's host, and this holds with connectTo in use as
    // well.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, s.caStore.c_str());
    // Only the deployment's store decides, not the system's directory.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (!s.connectTo.empty() && !isLoopback(urlParts(url).host)) {
        // The empty host and port before the colons match any request: "hub:8443" gives
        // "::hub:8443". The connection goes there while the Host header and the certificate check
        // keep the URL's own name. A loopback URL is left alone.
        t.connectTo = curl_slist_append(t.connectTo, ("::" + s.connectTo).c_str());
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, t.connectTo);
    }
}

// A line that holds JSON text is stored in the UTF-8 code page.
void logUtf8(int level, const std::string& line)
{
    // The code page is switched for this one line and put back below, since other log lines are
    // written in CP866.
    setCode_UTF8_c(true);
    if (level == LOGSTORE_ERROR)
        logERR_c(0, "%s", line.c_str());
    else
        logINFO_c(0, "%s", line.c_str());
    setCode_CP866_c();
}

// The file of a download with the checks of a resumed part: it must be a
// 206 from the bytes held; any other answer restarts the file with its
// whole body.
struct DownloadSink {
    FILE* file = nullptr;
    long heldFrom = -1;  // the bytes held when resumed, -1 for a first transfer
    long status = 0;
    long rangeStart = -1;
    int64_t maxBytes = -1;  // the file's bound, -1 none
    // Set by the first piece of body, so the range is judged once; while false, no body has
    // arrived.
    bool decided = false;
    // refused and overrun record why onBody returned 0, because libcurl itself would report just a
    // write error.
    bool refused = false;
    bool overrun = false;

    void restart()
    {
        // Bytes still buffered must reach the file before it is cut, or they would be written
        // after the cut.
        std::fflush(file);
        if (::ftruncate(::fileno(file), 0) == 0)
            std::fseek(file, 0, SEEK_SET);
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* s = static_cast<DownloadSink*>(self);
        const size_t bytes = size * count;
        const std::string line(data, bytes);
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new answer (after a redirect): its own status and range.
            const size_t sp = line.find(' ');
            s->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
            s->rangeStart = -1;
        } else if (strncasecmp(line.c_str(), "Content-Range:", 14) == 0) {
            // "Content-Range: bytes 1000-1999/5000" gives 1000; strtol skips the space.
            const size_t bytesAt = line.find("bytes");
            if (bytesAt != std::string::npos)
                s->rangeStart = std::strtol(line.c_str() + bytesAt + 5, nullptr, 10);
        }
        return bytes;
    }

    static size_t onBody(void* data, size_t size, size_t count, void* self)
    {
        auto* s = static_cast<DownloadSink*>(self);
        if (!s->decided) {
            s->decided = true;
            // With 1000 bytes held, a part that starts at 0, or one without a Content-Range (-1),
            // would be appended in the wrong place.
            if (s->heldFrom >= 0 && s->status == 206 && s->rangeStart != s->heldFrom) {
                s->refused = true;
                return 0;
            }
            // A 200 brings the whole file from its first byte, so the held part is dropped before
            // writing.
            if (s->heldFrom >= 0 && s->status != 206)
                s->restart();
        }
        // A body that runs past its bound is cut off: the transfer fails.
        if (s->maxBytes >= 0 && std::ftell(s->file) + static_cast<long>(size * count) > s->maxBytes) {
            // The whole piece is turned away: with a bound of 1000 and 900 bytes written, a piece
            // of 200 adds nothing, while one of 100 fits.
            s->overrun = true;
            return 0;
        }
        // A short write, as on a full disk, returns fewer bytes and so fails the transfer.
        return std::fwrite(data, size, count, s->file) * size;
    }
};

std::string routeLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

}  // namespace

std::atomic<bool> HttpsExchange::jsonSnifferEnable{false};
std::atomic<long> HttpsExchange::stallSeconds{60};

HttpsExchange::AnswerStore& HttpsExchange::AnswerStore::operator=(const std::string& text)
{
    std::lock_guard<std::mutex> g(m);
    texts[std::this_thread::get_id()] = text;
    // A new text resets the status, so setStatus has to come after the assignment, as in sendData.
    statuses[std::this_thread::get_id()] = 0;
    return *this;
}

std::string HttpsExchange::AnswerStore::get() const
{
    std::lock_guard<std::mutex> g(m);
    auto it = texts.find(std::this_thread::get_id());
    // A thread that has stored nothing gets an empty text, not another thread's answer.
    return it == texts.end() ? std::string() : it->second;
}

void HttpsExchange::AnswerStore::setStatus(long status)
{
    std::lock_guard<std::mutex> g(m);
    statuses[std::this_thread::get_id()] = status;
}

long HttpsExchange::AnswerStore::status() const
{
    std::lock_guard<std::mutex> g(m);
    auto it = statuses.find(std::this_thread::get_id());
    return it == statuses.end() ? 0 : it->second;
}

std::string HttpsExchange::getAnswer() const { return answer.get(); }

// sendData stores a status; sendGetRequest, downloadLoop and directTransfer assign a text alone
// and leave 0.
long HttpsExchange::getAnswerStatus() const { return answer.status(); }

bool HttpsExchange::sendsCredentials(const std::string& url) const
{
    const UrlParts parts = urlParts(url);
    // A URL that cannot be parsed has an empty scheme and ends here without credentials.
    if (strcasecmp(parts.scheme.c_str(), "https") != 0)
        return false;
    const std::string hosts[] = {hubName + "." + siteServer, hubNameBeta + "." + siteServer,
                                 updateName + "." + siteServer, updateName + "." + updateSiteServer,
                                 updateNameBeta + "." + updateSiteServer};
    // Whole names are compared, without regard to case; a longer name that merely contains one of
    // these gets no password.
    for (const std::string& host : hosts)
        if (strcasecmp(parts.host.c_str(), host.c_str()) == 0)
            return true;
    return false;
}

std::string HttpsExchange::forLog(const std::string& text) const
{
    return cloudLogText(text, {settings.authPassword, settings.productToken});
}

int HttpsExchange::sendData(std::string body, std::string url, bool keepAnswer)
{
    {
        // Locked in its own block and released before isSiteServerResolved, which can wait two
        // seconds and takes netMutex.
        std::lock_guard<std::mutex> g(transferMutex);
        if (!hubModeUrl.empty() && !hubModeAddRealUrl(body, url)) {
            logERR_c(0, "%s Error add real_url in JSON!", __PRETTY_FUNCTION__);
            return -1;
        }
    }
    if (!isSiteServerResolved()) {
        if (keepAnswer) {
            // Keeps the caller from reading an older answer after the 255.
            std::lock_guard<std::mutex> g(transferMutex);
            answer.clear();
        }
        return 255;
    }
    std::lock_guard<std::mutex> g(transferMutex);
    std::string received;
    // Becomes 0 once any HTTP answer has arrived whole, a 500 included; with keepAnswer set,
    // getAnswerStatus tells them apart.
    int result = 255;
    long status = 0;
    Transfer t;
    if (t.h) {
        logUtf8(LOGSTORE_INFO, "Message to server (URL: " + forLog(url) + ")(len = " + std::to_string(body.size()) +
                                   "): " + forLog(body));
        cloudOptions(t, url, settings, Schemes::HttpOrHttps);
        if (sendsCredentials(url)) {
            curl_easy_setopt(t.h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(t.h, CURLOPT_USERNAME, settings.authUser.c_str());
            curl_easy_setopt(t.h, CURLOPT_PASSWORD, settings.authPassword.c_str());
        }
        t.header("Content-Type: application/json");
        curl_easy_setopt(t.h, CURLOPT_HTTPHEADER, t.headers);
        curl_easy_setopt(t.h, CURLOPT_POST, 1L);
        // libcurl does not copy this body: it has to stay unchanged until curl_easy_perform
        // returns. The explicit size below lets it hold NUL bytes.
        curl_easy_setopt(t.h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(t.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, write_data);
        curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &received);
        const CURLcode rc = curl_easy_perform(t.h);
        // A failed transfer keeps nothing of what had arrived.
        if (rc != CURLE_OK)
            received.clear();
        snifferDataIns(url, {body, received});
        if (rc == CURLE_OK) {
            logUtf8(LOGSTORE_INFO, "Message from server: " + forLog(received));
            curl_easy_getinfo(t.h, CURLINFO_RESPONSE_CODE, &status);
            result = 0;
        } else {
            logERR_c(0, "ERROR from server: (%d) %s", static_cast<int>(rc), t.why(rc).c_str());
        }
    }
    if (keepAnswer) {
        answer = received;
        answer.setStatus(status);
    }
    return result;
}

int HttpsExchange::sendGetRequest(std::string url)
{
    std::lock_guard<std::mutex> g(transferMutex);
    // Cleared first, so a failed request leaves no earlier MAC to be taken for this one.
    answer.clear();
    Transfer t;
    if (!t.h)
        return 255;
    logINFO_c(0, "Message to server (URL: %s)", forLog(url).c_str());
    cloudOptions(t, url, settings, Schemes::HttpOrHttps);
    curl_easy_setopt(t.h, CURLOPT_HTTPGET, 1L);
    std::string received;
    curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, write_data);
    curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &received);
    const CURLcode rc = curl_easy_perform(t.h);
    if (rc != CURLE_OK) {
        logERR_c(0, CP866_TEXT("Ошибка получения MAC от сервера: (%d) %s"), static_cast<int>(rc), t.why(rc).c_str());
        return 255;
    }
    answer = received;
    logINFO_c(0, "MAC: %s", forLog(received).c_str());
    return 0;
}

int HttpsExchange::sendRequest(std::string text)
{
    answer.clear();
    int err = 0;
    // The report comes in CP866, while the JSON document goes out as UTF-8.
    const std::string utf8 = EncodeConvertor().CP866toUTF8(text, &err);
    logUtf8(LOGSTORE_ERROR, "MESSAGE TO SERVER: " + forLog(utf8));
    return sendData(utf8, urlRegistrationReport, true);
}

int HttpsExchange::downloadInThread(std::string url)
{
    logERR_c(0, CP866_TEXT("%s::  Начало загрузки обновления в фоне."), __PRETTY_FUNCTION__);
    if (url.empty()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка, пустая строка URL!"), __PRETTY_FUNCTION__);
        return 255;
    }
    if (!isSiteServerResolved()) {
        logERR_c(0, CP866_TEXT("%s::  КОНЕЦ загрузки обновления в фоне."), __PRETTY_FUNCTION__);
        return 255;
    }
    // Runs without transferMutex, so other exchanges can go on during a long download; the
    // non-null name tells downloadLoop to take the mutex itself when it stores the answer.
    const int result = downloadLoop(url, __PRETTY_FUNCTION__, {Platform_Path(updateFilePath), "sendRequest", -1});
    logERR_c(0, CP866_TEXT("%s::  КОНЕЦ загрузки обновления в фоне."), __PRETTY_FUNCTION__);
    return result;
}

int HttpsExchange::downloadRequest(const std::string& url)
{
    if (!isSiteServerResolved())
        return 255;
    // Held across every attempt: the archive is one transfer's.
    std::lock_guard<std::mutex> g(transferMutex);
    // The null caller tells downloadLoop that transferMutex is already held. Passing a name here
    // would make it lock the same std::mutex twice on one thread, a deadlock.
    return downloadLoop(url, nullptr, {Platform_Path(updateFilePath), "sendRequest", -1});
}

int HttpsExchange::downloadTo(std::string url, std::string path, int64_t maxBytes)
{
    logINFO_c(0, "%s %s", __PRETTY_FUNCTION__, forLog(url).c_str());
    if (url.empty() || !isSiteServerResolved())
        return 255;
    // The path is used as given, and a negative maxBytes means no bound.
    return downloadLoop(url, __PRETTY_FUNCTION__, {path, "downloadTo", maxBytes});
}

int HttpsExchange::downloadLoop(const std::string& url, const char* caller, const DownloadTarget& target)
{
    const bool dispatcher = caller == nullptr;
    // A system call, not a shell line: the directory of the archive.
    ::mkdir(Platform_Path("/download").c_str(), 0755);
    const std::string& path = target.path;
    int result = 255;
    // These carry one attempt's outcome into the next: the bytes held, the length the last answer
    // announced, and the attempts without growth.
    bool resumed = false;
    int32_t partSize = 0;
    double remainder = 0;
    int withoutBytes = 0;
    const char* mode = "wb+";
    for (;;) {
        if (dispatcher)
            answer.clear();
        // "wb+" empties the file on the first attempt; resumed attempts use "ab+", which keeps
        // what is held and writes at the end.
        FILE* file = std::fopen(path.c_str(), mode);
        if (!file) {
            if (dispatcher)
                logERR_c(0, "%s:: body_file == nullptr!", target.name);
            return 1;
        }
        bool again = false;
        {
            // Scoped so that the curl handle is gone before its file is closed.
            Transfer t;
            if (!t.h) {
                if (dispatcher)
                    logERR_c(0, "ERROR from CURL");
                else
                    logERR_c(0, "%s:: ERROR from CURL", caller);
            } else {
                t.header(productTokenHeader);
                if (resumed) {
                    // With 2000 bytes held of 5000 announced this gives "bytes=2000-7000"; HTTP
                    // cuts an end past the last byte to the file's length. An unknown length (-1)
                    // leaves the end open: "bytes=2000-".
                    const std::string end =
                        remainder < 0 ? std::string() : std::to_string(static_cast<int64_t>(remainder) + partSize);
                    t.header("Range: bytes=" + std::to_string(partSize) + "-" + end);
                }
                cloudOptions(t, url, settings, Schemes::HttpsOnly);
                curl_easy_setopt(t.h, CURLOPT_HTTPHEADER, t.headers);
                DownloadSink sink;
                sink.file = file;
                sink.heldFrom = resumed ? partSize : -1;
                sink.maxBytes = target.maxBytes;
                curl_easy_setopt(t.h, CURLOPT_HEADERFUNCTION, DownloadSink::onHeader);
                curl_easy_setopt(t.h, CURLOPT_HEADERDATA, &sink);
                curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, DownloadSink::onBody);
                curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &sink);
                const CURLcode rc = curl_easy_perform(t.h);
                // A resumed answer without a body that is not the part asked
                // for still replaces what was held.
                if (rc == CURLE_OK && resumed && !sink.decided && sink.status != 206)
                    sink.restart();
                if (rc == CURLE_OK) {
                    const long size = std::ftell(file);
                    if (size > 0) {
                        std::unique_lock<std::mutex> g(transferMutex, std::defer_lock);
                        // downloadRequest holds the mutex already; the other callers take it for
                        // this store alone.
                        if (!dispatcher)
                            g.lock();
                        // The answer is the size as decimal text, not the content.
                        answer = std::to_string(size);
                        result = 0;
                    }
                    if (dispatcher)
                        logWARN_c(0, "FileSize from Update server: %s", answer.get().c_str());
                    else
                        logINFO_c(0, "%s:: FileSize from Update server: %s", caller,
                                  answer.get().c_str());
                } else if (rc == CURLE_PARTIAL_FILE) {
                    // Only a body cut short is resumed; any other curl error ends the loop with
                    // 255.
                    curl_off_t announced = -1;
                    curl_easy_getinfo(t.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
                    const long held = std::ftell(file);
                    // Growth from 1000 to 1500 bytes resets the count; staying at 1000 adds one,
                    // and the fifth such attempt in a row gives up.
                    withoutBytes = held > partSize ? 0 : withoutBytes + 1;
                    remainder = static_cast<double>(announced);
                    partSize = static_cast<int32_t>(held);
                    if (dispatcher)
                        logWARN_c(0, "File part size: %d   need download: %f", partSize, remainder);
                    else
                        logERR_c(0, "%s:: File part size: %d   need download: %f", caller, partSize,
                                 remainder);
                    if (withoutBytes >= kResumesWithoutBytes) {
                        logERR_c(0, "%s:: %d resumptions without new bytes, given up", caller,
                                 withoutBytes);
                    } else {
                        resumed = true;
                        again = true;
                    }
                } else {
                    // Held here: the reason's text outlives the log lines.
                    const std::string why = sink.refused   ? std::string("the part does not start at the bytes held")
                                            : sink.overrun ? std::string("more bytes than announced")
                                                           : t.why(rc);
                    if (dispatcher)
                        logERR_c(0, "ERROR from Update server: (%d) %s", static_cast<int>(rc), why.c_str());
                    else
                        logERR_c(0, "%s:: ERROR from Update server: (%d) %s", caller,
                                 static_cast<int>(rc), why.c_str());
                }
            }
        }
        std::fclose(file);
        if (!again)
            break;
        mode = "ab+";
    }
    return result;
}

// The parameter answer hides the member of that name: the reply goes to the caller's string. The
// return value is the CURLcode, so 0 says that an answer came, whatever its HTTP status.
int HttpsExchange::sendBuffer(const std::string& url, const std::string& body, long timeoutSec, std::string& answer)
{
    logUtf8(LOGSTORE_INFO, "sendBuffer request:\n" + cloudLogText(body, {}));
    globalInit();
    CURL* curl = curl_easy_init();
    answer.clear();
    if (!curl)
        return CURLE_FAILED_INIT;
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "xml_file");
    curl_mime_filename(part, "xml_file");
    curl_mime_data(part, body.data(), body.size());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    setTimeouts(curl, timeoutSec);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);

    const CURLcode res = curl_easy_perform(curl);
    if (res == CURLE_OK)
        logUtf8(LOGSTORE_INFO, "sendBuffer Response:\n" + cloudLogText(answer, {}));
    else
        logERR_c(0, "%s Failed [curl err code : %d] [curl err msg: %s] ", "sendBuffer", static_cast<int>(res),
                 curl_easy_strerror(res));
    curl_easy_cleanup(curl);
    curl_mime_free(form);
    return static_cast<int>(res);
}

bool HttpsExchange::checkWebSite(const std::string& url, long timeoutSec)
{
    logDBG_c(0, "%s", "checkWebSite");
    globalInit();
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Only the status matters: the body is read and dropped.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    setTimeouts(curl, timeoutSec);
    if (getLogLevel_c() >= LOGSTORE_INFO) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode res = curl_easy_perform(curl);
    long httpCode = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
    // Redirects are not followed here, so a 301 counts as a failure.
    const bool ok = res == CURLE_OK && httpCode == 200;
    if (ok)
        logINFO_c(0, "%s\t\tsuccess", "checkWebSite");
    else
        logERR_c(0, "%s\t\tFailed : [http_code: %ld] [curl err code : %d] [curl err msg :%s]", __PRETTY_FUNCTION__,
                 httpCode, static_cast<int>(res), curl_easy_strerror(res));
    curl_easy_cleanup(curl);
    return ok;
}

bool HttpsExchange::putFile(const std::string& target, FILE* file, uint64_t size,
                            const std::vector<std::string>& headers, long& status, int& code, std::string& why)
{
    std::lock_guard<std::mutex> g(transferMutex);
    status = 0;
    Transfer t;
    if (!t.h) {
        code = CURLE_FAILED_INIT;
        why = "no transfer handle";
        return false;
    }
    for (const std::string& line : headers)
        t.header(line);
    // The files go over HTTPS alone, verified as every transfer.
    cloudOptions(t, target, settings, Schemes::HttpsOnly);
    if (t.headers)
        curl_easy_setopt(t.h, CURLOPT_HTTPHEADER, t.headers);
    // Turns the request into a PUT whose body libcurl reads with fread from the file's current
    // position. The file stays the caller's to close.
    curl_easy_setopt(t.h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(t.h, CURLOPT_READDATA, file);
    // size has to match what is left to read, since it goes out as the Content-Length.
    curl_easy_setopt(t.h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode rc = curl_easy_perform(t.h);
    status = t.status();
    code = static_cast<int>(rc);
    why = t.why(rc);
    // A 200 is a failure too. why then reads "No error", so the caller has to look at status.
    return rc == CURLE_OK && status == 201;
}

std::string HttpsExchange::withUploadKey(const std::string& url, const std::string& key)
{
    // "f?a=1" gets "&_ssuk=" and "f" gets "?_ssuk="; the key is escaped so that a "&" in it cannot
    // start another parameter.
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "_ssuk=" + urlEncoded(key);
}

int HttpsExchange::sendFile(std::string url, std::string path)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    globalInit();
    logDBG_c(0, "%s Path :\t\t%s", __PRETTY_FUNCTION__, path.c_str());
    const std::vector<std::string> parts = Convert::splitString(path, '/');
    if (parts.empty() || parts.back().empty()) {
        logERR_c(0, "%s Unresolved file path!", __PRETTY_FUNCTION__);
        return -1;
    }
    const std::string& name = parts.back();
    logDBG_c(0, "%s Filename :\t%s", __PRETTY_FUNCTION__, name.c_str());
    Transfer t;
    if (!t.h)
        return CURLE_FAILED_INIT;
    // The form belongs to t, which frees it on every way out.
    t.form = curl_mime_init(t.h);
    curl_mimepart* part = curl_mime_addpart(t.form);
    curl_mime_name(part, "name");
    curl_mime_data(part, name.data(), name.size());
    part = curl_mime_addpart(t.form);
    curl_mime_name(part, "file");
    // Takes the path, not the content: libcurl reads the file during the transfer, so it has to
    // stay in place until then.
    curl_mime_filedata(part, path.c_str());
    // Works on its own copy of the settings, as transferMutex is not held here.
    const Settings s = readSettings();
    cloudOptions(t, url, s, Schemes::HttpOrHttps);
    curl_easy_setopt(t.h, CURLOPT_MIMEPOST, t.form);
    std::string reply;
    curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, write_data);
    curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &reply);
    const CURLcode rc = curl_easy_perform(t.h);
    const long status = t.status();
    // An HTTP failure returns CURLE_HTTP_RETURNED_ERROR, so 0 stands for a 2xx answer alone.
    if (rc == CURLE_OK && status >= 200 && status < 300) {
        logDBG_c(0, "%s\t\tsuccess", __PRETTY_FUNCTION__);
        return 0;
    }
    logERR_c(0, "%s\t\tFailed : http:%ld curl:%s (%d)", __PRETTY_FUNCTION__, status, t.why(rc).c_str(),
             static_cast<int>(rc));
    // An error page is no upload.
    return rc != CURLE_OK ? static_cast<int>(rc) : static_cast<int>(CURLE_HTTP_RETURNED_ERROR);
}

// Looks up no name: it asks net which link is ready and sets the default route to match, with 2G
// ahead of Ethernet and WLAN.
bool HttpsExchange::isSiteServerResolved()
{
    std::lock_guard<std::mutex> g(netMutex);
    const auto route = [](const std::vector<std::string>& argv) {
        // A failing command, such as adding a route that exists, is logged and does not change the
        // result.
        const int status = Convert::systemExecArgv(argv);
        if (status != 0)
            logERR_c(0, "%s: \"%s\" ended with %d", "isSiteServerResolved", routeLine(argv).c_str(), status);
    };
    if (net->is2Gready()) {
        isPppDeleted = false;
        route({"route", "add", "default", "ppp0"});
        // The route settles before the caller connects.
        std::unique_lock<std::mutex> w(routeWaitMutex);
        // The predicate is false each time, so waking routeWait cannot shorten the two seconds.
        // netMutex is held meanwhile, and other callers queue up behind it.
        Platform_TickWaitFor(routeWait, w, Platform_MsToTicks(2000), [] { return false; });
        return true;
    }
    if (net->ethIsReady() || net->wlanIsReady()) {
        // Deletes the ppp0 route once per switch away from 2G; isPppDeleted goes back to false
        // when 2G is ready again.
        if (!isPppDeleted) {
            isPppDeleted = true;
            route({"route", "del", "default", "ppp0"});
        }
        return true;
    }
    logERR_c(0, "%s NET is not Ready!!! ", __PRETTY_FUNCTION__);
    return false;
}

int HttpsExchange::sendSearchProduct(std::string code, Goods& goods, Position_new& position)
{
    logINFO_c(0, "Start sendSearchProduct");
    requestValue = std::move(code);
    int result = sendRequest(SEARCH_PRODUCT, urlSearchProduct, nullptr);
    JSON::JSON_PRODUCT product;
    // An empty answer, "{}" or no product at all is a failed search: the
    // sale would otherwise sell an empty good at price 0.
    if (result == 0 && JSON::jsonSearchProductParser(getAnswer(), product) != 0)
        result = 255;
    // The good and the position are filled only from here on, after a parsed product; a null
    // positions turns a found product into 255.
    if (result == 0 && goods.positions) {
        int err = 0;
        EncodeConvertor conv;
        const JSON::JSON_META& m = product.meta;
        const std::string name = conv.UTF8toCP866(m.name, &err);
        char precision[64];
        // "%f" prints six decimals: 0.001 becomes "0.001000".
        std::snprintf(precision, sizeof precision, "%f", static_cast<double>(m.precision));
        const std::string precisionText = conv.UTF8toCP866(precision, &err);
        const int32_t type = m.scale ? GoodsData::GOODS_WEIGHT : GoodsData::GOODS_COUNTABLE;
        constexpr uint8_t kNds = 5;
        GoodsData& g = goods.positions->current.goods;
        g.name = name;
        g.precision = precisionText;
        g.barcode = m.barcodes;
        g.price = m.price;
        g.goods_type = type;
        g.nds = kNds;
        // The position repeats the good's values, so both must be changed together.
        position.barcode = m.barcodes;
        position.goods_name = name;
        position.unit_name = precisionText;
        position.mode = 1;
        position.mode_value = m.barcodes;
        position.unit_price = m.price;
        position.pos_cost = m.price;
        position.goods_type = static_cast<uint64_t>(type);
        position.tax_number = kNds;
    } else if (result == 0) {
        result = 255;
    }
    logINFO_c(0, "End sendSearchProduct with result: %d", result);
    return result;
}

std::string HttpsExchange::urlEncoded(const std::string& value)
{
    globalInit();
    // "a b&c" becomes "a%20b%26c". curl allocates the result, so curl_free releases it; a failure
    // gives an empty text.
    char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    const std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}

int HttpsExchange::directTransfer(METHODS kind, std::string url, const Config* cfg)
{
    // LOGS is left out of the hub mode's URL step. The empty body only fills hubModeAddRealUrl's
    // first parameter.
    if (kind != LOGS) {
        std::lock_guard<std::mutex> g(transferMutex);
        std::string noBody;
        if (!hubModeUrl.empty())
            hubModeAddRealUrl(noBody, url);
    }
    if (!isSiteServerResolved())
        return 255;
    std::lock_guard<std::mutex> g(transferMutex);
    Transfer t;
    if (!t.h)
        return 255;
    // Both texts are used as formats at the end: success takes one string, failure a number and
    // then a string. Replacements in the switch need the same order.
    const char* success = "Message from Update server: %s";
    const char* failure = "ERROR from Update server: (%d) %s";
    switch (kind) {
    case UPDATE:
        t.header(productTokenHeader);
        if (cfg)
            t.header("uuid: " + cfg->UUID);
        break;
    case LOGS:
        // Assumes a url without a query of its own; escaping keeps "&" or spaces in a value from
        // breaking the parameters apart.
        url += "?model=" + urlEncoded(modelName) + "&uuid=" + urlEncoded(uuid) +
               "&version=" + urlEncoded(varno_cur_version);
        t.header(productTokenHeader);
        success = "Message from log server: %s";
        failure = "ERROR from log server: (%d) %s";
        break;
    case IMAGE_UPLOAD:
        if (cfg)
            url += "?uuid=" + urlEncoded(cfg->UUID) + "&fn_number=" + urlEncoded(cfg->FS_NUMBER);
        logINFO_c(0, "Message to server (URL: %s)", forLog(url).c_str());
        // Changes just the method's name; no body is attached, so the values travel in the query.
        curl_easy_setopt(t.h, CURLOPT_CUSTOMREQUEST, "PUT");
        success = "Message from image server: %s";
        failure = "ERROR from image server: (%d) %s";
        break;
    default:
        if (cfg)
            url += "?fn_number=" + urlEncoded(cfg->FS_NUMBER);
        logINFO_c(0, "Message to server (URL: %s)", forLog(url).c_str());
        success = CP866_TEXT("Ответ от сервера с образом: %s");
        failure = CP866_TEXT("Ошибка получения образа от сервера: (%d) %s");
        break;
    }
    // The hub of hub mode is plain HTTP on the test bench.
    cloudOptions(t, url, settings, Schemes::HttpOrHttps);
    curl_easy_setopt(t.h, CURLOPT_HTTPHEADER, t.headers);
    std::string received;
    curl_easy_setopt(t.h, CURLOPT_WRITEFUNCTION, write_data);
    curl_easy_setopt(t.h, CURLOPT_WRITEDATA, &received);
    const CURLcode rc = curl_easy_perform(t.h);
    if (rc != CURLE_OK) {
        logERR_c(0, failure, static_cast<int>(rc), t.why(rc).c_str());
        return 255;
    }
    answer = received;
    logINFO_c(0, success, forLog(received).c_str());
    return 0;
}
