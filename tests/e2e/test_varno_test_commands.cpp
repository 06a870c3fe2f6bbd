// The test server's commands on a running register: after a cash sale, one
// request reads the screen, the keypad mode, the loader, the catalogue, the
// configuration, the counters and the fiscal documents from the real core
// and fnsim's storage, and sees the refusals (a position 0, a poll period of
// 0, a hub over plain HTTP off loopback, "SET_DATE_TO_FS", a fifth leaf
// kind); "KILL_NTPD" runs the root's killall stand-in; "GET_DOC_FROM_FS" 0
// gives every document; ten thousand "CFG_GET" keys are refused whole;
// "FS_RESET" clears fnsim's storage (no document left).
#include "varno_sale_fixture.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fixture that gives the register a fake ntpd to kill. The changed PATH and the sleeping child
// belong to the test process, so TearDown has to undo both.
class VarnoTestCommands : public VarnoSale {
protected:
    void SetUp() override
    {
        // The environment must be changed before the test calls startVarno, because a process
        // takes its PATH from its parent when it starts.
        VarnoSale::SetUp();
        // Only killall is replaced: the root's bin first on PATH.
        root_.mkdirs("/bin");
        root_.mkdirs("/standin");
        ASSERT_EQ(0, ::symlink((std::string(STANDINS_DIR) + "/killall").c_str(), root_.at("/bin/killall").c_str()));
        // getenv gives null when PATH is unset, and a std::string must not be built from null,
        // hence the fallback. TearDown then sets PATH to that fallback.
        const char* p = std::getenv("PATH");
        oldPath_ = p ? p : "/usr/bin:/bin";
        ::setenv("PATH", (root_.at("/bin") + ":" + oldPath_).c_str(), 1);
        // An ntpd for the stand-in to stop: a sleeping child of this test.
        ntpd_ = ::fork();
        // execlp returns only if it fails. _exit then ends the child without running the exit
        // handlers or flushing the buffers it copied from the test. The 120 seconds bound the
        // child's life if TearDown is never reached.
        if (ntpd_ == 0) {
            ::execlp("sleep", "sleep", "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A failed fork gives -1, which must not reach the pid file.
        ASSERT_GT(ntpd_, 0);
        root_.writeFile("/standin/ntpd.pid", std::to_string(ntpd_) + "\n");
    }
    void TearDown() override
    {
        VarnoSale::TearDown();
        ::setenv("PATH", oldPath_.c_str(), 1);
        if (ntpd_ > 0) {
            ::kill(ntpd_, SIGKILL);
            ::waitpid(ntpd_, nullptr, 0);
        }
    }
    std::string oldPath_;
    // Stays -1 if SetUp stops before the fork, and TearDown then has no child to kill.
    pid_t ntpd_ = -1;
};

// The arguments sit beside the command, not nested: Task("SEARCH_POSITION", 6, {{"pos_num", 0}})
// gives {"command": "SEARCH_POSITION", "pos_num": 0, "task_id": 6}. args is a copy, so adding keys
// leaves the caller's object alone.
nlohmann::json Task(const char* command, int id, nlohmann::json args = nlohmann::json::object())
{
    args["command"] = command;
    args["task_id"] = id;
    return args;
}

TEST_F(VarnoTestCommands, QueriesAfterACashSaleAnswerFromTheCoreAndTheStores)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // the shift is open
    prepareStores();
    startVarno();
    loginIntoSale();
    addTwoLines();
    // The keys enter 200 against a sale of 185.5 (the sum checked in the counters below), so 14.5
    // is due back and the "Отдайте" screen follows.
    payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    // The receipt row is read from the database just below. Without this wait the query could come
    // back empty and stoul would throw.
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    ASSERT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << diagnostics();
    // One sale leaves one row of the form "12|3456789012": the text before the bar is the document
    // number, the text after it the sign. stoul stops at the newline.
    const std::string rows = SqliteRows(receiptsDb(), "SELECT FD_NUMBER, FPD_NUMBER FROM RECEIPTS;");
    const uint32_t fd = static_cast<uint32_t>(std::stoul(rows.substr(0, rows.find('|'))));
    const uint32_t fpd = static_cast<uint32_t>(std::stoul(rows.substr(rows.find('|') + 1)));

    const nlohmann::json fields = {"FREE_PRICE_SALE", "NET_PASS", "FS_NUMBERS_TABLE", "is_2g_up",
                                   "LAST_FD",         "LAST_FD_NUM", "IS_SHIFT_OPEN"};
    // The answers are checked by position, and the ids here run from 1, so t[i] answers task i +
    // 1: t[9] is "GET_DOC_FROM_FS" with id 10. A task put in the middle shifts every index after
    // it.
    const nlohmann::json request = {
        {"tasks",
         {Task("LCD_SCREEN", 1), Task("LCD_SCREEN", 2), Task("KEYPAD_MODE", 3), Task("LOADER_STATUS", 4),
          Task("SEARCH_GOODS", 5, {{"code", kBarcode}}), Task("SEARCH_POSITION", 6, {{"pos_num", 0}}),
          Task("CFG_GET", 7, {{"cfg_data", {{"fields", fields}}}}),
          Task("COUNTERS_GET", 8, {{"counters", {"SHIFT_NUM", "SALE_SUMS", "DEP_SALE_SUM", "CASH"}}}),
          Task("LAST_FD_NUM_GET", 9), Task("GET_DOC_FROM_FS", 10, {{"fd", fd}}),
          Task("GET_DOC_FROM_FS", 11, {{"fd", fd + 1}}), Task("GET_DOC_FROM_FS", 12, {{"fd", -1}}),
          Task("GET_CUR_DATE", 13), Task("GET_DATE_FROM_FS", 14), Task("SET_DATE_TO_FS", 15, {{"date", 1}}),
          Task("SET_POLL_TIME", 16, {{"poll_time", 0}}), Task("HUB_MODE_ON", 17, {{"url", "http://hub.example/"}}),
          Task("KILL_NTPD", 18), Task("GET_LEAF", 19, {{"leaf_data", {{"leaf", "ALL"}}}}),
          Task("GET_LEAF", 20, {{"leaf_data", {{"leaf", "SIBLING"}}}}), Task("GET_DOC_FROM_FS", 21, {{"fd", 0}}),
          Task("GET_OFD_DOCS_CNT", 22), Task("GET_WIFI_STATUS", 23), Task("SET_POLL_TIME", 24, {{"poll_time", 5}})}}};
    const std::string answer = ask(request);
    ASSERT_FALSE(answer.empty()) << diagnostics();
    // Parsing starts at the first brace, skipping whatever precedes the JSON in the answer.
    const nlohmann::json t = nlohmann::json::parse(answer.substr(answer.find('{'))).at("tasks");
    ASSERT_EQ(24u, t.size()) << answer;
    auto result = [&](size_t i) { return t.at(i).at("result").get<std::string>(); };

    EXPECT_EQ(1086u, t[0].at("lcd_screen").size());
    // The second "LCD_SCREEN" of the same request finds the screen unchanged since the first, so
    // it gets a warning.
    EXPECT_EQ("WARNING", result(1));
    EXPECT_EQ("Экран не обновлялся", t[1].at("message"));
    EXPECT_TRUE(t[2].at("keypad_mode").is_number());
    EXPECT_EQ("OFF", t[3].at("loader_status"));
    EXPECT_EQ(kBarcode, t[4].at("GoodsData").at("barcode"));
    EXPECT_EQ("Bread", t[4].at("GoodsData").at("goods_name"));
    EXPECT_EQ("ERROR", result(5));

    // Configuration values come as strings: a set flag is "1", a missing value is the word "null"
    // rather than a JSON null, and the table is text in square brackets.
    const nlohmann::json& cfg = t[6].at("cfg_data");
    EXPECT_EQ("1", cfg.at("FREE_PRICE_SALE"));
    EXPECT_EQ("null", cfg.at("NET_PASS"));
    const std::string table = cfg.at("FS_NUMBERS_TABLE");
    EXPECT_EQ('[', table.front());
    EXPECT_EQ(']', table.back());
    EXPECT_EQ("null", cfg.at("is_2g_up"));
    // SqliteRows ends the row with a newline, so one is added to the answer before comparing.
    EXPECT_EQ(SqliteRows(root_.at("/Varno/configDb.db"), "SELECT LAST_FD FROM CONFIG;"),
              cfg.at("LAST_FD").get<std::string>() + "\n");
    EXPECT_EQ(std::to_string(fd), cfg.at("LAST_FD_NUM"));
    EXPECT_EQ("1", cfg.at("IS_SHIFT_OPEN"));

    ASSERT_EQ("OK", result(7)) << t[7].dump();
    const nlohmann::json& counters = t[7].at("counters_data");
    EXPECT_DOUBLE_EQ(185.5, counters.at("SALE_SUMS").at("CASH").get<double>()) << counters.dump();
    EXPECT_EQ(16u, counters.at("DEP_SALE_SUM").size());
    // "CASH" was asked for as a counter of its own, yet it appears only inside "SALE_SUMS", and
    // the task is still "OK".
    EXPECT_FALSE(counters.contains("CASH"));
    EXPECT_TRUE(counters.at("SHIFT_NUM").is_number_unsigned());

    EXPECT_EQ(fd, t[8].at("last_fd_num"));
    const nlohmann::json& doc = t[9].at("docs_from_fs");
    ASSERT_TRUE(doc.is_array()) << doc.dump();
    bool sign = false;
    for (const nlohmann::json& tag : doc) {
        // The sign is text of ten characters, so a shorter number has leading zeros: "0123456789"
        // reads as 123456789. Tag 1077 must be present, while 1040 is compared only where it
        // occurs.
        if (tag.at("tag") == 1077) {
            sign = true;
            const std::string text = tag.at("value");
            EXPECT_EQ(10u, text.size()) << text;
            EXPECT_EQ(fpd, std::stoul(text));
        }
        if (tag.at("tag") == 1040) {
            EXPECT_EQ(fd, tag.at("value"));
        }
    }
    EXPECT_TRUE(sign) << doc.dump();
    // fd is the last document, so fd + 1 does not exist. That number and -1 both give an empty
    // array, not an error.
    EXPECT_EQ(nlohmann::json::array(), t[10].at("docs_from_fs"));
    EXPECT_EQ(nlohmann::json::array(), t[11].at("docs_from_fs"));
    EXPECT_FALSE(t[12].at("date").get<std::string>().empty());
    EXPECT_EQ("OK", result(13)) << t[13].dump();
    EXPECT_TRUE(t[13].contains("date_from_fs"));

    EXPECT_EQ("ERROR", result(14));
    EXPECT_EQ("not supported", t[14].at("message"));
    EXPECT_EQ("ERROR", result(15));
    EXPECT_EQ("ERROR", result(16));
    EXPECT_EQ("OK", result(17));
    // The whole log is compared, so killall ran exactly once, with ntpd as its one argument. The
    // refused tasks before it did not stop the request.
    EXPECT_EQ("killall ntpd\n", root_.readFile("/standin/calls.log"));
    EXPECT_EQ("OK", result(18));
    EXPECT_TRUE(t[18].at("leaf").at("childs").is_array());
    EXPECT_EQ("ERROR", result(19));
    EXPECT_FALSE(t[19].contains("leaf"));

    // Every document in order, the last as asked for alone.
    const nlohmann::json& all = t[20].at("docs_from_fs");
    // Documents are numbered from 1 without gaps, so their count equals the last number.
    ASSERT_EQ(fd, all.size()) << all.dump();
    EXPECT_EQ(doc, all.back());
    EXPECT_TRUE(t[21].at("need_send_to_ofd").is_number_unsigned()) << t[21].dump();
    EXPECT_EQ("WIFI_", t[22].at("wifi_status").get<std::string>().substr(0, 5)) << t[22].dump();
    EXPECT_EQ("OK", result(23));

    // Ten thousand configuration keys: an answer beyond one message is
    // refused on its task, not cut, and the server goes on serving.
    nlohmann::json many = nlohmann::json::array();
    // The names alone, "FIELD_NAME_0" to "FIELD_NAME_9999", take 148890 characters.
    for (int i = 0; i < 10000; ++i)
        many.push_back("FIELD_NAME_" + std::to_string(i));
    const std::string huge = ask({{"tasks", {Task("CFG_GET", 27, {{"cfg_data", {{"fields", many}}}}),
                                             Task("LAST_FD_NUM_GET", 28)}}});
    ASSERT_FALSE(huge.empty()) << diagnostics();
    const nlohmann::json refused = nlohmann::json::parse(huge.substr(huge.find('{'))).at("tasks");
    ASSERT_EQ(2u, refused.size()) << huge.substr(0, 2000);
    EXPECT_EQ("ERROR", refused.at(0).at("result"));
    EXPECT_EQ("answer too long", refused.at(0).at("message"));
    EXPECT_FALSE(refused.at(0).contains("cfg_data"));
    // The task after the refused one is still answered in the same message.
    EXPECT_EQ(fd, refused.at(1).at("last_fd_num"));

    // The storage cleared through the core: no document is left.
    const std::string reset = ask({{"tasks", {Task("FS_RESET", 25), Task("LAST_FD_NUM_GET", 26)}}});
    ASSERT_FALSE(reset.empty()) << diagnostics();
    // Tasks run in the order sent, so the second reads the number after the clearing. This request
    // has to stay last, since the checks above need the documents.
    const nlohmann::json after = nlohmann::json::parse(reset.substr(reset.find('{'))).at("tasks");
    EXPECT_EQ("OK", after.at(0).at("result")) << reset;
    EXPECT_EQ(0u, after.at(1).at("last_fd_num")) << reset;
}

}  // namespace
