// State files of the fiscal core (see solum_memory_linux.h): loading, atomic
// saving, formatting and the emulated memory map.
// Main thread only; nothing here is locked.
#include "solum_memory_linux.h"

#include "CLogHelper.h"
#include "devices.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "platform/root.h"
#include "status.h"
#include "heatprint/utf8_to_cp866.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

char SerialNum[15];
char RegNo[17];
char Inn[13];

namespace {

constexpr uint8_t DEFAULT_FFD_VERSION = 2;
constexpr const char* DEFAULT_RS232_PATH = "/dev/ttyS6";
constexpr const char* DEFAULT_HEADER_LINE1 = "НАЗВАНИЕ ПОЛЬЗОВАТЕЛЯ";
constexpr const char* DEFAULT_HEADER_LINE3 = "АДРЕС ПОЛЬЗОВАТЕЛЯ";
constexpr const char* DEFAULT_QR_TEMPLATE = "t={TIME}&s={SUM}&fn={FN}&i={DN}&fp={DH}&n={DTYPE}";
constexpr uint32_t DEFAULT_TAX_PERCENT[TAX_RATES] = {18, 10, 0, 0, 18, 10};
constexpr uint16_t DEFAULT_OFD_PERIOD = 6;
constexpr uint16_t DEFAULT_FN_POLL_PERIOD = 3;

const char* const kAllFiles[] = {
    SOLUM_FILE_NVR,        SOLUM_FILE_CONFIG,       SOLUM_FILE_LAST_Z_REPORT, SOLUM_FILE_DOC_NVR,
    SOLUM_FILE_LAST_DOC_NVR, SOLUM_FILE_DIAG_NVR,   SOLUM_FILE_REGISTRATION,  SOLUM_FILE_EXTRAS,
    SOLUM_FILE_UUID,       SOLUM_FILE_EXTENDED_CONFIG, SOLUM_FILE_DESIGNS,    SOLUM_FILE_LOG_OPTIONS,
};

uint32_t designsStart = SOLUM_DESIGNS_ADDRESS;
uint32_t designsSize = SOLUM_DESIGNS_SIZE;

std::string DirPath() { return Platform_Path(SOLUM_MEMORY_DIR); }
std::string FilePath(const char* name) { return DirPath() + name; }

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads up to size bytes from the start of the file; the count read.
size_t ReadUpTo(int fd, uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, data + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

// Test hook: while the file named by FISCORE_SAVE_FAULT exists, every save
// fails as on a full disk. Its content, when a number n, lets n more saves
// through first (counted from the moment the file appears).
bool InjectedSaveFault()
{
    static int allowed = -1;  // saves still let through; -1: no fault seen yet
    const char* flag = std::getenv("FISCORE_SAVE_FAULT");
    struct stat st;
    if (!flag || !*flag || ::stat(flag, &st) != 0) {
        allowed = -1;
        return false;
    }
    if (allowed < 0) {
        allowed = 0;
        int fd = ::open(flag, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[16] = {};
            ReadUpTo(fd, reinterpret_cast<uint8_t*>(text), sizeof text - 1);
            ::close(fd);
            allowed = std::atoi(text);
        }
    }
    if (allowed > 0) {
        --allowed;
        return false;
    }
    return true;
}

std::string ParentDir(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A failed save of a state record, and every one after it, until the records
// are loaded again: from the first failure on the files stay as a power cut
// at that moment would have left them, a state the start-up recovery knows.
bool savesStopped = false;
bool commandSaveFailed = false;

// Saves a file of the state directory; a failure is a fault of the register.
bool saveStateFile(const char* name, const uint8_t* data, size_t size)
{
    if (!savesStopped && SolumMemory_WriteFileAtomic(FilePath(name), data, size))
        return true;
    if (!savesStopped)
        CLOG(LOG_ERROR, "state file %s not saved: fatal state until restart", name);
    savesStopped = true;
    commandSaveFailed = true;
    FatalStatus |= FATAL_NVR;
    return false;
}

// Reads the file into the record; creates it empty when missing.
bool readFromFile(const char* name, uint8_t* record, size_t size)
{
    std::string path = FilePath(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        CLOG(LOG_ERROR, "open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    size_t n = ReadUpTo(fd, record, size);
    ::close(fd);
    return n == size;
}

void CreateStateDirectory()
{
    std::string dir = DirPath();
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return;
    if (::mkdir(dir.c_str(), 0700) != 0) {
        CLOG(LOG_ERROR, "mkdir %s: %s", dir.c_str(), std::strerror(errno));
        return;
    }
    for (const char* name : kAllFiles) {
        int fd = ::open(FilePath(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            CLOG(LOG_ERROR, "create %s: %s", name, std::strerror(errno));
        else
            ::close(fd);
    }
}

// A save cut short leaves its temporary file; it holds nothing worth keeping.
void RemoveStaleTemporaries()
{
    for (const char* name : kAllFiles)
        ::unlink((FilePath(name) + SOLUM_TEMP_SUFFIX).c_str());
}

// A UTF-8 text as CP866 in a zeroed field, at most width - 1 bytes of it.
void PutDefaultText(uint8_t* field, size_t width, const char* utf8)
{
    std::memset(field, 0, width);
    std::vector<char> cp866(std::strlen(utf8) + 1, 0);
    if (!convertUTF8ToCP866(utf8, cp866.data(), uint32_t(cp866.size() - 1)))
        return;
    std::memcpy(field, cp866.data(), strnlen(cp866.data(), width - 1));
}

enum class Area { Unbacked, Registration, Designs };

// Finds the area that holds the whole range [address, address + size).
uint8_t Locate(uint32_t address, uint32_t size, Area* area, uint32_t* offset)
{
    uint64_t end = uint64_t(address) + size;
    if (end <= SOLUM_REG_ADDRESS) {
        *area = Area::Unbacked;
        *offset = address;
        return SOLUM_OK;
    }
    if (address >= SOLUM_REG_ADDRESS && end <= designsStart) {
        *offset = address - SOLUM_REG_ADDRESS;
        if (uint64_t(*offset) + size > REG_SIZE)
            return SOLUM_ERR_RANGE;
        *area = Area::Registration;
        return SOLUM_OK;
    }
    if (address >= designsStart) {
        *offset = address - designsStart;
        if (uint64_t(*offset) + size > designsSize)
            return SOLUM_ERR_RANGE;
        *area = Area::Designs;
        return SOLUM_OK;
    }
    return SOLUM_ERR_RANGE;
}

// The designs file as it stands (a missing file is empty).
std::vector<uint8_t> ReadDesigns()
{
    std::vector<uint8_t> bytes(designsSize, 0);
    int fd = ::open(FilePath(SOLUM_FILE_DESIGNS).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        bytes.clear();
        return bytes;
    }
    bytes.resize(ReadUpTo(fd, bytes.data(), bytes.size()));
    ::close(fd);
    return bytes;
}

} // namespace

// Replaces the file by a new one holding exactly `data`: temporary file,
// fsync, rename, fsync of the directory. A crash at any point leaves the old
// file or the new one whole; a stale temporary file is never loaded.
namespace {

bool writeToFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::string temp = path + SOLUM_TEMP_SUFFIX;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        CLOG(LOG_ERROR, "writeToFile fail");
        CLOG(LOG_ERROR, "%s: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = !InjectedSaveFault();
    if (!ok)
        errno = ENOSPC;
    else
        ok = WriteAll(fd, data, size);
    if (!ok)
        CLOG(LOG_ERROR, "write %s: %s", temp.c_str(), std::strerror(errno));
    if (ok && ::fsync(fd) != 0) {
        CLOG(LOG_ERROR, "fsync %s: %s", temp.c_str(), std::strerror(errno));
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        CLOG(LOG_ERROR, "close %s: %s", temp.c_str(), std::strerror(errno));
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        CLOG(LOG_ERROR, "rename %s: %s", path.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const std::string dirPath = ParentDir(path);
    int dir = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        CLOG(LOG_ERROR, "fsync %s: %s", dirPath.c_str(), std::strerror(errno));
        ok = false;
    }
    if (dir >= 0)
        ::close(dir);
    return ok;
}

} // namespace

bool SolumMemory_WriteFileAtomic(const std::string& path, const uint8_t* data, size_t size)
{
    return writeToFile(path, data, size);
}

void SolumMemory_StartCommand() { commandSaveFailed = false; }

uint8_t SolumMemory_EndCommand(uint8_t result)
{
    if (result == 0 && commandSaveFailed)
        return SOLUM_ERR_SAVE;
    return result;
}

bool SolumMemory_SavesStopped() { return savesStopped; }

// ---- Loading and saving ----

bool SolumMemory_LoadNVR() { return readFromFile(SOLUM_FILE_NVR, nvr, NVR_SIZE); }
bool SolumMemory_LoadConfig() { return readFromFile(SOLUM_FILE_CONFIG, config, CONFIG_SIZE); }
bool SolumMemory_LoadRegistration() { return readFromFile(SOLUM_FILE_REGISTRATION, Reg, REG_SIZE); }
bool SolumMemory_LoadDocNvr() { return readFromFile(SOLUM_FILE_DOC_NVR, docNvr, DOC_NVR_SIZE); }
bool SolumMemory_LoadLastDocNvr() { return readFromFile(SOLUM_FILE_LAST_DOC_NVR, lastDocNvr, LAST_DOC_NVR_SIZE); }
bool SolumMemory_LoadDiagNvr() { return readFromFile(SOLUM_FILE_DIAG_NVR, diagNvr, DIAG_NVR_SIZE); }
bool SolumMemory_LoadExtra() { return readFromFile(SOLUM_FILE_EXTRAS, Extra, EXTRA_SIZE); }
bool SolumMemory_LoadUuid() { return readFromFile(SOLUM_FILE_UUID, UuidConfig, UUID_CONFIG_SIZE); }
bool SolumMemory_LoadExtendedConfig()
{
    return readFromFile(SOLUM_FILE_EXTENDED_CONFIG, ExtendedConfig, EXTENDED_CONFIG_SIZE);
}

bool SolumMemory_LoadLastZReport(uint8_t* buffer)
{
    std::memset(buffer, 0, NVR_SIZE);
    return readFromFile(SOLUM_FILE_LAST_Z_REPORT, buffer, NVR_SIZE);
}

bool SolumMemory_UpdateNVR() { return saveStateFile(SOLUM_FILE_NVR, nvr, NVR_SIZE); }
bool SolumMemory_UpdateLastZReport() { return saveStateFile(SOLUM_FILE_LAST_Z_REPORT, nvr, NVR_SIZE); }
bool SolumMemory_UpdateConfig() { return saveStateFile(SOLUM_FILE_CONFIG, config, CONFIG_SIZE); }
bool SolumMemory_UpdateRegistration() { return saveStateFile(SOLUM_FILE_REGISTRATION, Reg, REG_SIZE); }
bool SolumMemory_UpdateDocNvr() { return saveStateFile(SOLUM_FILE_DOC_NVR, docNvr, DOC_NVR_SIZE); }
bool SolumMemory_UpdateLastDocNvr() { return saveStateFile(SOLUM_FILE_LAST_DOC_NVR, lastDocNvr, LAST_DOC_NVR_SIZE); }
bool SolumMemory_UpdateDiagNvr() { return saveStateFile(SOLUM_FILE_DIAG_NVR, diagNvr, DIAG_NVR_SIZE); }
bool SolumMemory_UpdateExtra() { return saveStateFile(SOLUM_FILE_EXTRAS, Extra, EXTRA_SIZE); }
bool SolumMemory_UpdateExtendedConfig()
{
    return saveStateFile(SOLUM_FILE_EXTENDED_CONFIG, ExtendedConfig, EXTENDED_CONFIG_SIZE);
}

void LoadSolumMemory()
{
    CreateStateDirectory();
    RemoveStaleTemporaries();
    savesStopped = false;
    SolumMemory_LoadNVR();
    SolumMemory_LoadRegistration();
    SolumMemory_LoadDocNvr();
    SolumMemory_LoadLastDocNvr();
    SolumMemory_LoadDiagNvr();
    SolumMemory_LoadExtra();
    SolumMemory_LoadUuid();
    SolumMemory_LoadExtendedConfig();
    SolumMemory_LoadConfig();
    SolumMemory_InitDesigns(&designsStart, &designsSize);
}

// ---- Shift counters ----

void ZeroShiftCounters()
{
    // Also the end of every shift close and of a first registration.
    PutLE32(nvr + NVR_RECEIPT_COUNTER, 1);
    PutLE32(nvr + NVR_SHIFT_DOC_NUMBER, 1);
    std::memcpy(nvr + NVR_SHIFT_START_CASH, nvr + NVR_CASH, MONEY_SIZE);
    std::memset(nvr + NVR_SHIFT_STATE, 0, NVR_MARKER - NVR_SHIFT_STATE);
    UpdateNVR();
}

// ---- Formatting ----

void formatConfig()
{
    std::memset(config, 0, CONFIG_SIZE);
    config[CONFIG_LAYOUT_MARK] = CONFIG_LAYOUT_MARK_VALUE;
    std::memcpy(config + CONFIG_PASSWORD, CONFIG_DEFAULT_PASSWORD, CONFIG_PASSWORD_LEN);
    config[CONFIG_BAUD_INDEX] = 5;
    config[CONFIG_VALUE12_1] = 60;
    config[CONFIG_VALUE12_2] = 145;
    config[CONFIG_VALUE12_3] = 111;
    config[CONFIG_PRINT_OPTIONS] = 1;
    config[CONFIG_REPORT_OPTIONS] = 18;
    config[CONFIG_TAX_OPTIONS] = 11;
    PutLE16(config + CONFIG_TILL_NUMBER, 1);
    PutDefaultText(config + CONFIG_HEADER_LINES, CONFIG_LINE_WIDTH, DEFAULT_HEADER_LINE1);
    PutDefaultText(config + CONFIG_HEADER_LINES + 2 * CONFIG_LINE_WIDTH, CONFIG_LINE_WIDTH, DEFAULT_HEADER_LINE3);
    for (size_t i = 0; i < TAX_RATES; ++i)
        PutLE32(config + CONFIG_TAX_RATES + MONEY_SIZE * i, DEFAULT_TAX_PERCENT[i] * 10000);
    PutLE16(config + CONFIG_OFD_PERIOD, DEFAULT_OFD_PERIOD);
    PutLE16(config + CONFIG_FN_POLL_PERIOD, DEFAULT_FN_POLL_PERIOD);
    std::memcpy(config + CONFIG_QR_TEMPLATE, DEFAULT_QR_TEMPLATE, std::strlen(DEFAULT_QR_TEMPLATE));
    UpdateConfig();
    UpdateLastZReport();
}

void formatExtendedConfig()
{
    std::memset(ExtendedConfig, 0, EXTENDED_CONFIG_SIZE);
    if (nTypeKKM == 57 || nTypeKKM == 58)
        std::memcpy(ExtendedConfig + EXTCFG_RS232_PATH, DEFAULT_RS232_PATH, std::strlen(DEFAULT_RS232_PATH));
    UpdateExtendedConfig();
}

void formatDocNvr()
{
    std::memset(docNvr, 0, DOC_NVR_SIZE);
    UpdateDocNVR();
}

void formatLastDocNvr()
{
    std::memset(lastDocNvr, 0, LAST_DOC_NVR_SIZE);
    UpdateLastDocNVR();
}

void FormatNVR()
{
    std::memset(nvr, 0, NVR_SIZE);
    nvr[NVR_LAYOUT_MARK] = NVR_LAYOUT_MARK_VALUE;
    PutLE32(nvr + NVR_DOC_NUMBER, 1);
    UpdateNVR();
    formatConfig();

    std::memset(diagNvr, 0, DIAG_NVR_SIZE);
    UpdateDiagNVR();

    std::memset(Reg, 0, REG_SIZE);
    Reg[REGIST_FFD_VERSION] = DEFAULT_FFD_VERSION;
    Reg[REGIST_LAYOUT_MARK] = 1;
    Reg[REGIST_STARTED] = 1;
    UpdateRegist();

    std::memset(Extra, 0, EXTRA_SIZE);
    UpdateExtra();
    formatExtendedConfig();
    formatDocNvr();
    formatLastDocNvr();
    // The electronic journal module clears the journal here (EJ_Clear).
}

// ---- Emulated memory map ----

uint8_t SolumMemory_Read(uint32_t address, uint8_t* data, uint32_t size)
{
    std::memset(data, 0, size);
    Area area;
    uint32_t offset;
    if (Locate(address, size, &area, &offset) != SOLUM_OK) {
        CLOG(LOG_ERROR, "address %u size %u out of range", address, size);
        return SOLUM_ERR_RANGE;
    }
    if (area == Area::Registration) {
        std::memcpy(data, Reg + offset, size);
    } else if (area == Area::Designs) {
        std::vector<uint8_t> designs = ReadDesigns();
        if (offset < designs.size())
            std::memcpy(data, designs.data() + offset, std::min<size_t>(size, designs.size() - offset));
    }
    return SOLUM_OK;
}

uint8_t SolumMemory_Write(uint32_t address, const uint8_t* data, uint32_t size)
{
    Area area;
    uint32_t offset;
    if (Locate(address, size, &area, &offset) != SOLUM_OK) {
        CLOG(LOG_ERROR, "address %u size %u out of range", address, size);
        return SOLUM_ERR_RANGE;
    }
    if (size == 0 || area == Area::Unbacked)
        return SOLUM_OK;
    if (area == Area::Registration) {
        std::memcpy(Reg + offset, data, size);
        return SolumMemory_UpdateRegistration() ? SOLUM_OK : SOLUM_ERR_SAVE;
    }
    std::vector<uint8_t> designs = ReadDesigns();
    if (designs.size() < size_t(offset) + size)
        designs.resize(size_t(offset) + size, 0);
    std::memcpy(designs.data() + offset, data, size);
    return saveStateFile(SOLUM_FILE_DESIGNS, designs.data(), designs.size()) ? SOLUM_OK : SOLUM_ERR_SAVE;
}

uint8_t SolumMemory_ReadByte(uint32_t address, uint8_t* value) { return SolumMemory_Read(address, value, 1); }

uint8_t SolumMemory_WriteByte(uint32_t address, uint8_t value) { return SolumMemory_Write(address, &value, 1); }

uint8_t SolumMemory_ReadWord(uint32_t address, uint16_t* value)
{
    uint8_t bytes[2];
    uint8_t r = SolumMemory_Read(address, bytes, 2);
    *value = GetLE16(bytes);
    return r;
}

uint8_t SolumMemory_WriteWord(uint32_t address, uint16_t value)
{
    uint8_t bytes[2];
    PutLE16(bytes, value);
    return SolumMemory_Write(address, bytes, 2);
}

uint32_t SolumMemory_GetRegistrationAddress()
{
    SolumMemory_LoadRegistration();
    return SOLUM_REG_ADDRESS;
}

uint8_t* SolumMemory_GetNvrAddress()
{
    SolumMemory_LoadNVR();
    return nvr;
}

uint8_t SolumMemory_GetBios() { return 255; }

void SolumMemory_InitDesigns(uint32_t* start, uint32_t* size)
{
    *start = SOLUM_DESIGNS_ADDRESS;
    *size = SOLUM_DESIGNS_SIZE;
}

void SolumMemory_InitLog(uint16_t*, uint16_t*, uint16_t*, uint16_t*) {}
void SolumMemory_InitPictures() {}
void SolumMemory_Erase() {}

// ---- Log level ----

uint32_t SolumMemory_LoadLogLevel()
{
    uint8_t bytes[4] = {};
    std::string path = FilePath(SOLUM_FILE_LOG_OPTIONS);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ReadUpTo(fd, bytes, sizeof bytes);
        ::close(fd);
    }
    return GetLE32(bytes);
}

bool SolumMemory_UpdateLogLevel(uint32_t level)
{
    uint8_t bytes[4];
    PutLE32(bytes, level);
    return saveStateFile(SOLUM_FILE_LOG_OPTIONS, bytes, sizeof bytes);
}

// ---- Format version ----

uint8_t GetFfdVersion()
{
    uint8_t v = Reg[REGIST_FFD_VERSION];
    if (v >= 1 && v <= 3)
        return v;
    FatalStatus |= FATAL_NVR;
    return 1;
}

const char* GetFfdVersionString()
{
    switch (Reg[REGIST_FFD_VERSION]) {
    case 2:
        return "1.05";
    case 3:
        return "1.1";
    default:
        return "1.0";
    }
}
