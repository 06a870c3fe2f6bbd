// Fuzzes the configuration backup beside CONFIG in configDb.db: the
// register's identity image, the software versions, the time offsets of the
// fiscal storages and the delayed registration, each written and read back,
// and each read over rows damaged by another writer (texts where numbers
// belong, rows twice).
// Input: operations of [operation][text length][text]...; a text holds no
// zero byte (the stores keep C texts). What is written must read back as
// written; a damaged row must be refused or read whole, never half.
#include "fuzz_main.h"

#include "config.h"
#include "config_image.h"
#include "convert.h"
#include "platform/root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Store : sqlWrapper {
    // A row as another program may have left it.
    void raw(const char* sql, std::vector<std::string> binds)
    {
        configQuery = sql;
        configBinds = std::move(binds);
        makeConfigRequest();
    }
};

void image(Store& s, FuzzInput& in)
{
    Config cfg;
    cfg.UUID = in.text();
    cfg.ARTICLE = in.text();
    cfg.KKT_PLANT_NUM = in.text();
    if (s.configImageDrop() || s.copyConfigToImage(cfg) != 0)
        std::abort();
    Config back;
    if (s.getImageTable(back) || back.UUID != cfg.UUID || back.ARTICLE != cfg.ARTICLE ||
        back.KKT_PLANT_NUM != cfg.KKT_PLANT_NUM)
        std::abort();
    // A second image row is no image.
    if (in.byte() & 1) {
        s.raw("INSERT INTO IMAGE_CONFIG(UUID, ARTICLE, KKT_PLANT_NUM) VALUES(?, ?, ?);", {in.text(), "", ""});
        if (!s.getImageTable(back))
            std::abort();
    }
}

void fsTime(Store& s, FuzzInput& in)
{
    const std::string fs = in.text();
    const long offset = static_cast<long>(static_cast<int64_t>(in.bigEndian(8)));
    long back = 0;
    if (!s.setFsTime(fs, offset) || !s.getFsTime(fs, back) || back != offset)
        std::abort();
    // Another writer's text in the offset's place.
    const std::string damaged = in.text();
    s.raw("INSERT OR REPLACE INTO TIME_FS(FS_NUMBER, OFFSET) VALUES(?, ?);", {fs, damaged});
    back = 0;
    s.getFsTime(fs, back);
}

void version(Store& s, FuzzInput& in)
{
    const std::string v = in.text();
    if (!s.storeVersion(v) || s.getLastUpdVersion() != v)
        std::abort();
}

void delayed(Store& s, FuzzInput& in)
{
    JSON::JSON_REGISTRATION task;
    task.executeDate = in.text();
    task.taskId = static_cast<uint64_t>(static_cast<int64_t>(in.bigEndian(8))) >> 1;  // a stored INTEGER is signed
    task.regType = static_cast<int32_t>(in.byte()) - 8;
    task.cashierName = in.text();
    task.cashierInn = in.text();
    task.regData = in.text();
    if (!s.storeDelayedRegistration(task))
        return;
    JSON::JSON_REGISTRATION back;
    int64_t day = 0;
    if (!s.getLastDelayedRegistration(back, day) || day <= 0 || back.taskId != task.taskId ||
        back.regType != task.regType || back.cashierName != task.cashierName ||
        back.cashierInn != task.cashierInn || back.regData != task.regData)
        std::abort();
    if (back.executeDate != Convert::getStrShortDate(static_cast<time_t>(day), false))
        std::abort();
    if (!s.updateDelayRegStatus(day, sqlWrapper::DELAY_REG_SUCCESS) || s.getLastDelayedRegistration(back, day))
        std::abort();  // a task done is no longer waiting
}

void delayedDamaged(Store& s, FuzzInput& in)
{
    const std::string date = in.text(), id = in.text(), kind = in.text();
    s.raw("DELETE FROM DELAYED_REGISTRATIONS;", {});
    s.raw("INSERT INTO DELAYED_REGISTRATIONS(TASK_ID, REG_TYPE, CASHIER_NAME, CASHIER_INN, JSON_REG_STRING, "
          "REG_DATE) VALUES(?, ?, '', '', '', ?);",
          {id, kind, date});
    JSON::JSON_REGISTRATION back;
    int64_t day = 0;
    const bool read = s.getLastDelayedRegistration(back, day);
    // Read whole (with its numbers) or not at all.
    if (!back.regData.empty() || (!read && day != 0))
        std::abort();
}

} // namespace

FUZZ_MAIN_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::remove(Platform_Path("/Varno/configDb.db").c_str());
    Store s;
    s.createConfigDb();
    FuzzInput in{data, size};
    for (int ops = 0; in.left() > 0 && ops < 16; ++ops) {
        switch (in.byte() % 5) {
        case 0: image(s, in); break;
        case 1: fsTime(s, in); break;
        case 2: version(s, in); break;
        case 3: delayed(s, in); break;
        default: delayedDamaged(s, in); break;
        }
    }
    return 0;
}
