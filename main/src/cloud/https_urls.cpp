// HttpsExchange's endpoints: construction from the deployment's settings,
// the host labels of the production and the beta cloud, the URL table (built
// whole at construction and at each selection of the cloud, read without a
// lock afterwards) and hub mode, which carries every JSON request to one test
// hub with its real URL inside the body.
#include "https_exchange.h"

#include "constants.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "net.h"
#include "platform/deploy.h"
#include "platform/root.h"

#include <boost/regex.hpp>
#include <nlohmann/json.hpp>

namespace {

// Settings flow one way here: readSettings fills a record, the constructor copies the host names
// out of it, urlsInit joins them into full endpoint strings, and urlsDisplay writes those to the
// debug log. The order counts, because urlsInit reads name members that must already be set.
// Later, hubModeAddRealUrl redirects a single request: it stores the original address in the JSON
// body, then replaces it with the hub's address plus the path that methodNameGet derives from the
// original.
const char* const kProductTokenHeader = "X-PRODUCT-TOKEN: ";

// The cloud's own defaults for the credentials and the token; host placeholders
// under ".invalid", so that an undeployed register reaches nobody.
const std::map<std::string, std::string>& settingDefaults()
{
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. The keys must match the ones readSettings looks up, letter for
    // letter.
    static const std::map<std::string, std::string> defaults = {
        {"cloudAuthUser", "kemo"},
        {"cloudAuthPassword", "Qm7rTz2LpW9xKc4VnH8sYd3BfJ6gRt1E"},
        {"cloudProductToken", "b83e0f27-6d1a-7c95-e2b4-90a7f5c3d618"},
        {"cloudCaStore", "/etc/ssl/certs/ca-certificates.crt"},
        {"hubName", "hub"},
        {"hubNameBeta", "hub-beta"},
        {"updateName", "update"},
        {"updateNameBeta", "update-beta"},
        {"siteServer", "cloud.invalid"},
        {"updateSiteServer", ""},
        {"cloudConnectTo", ""},
        {"productionServer", "http://production.invalid"},
        // The register image's pass phrase: never on a command line or in a log.
        {"imagePassphrase", "plovesbirk"},
    };
    return defaults;
}

// Appends the number as plain decimal: "/poll/v" with 3 gives "/poll/v3". methodNameGet relies on
// this ending to recognise a method, so anything placed after the number would stop the match.
std::string versioned(const std::string& fixed, int version) { return fixed + std::to_string(version); }

}  // namespace

HttpsExchange::Settings HttpsExchange::readSettings()
{
    // A private copy, because operator[] below needs a map it can change: a key that is absent
    // yields an empty string, not an error. The lambda sends the reader's messages to the log as
    // warnings.
    std::map<std::string, std::string> v = Platform_DeploySettings(
        settingDefaults(), [](const std::string& line) { logWARN_c(0, "%s", line.c_str()); });
    Settings s;
    s.authUser = v["cloudAuthUser"];
    s.authPassword = v["cloudAuthPassword"];
    s.productToken = v["cloudProductToken"];
    // The CA store lies under the root like every board path.
    s.caStore = Platform_Path(v["cloudCaStore"]);
    s.hubName = v["hubName"];
    s.hubNameBeta = v["hubNameBeta"];
    s.updateName = v["updateName"];
    s.updateNameBeta = v["updateNameBeta"];
    s.siteServer = v["siteServer"];
    // An empty update domain means that updates share the main site's domain, so urlsInit can use
    // the field without a check of its own.
    s.updateSiteServer = v["updateSiteServer"].empty() ? s.siteServer : v["updateSiteServer"];
    s.connectTo = v["cloudConnectTo"];
    s.productionServer = v["productionServer"];
    s.imagePassphrase = v["imagePassphrase"];
    return s;
}

// The settings are read in the initialiser list, so the body can already use them. A new object
// starts on the production cloud with hub mode's address empty.
HttpsExchange::HttpsExchange() : settings(readSettings())
{
    hubName = settings.hubName;
    hubNameBeta = settings.hubNameBeta;
    updateName = settings.updateName;
    updateNameBeta = settings.updateNameBeta;
    siteServer = settings.siteServer;
    updateSiteServer = settings.updateSiteServer;
    curHubName = hubName;
    curUpdateName = updateName;
    // The complete header line, name and token together, is built once here; a later urlsInit does
    // not touch it.
    productTokenHeader = kProductTokenHeader + settings.productToken;
    // Must come after the host names are copied: called earlier, it would build every address from
    // empty names.
    urlsInit(true);
    hubModeUrl.clear();
    json = std::make_unique<JSON>();
    files = std::make_unique<FilesVO>();
    convert = std::make_unique<Convert>();
    net = std::make_unique<Net>();
}

HttpsExchange::~HttpsExchange() = default;

// Rewrites the whole table, so it can be called again to switch clouds. With the default names,
// true selects the labels "hub" and "update", false "hub-beta" and "update-beta"; the domains stay
// the same. It takes no lock, so no request may be reading the strings meanwhile.
void HttpsExchange::urlsInit(bool production)
{
    curHubName = production ? hubName : hubNameBeta;
    curUpdateName = production ? updateName : updateNameBeta;
    const std::string hub = "https://" + curHubName + "." + siteServer;
    const std::string update = "https://" + curUpdateName + "." + updateSiteServer;
    // The configuration store and the image update stay on the production
    // update host in either cloud.
    const std::string prodUpdate = "https://" + updateName + "." + siteServer;
    const std::string cabinet = hub + "/orvikat";
    const std::string products = "/v2/projects/varno/products/";

    urlStatistics = hub + ":443/orvikat/stats";
    urlSearchProduct = hub + versioned("/kemo/v1/search_product/v", 2);
    urlLogs = hub + ":443/kemo/upload/v1/";
    urlConfigs = prodUpdate + ":443" + products + product + "/configs";
    // Ends in a slash because the version follows directly: sendUpdate adds it to the URL it is
    // given without a separator.
    urlUpdate = update + products + product + "/updates/";
    urlImageUpdate = prodUpdate + products + "current_image" + "/updates/";
    urlHandshake = cabinet + versioned("/handshake/v", 2);
    urlRegistrationReport = cabinet + versioned("/registration_report/v", 1);
    urlCashInfoReport = cabinet + versioned("/cash_info_report/v", 1);
    urlKktRegistrationInfo = cabinet + versioned("/kkt_register_info/v", 1);
    urlPoll = cabinet + versioned("/poll/v", 3);
    urlCountersReport = cabinet + versioned("/counters_report/v", 1);
    urlReceipt = cabinet + versioned("/purchase_document_report/v", 3);
    urlMoneyDocumentReport = cabinet + versioned("/money_document_report/v", 1);
    urlShiftDocumentReport = cabinet + versioned("/shift_document_report/v", 1);
    urlOfdRegister = cabinet + "/ofd_register/v1";
    urlOfdRegistrationStatus = cabinet + "/ofd_registration_status/v1";
    urlOfdSign = cabinet + "/ofd_sign/v1";
    urlAddToCabinet = cabinet + versioned("/register/v", 1);
    urlDelFromCabinet = cabinet + versioned("/unregister/v", 1);
    urlWhoAmI = cabinet + versioned("/who_am_i/v", 1);
    urlReloadProducts = cabinet + versioned("/reload_products/v", 1);
    urlRequestMrpTables = cabinet + versioned("/request_mrp_tables/v", 1);
    // Comes last so that the log shows the finished table, not the previous cloud's addresses.
    urlsDisplay();
}

void HttpsExchange::urlsDisplay()
{
    // The rows point at the members instead of copying them; they are used only within this call,
    // while the members are certain to exist.
    const std::pair<const char*, const std::string*> rows[] = {
        {"Hub name", &curHubName},
        {"Update server name", &curUpdateName},
        {"Statistics", &urlStatistics},
        {"Search product", &urlSearchProduct},
        {"Logs", &urlLogs},
        {"Update", &urlUpdate},
        {"Image update", &urlImageUpdate},
        {"Handshake", &urlHandshake},
        {"Registration report", &urlRegistrationReport},
        {"Cash info report", &urlCashInfoReport},
        {"KKT registration info", &urlKktRegistrationInfo},
        {"Poll", &urlPoll},
        {"Counters report", &urlCountersReport},
        {"Receipt", &urlReceipt},
        {"Money document report", &urlMoneyDocumentReport},
        {"Shift dcument report", &urlShiftDocumentReport},
        {"OFD register", &urlOfdRegister},
        {"OFD registration status", &urlOfdRegistrationStatus},
        {"OFD sign", &urlOfdSign},
        {"Add to cabinet", &urlAddToCabinet},
        {"Del from cabinet", &urlDelFromCabinet},
        {"Who am i", &urlWhoAmI},
        {"Reload products", &urlReloadProducts},
        {"Request MRP tables", &urlRequestMrpTables},
    };
    for (const auto& row : rows)
        urlDisplay(row.first, *row.second);
}

void HttpsExchange::urlDisplay(const std::string& label, const std::string& value)
{
    // The label is padded on the right to 30 characters and the value on the left to 100, which
    // lines up the columns. These are minimum widths, so a longer address is printed whole.
    logDBG_c(0, "\t%-30s:%100s", label.c_str(), value.c_str());
}

std::string HttpsExchange::getUpModelName() const { return upModelName; }

void HttpsExchange::setHubModeUrl(const std::string& url)
{
    // uploadModifyBanner holds the same mutex for its whole download, so a change of address waits
    // until a running one ends.
    std::lock_guard<std::mutex> g(transferMutex);
    hubModeUrl = url;
}

// Changes both arguments in place. On false neither has been altered; on true the URL points at
// the hub. A request with an empty body has only its URL replaced, so the real address is not
// carried along.
bool HttpsExchange::hubModeAddRealUrl(std::string& body, std::string& url)
{
    logINFO_c(0, "%s\tHUB mode is ON, routing to url\t:\t%s", __PRETTY_FUNCTION__, hubModeUrl.c_str());
    if (!body.empty()) {
        // With exceptions turned off, a malformed text comes back as a discarded value. An array
        // or a bare value is refused too, since a member can be added by name only to an object.
        nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            logERR_c(0, "%s Error! ", __PRETTY_FUNCTION__);
            return false;
        }
        // Has to happen before url is overwritten below, or the hub would receive its own address
        // as the real one. A "real_url" already in the body is replaced.
        doc["real_url"] = url;
        // Texts of the register may hold bytes that are not UTF-8: they pass
        // through as they are.
        body = doc.dump(4, ' ', false, nlohmann::json::error_handler_t::ignore);
    }
    // When no method is recognised, methodNameGet returns an empty string and the request goes to
    // the bare hub address, still with true.
    url = hubModeUrl + methodNameGet(url);
    return true;
}

// Reduces a full URL to the path the hub expects. The fixed words are tried in order and the first
// hit wins; they are searched for in the whole URL, host included, so "//update" at the start of a
// host already counts as an update. Other URLs go through the pattern.
std::string HttpsExchange::methodNameGet(std::string url)
{
    static const std::string kUpdate = "/update/v2/projects/varno/products/tarvel/updates/";
    logINFO_c(0, "%s Url : %s", __PRETTY_FUNCTION__, url.c_str());
    std::string name;
    if (url.find("/stats") != std::string::npos) {
        name = "/stats";
    } else if (url.find("/start") != std::string::npos) {
        name = "/v2/test/start";
    } else if (url.find("/finish") != std::string::npos) {
        name = "/v2/test/finish";
    } else if (url.find("/update") != std::string::npos) {
        name = kUpdate;
    } else {
        // Compiled once and reused. It accepts one path segment of letters, digits or underscores,
        // then "/v" and a number at the very end: "/orvikat/poll/v3" gives "/poll/v3", while a URL
        // ending in "/v1/" does not match.
        static const boost::regex method("/[[:word:]]{1,}/v[[:digit:]]{1,}$");
        boost::smatch found;
        if (!boost::regex_search(url, found, method)) {
            logERR_c(0, "%s Method don't found!", __PRETTY_FUNCTION__);
            return std::string();
        }
        name = found.str(0);
    }
    if (name == "/stats")
        logINFO_c(0, "%s Method : stats", __PRETTY_FUNCTION__);
    else if (name == kUpdate)
        logINFO_c(0, "%s Method : update", __PRETTY_FUNCTION__);
    else
        logINFO_c(0, "%s Method : %s", __PRETTY_FUNCTION__, name.c_str());
    return name;
}
