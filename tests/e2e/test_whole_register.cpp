// One sale on a registered register, as `scripts/run.sh --sale` runs it
// with the programs of this build and ports chosen here:
// the simulators, the fiscal core, Varno driven through its test server by
// vtclient from the password screen to the Z report. Then what every party
// holds: the events, the storage's documents with their OFD state, the
// paper, the receipt store, the counters, the drawer, the receipt's QR code
// and the screens against the golden pictures. Two runs side by side draw
// the same screens; a taken port, a simulator that does not start and a
// fiscal core stopped midway each end the run at their step.
#include "keyboard/key_names.h"
#include "keypad.h"
#include "process.h"
#include "sqlite_rows.h"
#include "whole_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The sale's run; without an option run.sh runs the day.
const char kSale[] = "--sale";

void RemoveRoot(const RegisterRun& r)
{
    if (!r.root.empty() && r.root.rfind("/tmp/register.", 0) == 0 && !::testing::Test::HasFailure())
        fs::remove_all(r.root);
}

// The events of the file, in order, each a compact text of its "event".
std::vector<std::string> Events(const std::string& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.contains("event"))
            out.push_back(j["event"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return out;
}

// The index of the first event at or after `from` that holds every part.
size_t Next(const std::vector<std::string>& events, size_t from, const std::vector<std::string>& parts)
{
    for (size_t i = from; i < events.size(); ++i) {
        bool all = true;
        for (const std::string& p : parts)
            all = all && events[i].find(p) != std::string::npos;
        if (all)
            return i;
    }
    return events.size();
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Every finished page of the printer simulator, by file name.
std::map<std::string, std::string> Pages(const RegisterRun& r)
{
    std::map<std::string, std::string> pages;
    for (const auto& e : fs::directory_iterator(r.at("/paper")))
        if (e.path().extension() == ".txt")
            pages[e.path().stem().string()] = ReadAll(e.path().string());
    return pages;
}

std::vector<std::string> Screens(const RegisterRun& r)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(r.at("/screens")))
        if (e.path().extension() == ".png")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// fbshot --compare of two pictures outside the clock box (and `extra`).
bool SamePicture(const std::string& a, const std::string& b, const std::string& extra = "")
{
    std::string out;
    return Shell(Quote(std::string(REGISTER_BIN_DIR) + "/fbshot") + " --compare " + Quote(a) + " " + Quote(b) +
                     " --mask 432,0,48,30" + extra + " 2>&1",
                 out) == 0;
}

// The keys the run injects, in order.
const std::vector<std::string> kKeysInjected = {
    "KEY_ENTER", "KEY_ENTER",                                                           // two notices
    "KEY_4", "KEY_9", "KEY_2", "KEY_7", "KEY_3", "KEY_5", "KEY_1",                      // the PIN
    "KEY_ENTER", "KEY_ENTER", "KEY_ENTER", "KEY_ENTER",  // greeting, Смена, Открыть смену, the date
    "KEY_1", "KEY_5", "KEY_0", "KEY_COMMA", "KEY_0", "KEY_0", "KEY_ENTER",             // 150,00
    "KEY_4", "KEY_6", "KEY_0", "KEY_0", "KEY_0", "KEY_0", "KEY_0", "KEY_0", "KEY_0", "KEY_0", "KEY_0", "KEY_1",
    "KEY_7", "KEY_GOODS",                                                               // the good's code
    "KEY_ENTER", "KEY_1", "KEY_2", "KEY_0", "KEY_0", "KEY_ENTER",                       // cash, 200
    "KEY_ENTER", "KEY_CANCEL", "KEY_ENTER", "KEY_ENTER", "KEY_CANCEL"};  // change, menu, Z report

// Where the PIN stands among them.
constexpr size_t kPinFirst = 2;
constexpr size_t kPinLength = 7;

void CheckTheDay(const RegisterRun& r)
{
    ASSERT_EQ(0, r.status) << r.out;
    // The summary.
    for (const char* part : {"registration report", "shift opening report", "receipt ", "shift closing report",
                             "OFD: 4 of 4 documents acknowledged, 0 messages waiting", "НАЛИЧНЫМИ", "14.50",
                             "Спасибо", "за покупку!", "drawer openings: 1", "key-to-screen latency over",
                             "screens: ", "paper: ", "events: "})
        EXPECT_NE(std::string::npos, r.out.find(part)) << part << "\n" << r.out;

    // The events: every injected key, the screens in their order.
    const std::vector<std::string> ev = Events(r.at("/events.jsonl"));
    std::vector<int> keys, injected;
    for (const std::string& e : ev)
        if (e.find("\"type\":\"KEY\"") != std::string::npos)
            keys.push_back(nlohmann::json::parse(e)["data"]["keyData"]["keyPress"].get<int>());
    // The PIN's digits come out masked.
    for (size_t i = 0; i < kKeysInjected.size(); ++i)
        injected.push_back(i >= kPinFirst && i < kPinFirst + kPinLength ? Keypad::KEY_EVENT_MASKED
                                                                         : Keyboard_KeyCode(kKeysInjected[i]));
    EXPECT_EQ(injected, keys);
    size_t at = 0;
    const std::vector<std::vector<std::string>> order = {
        {"inputScreen", "INPUT_PASSWORD"},
        {"NOTIFICATION_USER", "Кассир"},
        {"listScreen", "1. Смена", "2. Документы"},
        {"SHIFT_OPENED"},
        {"salesListScreen", "150", "Хлеб", "185"},
        {"listScreen", "Наличными"},
        {"Отдайте", "покупателю", "чек и сдачу", "14,50"},
        {"SHIFT_CLOSED"},
        {"listScreen", "1. Смена", "2. Документы"},
    };
    for (const auto& want : order) {
        const size_t next = Next(ev, at, want);
        ASSERT_LT(next, ev.size()) << "no " << want.front() << " after event " << at;
        at = next + 1;
    }

    // The storage's archive through the core: each document once, each
    // acknowledged by the OFD simulator, which kept one message for each.
    const std::string docs = ReadAll(r.at("/documents.txt"));
    for (const char* doc : {"registration report", "shift opening report", "receipt  ", "shift closing report"})
        EXPECT_EQ(1u, Count(docs, doc)) << doc << "\n" << docs;
    EXPECT_EQ(4u, Count(docs, "OFD: acknowledged")) << docs;
    size_t messages = 0;
    for (const auto& e : fs::directory_iterator(r.at("/ofd")))
        messages += e.path().filename().string().rfind("message-", 0) == 0;
    EXPECT_EQ(4u, messages);

    // The paper: the shift opening, the receipt, the Z report.
    std::string opening, receipt, closing;
    for (const auto& p : Pages(r)) {
        if (p.second.find("ОТЧЕТ ОБ ОТКР. СМ.") != std::string::npos)
            opening = p.first;
        if (p.second.find("КАССОВЫЙ ЧЕК (ПРИХОД)") != std::string::npos)
            receipt = p.first;
        if (p.second.find("ОТЧ. О ЗАКР. СМ.") != std::string::npos)
            closing = p.first;
    }
    ASSERT_FALSE(receipt.empty());
    EXPECT_FALSE(opening.empty());
    EXPECT_FALSE(closing.empty());
    const std::string page = ReadAll(r.at("/paper/" + receipt + ".txt"));
    for (const char* text : {"Хлеб", "150.00", "35.50", "ИТОГ", "185.50", "НАЛИЧНЫМИ", "200.00", "СДАЧА", "14.50"})
        EXPECT_NE(std::string::npos, page.find(text)) << text << "\n" << page;

    // The receipt store: the receipt with the storage's numbers, no backup.
    const std::string row =
        SqliteRows(r.at("/Varno/receiptsDb.db"), "SELECT FD_NUMBER, FPD_NUMBER, IS_BACKUP FROM RECEIPTS;");
    std::string sign;
    {
        std::istringstream lines(docs);
        std::string l;
        while (std::getline(lines, l))
            if (l.find("receipt  ") != std::string::npos) {
                std::istringstream w(l.substr(l.find("fiscal sign") + 11));
                w >> sign;
            }
    }
    EXPECT_EQ("3|" + sign + "|0\n", row);
    // Both lines carry their unit ("шт" in CP866): the catalogue's good as
    // well as the free-price line.
    EXPECT_EQ("1|E8E2\n2|E8E2\n",
              SqliteRows(r.at("/Varno/receiptsDb.db"), "SELECT POS_NUM, hex(MEASURE) FROM POSITIONS ORDER BY POS_NUM;"));
    EXPECT_EQ("18550|1|18550|1\n",
              SqliteRows(r.at("/Varno/countersDb.db"), "SELECT ADVENT, ADVENT_CNT, CASH, CASH_CNT FROM COUNTERS;"));
    EXPECT_EQ("1\n", ReadAll(r.at("/run/drawer_openings")));
    // The Wi-Fi start's network tools were the root's stand-ins, not this
    // machine's.
    EXPECT_NE(std::string::npos, ReadAll(r.at("/tools.log")).find("ifconfig wlan0 up"));

    // The receipt's QR code, read back from the paper's picture.
    std::string qr;
    ASSERT_EQ(0, Shell("zbarimg -q --raw " + Quote(r.at("/paper/" + receipt + ".png")) + " 2>/dev/null", qr));
    EXPECT_NE(std::string::npos, qr.find("&s=185.50&fn=")) << qr;
    EXPECT_NE(std::string::npos, qr.find("&i=3&fp=" + sign + "&n=1")) << qr;

    // The screens: one per step, indexed, two against the golden pictures.
    const std::vector<std::string> shots = Screens(r);
    EXPECT_EQ(18u, shots.size());
    const std::string index = ReadAll(r.at("/screens/index.txt"));
    EXPECT_EQ(shots.size(), Count(index, "\n"));
    const std::string golden = std::string(LCD_GOLDEN) + "/";
    EXPECT_TRUE(SamePicture(golden + "whole_password.png", r.at("/screens/03-password.png")));
    EXPECT_TRUE(SamePicture(golden + "whole_main_menu.png", r.at("/screens/18-main-menu-after-z.png")));
}

}  // namespace

// Two runs side by side: each its own root and ports; the first is checked
// whole, and both drew the same screens.
TEST(WholeRegister, TwoRunsSideBySideSellAReceiptAndDrawTheSameScreens)
{
    auto second = std::async(std::launch::async, [] { return RunRegister(Ports(), REGISTER_BIN_DIR, nullptr, kSale); });
    const RegisterRun a = RunRegister(Ports(), REGISTER_BIN_DIR, nullptr, kSale);
    const RegisterRun b = second.get();
    ASSERT_NE(a.root, b.root);
    CheckTheDay(a);
    ASSERT_EQ(0, b.status) << b.out;
    const std::vector<std::string> shots = Screens(a);
    ASSERT_EQ(shots, Screens(b));
    for (const std::string& s : shots) {
        // The date prompt before the shift's opening shows the minute.
        const std::string extra = s.find("date-check") != std::string::npos ? " --mask 0,60,480,150" : "";
        EXPECT_TRUE(SamePicture(a.at("/screens/" + s), b.at("/screens/" + s), extra)) << s;
    }
    RemoveRoot(a);
    RemoveRoot(b);
}

TEST(WholeRegister, ATakenPortAMissingSimulatorAndAStoppedCoreEndTheRunAtTheirStep)
{
    // A port given and taken.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(taken, 1));
    socklen_t len = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    auto ports = Ports();
    ports["VARNO_TEST_PORT"] = std::to_string(ntohs(a.sin_port));
    const RegisterRun busy = RunRegister(ports, REGISTER_BIN_DIR, nullptr, kSale);
    ::close(taken);
    EXPECT_NE(0, busy.status);
    EXPECT_NE(std::string::npos,
              busy.out.find("FAILED at step 'ports': port " + ports["VARNO_TEST_PORT"] +
                            " (VARNO_TEST_PORT, Varno's test server) is already taken"))
        << busy.out;
    ASSERT_FALSE(busy.root.empty());
    EXPECT_TRUE(fs::is_directory(busy.root));
    RemoveRoot(busy);

    // The customer display simulator does not start.
    char dir[] = "/tmp/wholebin.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    const std::string noDisplay = BinWith(std::string(dir) + "/a", "dispsim", "#!/bin/sh\necho no pty >&2\nexit 1\n");
    const RegisterRun sim = RunRegister(Ports(), noDisplay, nullptr, kSale);
    EXPECT_NE(0, sim.status);
    EXPECT_NE(std::string::npos, sim.out.find("FAILED at step 'simulators': dispsim did not start; its log: " +
                                              sim.root + "/dispsim.out"))
        << sim.out;
    EXPECT_NE(std::string::npos, sim.out.find("no pty"));
    EXPECT_TRUE(fs::exists(sim.root + "/dispsim.out"));
    RemoveRoot(sim);

    // The fiscal core stopped once the sale has begun: the run ends at the
    // step it was in, names the core and its log, and keeps the root.
    const std::string realCore = std::string(REGISTER_BIN_DIR) + "/fiscore";
    const std::string withPid =
        BinWith(std::string(dir) + "/b", "fiscore", "#!/bin/sh\necho $$ > fiscore.pid\nexec '" + realCore + "' \"$@\"\n");
    bool stopped = false;
    const auto killCore = [&](const std::string& out) {
        const size_t at = out.find("register root: ");
        if (stopped || at == std::string::npos || out.find("--- free-price-line ") == std::string::npos)
            return;
        const std::string root = out.substr(at + 15, out.find('\n', at) - at - 15);
        const pid_t core = static_cast<pid_t>(std::atoi(ReadAll(root + "/fiscore.pid").c_str()));
        if (core > 0 && ::kill(core, SIGKILL) == 0)
            stopped = true;
    };
    const RegisterRun mid = RunRegister(Ports(), withPid, killCore, kSale);
    EXPECT_TRUE(stopped) << mid.out;
    EXPECT_NE(0, mid.status);
    EXPECT_NE(std::string::npos, mid.out.find("FAILED at step '")) << mid.out;
    EXPECT_NE(std::string::npos, mid.out.find("fiscore has stopped (port " )) << mid.out;
    EXPECT_NE(std::string::npos, mid.out.find(mid.root + "/mordix.log")) << mid.out;
    EXPECT_TRUE(fs::exists(mid.root + "/events.jsonl"));
    EXPECT_TRUE(fs::exists(mid.root + "/screens/09-free-price-line.png"));
    RemoveRoot(mid);
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}

namespace {

// A black box on a white screen: rows [y, y+h), columns [x0, x1).
struct Box {
    int y, h, x0, x1;
};

// A picture as fbshot takes it, of a 480x272 framebuffer white but for the
// boxes.
void Picture(const std::string& png, const std::vector<Box>& boxes)
{
    std::vector<char> fb(960 * 272, static_cast<char>(0xFF));
    for (const Box& b : boxes)
        for (int y = b.y; y < b.y + b.h; ++y)
            std::fill(fb.begin() + y * 960 + b.x0 * 2, fb.begin() + y * 960 + b.x1 * 2, 0);
    std::ofstream(png + ".fb", std::ios::binary).write(fb.data(), static_cast<std::streamsize>(fb.size()));
    std::string out;
    ASSERT_EQ(0, Shell(Quote(std::string(REGISTER_BIN_DIR) + "/fbshot") + " --fb " + Quote(png + ".fb") + " " +
                           Quote(png) + " 2>&1",
                       out))
        << out;
    fs::remove(png + ".fb");
}

// A printed page: its text and a picture with one line of ink per text line
// (18 dots high, 30 apart), each as wide as `widths` gives.
void Page(const std::string& base, const std::string& text, const std::vector<int>& widths)
{
    std::ofstream(base + ".txt") << text;
    std::vector<Box> lines;
    for (size_t i = 0; i < widths.size(); ++i)
        lines.push_back({static_cast<int>(10 + 30 * i), 18, 0, widths[i]});
    Picture(base + ".png", lines);
}

}  // namespace

// The day's comparison of its screens and paper with the references
// (scripts/day_pictures.sh, as day.sh calls it) on small fixtures: what
// differs only in the masked fields passes; a missing reference, a picture
// that differs outside the masks and a page that says something else fail,
// naming the picture, its reference and the difference; rewriting writes
// the references; two screens of one name in a day fail.
TEST(DayPictures, MaskedFieldsPassAndAMissingOrDifferentReferenceFailsNamingIt)
{
    const std::string page = "ИТОГ 185.50\n15.03.27 05:30   СМЕНА 0001\nc0a1662d-fbbc-4518-87a5-240010000042\n";
    const std::string later = "ИТОГ 185.50\n15.03.27 05:31   СМЕНА 0001\n0b2f9a11-1c2d-4e5f-8a9b-000010000042\n";
    struct Case {
        const char* name;
        std::vector<Box> screen;  // the reference is one box at 100,50
        bool screenReference;
        std::string text;         // the reference page is `page`, widths 200, 300, 400
        std::vector<int> widths;
        bool pageReference;
        int status;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"the clock and the per-run fields", {{100, 50, 10, 200}, {5, 20, 440, 470}}, true, later, {200, 310, 380},
         true, 0, {"--- paper: 1 pages against their references, 0 faults"}},
        {"no screen reference", {{100, 50, 10, 200}}, false, page, {200, 300, 400}, true, 1,
         {"no reference picture for the screen sale-total", "screens/sale-total.png is missing"}},
        {"a screen that differs", {{100, 50, 10, 201}}, true, page, {200, 300, 400}, true, 1,
         {"the screen sale-total differs from its reference in 50 pixels", "screens/sale-total.png;",
          "pictures/screen-sale-total.diff.png"}},
        {"no page reference", {{100, 50, 10, 200}}, true, page, {200, 300, 400}, false, 1,
         {"no reference for the page", "paper/0001.txt (receipt-1)", "paper/receipt-1.png and .txt are missing"}},
        {"a page that says other", {{100, 50, 10, 200}}, true, "ИТОГ 186.50\n15.03.27 05:30   СМЕНА 0001\n",
         {200, 300}, true, 1, {"(receipt-1) says other than its reference", "pictures/paper-receipt-1.diff.txt"}},
        {"a page drawn otherwise", {{100, 50, 10, 200}}, true, later, {210, 310, 380}, true, 1,
         {"(receipt-1) differs from its reference in 180 pixels", "pictures/paper-receipt-1.diff.png"}},
    };
    char dir[] = "/tmp/daypictures.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(dir));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = std::string(dir) + "/root", refs = std::string(dir) + "/refs";
        fs::remove_all(root);
        fs::remove_all(refs);
        for (const char* d : {"/screens", "/paper"}) {
            fs::create_directories(root + d);
            fs::create_directories(refs + d);
        }
        Page(root + "/paper/0001", "КАССОВЫЙ ЧЕК (ПРИХОД)\n" + c.text, [&] {
            std::vector<int> w = {300};
            w.insert(w.end(), c.widths.begin(), c.widths.end());
            return w;
        }());
        if (c.pageReference)
            Page(refs + "/paper/receipt-1", "КАССОВЫЙ ЧЕК (ПРИХОД)\n" + page, {300, 200, 300, 400});
        Picture(root + "/screens/07-sale-total.png", c.screen);
        if (c.screenReference)
            Picture(refs + "/screens/sale-total.png", {{100, 50, 10, 200}});
        std::ofstream(root + "/check.sh")
            << "set -euo pipefail\nSTEP='5. sale 1'\nfail() { echo \"FAILED at step '$STEP': $1\"; exit 1; }\n"
            << "real_until() { \"$@\"; }\n. \"$SRC/scripts/day_pictures.sh\"\n"
            << "day_picture \"$ROOT/screens/07-sale-total.png\" sale-total\nday_paper\n";
        const std::string env = "SRC=" + Quote(REGISTER_SOURCE_DIR) + " ROOT=" + Quote(root) +
                                " BIN=" + Quote(REGISTER_BIN_DIR) + " DAY_REF=" + Quote(refs) + " ";
        // One day per call: its pictures/ afresh.
        const auto check = [&](const std::string& more, std::string& out) {
            fs::remove_all(root + "/pictures");
            return Shell(env + more + "bash " + Quote(root + "/check.sh") + " 2>&1", out);
        };
        std::string out;
        EXPECT_EQ(c.status, check("", out)) << out;
        for (const std::string& s : c.said)
            EXPECT_NE(std::string::npos, out.find(s)) << s << "\n" << out;
        for (const char* d : {"/pictures/screen-sale-total.diff.png", "/pictures/paper-receipt-1.diff.png"}) {
            const bool named = out.find(d) != std::string::npos;
            EXPECT_EQ(named, fs::exists(root + d)) << d;
        }

        // Rewriting makes the references of this run where they differed
        // (a matching one stays as it was), which then pass.
        const bool pageMatched = out.find("receipt-1") == std::string::npos;
        const std::string before = ReadAll(refs + "/paper/receipt-1.txt");
        ASSERT_EQ(0, check("REWRITE_PICTURES=1 ", out)) << out;
        EXPECT_EQ(pageMatched ? before : ReadAll(root + "/paper/0001.txt"), ReadAll(refs + "/paper/receipt-1.txt"));
        EXPECT_EQ(0, check("", out)) << out;

        // A second screen of the same name in one day (once).
        if (&c != &cases.front())
            continue;
        std::ofstream(root + "/check.sh", std::ios::app)
            << "day_picture \"$ROOT/screens/07-sale-total.png\" sale-total\n";
        EXPECT_EQ(1, check("", out)) << out;
        EXPECT_NE(std::string::npos, out.find("two screens of the day are named sale-total")) << out;
    }
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}
