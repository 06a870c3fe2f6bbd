// The running sale register of varno_sale_fixture.h with excise goods: the
// alcohol-accounting module stand-in utmsim on 127.0.0.1, a catalogue of
// marked, tobacco, shoes, clothes and alcohol goods made through the goods
// store, minimum retail prices filled through the price store, the alcohol
// settings in configDb.db with a short module time-out, marking codes handed
// over through the test server's "SCANNER" task and the platform clock set
// with regclock.
#pragma once
#include "excise_goods.h"
#include "mrp.h"
#include "varno_sale_fixture.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace excise {

const std::string GS = "\x1D";
// Barcodes of the catalogue goods.
constexpr const char* kOrdinary = "4600266005755";
constexpr const char* kTobacco = "4606203084623";
constexpr const char* kShoes = "2900001234567";
constexpr const char* kClothes = "4600001234567";
constexpr const char* kTavrinMilk = "2400001234561";  // "240000" and a right check digit
constexpr const char* kVodka = "4601234567893";
constexpr const char* kBeer = "4609876543210";
constexpr const char* kWeighed = "2200000000000";
constexpr const char* kVodkaAlcCode = kExciseAlcCode;
// The organisation the module's cheque names.
constexpr const char* kInn = "7701234567";
constexpr const char* kKpp = "770101001";
constexpr int kUtmTimeout = 2;  // seconds

// A tobacco pack of the tobacco good: its serial and its MRC in kopecks as
// six digits.
inline std::string Pack(const std::string& serial, const std::string& mrc)
{
    return "0104606203084623" "21" + serial + GS + "8005" + mrc + GS + "93ab+/";
}
// Shoes and clothes marks of the good with the EAN-13 `ean`.
inline std::string ShoesMark(const std::string& ean, const std::string& serial = "SERIAL0000001")
{
    return "010" + ean + "21" + serial + GS + "91KEY1" + GS + "92" + std::string(88, 'c');
}
inline std::string ClothesMark(const std::string& ean, const std::string& serial = "SERIAL0000002")
{
    return "010" + ean + "21" + serial + GS + "91KEY1" + GS + "92" + std::string(44, 'k');
}
// A 150-character excise mark of the new form; `tail` makes it unique.
inline std::string AlcoholMark(char tail)
{
    return "123456" "00000001" "05" "20" "123" + std::string(129, tail);
}

}  // namespace excise

class VarnoExcise : public VarnoSale {
protected:
    void prepareRoot() override
    {
        VarnoSale::prepareRoot();
        root_.mkdirs("/utm");
        startUtm();
    }
    void TearDown() override
    {
        VarnoSale::TearDown();
        utm_.stop();
    }

    // utmsim in `mode`; the first start takes a free port, later ones the
    // same port again, so that the configured address stays right.
    void startUtm(const std::string& mode = "normal", const std::vector<std::string>& extra = {})
    {
        utm_.stop();
        ::unlink(root_.at("/utm/port").c_str());
        std::vector<std::string> args = {"--port", std::to_string(utmPort_), "--dir", root_.at("/utm"), "--mode", mode};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(utm_.start("utmsim", args, root_.path(), {}, root_.at("/utmsim.out")));
        std::string port;
        // Polls for the port file: utmsim writes it from another process.
        for (int i = 0; i < 500 && port.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            port = ReadWholeFile(root_.at("/utm/port"));
        }
        ASSERT_NE(port.find('\n'), std::string::npos) << "utmsim did not start";
        utmPort_ = std::stoi(port.substr(0, port.find('\n')));
    }
    void stopUtm() { utm_.stop(); }
    // A scan whose screen shows `expect`. The screens that take a scan arm
    // the hand-over's Enter before they are drawn, and the test hands the
    // code over once the screen is up.
    bool scanCode(const std::string& code, const std::string& expect) { return scan(code, expect); }
    // The requests utmsim has received, in order (file names sorted).
    std::vector<std::string> utmRequests() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root_.at("/utm")))
            if (e.path().filename().string().rfind("request-", 0) == 0)
                names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> all;
        for (const std::string& n : names)
            all.push_back(ReadWholeFile(n));
        return all;
    }
    std::string utmCheques() const { return ReadWholeFile(root_.at("/utm/cheques.txt")); }
    // The cheque documents utmsim has taken, in the order they came.
    std::vector<std::string> utmParts() const
    {
        std::vector<std::pair<int, std::string>> parts;
        for (const auto& e : std::filesystem::directory_iterator(root_.at("/utm"))) {
            const std::string name = e.path().filename().string();
            if (name.rfind("part-", 0) == 0)
                parts.emplace_back(std::atoi(name.c_str() + 5), ReadWholeFile(e.path().string()));
        }
        std::sort(parts.begin(), parts.end());
        std::vector<std::string> all;
        for (const auto& p : parts)
            all.push_back(p.second);
        return all;
    }
    // The value of `attribute` in an XML text ("" when there is none).
    static std::string xmlAttribute(const std::string& xml, const std::string& attribute)
    {
        const std::string start = " " + attribute + "=\"";
        const size_t at = xml.find(start);
        if (at == std::string::npos)
            return {};
        const size_t from = at + start.size();
        return xml.substr(from, xml.find('"', from) - from);
    }
    // The vodka by its code and its excise mark at the prompt; the first
    // bottle of a receipt answers the age question too.
    void enterVodka(const std::string& mark, bool firstBottle = true)
    {
        ASSERT_TRUE(scanCode(excise::kVodka, "акцизную марку")) << diagnostics();
        ASSERT_TRUE(scanCode(mark, firstBottle ? "Проверьте паспорт" : "salesListScreen")) << diagnostics();
        if (firstBottle) {
            ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
        }
    }

    // The sale stores of the sale fixture, the excise goods, the alcohol
    // settings pointing at utmsim and a minimum-price table for vodka of
    // 28-40 % (330,00 the half litre) from 2025 on.
    void prepareExciseStores(bool withPrices = true)
    {
        prepareStores();
        const std::string cfg = root_.at("/Varno/configDb.db");
        ASSERT_EQ("", SqliteRows(cfg,
                                 "UPDATE CONFIG SET UTM_ADDRESS='127.0.0.1', UTM_PORT=" + std::to_string(utmPort_) +
                                     ", UTM_TIMEOUT=" + std::to_string(excise::kUtmTimeout) +
                                     ", SALE_ALCOHOL=1, ORGANIZATION_INN=?, ORGANIZATION_KPP=?, ORGANIZATION_NAME=?, "
                                     "CALCULATION_ADDRESS=?;",
                                 {excise::kInn, excise::kKpp, toCp866("ООО Ромашка"), toCp866("г. Москва")}));
        Goods_new goods;
        addGood(goods, "Хлеб", excise::kOrdinary, "1", 5000);
        addGood(goods, "Сигареты", excise::kTobacco, "32", 15000, true);
        addGood(goods, "Ботинки", excise::kShoes, "30", 300000, true);
        addGood(goods, "Куртка", excise::kClothes, "31", 100000, true);
        addGood(goods, "Молоко", excise::kTavrinMilk, "256", 8000, true);
        addGood(goods, "Водка", excise::kVodka, "128", 50000, false, true, "200", 0.5, 40);
        addGood(goods, "Пиво", excise::kBeer, "128", 9000, false, true, "261", 0.5, 5);
        addGood(goods, "Яблоки", excise::kWeighed, "64", 12000);
        if (withPrices) {
            ASSERT_EQ(0, storePrices(R"([{"start_date": "2025-01-01", "data": [
                {"cond": {"gt": 28, "lte": 40}, "price": {"vodka": 33000, "cognac": 44000, "brandy": 38000,
                 "liquor": 22000, "champagne": 28000}}]}])"));
        }
    }
    void addGood(Goods_new& goods, const char* name, const char* barcode, const char* type, int32_t price,
                 bool marked = false, bool alcohol = false, const char* typeCode = "", double capacity = 0,
                 double content = 0)
    {
        GoodsStructure_new g = ExciseGood(name, barcode, type, price, marked, alcohol, typeCode, capacity, content);
        g.nds = TAX_VAT20;
        ASSERT_EQ(0, goods.addGood(&g)) << name;
    }
    // The cloud's minimum-price tables as JSON, through the price store.
    static int storePrices(const std::string& json)
    {
        MRP::MRPdb db;
        if (const int rc = db.create())
            return rc;
        MRP::MRPtables tables;
        tables = nlohmann::json::parse(json);
        return db.insert(tables);
    }
    // One column (or a list) of the stored configuration.
    std::string configColumn(const std::string& columns) const
    {
        return SqliteRows(root_.at("/Varno/configDb.db"), "SELECT " + columns + " FROM CONFIG;");
    }

    // The platform clock at `t` (local time).
    void setClockAt(time_t t)
    {
        platformDay_ = t;
        setClock(t);
    }
    // `days` after the platform's today at hh:mm (the module refuses a
    // document dated before its last one: the clock only goes forward).
    void setClockDaysOn(int days, int hour, int minute)
    {
        const time_t t = ::time(nullptr) + days * 86400;
        platformDay_ = t;
        struct tm tm;
        localtime_r(&t, &tm);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      hour, minute);
        setClock(std::string(text));
    }
    // The platform's date `years` back as "DD.MM.YYYY" (the age question's).
    std::string yearsBack(int years) const
    {
        const time_t t = platformDay_ ? platformDay_ : ::time(nullptr);
        struct tm tm;
        localtime_r(&t, &tm);
        char text[16];
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900 - years);
        return text;
    }

    ChildProcess utm_;
    int utmPort_ = 0;
    time_t platformDay_ = 0;  // of the last setClockDaysOn
};
