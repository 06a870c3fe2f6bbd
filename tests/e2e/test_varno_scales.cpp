// Goods scanned by a USB serial scanner and weighed on a Massa-K scale on a
// running Varno: the scanner and the scale simulators plugged into its root
// before it starts, the sale screen's list, a weight barcode, the weighing
// screen with its default tare, zero and the tare choice, a silent scale;
// the paid receipt as the storage holds it. The scale's information and the
// scanner check reached through the menus.
#include "ar_tares.h"
#include "convert.h"
#include "scalesim/scalesim.h"
#include "scansim/scansim.h"
#include "varno_excise_fixture.h"

namespace {

constexpr const char* kBread = "4600266005755";
constexpr const char* kApples = "2200000000000";  // weighed, found by its own code
constexpr const char* kCheeseWeighed = "2147113002502";  // goods 47113, 250 g
// The weighing screen's default tare in its entry: shown on no other screen.
constexpr const char* kWeighing = "\"inputValue\":\"200\"";
// The status bar's icons and clock, which follow the links and the time.
constexpr const char* kBarIcons = "380,0,100,30";

// A quantity (tag 1023): its decimal places, then the digits little-endian.
std::string Quantity(const std::vector<uint8_t>& v)
{
    if (v.empty())
        return "";
    uint64_t digits = 0;
    for (size_t i = v.size(); i-- > 1;)
        digits = digits << 8 | v[i];
    std::string text = std::to_string(digits);
    const size_t places = v[0];
    if (places == 0)
        return text;
    if (text.size() <= places)
        text.insert(0, places + 1 - text.size(), '0');
    return text.insert(text.size() - places, ".");
}

// The excise fixture for its menu walk and its administrator's login; its
// alcohol module and customer display are not started.
class VarnoScales : public VarnoExcise {
protected:
    void prepareRoot() override
    {
        LayOutVarnoRoot(root_);
        fiscal::StartPrintsim(printsim_, root_, env());
        root_.mkdirs("/dev");
        scale_ = std::make_unique<scalesim::ScaleSim>(scalesim::Config{root_.path(), 0, scalesim::Kind::Massak});
        ASSERT_TRUE(scale_->Start()) << scale_->error();
        scale_->SetWeight(1500, 1);
        ASSERT_TRUE(usb_.plug(root_.path()));
    }
    void TearDown() override
    {
        VarnoExcise::TearDown();
        usb_.unplug();
        scale_.reset();
    }
    // The sale stores with the bread, the cheese sold by weight barcodes and
    // the apples weighed on the scale; the tares on, the default one of 200 g,
    // the weight not typed.
    void prepareScaleStores()
    {
        prepareStores();
        Goods_new goods;
        for (GoodsStructure_new g : {ExciseGood("Хлеб", kBread, "1", 5000), ExciseGood("Сыр", "47113", "64", 40000),
                                     ExciseGood("Яблоки", kApples, "64", 12000)}) {
            g.nds = TAX_VAT20;
            ASSERT_EQ(0, goods.addGood(&g)) << g.barcode;
        }
        AR::ScaleTareBase::Tare tray;
        tray.name = toCp866("Лоток");
        tray.weight = 200;
        AR::ScaleTareBase::instance()->insert(tray);
        AR::ScaleTareBase::Tare box;
        box.name = toCp866("Ящик");
        box.weight = 500;
        AR::ScaleTareBase::instance()->insert(box);
        std::vector<AR::ScaleTareBase::Tare> tares;
        AR::ScaleTareBase::instance()->selectAll(tares);
        AR::ScaleTareBase::releaseInstance();
        ASSERT_EQ(2u, tares.size());
        ASSERT_EQ("", SqliteRows(root_.at("/Varno/configDb.db"),
                                 "UPDATE CONFIG SET IS_TARE_USE=1, ENTER_WEIGHT=0, TARE_DEFAULT=" +
                                     std::to_string(tares[0].id) + ";"));
    }
    // One code from the USB scanner; the events past it come to hold
    // `expect`. The scanner thread's pauses are on the clock.
    bool scanUsb(const std::string& code, const std::string& expect)
    {
        const size_t mark = events().size();
        return usb_.scan(code) && DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, expect); }, 30);
    }
    // Each position of an archived receipt: its quantity (tag 1023), its sum
    // (tag 1043) and its product code (tag 1162, empty when it has none).
    struct Line {
        std::string quantity;
        uint64_t sum;
        std::string productCode;
    };
    std::vector<Line> positions(uint32_t fd)
    {
        std::vector<Line> out;
        for (const fiscal::Tlv& t : archived(fd)) {
            if (t.tag != 1059)
                continue;
            const std::vector<fiscal::Tlv> inner = fiscal::Parse(t.value);
            const fiscal::Tlv* quantity = fiscal::Find(inner, 1023);
            const fiscal::Tlv* sum = fiscal::Find(inner, 1043);
            const fiscal::Tlv* code = fiscal::Find(inner, 1162);
            out.push_back({quantity ? Quantity(quantity->value) : "", sum ? fiscal::Le(sum->value) : 0,
                           code ? std::string(code->value.begin(), code->value.end()) : ""});
        }
        return out;
    }

    std::unique_ptr<scalesim::ScaleSim> scale_;
    scansim::UsbScanner usb_{1};
};

}  // namespace

TEST_F(VarnoScales, ScannedAndWeighedGoodsReachThePaidReceipt)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareScaleStores();
    startVarno();
    loginIntoSale();
    ASSERT_TRUE(WaitForVarnoLog(root_, "identScan:: USB_SERIAL FOUDND!", 30000)) << diagnostics();

    // The scanned bread on the sale screen.
    ASSERT_TRUE(scanUsb(kBread, "Хлеб")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "sale_scanned_good", kBarIcons);
    // The cheese by its weight barcode: no weighing screen.
    size_t mark = events().size();
    ASSERT_TRUE(scanUsb(kCheeseWeighed, "Сыр")) << diagnostics();
    EXPECT_FALSE(eventsHoldAfter(mark, kWeighing)) << events().substr(mark);

    // The apples on the scale: 1500 g less the tray's 200 g.
    mark = events().size();
    ASSERT_TRUE(scanUsb(kApples, kWeighing)) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "Яблоки")) << events().substr(mark);
    ExpectVarnoScreenSettles(root_, "weighing_net_weight", kBarIcons);
    // Down opens the tares (the list's title is on the picture only);
    // Cancel keeps the tray.
    ASSERT_TRUE(pressFor("KEY_ARROW_DOWN", "2.Ящик")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "weighing_tares", kBarIcons);
    ASSERT_TRUE(pressFor("KEY_CANCEL", kWeighing)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();

    // Weighed again: "0" zeroes the scale (its command 72); a silent scale
    // shows the lines of no connection; Cancel adds nothing.
    ASSERT_TRUE(scanUsb(kApples, kWeighing)) << diagnostics();
    const size_t framesBefore = scale_->Frames().size();
    ASSERT_TRUE(session_.pressTaken("KEY_0")) << diagnostics();
    const auto zeroed = [&] {
        const auto frames = scale_->Frames();
        for (size_t i = framesBefore; i < frames.size(); ++i)
            if (frames[i].size() > 5 && frames[i][5] == 0x72)
                return true;
        return false;
    };
    EXPECT_TRUE(DriveClockUntil(root_, zeroed, 20)) << diagnostics();
    EXPECT_TRUE(scale_->Zeroed());
    mark = events().size();
    scale_->SetFault(scalesim::Fault::Silent);
    // Each reading waits 2 s of the clock for its answer.
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "со взвешивающим"); }, 30))
        << events().substr(mark) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "Нет связи"));
    ASSERT_TRUE(session_.pressTaken("KEY_CANCEL")) << diagnostics();
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(mark, "salesListScreen"); }, 30))
        << diagnostics();
    scale_->SetFault(scalesim::Fault::None);

    // A shoes mark on the bread, its group separators and all, from the USB
    // scanner and then from the test server's scan: a marked line each.
    const auto shoesMark = [](const char* serial) {
        return std::string("010") + kBread + "21" + serial + "\x1D" "91KEY1" "\x1D" "92" + std::string(88, 'c');
    };
    const size_t logBefore = VarnoLog(root_).size();
    ASSERT_TRUE(scanUsb(shoesMark("SERIAL0000001"), "salesListScreen")) << diagnostics();
    // The log thread writes the scanned code whole, as it came.
    const std::string usbMark = shoesMark("SERIAL0000001");
    EXPECT_TRUE(WaitUntil([&] { return VarnoLog(root_).find(usbMark, logBefore) != std::string::npos; }, 10000))
        << VarnoLog(root_).substr(logBefore);
    ASSERT_TRUE(scan(shoesMark("SERIAL0000002"), "salesListScreen")) << diagnostics();
    EXPECT_EQ(std::string::npos, VarnoLog(root_).find(" Ops! ", logBefore)) << "both marks parsed";

    // 3 x 50.00 + 100.00 + 156.00, paid in cash.
    payCash("KEY_ENTER", {"KEY_4", "KEY_1", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    const uint32_t fd = static_cast<uint32_t>(std::stoul(SqliteRows(receiptsDb(), "SELECT FD_NUMBER FROM RECEIPTS;")));
    EXPECT_EQ(-1, varno_.exitCode(0));
    varno_.kill();
    stopCore();
    const std::vector<Line> lines = positions(fd);
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"1.000", 5000}, {"0.250", 10000}, {"1.300", 15600}, {"1.000", 5000}, {"1.000", 5000}};
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const Line& l : lines)
        got.emplace_back(l.quantity, l.sum);
    EXPECT_EQ(expected, got);
    ASSERT_EQ(5u, lines.size());
    // Only the two marked lines have product codes, alike but for the serial.
    for (size_t n = 0; n < 3; ++n)
        EXPECT_EQ("", lines[n].productCode) << n;
    EXPECT_FALSE(lines[3].productCode.empty());
    EXPECT_EQ(lines[3].productCode.size(), lines[4].productCode.size());
    EXPECT_NE(lines[3].productCode, lines[4].productCode);
}

TEST_F(VarnoScales, TheScalesInformationAndTheScannerCheckFromTheMenus)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareScaleStores();
    scale_->SetName(4711, "MK-15.2");
    startVarno();
    loginIntoMenu();
    ASSERT_TRUE(WaitForVarnoLog(root_, "identScan:: USB_SERIAL FOUDND!", 30000)) << diagnostics();

    // Item 100: the scale's name, number and texts; unplugged, no connection.
    size_t mark = events().size();
    ASSERT_TRUE(openMenu({"Настройки", "Оборудование", "Весы", "Информация"})) << menuTrail_;
    EXPECT_TRUE(waitEvents(mark, "MK-15.2")) << events().substr(mark);
    EXPECT_TRUE(waitEvents(mark, "4711")) << events().substr(mark);
    ExpectVarnoScreenSettles(root_, "scale_info", kBarIcons);
    // The page's keys give no key event: the menu's row again shows it left.
    ASSERT_TRUE(session_.pressInEntry("KEY_CANCEL", "Информация")) << diagnostics();
    scale_->Unplug();
    mark = events().size();
    ASSERT_TRUE(pressFor("KEY_ENTER", "модулем")) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "Нет связи")) << events().substr(mark);
    EXPECT_TRUE(eventsHoldAfter(mark, "со взвешивающим"));
    ASSERT_TRUE(pressFor("KEY_ENTER", "listScreen")) << diagnostics();

    // Item 149: the test code on paper, read back by zbarimg; Enter before a
    // scan is skipped; the code scanned back tells the scanner ready.
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_CANCEL", "listScreen")) << diagnostics();
    const size_t pagesBefore = PaperFiles(root_, ".png").size();
    ASSERT_TRUE(openMenu({"Правила торговли", "Маркировка", "Проверка сканера"})) << menuTrail_;
    const std::string testCode = std::string("010460026600575521gj*yyZC") + '\x1D' + "800517200093HtTO24010078104";
    ASSERT_EQ(53u, testCode.size());
    ASSERT_TRUE(session_.pressTaken("KEY_ENTER")) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "checkScanner:: KEY_ENTER, skip", 10000)) << diagnostics();
    // The answer stays 5 s of the clock: its picture is taken at once.
    mark = events().size();
    ASSERT_TRUE(usb_.scan(testCode));
    ASSERT_TRUE(waitEvents(mark, "Сканер готов")) << diagnostics();
    EXPECT_TRUE(eventsHoldAfter(mark, "маркированным"));
    ExpectVarnoScreenSettles(root_, "scanner_ready", kBarIcons);
    // The answer goes by itself; the menu's row is back.
    const size_t ready = events().size();
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return eventsHoldAfter(ready, "Проверка сканера"); }, 30))
        << diagnostics();
    EXPECT_EQ(-1, varno_.exitCode(0));

    // printsim writes the page still open when it stops.
    varno_.kill();
    printsim_.stop();
    const std::vector<std::string> pngs = PaperFiles(root_, ".png");
    std::string read;
    for (size_t n = pagesBefore; n < pngs.size(); ++n)
        read += Convert::execArgv({"zbarimg", "--quiet", "--raw", root_.at("/paper/" + pngs[n])});
    // The core takes the separator, as every control byte of a text field,
    // as a space: the paper's code is the test code with a space in its place.
    std::string printed = testCode;
    printed[testCode.find('\x1D')] = ' ';
    EXPECT_EQ(printed, read) << pngs.size() << " pages";
}
