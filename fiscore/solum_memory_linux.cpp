// State files of the fiscal core (see solum_memory_linux.h): loading, atomic
// saving, formatting and the emulated memory map.
// Main thread only; nothing here is locked.
#include "solum_memory_linux.h"

#include "CLogHelper.h"
#include "devices.h"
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
#include <sys/statvfs.h>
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

void stopSaves(const char* name)
{
    if (!savesStopped)
        CLOG(LOG_ERROR, "state file %s not saved: fatal state until restart", name);
    savesStopped = true;
    commandSaveFailed = true;
    FatalStatus |= FATAL_NVR;
}

// Saves a file of the state directory outside the journal (the designs and
// the log level: rare, and not fiscal); a failure is a fault of the register.
bool saveStateFile(const char* name, const uint8_t* data, size_t size)
{
    if (!savesStopped && SolumMemory_WriteFileAtomic(FilePath(name), data, size))
        return true;
    stopSaves(name);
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

// ---- The journal ----
//
// A save writes the record's file in place without a sync (not at all when
// its bytes did not change), so the files always show what memory holds. A
// commit appends one entry (the whole images of the records changed since
// the last commit) to the journal and syncs it: the only synced write of a
// commit. A checkpoint (at start and when the journal has grown) syncs the
// record files and starts the journal afresh.
//   header: "SJNL", generation u32, per record the hash of its file's
//           content at the checkpoint (u64), hash of the header (u64)
//   entry:  "SJEN", generation u32, sequence u32 (1, 2, ...), count u8,
//           count x {record u8, size u16, bytes}, hash of the entry (u64)
// At start the last image of each record in the valid entries replaces its
// file when the file holds an older state (the checkpoint's, an earlier
// image of the journal) or was cut short; a file that holds anything else
// is newer than the last commit (a save the power cut kept, as a crash of
// the program alone keeps them) or was changed while the core was stopped,
// and is kept.
namespace {

enum RecordId : uint8_t { R_NVR, R_CONFIG, R_LAST_Z, R_DOC, R_LAST_DOC, R_DIAG, R_REG, R_EXTRA, R_UUID, R_EXT_CFG, R_COUNT };

uint8_t lastZReport[NVR_SIZE];

struct Record {
    const char* name;
    uint8_t* data;
    size_t size;
    bool dirty;                      // saved since its last commit
    bool unsynced;                   // its file written since the last checkpoint
    size_t fileLength;               // bytes the file held when loaded
    uint64_t fileHash;               // of what the file holds
    std::vector<uint8_t> committed;  // the image the file holds
    std::vector<uint8_t> journaled;  // the image of its last commit
    int fd = -1;                     // its file, kept open between saves
    std::string fdPath;              // the path fd was opened under
};

Record records[R_COUNT] = {
    {SOLUM_FILE_NVR, nvr, NVR_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_CONFIG, config, CONFIG_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_LAST_Z_REPORT, lastZReport, NVR_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_DOC_NVR, docNvr, DOC_NVR_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_LAST_DOC_NVR, lastDocNvr, LAST_DOC_NVR_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_DIAG_NVR, diagNvr, DIAG_NVR_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_REGISTRATION, Reg, REG_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_EXTRAS, Extra, EXTRA_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_UUID, UuidConfig, UUID_CONFIG_SIZE, false, false, 0, 0, {}, {}},
    {SOLUM_FILE_EXTENDED_CONFIG, ExtendedConfig, EXTENDED_CONFIG_SIZE, false, false, 0, 0, {}, {}},
};

constexpr uint8_t JOURNAL_MAGIC[4] = {'S', 'J', 'N', 'L'};
constexpr uint8_t ENTRY_MAGIC[4] = {'S', 'J', 'E', 'N'};
constexpr size_t JOURNAL_HEADER_SIZE = 4 + 4 + 8 * R_COUNT + 8;
constexpr size_t ENTRY_FIXED_SIZE = 4 + 4 + 4 + 1 + 8;
// A receipt adds about 5 KB: a checkpoint every few dozen receipts.
constexpr size_t JOURNAL_LIMIT = 256 * 1024;
// Room held in the journal for the commits of one document, from its
// beginning in the storage module to its end.
constexpr size_t DOCUMENT_ROOM = 64 * 1024;

struct Journal {
    std::string path;  // the journal the descriptor belongs to
    int fd = -1;
    uint32_t generation = 0;
    uint32_t sequence = 0;  // of the last entry
    size_t end = 0;         // where the next entry goes
    bool dirNeedsSync = false;
} journal;

uint64_t Hash(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h ^ n;
}

void PutLE64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint64_t GetLE64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

bool PWriteAll(int fd, const uint8_t* data, size_t size, off_t offset)
{
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool SyncDirectory()
{
    int dir = ::open(DirPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = dir >= 0 && ::fsync(dir) == 0;
    if (!ok)
        CLOG(LOG_ERROR, "fsync %s: %s", DirPath().c_str(), std::strerror(errno));
    if (dir >= 0)
        ::close(dir);
    return ok;
}

void CloseRecordFile(Record& r)
{
    if (r.fd >= 0)
        ::close(r.fd);
    r.fd = -1;
    r.fdPath.clear();
}

// The record's file for writing. It stays open from one save to the next (a
// receipt saves the document record about ten times); a load of the records,
// a failed write or another state directory closes it.
int RecordFile(Record& r, const std::string& path)
{
    if (r.fd >= 0 && r.fdPath == path)
        return r.fd;
    CloseRecordFile(r);
    r.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (r.fd >= 0)
        r.fdPath = path;
    return r.fd;
}

// The record's file in place, not synced: the journal already holds it.
bool WriteRecordFile(Record& r, const uint8_t* image)
{
    std::string path = FilePath(r.name);
    int fd = RecordFile(r, path);
    if (fd < 0) {
        CLOG(LOG_ERROR, "writeToFile fail");
        CLOG(LOG_ERROR, "%s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = !InjectedSaveFault();
    if (!ok)
        errno = ENOSPC;
    else
        ok = PWriteAll(fd, image, r.size, 0);
    if (!ok) {
        CLOG(LOG_ERROR, "write %s: %s", path.c_str(), std::strerror(errno));
        CloseRecordFile(r);
    }
    if (ok) {
        r.unsynced = true;
        r.fileLength = r.size;
        r.fileHash = Hash(image, r.size);
        r.committed.assign(image, image + r.size);
    }
    return ok;
}

// Forgets the journal; what was written since its checkpoint belonged to it.
void CloseJournal()
{
    if (journal.fd >= 0)
        ::close(journal.fd);
    journal = Journal();
    for (Record& r : records) {
        r.unsynced = false;
        CloseRecordFile(r);
    }
}

// Syncs the record files written since the last checkpoint and starts a new
// generation of the journal holding no entry.
bool Checkpoint()
{
    bool ok = true;
    for (Record& r : records) {
        if (!r.unsynced)
            continue;
        std::string path = FilePath(r.name);
        int fd = RecordFile(r, path);
        if (fd < 0 || ::fsync(fd) != 0) {
            CLOG(LOG_ERROR, "fsync %s: %s", path.c_str(), std::strerror(errno));
            CloseRecordFile(r);
            ok = false;
        } else {
            r.unsynced = false;
        }
    }
    if (ok && journal.dirNeedsSync) {
        ok = SyncDirectory();
        journal.dirNeedsSync = !ok;
    }
    if (!ok)
        return false;
    uint8_t header[JOURNAL_HEADER_SIZE];
    std::memcpy(header, JOURNAL_MAGIC, 4);
    PutLE32(header + 4, journal.generation + 1);
    for (size_t i = 0; i < R_COUNT; ++i)
        PutLE64(header + 8 + 8 * i, records[i].fileHash);
    PutLE64(header + JOURNAL_HEADER_SIZE - 8, Hash(header, JOURNAL_HEADER_SIZE - 8));
    if (!PWriteAll(journal.fd, header, sizeof header, 0) || ::ftruncate(journal.fd, off_t(sizeof header)) != 0 ||
        ::fdatasync(journal.fd) != 0) {
        CLOG(LOG_ERROR, "journal %s: %s", journal.path.c_str(), std::strerror(errno));
        return false;
    }
    ++journal.generation;
    journal.sequence = 0;
    journal.end = sizeof header;
    return true;
}

// Opens the journal of the current state directory, creating it (and
// starting its first generation) when missing.
bool OpenJournal()
{
    std::string path = FilePath(SOLUM_FILE_JOURNAL);
    if (journal.fd >= 0 && journal.path == path)
        return true;
    if (journal.fd >= 0)
        CloseJournal();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        CLOG(LOG_ERROR, "open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    journal.path = path;
    journal.fd = fd;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size >= off_t(JOURNAL_HEADER_SIZE)) {
        uint8_t header[JOURNAL_HEADER_SIZE];
        if (ReadUpTo(fd, header, sizeof header) == sizeof header && std::memcmp(header, JOURNAL_MAGIC, 4) == 0 &&
            GetLE64(header + JOURNAL_HEADER_SIZE - 8) == Hash(header, JOURNAL_HEADER_SIZE - 8))
            journal.generation = GetLE32(header + 4);
    }
    journal.dirNeedsSync = true;
    return Checkpoint();
}

struct Image {
    uint8_t id;
    const uint8_t* bytes;
};

// The images of the valid entries of the journal's current generation, in
// order; false when the journal holds no valid header.
bool ReadJournal(const std::vector<uint8_t>& file, uint64_t* checkpointHashes, std::vector<Image>& images)
{
    if (file.size() < JOURNAL_HEADER_SIZE || std::memcmp(file.data(), JOURNAL_MAGIC, 4) != 0 ||
        GetLE64(file.data() + JOURNAL_HEADER_SIZE - 8) != Hash(file.data(), JOURNAL_HEADER_SIZE - 8))
        return false;
    const uint32_t generation = GetLE32(file.data() + 4);
    for (size_t i = 0; i < R_COUNT; ++i)
        checkpointHashes[i] = GetLE64(file.data() + 8 + 8 * i);
    size_t at = JOURNAL_HEADER_SIZE;
    for (uint32_t sequence = 1;; ++sequence) {
        const uint8_t* e = file.data() + at;
        const size_t left = file.size() - at;
        if (left < ENTRY_FIXED_SIZE || std::memcmp(e, ENTRY_MAGIC, 4) != 0 || GetLE32(e + 4) != generation ||
            GetLE32(e + 8) != sequence)
            break;
        size_t pos = 13;
        std::vector<Image> entry;
        bool whole = true;
        for (uint8_t n = 0; n < e[12] && whole; ++n) {
            if (left < pos + 3 + 8 || e[pos] >= R_COUNT) {
                whole = false;
                break;
            }
            const uint8_t id = e[pos];
            const size_t size = GetLE16(e + pos + 1);
            whole = size == records[id].size && left >= pos + 3 + size + 8;
            if (whole)
                entry.push_back({id, e + pos + 3});
            pos += 3 + size;
        }
        // A torn last entry ends the journal: its commit never completed.
        if (!whole || GetLE64(e + pos) != Hash(e, pos))
            break;
        images.insert(images.end(), entry.begin(), entry.end());
        at += pos + 8;
    }
    return true;
}

// Applies the journal's newer images to the records just loaded.
void ReplayJournal()
{
    std::vector<uint8_t> file;
    {
        int fd = ::open(FilePath(SOLUM_FILE_JOURNAL).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            file.resize(size_t(st.st_size));
            file.resize(ReadUpTo(fd, file.data(), file.size()));
        }
        if (fd >= 0)
            ::close(fd);
    }
    uint64_t checkpointHashes[R_COUNT] = {};
    std::vector<Image> images;
    if (!ReadJournal(file, checkpointHashes, images))
        return;
    // A file newer than the last commit means the files went on past the
    // journal (a crash of the program, or a commit that failed): they are
    // taken as they are. Otherwise files a power cut took back get the
    // last committed images.
    const uint8_t* last[R_COUNT] = {};
    bool behind = false;
    for (uint8_t id = 0; id < R_COUNT; ++id) {
        Record& r = records[id];
        std::vector<uint64_t> older = {checkpointHashes[id]};
        for (const Image& image : images) {
            if (image.id != id)
                continue;
            if (last[id])
                older.push_back(Hash(last[id], r.size));
            last[id] = image.bytes;
        }
        if (!last[id] || r.fileHash == Hash(last[id], r.size)) {
            last[id] = nullptr;
            continue;
        }
        if (r.fileLength == r.size && std::find(older.begin(), older.end(), r.fileHash) == older.end()) {
            CLOG(LOG_WARN, "%s is newer than the last commit: the files are kept", r.name);
            return;
        }
        behind = true;
    }
    if (!behind)
        return;
    for (uint8_t id = 0; id < R_COUNT; ++id) {
        Record& r = records[id];
        if (!last[id])
            continue;
        CLOG(LOG_WARN, "%s restored from the journal", r.name);
        std::memcpy(r.data, last[id], r.size);
        r.journaled.assign(last[id], last[id] + r.size);
        if (!WriteRecordFile(r, last[id]))
            stopSaves(r.name);
    }
}

// Reads the record's file into memory; what is read becomes its committed image.
bool LoadRecord(RecordId id)
{
    Record& r = records[id];
    CloseRecordFile(r);
    std::string path = FilePath(r.name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        CLOG(LOG_ERROR, "open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    size_t n = ReadUpTo(fd, r.data, r.size);
    ::close(fd);
    r.dirty = false;
    r.fileLength = n;
    r.fileHash = Hash(r.data, n);
    // A short file differs from every whole image: the next save writes it.
    r.committed.assign(r.data, r.data + n);
    r.journaled = r.committed;
    return n == r.size;
}

// A record reloaded while the core runs: what memory holds is committed
// first, so the file gives back the latest state.
bool ReloadRecord(RecordId id)
{
    SolumMemory_Commit();
    return LoadRecord(id);
}

bool Differs(const std::vector<uint8_t>& image, const Record& r)
{
    return image.size() != r.size || std::memcmp(image.data(), r.data, r.size) != 0;
}

// A save: the file follows memory at once (unsynced), the commit makes it
// durable. The diagnostic record waits for the commit point.
bool MarkDirty(RecordId id)
{
    Record& r = records[id];
    if (savesStopped)
        return false;
    r.dirty = r.dirty || Differs(r.journaled, r);
    if (id == R_DIAG || !Differs(r.committed, r))
        return true;
    if (WriteRecordFile(r, r.data))
        return true;
    stopSaves(r.name);
    return false;
}

} // namespace

bool SolumMemory_Commit()
{
    bool any = false;
    for (Record& r : records) {
        if (r.dirty && !Differs(r.journaled, r))
            r.dirty = false;
        any = any || (r.dirty && &r != &records[R_DIAG]);
    }
    if (!any)
        return !savesStopped;
    if (savesStopped)
        return false;
    if (!OpenJournal() || (journal.end > JOURNAL_LIMIT && !Checkpoint())) {
        stopSaves(SOLUM_FILE_JOURNAL);
        return false;
    }
    std::vector<uint8_t> entry(13);
    std::memcpy(entry.data(), ENTRY_MAGIC, 4);
    PutLE32(entry.data() + 4, journal.generation);
    PutLE32(entry.data() + 8, journal.sequence + 1);
    for (uint8_t id = 0; id < R_COUNT; ++id) {
        const Record& r = records[id];
        if (!r.dirty)
            continue;
        ++entry[12];
        const size_t at = entry.size();
        entry.resize(at + 3 + r.size);
        entry[at] = id;
        PutLE16(entry.data() + at + 1, uint16_t(r.size));
        std::memcpy(entry.data() + at + 3, r.data, r.size);
    }
    const size_t at = entry.size();
    entry.resize(at + 8);
    PutLE64(entry.data() + at, Hash(entry.data(), at));
    bool ok = !InjectedSaveFault();
    if (!ok)
        errno = ENOSPC;
    ok = ok && PWriteAll(journal.fd, entry.data(), entry.size(), off_t(journal.end)) && ::fdatasync(journal.fd) == 0;
    if (!ok) {
        CLOG(LOG_ERROR, "journal %s: %s", journal.path.c_str(), std::strerror(errno));
        stopSaves(SOLUM_FILE_JOURNAL);
        return false;
    }
    journal.end += entry.size();
    ++journal.sequence;
    for (Record& r : records) {
        if (!r.dirty)
            continue;
        r.dirty = false;
        r.journaled.assign(r.data, r.data + r.size);
        // The diagnostic record's file follows its commit.
        if (&r == &records[R_DIAG] && Differs(r.committed, r) && !WriteRecordFile(r, r.data)) {
            stopSaves(r.name);
            return false;
        }
    }
    return true;
}

bool SolumMemory_CommitPoint()
{
    const bool ok = SolumMemory_Commit();
    Record& diag = records[R_DIAG];
    if (!savesStopped && Differs(diag.committed, diag) && !WriteRecordFile(diag, diag.data))
        stopSaves(diag.name);
    return ok;
}

namespace {

// Holds DOCUMENT_ROOM past the journal's end, so that the commits of a
// document the module is about to begin find room, and a full file system
// refuses the document before the module takes it rather than after.
// Where the file system cannot allocate ahead, its free space is checked.
bool ReserveDocumentRoom()
{
    if (savesStopped)
        return false;
    // A checkpoint empties the journal and gives its room back: not in the
    // middle of a document.
    if (!OpenJournal() || (journal.end + DOCUMENT_ROOM > JOURNAL_LIMIT && !Checkpoint())) {
        stopSaves(SOLUM_FILE_JOURNAL);
        return false;
    }
    int err = ::fallocate(journal.fd, FALLOC_FL_KEEP_SIZE, off_t(journal.end), off_t(DOCUMENT_ROOM)) == 0 ? 0 : errno;
    if (err == EOPNOTSUPP || err == ENOSYS) {
        struct statvfs fs {};
        if (::fstatvfs(journal.fd, &fs) != 0)
            err = errno;
        else
            err = uint64_t(fs.f_bavail) * fs.f_frsize >= DOCUMENT_ROOM ? 0 : ENOSPC;
    }
    if (err == 0)
        return true;
    CLOG(LOG_ERROR, "journal %s: %s", journal.path.c_str(), std::strerror(err));
    stopSaves(SOLUM_FILE_JOURNAL);
    return false;
}

} // namespace

bool SolumMemory_BeforeModuleCommand(uint8_t code)
{
    switch (code) {
    case 0x02: case 0xA2:  // registration begins
    case 0x04:             // closing the module's archive begins
    case 0x11: case 0x13:  // shift opening or closing begins
    case 0x15: case 0x17:  // a receipt or correction begins
    case 0x18:             // the report of the settlements' state begins
        return SolumMemory_Commit() && ReserveDocumentRoom();
    case 0x03: case 0xA3: case 0x05: case 0x06: case 0x12: case 0x14: case 0x16: case 0x19:
        return SolumMemory_Commit();
    default:
        return true;
    }
}

// ---- Loading and saving ----

bool SolumMemory_LoadNVR() { return ReloadRecord(R_NVR); }
bool SolumMemory_LoadConfig() { return ReloadRecord(R_CONFIG); }
bool SolumMemory_LoadRegistration() { return ReloadRecord(R_REG); }
bool SolumMemory_LoadDocNvr() { return ReloadRecord(R_DOC); }
bool SolumMemory_LoadLastDocNvr() { return ReloadRecord(R_LAST_DOC); }
bool SolumMemory_LoadDiagNvr() { return ReloadRecord(R_DIAG); }
bool SolumMemory_LoadExtra() { return ReloadRecord(R_EXTRA); }
bool SolumMemory_LoadUuid() { return ReloadRecord(R_UUID); }
bool SolumMemory_LoadExtendedConfig() { return ReloadRecord(R_EXT_CFG); }

bool SolumMemory_LoadLastZReport(uint8_t* buffer)
{
    SolumMemory_Commit();
    std::memset(buffer, 0, NVR_SIZE);
    return readFromFile(SOLUM_FILE_LAST_Z_REPORT, buffer, NVR_SIZE);
}

bool SolumMemory_UpdateNVR() { return MarkDirty(R_NVR); }
bool SolumMemory_UpdateLastZReport()
{
    std::memcpy(lastZReport, nvr, NVR_SIZE);
    return MarkDirty(R_LAST_Z);
}
bool SolumMemory_UpdateConfig() { return MarkDirty(R_CONFIG); }
bool SolumMemory_UpdateRegistration() { return MarkDirty(R_REG); }
bool SolumMemory_UpdateDocNvr() { return MarkDirty(R_DOC); }
bool SolumMemory_UpdateLastDocNvr() { return MarkDirty(R_LAST_DOC); }
bool SolumMemory_UpdateDiagNvr() { return MarkDirty(R_DIAG); }
bool SolumMemory_UpdateExtra() { return MarkDirty(R_EXTRA); }
bool SolumMemory_UpdateExtendedConfig() { return MarkDirty(R_EXT_CFG); }

void LoadSolumMemory()
{
    CloseJournal();
    CreateStateDirectory();
    RemoveStaleTemporaries();
    savesStopped = false;
    commandSaveFailed = false;
    for (uint8_t id = 0; id < R_COUNT; ++id)
        LoadRecord(RecordId(id));
    ReplayJournal();
    if (!OpenJournal())
        stopSaves(SOLUM_FILE_JOURNAL);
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
        return SolumMemory_UpdateRegistration() && SolumMemory_Commit() ? SOLUM_OK : SOLUM_ERR_SAVE;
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
