// Cloud account reports (0xA6..0xA9). The replies are read from the state
// records as they stand; only 0xA8 changes anything (the extended
// configuration's cloud flag, saved at once). Main thread only.
#include "kabinet.h"

#include "CLogHelper.h"
#include "datetime.h"
#include "devices.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "version.h"

#include <cstdio>
#include <cstring>

namespace {

// Module's registry name: always the first storage module model.
constexpr const char* FN_REGISTRY_NAME =
    "Шифровальное (криптографическое) средство защиты фискальных данных фискальный накопитель <ФН-1>";
constexpr const char* FFD_TEXT_V2 = "1.05";

// `width` bytes of a record as a NUL-terminated text (stops at a NUL).
std::string RecordText(const uint8_t* record, size_t offset, size_t width)
{
    const char* p = reinterpret_cast<const char*>(record + offset);
    return std::string(p, strnlen(p, width));
}

// Strips spaces at both ends only; other blanks stay. The text is taken by value, so the record it
// came from is not touched.
std::string Trimmed(std::string text)
{
    const size_t first = text.find_first_not_of(' ');
    // An all-space field gives the empty text here; going on would hand npos to substr, which
    // throws.
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// The index counts from 0. The last byte of each line's slot is never read as text, so a full line
// yields CONFIG_LINE_WIDTH - 1 characters at most.
std::string HeaderLine(size_t index)
{
    return RecordText(config, CONFIG_HEADER_LINES + index * CONFIG_LINE_WIDTH, CONFIG_LINE_WIDTH - 1);
}

void WriteText(const std::string& text) { WriteParam(text.c_str()); }

}  // namespace

std::string Kabinet_RegistryModelName(uint32_t typeKKM)
{
    if (typeKKM == 56)
        return ToCp866("СОЛУМ К1");
    if (typeKKM == 57)
        return ToCp866("СОЛУМ К2");
    return std::string();
}

// Returns string literals, never null, so the pointer stays valid for ever and can go straight to
// WriteParam.
const char* Kabinet_ModelId(uint32_t typeKKM)
{
    if (typeKKM == 56)
        return "SOLUM_K1";
    if (typeKKM == 57)
        return "SOLUM_K2";
    return "";
}

std::string Kabinet_ReadableModelName(uint32_t typeKKM)
{
    if (typeKKM == 56)
        return ToCp866("Солум К1");
    if (typeKKM == 57)
        return ToCp866("Солум К2");
    return std::string();
}

// Parameters go out in a fixed order and none is left out: a missing value is written as an empty
// text, so the later ones keep their positions. The result is 0 on every path.
uint8_t Kabinet_CashInfoReport()
{
    char uuid[UUID_TEXT_SIZE] = {};
    Uuid_GetUuid(uuid);
    WriteParam(uuid);

    WriteText(HeaderLine(0) + HeaderLine(1));
    // Each half of the address is a header line followed directly by its continuation from the
    // registration record. No separator is added, so any space between the parts must be in the
    // stored text.
    WriteText(HeaderLine(2) + RecordText(Reg, REGIST_ADDRESS1_CONT, REGIST_ADDRESS1_CONT_WIDTH) + HeaderLine(3) +
              RecordText(Reg, REGIST_ADDRESS2_CONT, REGIST_ADDRESS2_CONT_WIDTH));
    WriteText(Trimmed(RecordText(Reg, REGIST_INN, REGIST_INN_WIDTH + 1)));
    WriteText(Trimmed(RecordText(Reg, REGIST_SERIAL, REGIST_SERIAL_WIDTH + 1)));
    WriteText(Kabinet_RegistryModelName(nTypeKKM));
    WriteText(RecordText(reinterpret_cast<const uint8_t*>(FN_No), 0, sizeof FN_No - 1));
    WriteText(ToCp866(FN_REGISTRY_NAME));
    WriteParam(FFD_TEXT_V2);
    WriteText(RecordText(Reg, REGIST_REG_NUMBER, REGIST_REG_NUMBER_WIDTH));
    WriteParamUS(Reg[REGIST_TAX_SYSTEMS]);
    // Reduced to 1 or 0, so the position of the mode bit does not reach the reader.
    WriteParamUS((Reg[REGIST_WORK_MODE] & REG_MODE_AUTONOMOUS) ? 1 : 0);
    WriteText(RecordText(config, CONFIG_OFD_NAME, CONFIG_OFD_NAME_WIDTH - 1));
    WriteText(Trimmed(RecordText(Reg, REGIST_OFD_INN, REGIST_OFD_INN_WIDTH)));
    WriteText(RecordText(config, CONFIG_OFD_ADDRESS, CONFIG_OFD_ADDRESS_WIDTH - 1));
    WriteParamUS(GetLE16(config + CONFIG_OFD_PORT));
    WriteText(RecordText(config, CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH - 1));
    // Packs both mode bytes into one number, work mode in the low byte: work mode 4 with extra
    // modes 2 gives 4 + 512 = 516.
    WriteParamUL(Reg[REGIST_WORK_MODE] + 256u * Reg[REGIST_EXTRA_MODES]);
    WriteParamUS(1);

    // A module that does not answer leaves the expiry field empty: the rest
    // of the report is still the register's own data.
    uint8_t end[DATE_TIME_SIZE] = {};
    char text[40];
    if (FN_GetEndDate(end) == 0) {
        // Day, month and the last two digits of the year: bytes 5, 3 and the year 2027 give
        // "05-03-27". The buffer is used again for the clock below, so this text must be written
        // out first.
        std::snprintf(text, sizeof text, "%02u-%02u-%02u", end[0], end[1], static_cast<unsigned>(GetLE16(end + 2) % 100));
        WriteParam(text);
    } else {
        CLOG(LOG_WARN, "storage expiry date not read");
        WriteParam("");
    }
    uint8_t now[DATE_TIME_SIZE] = {};
    DateTime_Get(now);
    // The year comes first here and in full, unlike the expiry date above: "2027-03-05T14:07:09".
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", static_cast<unsigned>(GetLE16(now + 2)), now[1],
                  now[0], now[4], now[5], now[6]);
    WriteParam(text);
    WriteParam(Fiscore_VersionText().c_str());
    return 0;
}

uint8_t Kabinet_RegisterReport()
{
    char uuid[UUID_TEXT_SIZE] = {};
    Uuid_GetUuid(uuid);
    WriteParam(uuid);
    WriteParam(Kabinet_ModelId(nTypeKKM));
    WriteText(Kabinet_ReadableModelName(nTypeKKM));
    return 0;
}

// The parameter is read before the record is touched, so a read error goes back to the caller with
// the old flag still in force.
uint8_t Kabinet_SetKabinetRegistrationFlag()
{
    uint16_t flag = 0;
    uint8_t r = ReadParamUShort(&flag, 1);
    if (r)
        return r;
    // This changes only the copy in memory; the call after it saves the record. The order matters,
    // since a save made first would store the old flag.
    PutLE16(ExtendedConfig + EXTCFG_CLOUD_FLAG, flag);
    UpdateExtendedConfig();
    CLOG(LOG_INFO, "cloud account flag %u", flag);
    return 0;
}

// Reads the record in memory, so a flag just stored by 0xA8 is seen at once.
uint8_t Kabinet_GetKabinetRegistrationFlag()
{
    WriteParamUS(GetLE16(ExtendedConfig + EXTCFG_CLOUD_FLAG));
    return 0;
}
