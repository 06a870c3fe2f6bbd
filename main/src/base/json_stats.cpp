// The configuration and statistics document for the cloud's statistics
// service, and the JSON form of the list of fiscal storage numbers that the
// configuration database stores.
#include "EncodeConvertor.h"
#include "cloud_log.h"
#include "config.h"
#include "constants.h"
#include "filesvo.h"
#include "json.h"
#include "logstore/logstore.h"
#include "net.h"
#include "platform/root.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

const char* const kFastKeyCnt = "/Varno/stat/FastKeyCnt";

// The configuration holds its free texts in CP866, while JSON has to be UTF-8. A text added to the
// statistics without this step would have its Russian letters replaced when the document is
// dumped.
std::string utf8(const std::string& cp866)
{
    int err = 0;
    return EncodeConvertor().CP866toUTF8(cp866, &err);
}

// The list's texts are escaped byte by byte: the numbers of older stores
// may hold bytes that are not UTF-8, and they come back as they went.
std::string fsEscape(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // Six characters of the escape and the closing zero take seven of the eight bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reads the string value of member `key` of a flat JSON object; false when
// absent. A text that is no such object reads as no member.
bool fsMember(const std::string& text, const std::string& key, std::string& value)
{
    // The closing quote belongs to the searched text, so "FS NUMBER #1" does not match the key "FS
    // NUMBER #10".
    const std::string quoted = "\"" + fsEscape(key) + "\"";
    // The member is found by searching and not by parsing: first the quoted key, then the next
    // colon, then the next quote, which opens the value. This relies on the flat shape that
    // fs_table_JSON writes, with nothing but text values.
    size_t p = text.find(quoted);
    if (p == std::string::npos)
        return false;
    p = text.find(':', p + quoted.size());
    if (p == std::string::npos)
        return false;
    p = text.find('"', p);
    if (p == std::string::npos)
        return false;
    value.clear();
    // The value ends at the first quote without a backslash before it. If the text ends sooner,
    // what was read so far is kept and still counts as found.
    for (++p; p < text.size() && text[p] != '"'; ++p) {
        if (text[p] == '\\' && p + 1 < text.size()) {
            ++p;
            char c = text[p];
            if (c == 'u' && p + 4 < text.size()) {
                value += static_cast<char>(std::strtol(text.substr(p + 1, 4).c_str(), nullptr, 16));
                // Moves to the last digit; the step of the loop then passes it.
                p += 4;
                continue;
            }
            // A character with no special meaning after the backslash stands for itself, which is
            // how an escaped quote and an escaped backslash come back.
            value += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 'b' ? '\b' : c == 'f' ? '\f' : c;
            continue;
        }
        value += text[p];
    }
    return true;
}

// "20YY-MM-DDT10:01:21" of a DDMMYY text; empty for anything else.
std::string expireDate(const std::string& ddmmyy)
{
    // Only the length and the all-zero text are tested, not that the characters are digits or form
    // a real date. "150327" gives "2027-03-15T10:01:21": the year is taken from position 4, the
    // month from 2 and the day from 0.
    if (ddmmyy.size() != 6 || ddmmyy == "000000")
        return std::string();
    return "20" + ddmmyy.substr(4, 2) + "-" + ddmmyy.substr(2, 2) + "-" + ddmmyy.substr(0, 2) + "T10:01:21";
}

}  // namespace

// The numbers matter beyond the name: jsonCfgCreate adds the storage flags from stage 2, FISCAL,
// upwards.
std::string JSON::getStageName(int64_t stage)
{
    switch (stage) {
    case 0: return "STUDY";
    case 1: return "ENVD";
    case 2: return "FISCAL";
    default: return "UNKNOWN STAGE";
    }
}

// The text is cleared before the checks, so each error return leaves it empty. The object's files,
// convert and net have to be set beforehand, otherwise the result is STAT_NULL. Parts with nothing
// to tell, such as an interface that is not ready or an unreadable counter, are left out of the
// document instead of being sent empty.
JSON::STAT_ERR JSON::jsonCfgCreate(Config* cfg, const UpdateInfo& update, std::string& out)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    out.clear();
    if (!files || !convert || !net || !cfg) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return STAT_NULL;
    }
    if (cfg->UUID.empty()) {
        logERR_c(0, "%s Uuid is empty!", __PRETTY_FUNCTION__);
        return STAT_NO_UUID;
    }
    const Config& c = *cfg;
    nlohmann::json data;
    // nlohmann makes an object of a braced list only when each inner element is a pair starting
    // with a text. One entry of another shape would turn the whole section into an array.
    data["main_info"] = {{"stage", getStageName(c.STAGE)},
                         {"fs_replace_mode", c.FS_REPLACE_MODE},
                         {"start_time", convert->dateTimeToStr(c.START_TIME)},
                         {"config_version", c.CONFIG_VER},
                         {"kkt_mode", c.KKT_MODE},
                         {"terminal_mode", c.TERMINAL_MODE},
                         {"varno_version", c.VARNO_VERSION}};
    data["need_send_to_ofd"] = static_cast<uint32_t>(c.NEED_SEND_TO_OFD);
    if (c.STAGE >= 2)
        data["fn_flags"] = {{"immediate_replacement", c.FS_FLAGS[0] != 0},
                            {"resources_exhastion", c.FS_FLAGS[1] != 0},
                            {"mem_overflow", c.FS_FLAGS[2] != 0},
                            {"critical_fn_err", c.FS_FLAGS[3] != 0}};
    // Built apart from data so that the list of storage numbers can be added only when there is
    // one. The name, address and place pass through utf8; the other members go in as stored.
    nlohmann::json user = {{"fs_number", c.FS_NUMBER},
                           {"fs_number_count", c.FS_NUMBER_COUNT},
                           {"ffd_kkt_ver", c.FFD_KKT_VER},
                           {"fs_ffd_ver", c.FFD_FS_VER},
                           {"fs_validity_date", c.FS_VALIDITY},
                           {"organization_name", utf8(c.ORGANIZATION_NAME)},
                           {"calculation_address", utf8(c.CALCULATION_ADDRESS)},
                           {"calculation_place", utf8(c.CALCULATION_PLACE)},
                           {"organization_inn", c.ORGANIZATION_INN},
                           {"organization_kpp", c.ORGANIZATION_KPP},
                           {"kkt_reg_num", c.KKT_REG_NUM},
                           {"kkt_plant_num", c.KKT_PLANT_NUM},
                           {"cashier_inn", c.CASHIER_INN},
                           {"kkt_reg_version", c.KKT_REG_VERSION},
                           {"article", c.ARTICLE}};
    if (!c.FS_NUMBERS_TABLE.empty())
        user["fs_vector"] = c.FS_NUMBERS_TABLE;
    data["user_info"] = user;
    // An unset or malformed expiry date comes back empty, and the member is then omitted.
    const std::string expire = expireDate(c.fnValidBefore);
    if (!expire.empty())
        data["kkt_expire_date"] = expire;
    if (net->ethIsReady())
        data["eth"] = {{"eth_manual", c.ETH_MANUAL},
                       {"mask", c.MASK},
                       {"router", c.ROUTER},
                       {"dns_main", c.DNS_MAIN},
                       {"dns_add", c.DNS_ADD}};
    if (net->wlanIsReady())
        data["wlan"] = {{"net_wifi_name", utf8(c.NET_WIFI_NAME)},
                        {"net_wifi_key", c.NET_WIFI_KEY},
                        {"net_wifi_signal", c.NET_WIFI_SIGNAL},
                        {"net_pass", c.NET_PASS}};
    // The outer array has exactly one element, the entire result of getAvailableIPs, so a list of
    // addresses is nested one level deeper than the name suggests.
    data["net_ip"] = nlohmann::json::array({nlohmann::json(Net::getAvailableIPs())});
    data["tax_info"] = {{"tax_systems", c.TAX_SYSTEMS}, {"cur_tax_system", c.CUR_TAX_SYSTEM}};
    // The single signs are sent as booleans, any non-zero value being true, while kkt_signs and
    // add_kkt_signs keep their numbers.
    data["kkt_signs_info"] = {{"encryption_sign", c.ENCRYPTION_SIGN != 0},
                              {"excisable_sign", c.EXCISABLE_SIGN != 0},
                              {"clc_services_sign", c.CLC_SERVICE_SIGN != 0},
                              {"gambling_sign", c.GAMBLING_SIGN != 0},
                              {"lottery_sign", c.LOTTERY_SIGN != 0},
                              {"paying_agent_sign", c.PAYING_AGENT_SIGN != 0},
                              {"kkt_signs", c.KKT_SIGNS},
                              {"add_kkt_signs", c.ADD_KKT_SIGNS}};
    data["ofd_info"] = {{"ofd_choose", c.OFD_CHOOSE},
                        {"ofd_inn", c.OFD_INN},
                        {"ofd_server_address", c.OFD_SERVER_ADDRESS},
                        {"ofd_name", utf8(c.OFD_NAME)},
                        {"ofd_server_port", c.OFD_SERVER_PORT},
                        {"check_receipt_address", c.CHECK_RECEIPT_ADDRESS},
                        {"ofd_server_ip", c.OFD_SERVER_IP},
                        {"last_msg_ofd", convert->dateTimeToStr(c.LAST_MSG_OFD)}};
    data["shift_info"] = {{"open_shift_date", c.OPEN_SHIFT_DATE},
                          {"shift_timer", c.SHIFT_TIMER},
                          {"is_auto_open_shift_enable", c.AUTO_OPEN_SHIFT},
                          {"is_auto_cash_out", c.AUTO_CASH_OUT}};
    data["agents_info"] = {{"agent_mask", c.AGENT_MASK}, {"current_agent", c.CURRENT_AGENT}};
    // The counter is sent only when its file was read, so a 0 in the document is a stored zero and
    // not a failed read.
    uint64_t fastKeys = 0;
    if (files->read(Platform_Path(kFastKeyCnt), fastKeys) == FilesVO::FILE_READ_OK)
        data["fast_key_menu_cnt"] = fastKeys;
    data["tobacco_cost_from"] = c.TOBACCO_COST_FROM == 0 ? "CAB" : "MRC";
    data["goods_db_size"] = c.goodsDbSize;
    data["users_db_size"] = c.usersDbSize;
    data["hot_keys_db_size"] = c.hotKeysDbSize;
    // The file names are built as eth0 and wlan0, the members as eth_mac and wlan_mac. The
    // addresses are taken whether or not the interface is ready, and one that can't be read or
    // fails isMacValid is skipped without an error.
    for (const char* iface : {"eth", "wlan"}) {
        std::string mac;
        if (files->strFromFile(Platform_Path(std::string("/sys/class/net/") + iface + "0/address"), mac) ==
                FilesVO::FILE_READ_OK &&
            convert->isMacValid(mac))
            data[std::string(iface) + "_mac"] = mac;
    }
    data["log_type"] = c.LOG_TYPE;
    data["is_cabinet_enable"] = c.IS_CABINET_ENABLE;
    data["bso"] = c.BSO != 0;
    data["automatic_device_number"] = utf8(c.AUTO_PRINTER_NUM);
    data["battery_voltage"] = c.batteryVoltage;
    data["nds_free_price"] = c.NDS_FREE_PRICE;
    // Both texts are needed: a status without a version, or the reverse, sends no update section.
    if (!update.status.empty() && !update.version.empty())
        data["update"] = {{"status", update.status}, {"version", update.version}};

    nlohmann::json doc = {{"uuid", c.UUID},
                          {"version", VERSION_FOR_STAT},
                          {"model", modelName},
                          {"readable_model", modelName},
                          {"kkt_model", modelName},
                          {"kkt_readable_model", modelName},
                          {"data", data}};
    // By default nlohmann's dump throws on bytes that are not UTF-8. The replace handler puts
    // U+FFFD in their place, so one damaged text can't stop the whole document.
    const auto dump = [](const nlohmann::json& j) {
        return j.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    // The service's text has to be made first, since the lines below change doc itself for the
    // log. The test for "wlan" matters too: indexing an absent member of a non-const object would
    // create it.
    out = dump(doc);
    // The Wi-Fi password goes to the service but never into the log.
    if (doc["data"].contains("wlan"))
        doc["data"]["wlan"]["net_pass"] = "";
    // The dumped document is UTF-8, so the log is switched for this one line and then returned to
    // CP866.
    setCode_UTF8_c(true);
    logDBG_c(0, "%s Statistics Json is complite : %s", __PRETTY_FUNCTION__, dump(doc).c_str());
    setCode_CP866_c();
    return STAT_DONE;
}

// Keys are numbered from 1, the order in which fs_table_get asks for them. A null list and an
// empty one both give an object without members, and a list of "A" and "B" gives "FS NUMBER #1":
// "A" and "FS NUMBER #2": "B".
std::string JSON::fs_table_JSON(const std::vector<std::string>* list)
{
    logDBG_c(0, "FS TABLE JSON CREATE");
    std::string out = "{\n";
    const size_t n = list ? list->size() : 0;
    for (size_t i = 0; i < n; ++i) {
        out += "    \"FS NUMBER #" + std::to_string(i + 1) + "\": \"" + fsEscape((*list)[i]) + "\"";
        // The comma goes between members only, as JSON allows none after the last.
        if (i + 1 < n)
            out += ",";
        out += "\n";
    }
    return out + "}\n";
}

std::vector<std::string> JSON::fs_table_get(std::string text)
{
    logDBG_c(0, "FS TABLE FROM JSON GET");
    std::vector<std::string> out;
    // Counts up from 1 until a number is absent or its value is empty, so the list must have no
    // gaps: with #1 and #3 present, only #1 is returned. An empty number written by fs_table_JSON
    // likewise hides those after it.
    for (size_t i = 1;; ++i) {
        std::string v;
        if (!fsMember(text, "FS NUMBER #" + std::to_string(i), v) || v.empty())
            break;
        out.push_back(v);
    }
    return out;
}
