// The cabinet's requests of the minimum-price tables and of the goods, and
// the download of the promo banner a task names.
#include "https_exchange.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/root.h"

#include <nlohmann/json.hpp>

namespace {

// A banner is a small picture for the screen; anything larger is not one.
constexpr long kBannerMaxBytes = 1024 * 1024;

// {"uuid": ...} to the request's URL; the answer is kept (and not read:
// what was asked for comes later as tasks). An error page is no request
// sent: the cashier is told it failed.
int postUuid(HttpsExchange& cloud, const std::string& uuid, const std::string& url, const char* fn, const char* kind)
{
    const std::string body = nlohmann::json{{"uuid", uuid}}.dump(4, ' ', false, nlohmann::json::error_handler_t::ignore);
    logDBG_c(0, CP866_TEXT("%s Отправка запроса %s : %s"), fn, kind, body.c_str());
    return cloud.sendDataTaken(body, url, fn);
}

}  // namespace

int HttpsExchange::sendRequestMRPtables(const std::string& uuid)
{
    return postUuid(*this, uuid, urlRequestMrpTables, "sendRequestMRPtables", "REQUEST_MRP_TABLES");
}

int HttpsExchange::sendReloadProducts(const std::string& uuid)
{
    return postUuid(*this, uuid, urlReloadProducts, "sendReloadProducts", "RELOAD_PRODUCTS");
}

bool HttpsExchange::uploadModifyBanner(const std::string& path, const std::string& url)
{
    // Only HTTPS: a banner from a plain server could be anyone's.
    if (url.compare(0, 8, "https://") != 0) {
        logERR_c(0, "%s:: not an HTTPS URL", "uploadModifyBanner");
        return false;
    }
    if (!isSiteServerResolved())
        return false;
    std::lock_guard<std::mutex> g(transferMutex);
    return downloadLoop(url, nullptr, {Platform_Path(path), "uploadModifyBanner", kBannerMaxBytes}) == 0;
}
