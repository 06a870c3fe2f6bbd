// The cloud task payloads applied: each parsed record goes to the store or
// service that owns its matter, and the task's result is what the cabinet
// is told. The task manager runs them on its thread; the banner's display,
// the catalogue reload and the table request run on the menu thread.
#include "menu.h"

#include "ami.h"
#include "bios.h"
#include "filesvo.h"
#include "https_exchange.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "receiptsDb.h"
#include "requisites.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// The task kinds of the poll's task data.
enum Kind : int32_t {
    // These numbers go back in the `type` of the result, so they have to stay equal to those of
    // the task data.
    KIND_UPSERT_DISCOUNT = 4,
    KIND_DELETE_DISCOUNT = 5,
    KIND_PURCHASE_RESULT = 9,
    KIND_UPSERT_CASHIER = 10,
    KIND_DELETE_CASHIER = 11,
    KIND_UPDATE_MRP_TABLES = 12,
    KIND_FN_DOCUMENT_REQUEST = 13,
    KIND_MODIFY_BANNER = 14,
};

// The discount tasks answer WARNING when they could not be applied; the other tasks here answer
// ERROR.
enum Result : int32_t { SUCCESS = 0, WARNING = 1, ERROR = 2 };

// Carries the task id of the record into the result, which ties the answer to its task.
JSON::JSON_TASK_RESULTS answer(uint64_t taskId, Kind kind, Result result, const std::string& message)
{
    JSON::JSON_TASK_RESULTS r;
    r.taskId = taskId;
    r.type = kind;
    r.result = result;
    r.message = message;
    return r;
}

// The download goes beside the banner and replaces it only when whole and a PNG.
const char* const kBannerPart = ".part";

}  // namespace

JSON::JSON_TASK_RESULTS Menu::applyPurchaseResult(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& record)
{
    logINFO_c(0, "%s PURCHASE_DOCUMENT_RESULT task_id %llu", "task_manager",
              static_cast<unsigned long long>(record.taskId));
    // The result is stored before anyone is woken, so a thread that sees purchaseResultStored can
    // already find the record in the database. A missing database counts as a failed save.
    if (!receiptsDb || receiptsDb->savePurchaseResultDb(record) != 0)
        return answer(record.taskId, KIND_PURCHASE_RESULT, ERROR, "Error during save purchase document result");
    if (AmI::instance(config.ARTICLE)->aCourier()) {
        logINFO_c(0, "Reciept arrived!");
        // The flag is set under the mutex, so a waiter that tests it under the same mutex cannot
        // miss the change between its test and its sleep.
        std::lock_guard<std::mutex> g(purchaseResultMutex);
        purchaseResultStored = true;
        purchaseResultCondition.notify_one();
    }
    return answer(record.taskId, KIND_PURCHASE_RESULT, SUCCESS, "OK");
}

JSON::JSON_TASK_RESULTS Menu::applyUpsertDiscount(const JSON::JSON_UPSERT_DISCOUNT& record)
{
    Discount d;
    d.rem_id = record.remId;
    d.mode = record.mode;
    d.name = record.name;
    d.type = record.kind;
    // strtod gives 0 for text that does not start with a number, and no error is raised for it
    // here.
    d.value = std::strtod(record.value.c_str(), nullptr);
    // For this kind a value of "1250" becomes 12.5; other kinds keep the number as it was sent.
    if (record.kind == 2)
        d.value /= 100;  // percent in hundredths
    d.start_date = record.startDate;
    d.finish_date = record.finishDate;
    // The discount goes in before the goods that refer to it by remId. The loop stops at the first
    // product that is refused, and the whole task is then answered with WARNING; an empty product
    // list is fine.
    bool done = goodsNew && goodsNew->addDiscount(d);
    for (size_t i = 0; done && i < record.products.size(); ++i)
        done = goodsNew->addDiscountGood(record.remId, record.products[i].remId);
    return done ? answer(record.taskId, KIND_UPSERT_DISCOUNT, SUCCESS, "OK")
                : answer(record.taskId, KIND_UPSERT_DISCOUNT, WARNING, "IGNORE");
}

JSON::JSON_TASK_RESULTS Menu::applyDeleteDiscount(const JSON::JSON_DELETE_DISCOUNT& record)
{
    // A missing goods store and a refused deletion get the same WARNING.
    return goodsNew && goodsNew->delDiscount(record.remId)
               ? answer(record.taskId, KIND_DELETE_DISCOUNT, SUCCESS, "OK")
               : answer(record.taskId, KIND_DELETE_DISCOUNT, WARNING, "IGNORE");
}

JSON::JSON_TASK_RESULTS Menu::applyUpsertCashier(const JSON::JSON_UPSERT_CASHIER& record)
{
    logINFO_c(0, "%s TASK_UPSERT_CASHIER task_id %llu", "task_manager", static_cast<unsigned long long>(record.taskId));
    // The rights are fixed here and not taken from the record, so this task cannot create an
    // administrator.
    Users::User user(record.name, record.password, record.inn, record.tabNumber, Users::RIGHTS_CASHIER);
    // Cashier accounts only: an administrator's personnel number is refused.
    return Users::instance()->setCashier(user)
               ? answer(record.taskId, KIND_UPSERT_CASHIER, SUCCESS, "OK")
               : answer(record.taskId, KIND_UPSERT_CASHIER, ERROR, "This user password already exists");
}

JSON::JSON_TASK_RESULTS Menu::applyDeleteCashier(const JSON::JSON_DELETE_CASHIER& record)
{
    logINFO_c(0, "%s TASK_DELETE_CASHIER task_id %llu", "task_manager", static_cast<unsigned long long>(record.taskId));
    Users* users = Users::instance();
    // A cashier who is already gone counts as deleted, so a repeated task still answers OK.
    // deleteCashier is called only for a number that exists.
    if (!users->isUserExist(record.tabNumber, Users::FIELD_TAB_NUMBER) || users->deleteCashier(record.tabNumber))
        return answer(record.taskId, KIND_DELETE_CASHIER, SUCCESS, "OK");
    return answer(record.taskId, KIND_DELETE_CASHIER, ERROR,
                  "User with tab_nymber " + record.tabNumber + " don't found");
}

JSON::JSON_TASK_RESULTS Menu::applyUpdateMrpTables(const JSON::JSON_UPDATE_MRP_TABLES& record)
{
    logINFO_c(0, "%s TASK_UPDATE_MRP_TABLES task_id %llu", "task_manager",
              static_cast<unsigned long long>(record.taskId));
    // An empty set of tables is answered with ERROR before insert is called; insert reports
    // success with 0.
    return mrpDb && !record.tables.tables.empty() && mrpDb->insert(record.tables) == 0
               ? answer(record.taskId, KIND_UPDATE_MRP_TABLES, SUCCESS, "OK")
               : answer(record.taskId, KIND_UPDATE_MRP_TABLES, ERROR, "Update MRP tables fail!");
}

// Either deletes the banner or replaces it. Until replaceFileSynced runs, the work is done on the
// part file, so a failed download or a wrong format leaves the present banner in place.
JSON::JSON_TASK_RESULTS Menu::applyModifyBanner(const JSON::JSON_MODIFY_BANNER& record)
{
    logINFO_c(0, "task_id  \t= %llu", static_cast<unsigned long long>(record.taskId));
    logINFO_c(0, "imageUrl \t= '%s'", record.imageUrl.c_str());
    logINFO_c(0, "isDelete \t= '%d'", record.isDelete ? 1 : 0);
    const std::string banner = Platform_Path(Lcd::_nameFileModifyBanner);
    const auto fail = [&](const char* line, const char* message) {
        logWARN_c(0, "%s", line);
        return answer(record.taskId, KIND_MODIFY_BANNER, ERROR, message);
    };
    if (record.isDelete) {
        // Deleting a banner that is not there is a success; only a file that exists and cannot be
        // removed gives an error.
        if (::access(banner.c_str(), F_OK) == 0 && std::remove(banner.c_str()) != 0)
            return fail("ERROR REMOVE FILE", "Error remove file");
        ::sync();
        return answer(record.taskId, KIND_MODIFY_BANNER, SUCCESS, "OK");
    }
    const std::string part = Lcd::_nameFileModifyBanner + kBannerPart;
    const std::string partPath = Platform_Path(part);
    // The folder has to exist before the download, which writes its part file next to the banner.
    FilesVO::dirCreateIfNotExist(banner.substr(0, banner.rfind('/')));
    // Despite its name this call fetches the image. It is given the name before Platform_Path,
    // while the file calls below use the mapped partPath.
    if (!cloud || !cloud->uploadModifyBanner(part, record.imageUrl)) {
        std::remove(partPath.c_str());
        return fail("ERROR UPLOAD MODIFY BANNER", "Error download file");
    }
    // The format is checked on the part file, before the old banner is touched.
    if (!FilesVO::correctImageFormatPNG(partPath)) {
        std::remove(partPath.c_str());
        return fail("ERROR PNG File", "Error! not PNG file");
    }
    if (FilesVO::replaceFileSynced(partPath, banner, 0644) != 0) {
        std::remove(partPath.c_str());
        return fail("ERROR UPLOAD MODIFY BANNER", "Error download file");
    }
    // Clears the part file if the replacement left one behind; the result is ignored because there
    // may be nothing to remove.
    std::remove(partPath.c_str());
    ::sync();
    return answer(record.taskId, KIND_MODIFY_BANNER, SUCCESS, "OK");
}

JSON::JSON_TASK_RESULTS Menu::applyFnDocumentRequest(const JSON::JSON_FN_DOCUMENT_REQUEST& record)
{
    logINFO_c(0, "task_manager TASK_FN_DOCUMENT_REQUEST");
    logINFO_c(0, "fnNumber \t= '%s'", record.fnNumber.c_str());
    logINFO_c(0, "fdNumber \t= '%lld'", static_cast<long long>(record.fdNumber));
    const auto fail = [&](const char* message) {
        return answer(record.taskId, KIND_FN_DOCUMENT_REQUEST, ERROR, message);
    };
    // The request is meant for one particular fiscal storage, so a number other than the
    // configured one is refused before anything is read.
    if (record.fnNumber != config.FS_NUMBER) {
        logERR_c(0, "Invalid fn number %s != %s", config.FS_NUMBER.c_str(), record.fnNumber.c_str());
        return fail("Invalid fn number");
    }
    std::vector<Requisites::Requisite> requisites;
    // The range is checked before the cast to int: 2147483648 would not fit and is refused, as are
    // 0 and negative numbers. `bios` is tested first because rus() is called through it.
    if (!bios || !bios->rus() || record.fdNumber <= 0 || record.fdNumber > INT32_MAX ||
        !bios->rus()->getDocSTLV(static_cast<int>(record.fdNumber), requisites)) {
        logERR_c(0, "%s Get doc from fs failed!", "task_manager");
        return fail("Fail read stlv");
    }
    // The receipt is rebuilt from the requisites just read from the storage, not from data in the
    // task.
    Receipt_new receipt(requisites);
    if (!cloud || cloud->sendReceipt(&config, &receipt) != 0) {
        logERR_c(0, "TASK_FN_DOCUMENT_REQUEST sendReceipt fail");
        return fail("Invalid document number");
    }
    return answer(record.taskId, KIND_FN_DOCUMENT_REQUEST, SUCCESS, "OK");
}

void Menu::showModifyBanner()
{
    logINFO_c(0, "SHOW MODIFY BANNER");
    const std::string banner = Platform_Path(Lcd::_nameFileModifyBanner);
    // The format is checked again at display time, and a missing or unsuitable file means no
    // screen at all rather than an error message.
    if (::access(banner.c_str(), F_OK) != 0 || !FilesVO::correctImageFormatPNG(banner) || !lcd)
        return;
    logINFO_c(0, "FILE EXIST AND CORRECT PNG IMAGE");
    lcd->lcd_draw_info_mess({""}, NOTIFICATION_PROMO, banner);
    lcd->updateStatusBar("");
    wait(KEY_ENTER, KEY_ENTER, 0);
}

KEYS Menu::showRequestSent(int result)
{
    if (lcd) {
        if (result == 0)
            lcd->lcd_draw_info_mess({CP866_TEXT("Запрос"), CP866_TEXT("успешно"), CP866_TEXT("отправлен")},
                                    NOTIFICATION_OK, "");
        else
            lcd->lcd_draw_info_mess({CP866_TEXT("Ошибка"), CP866_TEXT("отправки"), CP866_TEXT("запроса")},
                                    NOTIFICATION_WARNING, "");
    }
    // The timeout is in microseconds, so the message stays for up to 3 s. The wait runs even
    // without an Lcd, and its key is the return value.
    return wait(KEY_ENTER, KEY_ENTER, 3000000);
}

bool Menu::reloadProducts()
{
    loader(true);
    // Without a cloud client the result is 255, which is not 0 and so leads to the error screen
    // and a false return.
    const int result = cloud ? cloud->sendReloadProducts(config.UUID) : 255;
    // The loader goes off before the message is drawn, so the two do not share the screen.
    loader(false);
    showRequestSent(result);
    return result == 0;
}

// The meaning of the return value depends on `withScreens`: without screens it is the result of
// the request, 0 for success; with screens it is the key that ended the message, so it must not be
// compared with 0 to learn whether the request was sent.
int Menu::requestMRPtables(bool withScreens)
{
    logINFO_c(0, "%s withScreens = %d", "Menu::requestMRPtables", withScreens ? 1 : 0);
    if (!withScreens)
        return cloud ? cloud->sendRequestMRPtables(config.UUID) : 255;
    loader(true);
    const int result = cloud ? cloud->sendRequestMRPtables(config.UUID) : 255;
    loader(false);
    return showRequestSent(result);
}
