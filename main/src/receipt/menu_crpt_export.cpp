// The marking export: every document of the fiscal storage, the registration
// report first, packed into one file for the marking system's operator and
// moved onto the USB stick. Menu thread only.
#include "EncodeConvertor.h"
#include "bios.h"
#include "crpt_packet.h"
#include "filesvo.h"
#include "flashMounter.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/root.h"

#include <cerrno>
#include <unistd.h>

namespace {

// An entry's length field holds 16 bits: a longer content cannot be framed.
constexpr size_t kMaxEntryContent = 0xFFFF;
constexpr long long kWarningUs = 2000000;

// The storage number becomes part of a file name.
bool digitsOnly(const std::string& text)
{
    // Empty text has to be refused by itself, since the loop below would let it through.
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

// Fills crptPacket and leaves the writing to saveCRPTPacket. Because addFd puts documents in
// front, they are read from the last number down and the registration report is added at the very
// end, which makes it first. With five documents and report 2, the order of adding is 5, 4, 3, 1,
// 2 and the packet holds 2, 1, 3, 4, 5. Once the packet has been cleared at the start, a failure
// return leaves it empty.
bool Menu::createCRPTPacket()
{
    static const char* const op = "createCRPTPacket";
    logINFO_c(0, "%s", "createCRPTPacket START ...");
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!convert || !printer || !bios || !rus) {
        logERR_c(0, "%s Null ptr!", op);
        return false;
    }
    const auto warn = [&](const std::vector<std::string>& lines, bool hold) {
        // Without a screen the export still runs; the log then carries the messages.
        if (lcd)
            lcd->lcd_draw_info_mess(lines, NOTIFICATION_WARNING, "");
        if (hold)
            wait(KEY_ENTER, KEY_CANCEL, kWarningUs);
    };
    const auto setLines = [&](const std::vector<std::string>& lines) {
        if (lcd)
            lcd->lcdSetLoaderStrings(lines, NOTIFICATION_LOADING);
    };
    // Ends the export like a refused entry: nothing of it is kept.
    const auto refuseEntry = [&](const char* logText, const char* lastLine) {
        logERR_c(0, "%s:: %s", op, logText);
        loader(false);
        crptPacket.clear();
        warn({CP866_TEXT("Ошибка при"), CP866_TEXT("формировании"), lastLine}, true);
        return false;
    };

    setLines({CP866_TEXT("Выгрузка"), CP866_TEXT("отчёта о"), CP866_TEXT("регистрации...")});
    loader(true);
    crptPacket.clear();

    uint32_t reg = 0, regSign = 0;
    if (!rus->getLastRegInfo(reg, regSign)) {
        logERR_c(0, "%s::\t Error while reading reg data!", op);
        loader(false);
        warn({CP866_TEXT("Ошибка получения"), CP866_TEXT("данных"), CP866_TEXT("о регистрации")}, false);
        return false;
    }
    logINFO_c(0, "%s::\t FD of reg report = %u, \n\t FPD of reg report = %u", op, reg, regSign);

    // The file must begin with the registration report: without it there is
    // no export.
    std::vector<uint8_t> regEntry;
    int regType = 0;
    if (!rus->getSTLVofReg(regEntry, regType)) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка выгрузки отчета о регистрации! Выход!"), op);
        loader(false);
        crptPacket.clear();
        warn({CP866_TEXT("Ошибка выгрузки"), CP866_TEXT("отчета"), CP866_TEXT("о регистрации")}, true);
        return false;
    }
    logINFO_c(0, CP866_TEXT("%s::\t тип документа REG = %u"), op, static_cast<unsigned>(regType));
    // This test must come before the cast to 16 bits below: a content of 65536 bytes would be
    // framed with length 0.
    if (regEntry.size() > kMaxEntryContent) {
        logERR_c(0, "%s:: REG STLV len = %u does not fit an entry!", op, static_cast<unsigned>(regEntry.size()));
        return refuseEntry(CP866_TEXT("Ошибка при добавлении REG STLV в пакет ЦРПТ первым документом! Выход!"),
                           CP866_TEXT("файла 2"));
    }
    // The length passed is that of the bare content, taken before the header goes on.
    rus->addSTLVheader(regEntry, static_cast<uint16_t>(regType), static_cast<uint16_t>(regEntry.size()));

    if (!rus->last_fd_num_ask()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка запроса номера последнего ФД!"), op);
        loader(false);
        warn({CP866_TEXT("Ошибка запроса"), CP866_TEXT("номера"), CP866_TEXT("последнего ФД!")}, true);
        return false;
    }
    const uint32_t last = rus->getLastFdNum();
    logINFO_c(0, CP866_TEXT("%s:: номер последнего ФД = %u"), op, last);

    // Stays false when the loop breaks off above the report's number. The report then goes in as
    // number 0 and does not stretch the range in the file name: if document 3 of 5 cannot be read
    // and the report is 2, the range is 4 to 5.
    bool regMet = false;
    // n is unsigned, so the walk has to end at 1 and not go below 0. With last equal to 0 no
    // document is read and the packet holds the report alone.
    for (uint32_t n = last; n >= 1; --n) {
        if (n == reg) {
            logINFO_c(0, CP866_TEXT("%s:: Пропуск документа #%u(отчет о рег/ререг), будет добавлен 1-м в пакет"), op,
                      n);
            regMet = true;
            continue;
        }
        // Counts up while n counts down: of 5 documents, number 5 is shown as 1/5. The skipped
        // report keeps its place in the count, so the display jumps by one there.
        const uint32_t shown = last + 1 - n;
        logINFO_c(0, CP866_TEXT("%s::\t Добавление документа %u/%u  (на экране %u)..."), op, n, last, shown);
        setLines({CP866_TEXT("документ"), std::to_string(shown) + "/" + std::to_string(last), std::string(13, ' ')});
        std::vector<uint8_t> entry;
        int type = 0;
        if (!rus->getDocSTLV(n, entry, type)) {
            logERR_c(0, "%s:: error upload doc #%u stlv from fn (on screen %u)", op, n, shown);
            // A failure on the very first read means there is nothing to keep, so the export
            // stops. A failure further down keeps what is already in the packet.
            if (n == last) {
                logERR_c(0, CP866_TEXT("%s:: Ошибка! ни один документ не выгружен! Выход!"), op);
                crptPacket.clear();
                loader(false);
                warn({CP866_TEXT("Ни один"), CP866_TEXT("документ"), CP866_TEXT("не выгружен!")}, true);
                return false;
            }
            // The file is still written, with what was read: say what it lacks.
            logWARN_c(0, "%s:: documents 1..%u are not in the packet (%u..%u are)", op, n, n + 1, last);
            loader(false);
            warn({CP866_TEXT("Выгружены"), CP866_TEXT("не все"), CP866_TEXT("документы")}, true);
            // Leaves the loop but not the method: the report is still added and true is returned,
            // so the result alone does not tell a partial export from a full one.
            break;
        }
        logINFO_c(0, CP866_TEXT("%s::\t тип документа  = %u"), op, static_cast<unsigned>(type));
        if (entry.size() > kMaxEntryContent) {
            logERR_c(0, "%s:: doc #%u STLV len = %u does not fit an entry!", op, n,
                     static_cast<unsigned>(entry.size()));
            return refuseEntry(CP866_TEXT("Ошибка при добавлении TLV в пакет ЦРПТ! Выход!"),
                               CP866_TEXT("файла"));
        }
        rus->addSTLVheader(entry, static_cast<uint16_t>(type), static_cast<uint16_t>(entry.size()));
        if (!crptPacket.addFd(entry.data(), n, static_cast<uint32_t>(entry.size())))
            return refuseEntry(CP866_TEXT("Ошибка при добавлении TLV в пакет ЦРПТ! Выход!"),
                               CP866_TEXT("файла"));
    }

    if (!crptPacket.addFd(regEntry.data(), regMet ? reg : 0, static_cast<uint32_t>(regEntry.size())))
        return refuseEntry(CP866_TEXT("Ошибка при добавлении REG STLV в пакет ЦРПТ первым документом! Выход!"),
                           CP866_TEXT("файла 2"));
    logINFO_c(0, CP866_TEXT("%s:: OK! Количество ФД в ЦРПТ пакете = %u"), op, crptPacket.count());
    loader(false);
    return true;
}

// Writes the packet to dir under a name made of the storage number and the document range, then
// has the file moved to the stick. createCRPTPacket must have filled the packet before; an empty
// one gives false. A failed write and a failed move end the same way, with the local file
// unlinked.
bool Menu::saveCRPTPacket(const std::string& dir)
{
    static const char* const op = "saveCRPTPacket";
    const auto warn = [&](const std::vector<std::string>& lines) {
        if (lcd)
            lcd->lcd_draw_info_mess(lines, NOTIFICATION_WARNING, "");
    };
    // Allowing digits alone keeps path separators and spaces out of the file name built below.
    if (!digitsOnly(config.FS_NUMBER)) {
        logERR_c(0, "%s:: FS_NUMBER '%s' is not a number, no file! Exit!", op, config.FS_NUMBER.c_str());
        warn({CP866_TEXT("Ошибка при"), CP866_TEXT("формировании"), CP866_TEXT("файла")});
        wait(KEY_ENTER, KEY_CANCEL, kWarningUs);
        return false;
    }
    // Storage 123 with documents 1 to 5 gives Arc_123_1_5.crpt. The range comes from the packet,
    // so the name can be made only after the packet is filled.
    const std::string name = "Arc_" + config.FS_NUMBER + "_" + std::to_string(crptPacket.getMinFD()) + "_" +
                             std::to_string(crptPacket.getMaxFD()) + ".crpt";
    const std::string path = Platform_Path(dir + name);
    logINFO_c(0, CP866_TEXT("%s:: Начало записи файла для ЦРПТ. полный путь = '%s'..."), op, path.c_str());
    if (crptPacket.empty()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка, пакет для ЦРПТ не сформирован(пустой)! Выход!"), op);
        return false;
    }
    if (lcd)
        lcd->lcdSetLoaderStrings({CP866_TEXT("запись"), CP866_TEXT("на"), CP866_TEXT("FASH...")}, NOTIFICATION_LOADING);
    loader(true);

    // A missing old file is the normal case. Another failure is logged and the write is tried all
    // the same.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        logWARN_c(0, "%s:: old file not removed, errno = %d", op, errno);
    ::sync();
    // The reference points into crptPacket, which must not be cleared or added to until the write
    // is done.
    const std::vector<uint8_t>& bytes = crptPacket.getCRPTpacket();
    logINFO_c(0, CP866_TEXT("%s:: Запись ЦРПТ пакета на флешку...."), op);
    // When the menu holds no writer, one is made for this call.
    const std::shared_ptr<FilesVO> writer = files ? files : std::make_shared<FilesVO>();
    const int saved = writer->save_in_file(path, bytes.data(), static_cast<unsigned>(bytes.size()), true);
    bool moved = false;
    if (saved != 0) {
        logERR_c(0, "%s:: save_in_file failed, code = %d", op, saved);
    } else {
        FlashMounter& stick = stickInUse();
        moved = stick.moveFileInFlash(dir, name);
    }
    if (!moved) {
        loader(false);
        warn({CP866_TEXT("Ошибкасохранения нафлеш накопитель")});
        logERR_c(0, CP866_TEXT("%s:: Ошибка сохранения на флеш накопитель!"), op);
        ::unlink(path.c_str());
        return false;
    }
    loader(false);
    logINFO_c(0, CP866_TEXT("%s:: Пакет для ЦРПТ успешно сохранен на флешку!"), op);
    return true;
}
