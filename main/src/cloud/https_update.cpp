// The statistics document's post and the update query of the cloud client.
#include "config.h"
#include "constants.h"
#include "convert.h"
#include "https_exchange.h"
#include "logstore/logstore.h"

// Builds the statistics document from the configuration and posts it, and asks the cloud whether
// another program version is on offer. sendStatistics stops at the first step that fails and
// returns a code for it: a null input, the builder's own error, an empty document or a failed
// post. sendUpdate sends first and only then fetches the text with getAnswer, parses it into the
// caller's record and compares versions. Both need json to be set.
JSON::STAT_ERR HttpsExchange::sendStatistics(Config* cfg, const JSON::UpdateInfo& update)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    if (!cfg || !json) {
        logERR_c(0, "%s Null ptr!!!", __PRETTY_FUNCTION__);
        return JSON::STAT_NULL;
    }
    std::string document;
    const JSON::STAT_ERR built = json->jsonCfgCreate(cfg, update, document);
    if (built != JSON::STAT_DONE) {
        logERR_c(0, "%s Json create failed!", __PRETTY_FUNCTION__);
        return built;
    }
    if (document.empty()) {
        logERR_c(0, "%s Empty Json!", __PRETTY_FUNCTION__);
        return JSON::STAT_EMPTY;
    }
    if (sendData(document, urlStatistics, true) != 0) {
        logERR_c(0, "%s Json send failed!", __PRETTY_FUNCTION__);
        return JSON::STAT_SEND_FAILED;
    }
    logINFO_c(0, "%s Send statistic success", __PRETTY_FUNCTION__);
    return JSON::STAT_DONE;
}

// Returns 0 for an empty answer or {} as well as for an offer that was read. The flag is written
// only after parsing has been tried, so the caller sets it beforehand; it may be null.
int HttpsExchange::sendUpdate(std::string url, bool* available, JSONUpdate& update, const Config* cfg)
{
    if (!json) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    logINFO_c(0, "Start sendUpdate");
    // The version is joined on with no separator, so the URL passed in has to end with its slash.
    const int sent = sendRequest(UPDATE, url + varno_cur_version, cfg);
    if (sent != 0) {
        logINFO_c(0, "End sendUpdate with result: %d", sent);
        return sent;
    }
    const std::string text = getAnswer();
    if (text.empty() || text == "{}") {
        logINFO_c(0, "End sendUpdate with result: %d", 0);
        return 0;
    }
    const int parsed = json->jsonParser(2, text, &update);
    if (parsed != 0) {
        // An answer that cannot be read offers nothing.
        if (available)
            *available = false;
        logINFO_c(0, "End sendUpdate with result: %d", parsed);
        return parsed;
    }
    logINFO_c(0, "Update  version: %s", update.version);
    logINFO_c(0, "Current version: %s", varno_cur_version.c_str());
    if (available)
        *available = Convert::isDoUpdateCompareVersions(varno_cur_version, update.version);
    logINFO_c(0, "End sendUpdate with result: %d", 0);
    return 0;
}
