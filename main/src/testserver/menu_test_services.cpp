// What the test server's runner reaches of the menu: each service on the
// test-server thread, through the menu's own objects and their locks.
#include "bios.h"
#include "convert.h"
#include "menu.h"
#include "varno_test_queries.h"
#include "varno_test_runner.h"

#include "logstore/logstore.h"

namespace {

// Adapts the menu to the test server's service interface: a call is passed to the menu, or to an
// object reached through it, and the outcome comes back as a result code or bool, with data in an
// out parameter. Where the display, cloud, converter, goods base or bios pointer may be null, the
// method tests it first and reports failure. Calls to the fiscal core go through core(), which
// folds a missing bios and a missing core into one null. The adapter stores a reference to the
// menu, so the menu must outlive it.
class MenuTestServices : public VarnoTestServices {
public:
    explicit MenuTestServices(Menu& menu) : m_(menu) {}

    int screenSnapshot(uint8_t* bmp) override { return m_.lcd ? m_.lcd->screen_create(bmp) : -1; }
    bool keypadMode(int& mode) override
    {
        mode = get_keypad_mode();
        return true;
    }
    bool loaderOn(bool& on) override
    {
        if (!m_.lcd)
            return false;
        // loaderActive is read under the display's own mutex, so the read cannot overlap a writer
        // holding that lock.
        std::lock_guard<std::mutex> lock(m_.lcd->lcdMutex);
        on = m_.lcd->loaderActive;
        return true;
    }
    bool fsReset() override
    {
        // The local shared_ptr keeps the core alive until the call returns.
        const std::shared_ptr<BIOS::RUS> rus = core();
        return rus && rus->fs_reset() == 0;
    }
    bool wifiStatus(std::string& status) override
    {
        status = Menu::getWiFiStatus(m_.getRequestStatusWrapper());
        // An empty status counts as failure, though the out string has been overwritten by then.
        return !status.empty();
    }
    bool killNtpd() override { return Convert::systemExecArgv({"killall", "ntpd"}) == 0; }
    bool searchGoods(const std::string& code, Position_new& position) override
    {
        return m_.search_goods(code, position) == 0;
    }
    bool findPosition(uint32_t number, Position_new& position) override
    {
        const Position_new* found = m_.receipt.find_position(number);
        if (!found)
            return false;
        // Copied out, so the caller's position does not depend on the pointer into the receipt.
        position = *found;
        dumpFoundPosition(position);
        return true;
    }
    bool menuLeaf(std::string& current, std::string& parent, std::vector<std::string>& childs) override
    {
        const MenuItem* item = m_.getCurItemID();
        // With no current item both captions are empty, and an item without a parent gives an
        // empty parent; the answer is still true.
        current = item ? item->caption : std::string();
        parent = item && item->parent ? item->parent->caption : std::string();
        childs = m_.getCurChilds();
        return true;
    }
    bool sniffer(std::list<VARNO_TEST_API::SNIFFER_RECORD>& records) override
    {
        if (!m_.cloud)
            return false;
        records = m_.cloud->snifferDataGet();
        return true;
    }
    bool setPollTime(int seconds) override
    {
        m_.setPollTime(seconds);
        return true;
    }
    bool cfgGet(VARNO_TEST_API::CFG_GET_TASK& task) override
    {
        m_.cfg_mask_get(task);
        return true;
    }
    bool countersGet(VARNO_TEST_API::CONTERS_GET_TASK& task) override { return m_.counters_get(task); }
    bool hubMode(const std::string& url) override
    {
        if (!m_.cloud)
            return false;
        m_.cloud->setHubModeUrl(url);
        return true;
    }
    bool discounts(std::vector<Discount>& out) override
    {
        return m_.goodsNew && m_.goodsNew->getDiscounts(out, DISCOUNT_MODE_ALL);
    }
    bool lastFdNum(uint32_t& number) override
    {
        const std::shared_ptr<BIOS::RUS> rus = core();
        // The ask must succeed before the getter is read; on failure number stays untouched.
        if (!rus || !rus->last_fd_num_ask())
            return false;
        number = rus->getLastFdNum();
        return true;
    }
    bool curDate(std::string& date) override
    {
        if (!m_.convert)
            return false;
        date = m_.convert->getISODate();
        return true;
    }
    bool reset() override { return m_.resetKkt(); }
    bool docsFromFs(uint32_t number, nlohmann::json& docs) override
    {
        docs = m_.getDocsFromFs(number);
        return true;
    }
    bool dateFromFs(time_t& date) override
    {
        const std::shared_ptr<BIOS::RUS> rus = core();
        Convert::DATE_ISO_8601 record{};
        if (!rus || !rus->getFNDateTime(record))
            return false;
        // The zone counts in hours: a time_zone of 3 adds 10800 seconds.
        date = Convert::dateIsoToTimet(record) + 3600 * static_cast<time_t>(record.time_zone);
        return true;
    }
    bool ofdDocsCount(uint32_t& count) override
    {
        const std::shared_ptr<BIOS::RUS> rus = core();
        // The count is read after the status request has succeeded, else count is left as it was.
        if (!rus || !rus->getOfdDisconnectStatus())
            return false;
        count = rus->getUndelegatedDocsCnt();
        return true;
    }

private:
    std::shared_ptr<BIOS::RUS> core() const { return m_.bios ? m_.bios->rus() : nullptr; }
    Menu& m_;
};

}  // namespace

std::shared_ptr<VarnoTestServices> Menu::testServices() { return std::make_shared<MenuTestServices>(*this); }
