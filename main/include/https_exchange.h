// HttpsExchange: the main program's HTTP(S) client. For now it holds the two
// plain transfers to the alcohol-accounting module on the local network: a
// multipart upload of a text and a reachability probe. Both are static and
// may run on any thread beside each other; each makes and frees its own
// transfer handle.
#pragma once
#include <string>

class HttpsExchange {
public:
    HttpsExchange() = default;
    virtual ~HttpsExchange() = default;

    // Posts `body` as a multipart form with the one file part "xml_file" and
    // collects the reply body into `answer` (emptied first). 0 when the
    // transfer completed, whatever the HTTP status; the transfer library's
    // error code otherwise (2 when no handle could be made).
    static int sendBuffer(const std::string& url, const std::string& body, long timeoutSec, std::string& answer);
    // GET probe: true only when the transfer completes with HTTP status 200.
    static bool checkWebSite(const std::string& url, long timeoutSec);
    // Multipart upload of one file. Not built yet: logs and answers 2, the
    // transfer library's code for a transfer that could not be started.
    static int sendFile(std::string url, std::string path);
};
