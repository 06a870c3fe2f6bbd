// The service report end to end: the fiscal core printing into its -d text
// file with the FN simulator, on the wide and the narrow device. The report
// is a printout only: the state records stay as they were.
#include "fiscal_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace fiscal;

struct Device {
    const char* name;
    const char* serial;  // 56 on 80-mm paper, 59 on 57-mm paper
    bool narrow;
};

class ServiceReport : public FiscalRegister, public ::testing::WithParamInterface<Device> {
protected:
    std::string serial() const override { return GetParam().serial; }
    std::string state(const char* file) const { return root_.readFile(std::string("/solum_memory_files/") + file); }
};

// Lines of the report, in the order they must come.
void ExpectInOrder(const std::string& p, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = p.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order [" << line << "]\n" << p;
        at = found + line.size();
    }
}

TEST_P(ServiceReport, PrintsTheDeviceAndItsStateAndChangesNothing)
{
    ASSERT_EQ(0, command(0x23, {kCashier}).error);
    const char* files[] = {"solum_nvr.bin", "solum_config.bin", "solum_registration.bin", "solum_docNvr.bin",
                           "solum_lastDocNvr.bin", "solum_extras.bin"};
    std::vector<std::string> before;
    for (const char* f : files)
        before.push_back(state(f));
    const std::string diagBefore = state("solum_diagNvr.bin");

    ASSERT_EQ(0, command(0x94, {}).error);
    const std::string p = paper(true);
    const std::string serialLine = "ЗН ККТ " + std::string(GetParam().serial) + "\n";
    const std::string fnLine = "ФН " + std::string(kFnNumber) + "\n";
    if (GetParam().narrow) {
        ExpectInOrder(p, {"НАСТРОЙКИ ККТ\n", serialLine, fnLine, "ОКОНЧАНИЕ РЕСУРСА ФН - ",
                          "КОНТРОЛЬ НАЛИЧНЫХ В Д/Я - ВКЛ.\n", "АВТОИНКАССАЦИЯ ПРИ Z-ОТЧЕТЕ - ВЫКЛ.\n",
                          "\nТЕКУЩЕЕ СОСТОЯНИЕ:\n"});
        for (const char* absent : {"НОМЕР МОДЕЛИ", "WATCH DOG", "ПРОГРАММИРУЕМЫЙ ЗАГОЛОВОК", "ЗАПРОГРАММИРОВАННЫЕ"})
            EXPECT_EQ(std::string::npos, p.find(absent)) << absent;
    } else {
        ExpectInOrder(p, {"СОСТОЯНИЕ НАСТРОЕК ККТ\n", serialLine, fnLine, "НОМЕР МОДЕЛИ УСТРОЙСТВА - 570\n",
                          "ВЕРСИЯ - 570.12.4\n", "БИЛД - 0\n", "ОКОНЧАНИЕ РЕСУРСА ФН - ", "WATCH DOG - ",
                          "КОНТРОЛЬ НАЛИЧНЫХ В Д/Я - ВКЛ.\n", "ПЕЧАТЬ НА ОТЧЕТЕ О ЗАКР. СМ.\n",
                          "ПРОГРАММИРУЕМЫЙ ЗАГОЛОВОК, СТРОКА 1\nНАЗВАНИЕ ПОЛЬЗОВАТЕЛЯ\n",
                          "ПРОГРАММИРУЕМАЯ КОНЦОВКА ЧЕКА, СТРОКА 5\n", "ЗАПРОГРАММИРОВАННЫЕ ПЛАТЕЖНЫЕ СРЕДСТВА\n",
                          "№ 00 >", "ЗАПРОГРАММИРОВАННЫЕ НАЛОГИ \n", "№ 05 >", "\nТЕКУЩЕЕ СОСТОЯНИЕ:\n"});
    }
    // The status words with the open shift and the registered module.
    ExpectInOrder(p, {"ТЕКУЩИЙ СТАТУС                 = 0004\n",
                      "  [ ] НЕ БЫЛО КОМАНДЫ НАЧАЛА РАБОТЫ  \n", "  [√] СМЕНА ОТКРЫТА                  \n",
                      "  [ ] СМЕНА ОТКРЫТА БОЛЬШЕ 24 ЧАСОВ  \n", "СТАТУС ДОКУМЕНТА               = 0000\n",
                      "СТАТУС ФН                    = 0013\n", "  [√] ОТКРЫТ АРХИВ                  \n",
                      "  [√] ВЫПОЛНЕНА РЕГИСТРАЦИЯ         \n", "  [√] ОТКРЫТА СМЕНА                 \n",
                      "КОД ПОСЛЕДНЕЙ ОШИБКИ           = ", "КОД ПОСЛЕДНЕЙ КОМАНДЫ          = ",
                      LocalText("%d.%m.%y ")});

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i], state(files[i])) << files[i] << " changed";
    // Only the wear counters of the one cut may move in the diagnostic record.
    std::string diag = state("solum_diagNvr.bin");
    ASSERT_EQ(diagBefore.size(), diag.size());
    for (size_t i = 12; i < 16; ++i)
        diag[i] = diagBefore[i];
    for (size_t i = 20; i < 24; ++i)
        diag[i] = diagBefore[i];
    diag.back() = diagBefore.back();
    EXPECT_EQ(diagBefore.substr(4), diag.substr(4)) << "the diagnostic record changed beyond the cut counters";
}

INSTANTIATE_TEST_SUITE_P(Devices, ServiceReport,
                         ::testing::Values(Device{"Paper80", "00100000012345", false},
                                           Device{"Type59Paper57", "04970000012345", true}),
                         [](const ::testing::TestParamInfo<Device>& info) { return std::string(info.param.name); });

}  // namespace
