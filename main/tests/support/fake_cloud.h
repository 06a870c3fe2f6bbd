// A cloud client that answers the registration flows' requests with what a
// test sets, and counts them: for the flows whose outcome depends on the
// cabinet's answer. Requests a test sets nothing for answer 255, as the
// placeholder does.
#pragma once
#include "config.h"
#include "https_exchange.h"

#include <atomic>
#include <string>
#include <vector>

class FakeCloud : public HttpsExchange {
public:
    std::vector<int> handshakes{255};  // one result a call; the last repeats
    int request = 255;
    std::string requestAnswer;
    int cashInfo = 255;
    int data = 255;
    int report = 255;
    int ofd = 255;
    // The state query's answer fields.
    std::string statusResult = "OK";
    std::string status;

    std::atomic<int> handshakeCalls{0};
    std::atomic<int> requestCalls{0};
    std::atomic<int> cashInfoCalls{0};
    std::atomic<int> reportCalls{0};
    std::vector<METHODS> kinds;
    std::string lastUuid;
    std::string lastBody;

    int sendHandshake(const Config&) override
    {
        const size_t n = static_cast<size_t>(handshakeCalls++);
        return handshakes[n < handshakes.size() ? n : handshakes.size() - 1];
    }
    int sendRequest(METHODS kind, std::string, const Config*) override
    {
        ++requestCalls;
        kinds.push_back(kind);
        answer = requestAnswer;
        return request;
    }
    int sendCashInfoReport(Config*) override
    {
        ++cashInfoCalls;
        return cashInfo;
    }
    int sendData(std::string body, std::string, bool) override
    {
        lastBody = body;
        return data;
    }
    // The HTTP status of a completed post.
    long httpStatus = 200;
    long getAnswerStatus() const override { return httpStatus; }
    int sendRegistrationReport(Config*, EX_REG_RESULT*) override
    {
        ++reportCalls;
        return report;
    }
    // The cabinet's table and goods requests and the banner download.
    int tablesRequest = 255;
    int reloadRequest = 255;
    std::atomic<int> tablesCalls{0};
    std::atomic<int> reloadCalls{0};
    int sendRequestMRPtables(const std::string& uuid) override
    {
        ++tablesCalls;
        lastUuid = uuid;
        return tablesRequest;
    }
    int sendReloadProducts(const std::string& uuid) override
    {
        ++reloadCalls;
        lastUuid = uuid;
        return reloadRequest;
    }
    int sendOFDRegistrationStatus(JSON::JSON_OFD_REGISTRATION_STATUS* record) override
    {
        lastUuid = record->uuid;
        if (ofd == 0) {
            record->result = statusResult;
            record->status = status;
        }
        return ofd;
    }
};
