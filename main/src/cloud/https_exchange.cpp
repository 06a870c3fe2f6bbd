// The transfers of HttpsExchange over libcurl's easy interface. Besides the
// connect time-out, every transfer is bounded as a whole by the same number of
// seconds, so a peer that accepts the connection and never answers cannot hold
// the caller for ever.
#include "https_exchange.h"

#include <curl/curl.h>
#include <mutex>

#include "logstore/logstore.h"
#include "not_built.h"

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends the received bytes to the text; 0 (abort) without a text.
size_t write_data(void* data, size_t size, size_t count, void* text)
{
    if (!text)
        return 0;
    const size_t bytes = size * count;
    static_cast<std::string*>(text)->append(static_cast<const char*>(data), bytes);
    return bytes;
}

size_t discard(void*, size_t size, size_t count, void*) { return size * count; }

void setTimeouts(CURL* curl, long timeoutSec)
{
    // Time-outs by signals are unsafe in a program with threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSec);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSec);
}

void logUtf8(const char* fmt, const char* func, const std::string& text)
{
    setCode_UTF8_c(true);
    logINFO_c(0, fmt, func, text.c_str());
    setCode_CP866_c();
}

}  // namespace

int HttpsExchange::sendBuffer(const std::string& url, const std::string& body, long timeoutSec, std::string& answer)
{
    logUtf8("%s request:\n%s", "sendBuffer", body);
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
        logUtf8("%s Response:\n%s", "sendBuffer", answer);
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
    const bool ok = res == CURLE_OK && httpCode == 200;
    if (ok)
        logINFO_c(0, "%s\t\tsuccess", "checkWebSite");
    else
        logERR_c(0, "%s\t\tFailed : [http_code: %ld] [curl err code : %d] [curl err msg :%s]", __PRETTY_FUNCTION__,
                 httpCode, static_cast<int>(res), curl_easy_strerror(res));
    curl_easy_cleanup(curl);
    return ok;
}

int HttpsExchange::sendFile(std::string url, std::string path)
{
    logWARN_c(0, "%s not built: %s not sent to %s", "sendFile", path.c_str(), url.c_str());
    return CURLE_FAILED_INIT;
}

std::atomic<bool> HttpsExchange::jsonSnifferEnable{false};

bool HttpsExchange::isSiteServerResolved()
{
    notBuilt("HttpsExchange::isSiteServerResolved");
    return false;
}

int HttpsExchange::sendSearchProduct(std::string, Goods&, Position_new&)
{
    notBuilt("HttpsExchange::sendSearchProduct");
    return 255;
}

void HttpsExchange::urlsInit(bool) { notBuilt("HttpsExchange::urlsInit"); }

int HttpsExchange::sendHandshake(const Config&)
{
    notBuilt("HttpsExchange::sendHandshake");
    return 255;
}

int HttpsExchange::sendData(std::string, std::string, bool)
{
    notBuilt("HttpsExchange::sendData");
    return 255;
}

int HttpsExchange::sendRegistrationReport(Config* cfg, EX_REG_RESULT* result)
{
    if (!cfg || !result) {
        logERR_c(0, "%s", "NULL PTR!!!");
        return -1;
    }
    notBuilt("HttpsExchange::sendRegistrationReport");
    return 255;
}

int HttpsExchange::sendKKTRegistrInfo(Config*, JSONKKTRegInfo*, std::string& answer)
{
    answer.clear();
    notBuilt("HttpsExchange::sendKKTRegistrInfo");
    return 255;
}

int HttpsExchange::sendCashInfoReport(Config* cfg)
{
    if (!cfg)
        return -1;
    notBuilt("HttpsExchange::sendCashInfoReport");
    return 255;
}

int HttpsExchange::sendRequest(METHODS, std::string, const Config*)
{
    answer.clear();
    notBuilt("HttpsExchange::sendRequest");
    return 255;
}

int HttpsExchange::sendOFDRegister(JSON::JSON_OFD_REGISTER* record)
{
    if (!record) {
        logERR_c(0, "%s", "NULL OFD REGISTER POINTER!!!");
        return -1;
    }
    notBuilt("HttpsExchange::sendOFDRegister");
    return 255;
}

int HttpsExchange::sendOFDRegistrationStatus(JSON::JSON_OFD_REGISTRATION_STATUS* record)
{
    if (!record) {
        logERR_c(0, "%s", "NULL JSON OFD REG STATUS PONTER!!!");
        return -1;
    }
    notBuilt("HttpsExchange::sendOFDRegistrationStatus");
    return 255;
}

int HttpsExchange::sendOFDSign(JSON::JSON_OFD_SIGN* record)
{
    if (!record) {
        logERR_c(0, "%s", "NULL JSON OFD SIGN POINTER!!!");
        return -1;
    }
    notBuilt("HttpsExchange::sendOFDSign");
    return 255;
}
