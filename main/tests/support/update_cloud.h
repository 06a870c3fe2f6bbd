// A cloud client for the update and statistics flows of the Menu: the update
// query answers what the test sets (read by the real sendUpdate), a download
// writes the test's bytes into the file asked for, and every statistics
// document is recorded instead of posted.
#pragma once
#include "config.h"
#include "https_exchange.h"

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

class UpdateCloud : public HttpsExchange {
public:
    struct Sent {
        std::string status, version, uuid;
    };

    // The update query's transfer result and answer text.
    int updateResult = 0;
    std::string updateAnswer = "{}";
    // What each download writes (one entry a download; the last repeats)
    // and its result.
    std::vector<std::string> archives{""};
    int downloadResult = 0;

    JSON::STAT_ERR sendStatistics(Config* cfg, const JSON::UpdateInfo& update) override
    {
        std::lock_guard<std::mutex> lock(m_);
        sent_.push_back({update.status, update.version, cfg ? cfg->UUID : std::string()});
        return JSON::STAT_DONE;
    }
    int sendRequest(METHODS kind, std::string url, const Config*) override
    {
        std::lock_guard<std::mutex> lock(m_);
        queries_.push_back(std::to_string(kind) + " " + url);
        answer = updateAnswer;
        return updateResult;
    }
    int downloadTo(std::string url, std::string path, int64_t maxBytes) override
    {
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(m_);
            downloads_.push_back(url);
            const size_t n = downloads_.size() - 1;
            bytes = archives[n < archives.size() ? n : archives.size() - 1];
        }
        std::ofstream(path, std::ios::binary) << bytes;
        if (maxBytes > 0 && static_cast<int64_t>(bytes.size()) > maxBytes)
            return 255;
        return downloadResult;
    }

    std::vector<Sent> sent() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return sent_;
    }
    std::vector<std::string> queries() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return queries_;
    }
    std::vector<std::string> downloads() const
    {
        std::lock_guard<std::mutex> lock(m_);
        return downloads_;
    }

private:
    mutable std::mutex m_;
    std::vector<Sent> sent_;
    std::vector<std::string> queries_;
    std::vector<std::string> downloads_;
};
