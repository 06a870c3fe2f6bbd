// cabsim's tests: a cabsim::Server in the test's process per test, driven
// by libcurl with verified TLS as the register drives it.
#pragma once
#include "cabsim/server.h"
#include "cabsim/test_pki.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testsupport/testroot.h"

using nlohmann::json;

namespace cabsimtest {

const char kCredentials[] = "Basic a2VtbzpRbTdyVHoyTHBXOXhLYzRWbkg4c1lkM0JmSjZnUnQxRQ==";  // kemo:Qm7r...
const char kToken[] = "b83e0f27-6d1a-7c95-e2b4-90a7f5c3d618";

// A transfer that fails before any response leaves status at 0, with the reason in code.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

// libcurl may deliver one body in several pieces, so each is appended. Returning anything but the
// full byte count would abort the transfer.
inline size_t Append(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Call {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    // A file name inside the PKI directory, not a path; Do() puts pki_ in front.
    std::string ca = "ca.pem";
    long timeoutMs = 20000;
};

class Cabsim : public ::testing::Test {
protected:
    // The PKI path is shared by the suite's tests, while root and server are made anew for each
    // test.
    static void SetUpTestSuite()
    {
        pki_ = new std::string(TEST_PKI_DIR);
        std::string error;
        ASSERT_TRUE(cabsim::TestPki(TEST_PKI_SCRIPT, *pki_, error)) << error;
    }
    static void TearDownTestSuite() { delete pki_; }

    void SetUp() override
    {
        cabsim::Config config;
        config.root = root_.path();
        config.pki = *pki_;
        server_.reset(new cabsim::Server(config));
        ASSERT_TRUE(server_->Start()) << server_->error();
    }

    // The URL carries no port: Do() redirects the connection, and the certificate is still checked
    // against host.
    std::string Https(const std::string& host, const std::string& path) const { return "https://" + host + path; }
    std::string Hub(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server_->hubPort()) + path;
    }
    std::string Prod(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server_->prodPort()) + path;
    }

    // One transfer on a new handle; every https host connects to cabsim's
    // HTTPS port (the URL's own without a server here), the plain URLs name
    // their ports.
    Reply Do(const Call& call) const
    {
        Reply r;
        CURL* curl = curl_easy_init();
        curl_slist* headers = nullptr;
        for (const std::string& h : call.headers)
            headers = curl_slist_append(headers, h.c_str());
        curl_slist* connect =
            server_ ? curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(server_->port())).c_str()) : nullptr;
        curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
        if (call.url.rfind("https:", 0) == 0)
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
        curl_easy_setopt(curl, CURLOPT_CAINFO, (*pki_ + "/" + call.ca).c_str());
        // Without this libcurl would squash "/../" and "/./" before sending, and the server would
        // not see the path as the test wrote it.
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // This changes only the method word; the body comes from POSTFIELDS below, so call.body is
        // ignored for methods other than POST and PUT.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
        if (call.method == "POST" || call.method == "PUT") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
            // The explicit size lets a body contain zero bytes. libcurl does not copy POSTFIELDS
            // data, so call.body has to stay unchanged until the transfer ends.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
        // Keeps libcurl from using signals for its timeouts in the process that also hosts the
        // server.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeoutMs);
        r.code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        // libcurl keeps only pointers to both lists, so they are freed after the transfer; a null
        // list is fine here.
        curl_slist_free_all(headers);
        curl_slist_free_all(connect);
        curl_easy_cleanup(curl);
        return r;
    }

    Reply Post(const std::string& url, const std::string& body) const
    {
        Call call;
        call.method = "POST";
        call.url = url;
        call.body = body;
        call.headers = {std::string("Authorization: ") + kCredentials, "Content-Type: application/json"};
        return Do(call);
    }

    std::vector<json> Requests() const
    {
        std::vector<json> lines;
        // Each recorded line has to be a JSON document of its own, as json::parse throws on
        // anything else.
        for (const std::string& line : cabsim::RecordedRequests(root_.path()))
            lines.push_back(json::parse(line));
        return lines;
    }

    // Writes under the same root that SetUp() gave the server.
    void Script(const json& script) const { root_.writeFile("/cabsim/script.json", script.dump()); }

    static inline std::string* pki_ = nullptr;
    TestRoot root_;
    // Declared after root_ so that it is destroyed first, while the root object still exists.
    std::unique_ptr<cabsim::Server> server_;
};

inline std::string Bytes(size_t size)
{
    std::string s(size, '\0');
    // The pattern runs 0, 7, 14 up to 245 at index 35, then 1 at index 36. It repeats only every
    // 251 bytes, so blocks of 256 or 4096 bytes that are swapped or shifted show up in a
    // comparison.
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

}  // namespace cabsimtest
