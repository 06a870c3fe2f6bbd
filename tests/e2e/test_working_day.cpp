// The register's working day across every program: fnsim, printsim, ofdsim
// and fiscore, driven by fcday (the same day as the README's first command).
// Afterwards the storage's archive, the OFD simulator's log and the printed
// paper must each hold every document of the day.
#include "fiscal_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

using namespace fiscal;

std::vector<std::string> Files(const std::string& dir, const std::string& prefix, const std::string& suffix)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class WorkingDay : public PrintedRegister {
protected:
    // Registers the module: the link's waits after its format queries are jumped over.
    bool jumpsFormatPauses() const override { return true; }
    // fcday registers the register itself.
    bool fiscal() const override { return false; }
    void prepareRoot() override
    {
        PrintedRegister::prepareRoot();
        if (HasFatalFailure())
            return;
        root_.mkdirs("/ofd");
        ASSERT_TRUE(ofdsim_.start("ofdsim", {"--port", "0", "--dir", root_.at("/ofd")}, root_.path(), env(),
                                  root_.at("/ofdsim.out")));
        ASSERT_TRUE(WaitForPath(root_.at("/ofd/port"), 5000));
    }
    // Every page the printer simulator wrote, as one text.
    std::string allPaper()
    {
        std::string text;
        for (const std::string& f : Files(root_.at("/paper"), "", ".txt"))
            text += ReadWholeFile(f);
        return text;
    }
    ChildProcess ofdsim_;
};

struct Expected {
    uint8_t type;
    uint64_t total;  // tag 1020 of a receipt, in kopecks
    uint8_t operation;  // tag 1054
};

TEST_F(WorkingDay, EveryDocumentIsStoredPrintedAndAcknowledged)
{
    std::string out;
    conn_.close();  // the core serves one client at a time
    const std::string ofdPort = ReadWholeFile(root_.at("/ofd/port"));
    const int status = RunToEnd("fcday", {"-p", std::to_string(port_), "-t", "60", "127.0.0.1", ofdPort},
                                root_.path(), env(), out);
    ASSERT_EQ(0, status) << out << log();
    EXPECT_NE(std::string::npos, out.find("[13/13] summary")) << out;
    // Polls printsim's pages: it writes the last one (text and picture) once
    // the paper has been still for a moment after the closing report.
    WaitUntil([this] {
        return allPaper().find("ОТЧ. О ЗАКР. СМ.") != std::string::npos &&
               Files(root_.at("/paper"), "", ".txt").size() == Files(root_.at("/paper"), "", ".png").size();
    }, 10000);
    stopCore();
    ofdsim_.stop();

    // The storage's archive: every fiscal document of the day, in order, each
    // with the OFD's receipt.
    const std::vector<Expected> day = {{1, 0, 0},      {2, 0, 0},      {3, 21090, 1}, {3, 25000, 1},
                                       {3, 8990, 2},   {31, 10000, 1}, {5, 0, 0}};
    FnLink fn(root_.at("/dev/i2c-0"));
    ASSERT_TRUE(fn.ok());
    for (uint32_t fd = 1; fd <= day.size(); ++fd) {
        Bytes doc;
        ASSERT_EQ(0, fn.exchange(0x40, Le32(fd), &doc)) << "document " << fd << " is not in the archive";
        ASSERT_GE(doc.size(), 2u);
        EXPECT_EQ(day[fd - 1].type, doc[0]) << "document " << fd;
        EXPECT_EQ(1, doc[1]) << "document " << fd << " has no OFD receipt";
    }
    Bytes none;
    EXPECT_NE(0, fn.exchange(0x40, Le32(static_cast<uint32_t>(day.size() + 1)), &none)) << "an extra document";
    for (uint32_t fd = 1; fd <= day.size(); ++fd) {
        if (day[fd - 1].total == 0)
            continue;
        const std::vector<Tlv> tlvs = archived(fd);
        ASSERT_NE(nullptr, Find(tlvs, 1020)) << "document " << fd;
        EXPECT_EQ(day[fd - 1].total, Le(Find(tlvs, 1020)->value)) << "document " << fd;
        EXPECT_EQ(day[fd - 1].operation, Le(Find(tlvs, 1054)->value)) << "document " << fd;
    }

    // The OFD simulator took one message per document and found nothing wrong.
    EXPECT_EQ(day.size(), Files(root_.at("/ofd"), "message-", ".bin").size());
    const std::string ofdLog = ReadWholeFile(root_.at("/ofd/ofdsim.log"));
    EXPECT_EQ(std::string::npos, ofdLog.find("mismatch")) << ofdLog;

    // The paper: every document of the day, each also as a picture.
    const std::string paper = allPaper();
    for (const char* title : {"ОТЧЕТ О РЕГ.", "ОТЧЕТ ОБ ОТКР. СМ.", "КАССОВЫЙ ЧЕК (ПРИХОД)",
                              "КАССОВЫЙ ЧЕК (ВОЗВРАТ ПРИХОДА)", "ИНКАССАЦИЯ", "ЧЕК КОРРЕКЦИИ (ПРИХОД)", "ОТЧЕТ X",
                              "ОТЧ. О ЗАКР. СМ.", "Хлеб", "Молоко", "Газета", "210.90", "250.00"})
        EXPECT_NE(std::string::npos, paper.find(title)) << title;
    EXPECT_EQ(Files(root_.at("/paper"), "", ".txt").size(), Files(root_.at("/paper"), "", ".png").size());
}

}  // namespace
