// The statistics document's refresh and send, the number key count, the
// software update (query, offer, download thread, install by restart, the
// return to the kept release) and the first start's system image update.
//
// A downloaded archive lands in a temporary file beside the archive and is
// renamed into place only after its check (MD5, announced size, a tar whose
// members stay inside): the system's start-up installs whatever lies at the
// archive's name, so nothing unchecked may ever lie there. No signature is
// checked: none is given to check against.
#include "bios.h"
#include "constants.h"
#include "filesvo.h"
#include "goods_new.h"
#include "https_exchange.h"
#include "menu.h"
#include "platform/root.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"
#include "timeSync.h"
#include "update_archive.h"
#include "users.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

namespace {

const char* const kFastKeyCnt = "/Varno/stat/FastKeyCnt";
// Holds the MD5 text of the archive and a line break. Both update paths write it only after the
// archive has been renamed into place.
const char* const kChecksumFile = "/download/cs";
// May be a directory or a plain file; isRevertVerExist accepts either.
const char* const kRevertBackup = "/revertBackup";
const char* const kFlagsDir = "/flags/";
const char* const kFlagRevert = "/flags/flagRevert";
constexpr long long kFiveSecondsUs = 5000000;
// Used in two ways: sendStatistics reads the fiscal status from this stage upwards, while
// isUpdateDisable blocks an update for an open shift at exactly this stage.
constexpr int64_t kStageFiscal = 2;
// Bound of a download whose size the answer does not announce: well above
// any release, below the register's flash.
constexpr int64_t kArchiveMaxBytes = 512ll * 1024 * 1024;

// The 1000ull makes the product 64 bits wide, so a large number of seconds does not wrap in 32
// bits before the conversion to ticks.
void sleepTicksSeconds(uint32_t s)
{
    Platform_SleepTicks(Platform_MsToTicks(1000ull * s));
}

}  // namespace

// ---- statistics ----

void Menu::sendStatistics(const JSON::UpdateInfo& info)
{
    logINFO_c(0, "Menu::sendStatistics: \"%s\" \"%s\"", info.status.c_str(), info.version.c_str());
    // The document goes from a copy: other threads go on reading and
    // refreshing the working record meanwhile.
    Config doc;
    DYNAMIC_MASK all = ::ALL_FIELDS;
    if (sqlWrapper)
        sqlWrapper->copyConfig(&doc, &config, all);
    else
        FilesVO::cfg_data_copy(&doc, &config, all);
    // The fresh counts go into the shared record first and are carried into the document further
    // down. A source that is absent leaves the count last held.
    if (goodsNew)
        config.goodsDbSize = static_cast<uint64_t>(static_cast<int64_t>(goodsNew->numberGoodsInBase()));
    if (Users* users = Users::instance())
        config.usersDbSize = users->count();
    if (sqlWrapper)
        config.hotKeysDbSize = static_cast<uint64_t>(static_cast<int64_t>(sqlWrapper->sizeHotkeyDb()));
    // Without the core's link its reads only wait out their time-outs: the
    // fields keep what they last held.
    const std::shared_ptr<BIOS::RUS> rus = bios && bios->isConnected() ? bios->rus() : nullptr;
    // This date is read straight into the document; the shared record is not touched by it.
    if (rus)
        rus->getDateFNValidBefore(doc.fnValidBefore);
    // Called before the fields are carried over, so the document takes config.batteryVoltage as it
    // stands after the refresh.
    updateBatteryVoltage();
    // Without a link, or before the fiscal stage, the block is skipped and the flags and the
    // unsent count already in config go into the document.
    if (rus && config.STAGE >= kStageFiscal) {
        rus->fs_status_get();
        config.FS_FLAGS[0] = rus->getImmediateReplacement();
        config.FS_FLAGS[1] = rus->getResourcesExhastion();
        config.FS_FLAGS[2] = rus->getMemOverflow();
        config.FS_FLAGS[3] = rus->getCriticalFNErr();
        config.NEED_SEND_TO_OFD = static_cast<int32_t>(rus->getUndelegatedDocsCnt());
    }
    // The document was copied before the refresh, so each refreshed field has to be carried over
    // by hand. A field newly refreshed above needs its own line here, or the document would send
    // the older value.
    doc.goodsDbSize = config.goodsDbSize;
    doc.usersDbSize = config.usersDbSize;
    doc.hotKeysDbSize = config.hotKeysDbSize;
    doc.batteryVoltage = config.batteryVoltage;
    for (int i = 0; i < 4; ++i)
        doc.FS_FLAGS[i] = config.FS_FLAGS[i];
    doc.NEED_SEND_TO_OFD = config.NEED_SEND_TO_OFD;
    // This method sets neither this field nor the next one; they are copied again so that the
    // document has them as they stand now, not as they were when the copy was made.
    doc.FFD_FS_VER = config.FFD_FS_VER;
    doc.FS_VALIDITY = config.FS_VALIDITY;
    // Without a cloud link nothing is sent, but the refreshed values stay in the shared record.
    if (cloud)
        cloud->sendStatistics(&doc, info);
}

void Menu::fastKeyCntInc()
{
    logDBG_c(0, "fastKeyCntInc");
    if (!files) {
        logERR_c(0, "%s Null Vo object ptr!!!", __PRETTY_FUNCTION__);
        return;
    }
    const std::string path = Platform_Path(kFastKeyCnt);
    uint64_t count = 0;
    // Only a successful read leads to a write, so an unreadable count is not replaced by 1.
    // Truncation drops the old digits first: a file holding 41 ends up holding 42.
    if (files->read(path, count) == FilesVO::FILE_READ_OK)
        files->write(path, count + 1, std::ios_base::trunc);
    logDBG_c(0, "fastKeyCntInc exit");
}

// ---- software update ----

bool Menu::isUpdateDisable()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    // All three conditions must hold. Without the core's object the shift cannot be asked for, and
    // the update then counts as allowed.
    const bool disabled = config.STAGE == kStageFiscal && rus && rus->isShiftOpen_get();
    logERR_c(0, "%s Software update is %s available!", __PRETTY_FUNCTION__, disabled ? "NOT" : "");
    return disabled;
}

// Returns -1 when no query was made (no database, an update already loaded, or a download
// running), 1 when the release was tried before or the offer was not accepted, and 0 otherwise.
// The 0 covers a handed-over update, no newer release and a failed query alike.
int Menu::versionUpdate(bool background)
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    sqlWrapper->updateOptimized(1, CONFIG_FIELDS, &config);
    // Set by updateDownload once an archive is in place. From then on the cloud is not asked
    // again; a call from the menu only offers to install what is there, and a background call
    // leaves at once.
    if (updateLoaded) {
        if (background)
            return -1;
        // Asked again at this point because a shift may have been opened or closed since the
        // download ended.
        if (isUpdateDisable()) {
            lcd->lcd_draw_mess(CP866_TEXT("Закройте"), CP866_TEXT("смену"), CP866_TEXT("для обновления"),
                               CP866_TEXT("ПО"), 0);
            wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
            return -1;
        }
        lcd->lcd_draw_mess(CP866_TEXT("Обновление"), CP866_TEXT("загрузилось,"), CP866_TEXT("установить?"),
                           CP866_TEXT("[Отмена]/[Ввод]"), 0);
        if (wait(KEY_ENTER, KEY_CANCEL, 0) == KEY_ENTER) {
            logWARN_c(0, "%s:: UPDATE SOFTWARE ...", __PRETTY_FUNCTION__);
            reboot();
        }
        return -1;
    }
    bool busy = false;
    {
        // updateDownload keeps this mutex through the whole download and gives it up only while it
        // waits for work, so a failed try means a download is running. The flag is read only when
        // the lock was obtained. The inner scope frees the mutex before the messages below are
        // shown.
        std::unique_lock<std::mutex> download(updateDownloadMutex, std::try_to_lock);
        // An accepted update not yet taken up by the thread counts as running.
        busy = !download.owns_lock() || updateHandedOver;
    }
    if (busy) {
        if (background)
            return -1;
        lcd->lcd_draw_mess(CP866_TEXT("Подождите,"), CP866_TEXT("идёт"), CP866_TEXT("загрузка"),
                           CP866_TEXT("обновления!"), 0);
        wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
        return -1;
    }
    if (!background) {
        lcd->lcdSetLoaderStrings({CP866_TEXT("Проверка"), CP866_TEXT("актуальной"), CP866_TEXT("версии ПО")},
                                 NOTIFICATION_LOADING);
        loader(true);
    }
    JSONUpdate answer;
    // Stands for "no answer" until a query replaces it, so a missing cloud object ends in the
    // message about the absent connection.
    int result = 255;
    bool available = false;
    std::string version;
    {
        // Only the query: the screens and key waits below leave the cabinet
        // exchange free.
        std::lock_guard<std::mutex> lock(cabinetMutex);
        // Cleared before the query so that a failed one cannot leave the answer of an earlier call
        // standing.
        updateAvailable = false;
        if (cloud)
            result = cloud->sendUpdate(cloud->getUrlUpdate(), &updateAvailable, answer, &config);
        // A failed query leaves updateVersion as it was, and the comparison with the last tried
        // version then works on that earlier value.
        if (result == 0)
            updateVersion = answer.version;
        // Both values are copied under the lock, because the rest of the method works after
        // cabinetMutex has been released.
        available = updateAvailable;
        version = updateVersion;
    }
    if (result == 0) {
        logERR_c(0, CP866_TEXT("%s Запрос времени при обновлении версии!"), __PRETTY_FUNCTION__);
        if (timeSync)
            timeSync->sync(config.FS_NUMBER, false);
    }
    if (!background)
        loader(false);
    // updateDownload records a version after its archive is in place. The test comes before the
    // offer, so a release already downloaded is not offered again even when the cloud still
    // reports it as available.
    if (!version.empty() && version == sqlWrapper->getLastUpdVersion()) {
        logERR_c(0, CP866_TEXT("%s: Попытка обновления на данную версию уже была! Выход"), "versionUpdate");
        if (background)
            return 1;
        // Tells two cases apart for the user: the tried release is the one now running, or it was
        // tried and a different one is running.
        if (version == varno_cur_version)
            lcd->lcd_draw_mess(CP866_TEXT("Установлена"), CP866_TEXT("актуальная"), CP866_TEXT("версия"),
                               CP866_TEXT("ПО"), 0);
        else
            lcd->lcd_draw_mess(CP866_TEXT("Попытка"), CP866_TEXT("обновления"), CP866_TEXT("на данную версию"),
                               CP866_TEXT("уже была!"), 0);
        wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
        return 1;
    }
    if (available) {
        logINFO_c(0, "EXIST UPDATE VERSION");
        const std::vector<std::string> offer = {CP866_TEXT("Доступно"), CP866_TEXT("обновление"), version};
        int key = KEY_CANCEL;
        if (!background) {
            lcd->lcd_draw_info_mess(offer, NOTIFICATION_UPDATE_AVAILABLE, "");
            key = wait(KEY_ENTER, KEY_CANCEL, 0);
        } else {
            // The menu thread reads no key meanwhile; the keypad still
            // records the current one (cleared here, before the offer shows),
            // which the offer looks at.
            keypad->keypadModeLock();
            lcd->drawerRefresh = true;
            lcd->lcd_draw_info_mess(offer, NOTIFICATION_UPDATE_AVAILABLE, "");
            lcd->drawerRefresh = false;
            wait_reset_message();
            // Read while the keypad is still in its locked mode, before the unlock gives the keys
            // back to the menu.
            key = keypad->getCurrentKey();
            keypad->keypadModeUnlock();
            lcd->drawerRefresh = true;
            sleepTicksSeconds(1);
        }
        // Nothing is recorded for an offer that was not accepted, so a later query can make it
        // again.
        if (key != KEY_ENTER)
            return 1;
        {
            // The release and the flag change together under the mutex that the download thread
            // waits with, so the thread cannot see the flag without the matching release. The
            // notice follows after the scope has freed the mutex, and the woken thread can take it
            // at once.
            std::lock_guard<std::mutex> lock(updateDownloadMutex);
            pendingUpdate = answer;
            updateHandedOver = true;
        }
        updateCv.notify_one();
        return 0;
    }
    if (background)
        return 0;
    if (result == 255)
        lcd->lcd_draw_mess(CP866_TEXT("Интернет"), CP866_TEXT("соединение"), CP866_TEXT("отсутствует"), " ", 0);
    else
        lcd->lcd_draw_info_mess({CP866_TEXT("Актуальная"), CP866_TEXT("версия"), varno_cur_version},
                                NOTIFICATION_ACTUAL_VERSION, "");
    wait(KEY_ENTER, KEY_CANCEL, 0);
    return 0;
}

// Shared by the software update and the system image update. True means that a checked archive now
// lies at its final name; on false the temporary file is removed and whatever was at the final
// name is left as it was. The caller argument serves only the log.
bool Menu::fetchCheckedArchive(const JSONUpdate& update, const char* caller)
{
    if (!cloud)
        return false;
    const std::string url = update.url;
    // Compares the first eight characters exactly, so an empty or shorter address and one with
    // capital letters in the scheme are refused as well.
    if (url.compare(0, 8, "https://") != 0) {
        logERR_c(0, "%s:: the release address is not HTTPS, refused", caller);
        return false;
    }
    const std::string archive = Platform_Path(cloud->updateArchivePath());
    // The temporary name differs only by its suffix and so stays in the same directory, which lets
    // the rename replace the archive in one step instead of copying it.
    const std::string part = archive + ".part";
    // An announced size of 1000 bounds the download at 1000 bytes; a size of 0 or less falls back
    // to 536870912 bytes.
    const int64_t bound = update.size > 0 ? update.size : kArchiveMaxBytes;
    const int loaded = cloud->downloadTo(url, part, bound);
    std::string why;
    // Each branch runs only if the step before it succeeded: download, check, rename. A failure at
    // any of them falls through to the removal of the temporary file.
    if (loaded != 0) {
        logERR_c(0, "%s:: ERROR : %d", caller, loaded);
    } else if (!UpdateArchive::check(part, update.md5, update.size, why)) {
        logERR_c(0, "%s:: the archive is refused: %s", caller, why.c_str());
    } else if (std::rename(part.c_str(), archive.c_str()) != 0) {
        logERR_c(0, "%s:: the archive cannot be put in place", caller);
    } else {
        // Flushed before returning, as the callers go on to write the checksum and may restart the
        // register.
        FilesVO::syncFile(archive);
        return true;
    }
    ::unlink(part.c_str());
    ::sync();
    return false;
}

// Handles one hand-over per call, so its thread has to call it again for the next. True means the
// archive was loaded, whether or not it gets installed now; false means a stop or a failed
// download.
bool Menu::updateDownload()
{
    std::unique_lock<std::mutex> lock(updateDownloadMutex);
    // The flag keeps a hand-over made while no thread waited here.
    updateCv.wait(lock, [this] { return updateHandedOver || serviceStopping; });
    // The flag is tested, not the stop request: when both are set, the accepted update is still
    // carried out.
    if (!updateHandedOver)
        return false;
    // Cleared before the download starts, so a failed one is not repeated by itself; the user has
    // to accept the offer again.
    updateHandedOver = false;
    const JSONUpdate update = pendingUpdate;
    const std::string version = update.version;
    logWARN_c(0, "%s:: LOADING SOFTWARE ...", __PRETTY_FUNCTION__);
    if (!fetchCheckedArchive(update, __PRETTY_FUNCTION__)) {
        // Held on the screen, no key read: this thread takes no key meant
        // for the menu.
        lcd->lcd_draw_mess(CP866_TEXT("Ошибка"), CP866_TEXT("загрузки"), CP866_TEXT("обновления"), " ", 3);
        return false;
    }
    logWARN_c(0, "%s:: PREPARE SOFTWARE ...", __PRETTY_FUNCTION__);
    files->save_in_file(Platform_Path(kChecksumFile), std::string(update.md5) + "\n");
    JSON::UpdateInfo loaded;
    loaded.status = "LOADED";
    loaded.version = version;
    sendStatistics(loaded);
    // A failed record is only logged and the installation goes on. The version is then missing
    // from the comparison in versionUpdate.
    if (!sqlWrapper || !sqlWrapper->storeVersion(version))
        logERR_c(0, CP866_TEXT("%s: Ошибка записи версии обновы в таблицу VERSIONS!"), __PRETTY_FUNCTION__);
    // Decided once, before the message. If the shift is open, even Enter does not restart the
    // register here; the user closes the shift and installs through versionUpdate, which asks
    // again.
    const bool mustWait = isUpdateDisable();
    if (mustWait)
        lcd->lcd_draw_mess(CP866_TEXT("Закройте"), CP866_TEXT("смену"), CP866_TEXT("для обновления"),
                           CP866_TEXT("ПО"), 0);
    else
        lcd->lcd_draw_mess(CP866_TEXT("Обновление"), CP866_TEXT("загрузилось,"), CP866_TEXT("установить?"),
                           CP866_TEXT("[Отмена]/[Ввод]"), 0);
    lcd->drawerRefresh = false;
    // Raised before the key wait although the mutex is still held: versionUpdate looks at this
    // first and so offers the installation instead of reporting a running download.
    updateLoaded = 1;
    const KEYS key = wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
    lcd->drawerRefresh = true;
    // No key within five seconds counts as a refusal for now. The archive stays in place and the
    // result is still true.
    if (mustWait || key != KEY_ENTER)
        return true;
    logWARN_c(0, "%s:: UPDATE SOFTWARE ...", __PRETTY_FUNCTION__);
    // The lock covers the restart, and the unlock after it matters only if reboot() returns.
    keypad->keypadModeLock();
    reboot();
    keypad->keypadModeUnlock();
    return true;
}

bool Menu::isRevertVerExist()
{
    if (sqlWrapper)
        sqlWrapper->updateOptimized(1, ::VARNO_VERSION | ::REVERT_VER, &config);
    // A kept release counts only if it is named and differs from the running one; equal versions
    // would mean returning to the same software.
    if (config.REVERT_VER.empty() || config.REVERT_VER == config.VARNO_VERSION) {
        logERR_c(0, "%s:: no revert in config!", "isRevertVerExist");
        return false;
    }
    // isDirExist answers 0 for a directory that exists. The plain-file test is tried only when
    // there is none, and without the files object only a directory will do.
    if (FilesVO::isDirExist(Platform_Path(kRevertBackup)) != 0 &&
        (!files || files->isFileExist(Platform_Path(kRevertBackup)) != FilesVO::FILE_EXISTS)) {
        logERR_c(0, "%s:: no revert in file system!", "isRevertVerExist");
        return false;
    }
    return true;
}

// Returns 0 on each path, so the result says nothing about whether the return was started.
int Menu::versionRevert()
{
    if (!isRevertVerExist()) {
        logERR_c(0, "%s: No revert version, exit!", "versionRevert");
        lcd->lcd_draw_info_mess({CP866_TEXT("Отсутствует"), CP866_TEXT("бэкап"), CP866_TEXT("предыдущей"),
                                 CP866_TEXT("версии!")},
                                NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
        return 0;
    }
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    // Unlike isUpdateDisable, this does not look at the stage: an open shift stops the return at
    // any stage.
    if (rus && rus->isShiftOpen_get()) {
        logERR_c(0, "%s:: Shift is opened, exit!", "versionRevert");
        lcd->lcd_draw_info_mess({CP866_TEXT("Требуется"), CP866_TEXT("закрыть"), CP866_TEXT("смену"),
                                 CP866_TEXT("на ККТ")},
                                NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, kFiveSecondsUs);
        return 0;
    }
    bool isAdmin = false, isUserChanged = false;
    if (peripheryCalls.authorization)
        peripheryCalls.authorization(isAdmin, isUserChanged);
    else
        authorization(isAdmin, isUserChanged);
    if (sqlWrapper)
        sqlWrapper->updateOptimized(1, ::VARNO_VERSION | ::REVERT_VER, &config);
    lcd->lcd_draw_info_mess({CP866_TEXT("Восстановить"), CP866_TEXT("предыдущую"),
                             CP866_TEXT("версию ПО ") + config.REVERT_VER + "?"},
                            NOTIFICATION_INFO, "");
    if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
        return 0;
    // The directory has to be there before the flag file can be created in it.
    FilesVO::dirCreateIfNotExist(Platform_Path(kFlagsDir));
    const std::string flag = Platform_Path(kFlagRevert);
    // Any result other than FILE_CREATED ends the return here, before the message and the restart.
    if (!files || files->fileCreateIfNotExist(flag) != FilesVO::FILE_CREATED) {
        logERR_c(0, "%s:: Error while write 1 in flagRevert file", "versionRevert");
        return 0;
    }
    // Written before the restart, so that the flag is already on disk when the system comes up
    // again.
    files->write(flag, 1u, std::ios_base::trunc);
    lcd->lcd_draw_info_mess({CP866_TEXT("Не отключайте ККТ"), CP866_TEXT("Идет процесс"), CP866_TEXT("возврата на"),
                             CP866_TEXT("версию ") + config.REVERT_VER},
                            NOTIFICATION_INFO, "");
    // Keeps the warning not to switch off on the screen for five seconds before the restart.
    sleepTicksSeconds(5);
    reboot();
    return 0;
}

// ---- system image update and configuration identity ----

int Menu::image_update()
{
    // A result of 0 means that no image is on offer. Failures give 1, and so does a restart that
    // did not happen; after a successful one this method does not come back.
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", __PRETTY_FUNCTION__);
        return 1;
    }
    // Held to the end of the method, through the download and the restart.
    std::lock_guard<std::mutex> registration(registrationMutex);
    Config work;
    DYNAMIC_MASK all = ::ALL_FIELDS;
    FilesVO::cfg_data_copy(&work, &config, all);
    JSONUpdate release;
    // A flag of its own: cabinetMutex is not taken under registrationMutex,
    // which the cloud's registration task may take under it.
    bool available = false;
    // Asks at the image address and passes no configuration, unlike the query in versionUpdate. A
    // missing cloud object gives 255 and is handled as a failed query.
    const int result = cloud ? cloud->sendUpdate(cloud->getUrlImageUpdate(), &available, release, nullptr) : 255;
    if (result != 0) {
        logERR_c(0, "SEND UPDATE ERROR!!!");
        return 1;
    }
    if (!available)
        return 0;
    // The configuration is put into the image copy before the download begins, so a failure here
    // stops the update with no archive fetched.
    if (sqlWrapper->copyConfigToImage(work) != 0) {
        logERR_c(0, "ERROR COPY FIELDS IN IMAGE_COPY!!!");
        return 1;
    }
    keypad->keypadModeLock();  // also clears the current key
    lcd->lcdSetLoaderStrings({CP866_TEXT("Загрузка"), CP866_TEXT("актуальной"), CP866_TEXT("версии ПО")},
                             NOTIFICATION_LOADING);
    loader(true);
    // A failed download has to undo both the loader and the keypad lock, otherwise the register
    // would be left with its keys held.
    if (!fetchCheckedArchive(release, __PRETTY_FUNCTION__)) {
        logERR_c(0, "UPDATE DOWNLOAD ERROR!!!!");
        loader(false);
        keypad->keypadModeUnlock();
        return 1;
    }
    files->save_in_file(Platform_Path(kChecksumFile), std::string(release.md5) + "\n");
    ::sync();
    ::sync();
    loader(false);
    lcd->lcd_draw_mess(CP866_TEXT("Перезагрузка"), deviceWord, " ", " ", 0);
    // An installed replacement call takes the place of the platform's restart.
    if (systemCalls.reboot)
        systemCalls.reboot();
    else
        Platform_Reboot();
    // Only a restart that did not happen comes back here.
    logERR_c(0, "%s the restart failed", __PRETTY_FUNCTION__);
    keypad->keypadModeUnlock();
    return 1;
}

// Rebuilds the stored configuration from cfg by way of the image copy: back up the database, drop
// the old image, fill it from cfg, then write it back. False means that one of the two transfers
// failed.
bool Menu::imageConfigReset(Config& cfg)
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", __PRETTY_FUNCTION__);
        return false;
    }
    // A copy of the database through SQLite's backup, not a shell line: it
    // stays when the rebuild fails.
    const std::string copy = Platform_Path("/Varno/tmp_configDb_2.db");
    // Both handles start as null because the second open is skipped when the first fails, and
    // SQLite accepts closing a null handle. A failed open can still leave a handle behind, so both
    // are closed in either case.
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    bool copied = false;
    if (sqlite3_open_v2(configDbPath().c_str(), &from, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(copy.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
        if (sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main")) {
            // A page count of -1 copies the whole database in one step. Only SQLITE_DONE means a
            // full copy; a busy or locked database counts as not copied.
            copied = sqlite3_backup_step(b, -1) == SQLITE_DONE;
            // The backup must be finished before the connections are closed, since SQLite refuses
            // to close a connection with an unfinished backup.
            sqlite3_backup_finish(b);
        }
    }
    sqlite3_close(to);
    sqlite3_close(from);
    // A missing backup is logged but does not stop the rebuild.
    if (!copied)
        logERR_c(0, "%s the copy of the configuration was not made", __PRETTY_FUNCTION__);
    ::sync();
    ::sync();
    // The old image goes first, so that the next transfer starts from an empty one and no earlier
    // values remain in it.
    sqlWrapper->configImageDrop();
    if (sqlWrapper->copyConfigToImage(cfg) != 0) {
        logERR_c(0, "-----------=========== ERROR COPY FIELDS IN IMAGE_COPY!!! ===========-----------");
        return false;
    }
    // Runs only after the image was filled from cfg; in the other order the configuration would be
    // read from an image that had just been dropped.
    if (sqlWrapper->copyImageToConfig(cfg) != 0) {
        logERR_c(0, "-----------=========== ERROR FROM IMAGE_COPY TO CONFIG!!! ===========-----------");
        return false;
    }
    return true;
}
