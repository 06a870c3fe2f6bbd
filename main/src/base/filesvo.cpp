// File helpers and the masked copy of configuration records. Stateless; the
// syncs are fsync of the file just written.
#include "filesvo.h"

#include "logstore/logstore.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the whole buffer; -1 when the file cannot be opened, -2 on a short write.
int saveBytes(const std::string& path, const char* data, unsigned length, bool doSync, bool dbg)
{
    // Opening with "wb" empties an existing file at once, so its old content is gone even when the
    // write then fails.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        logINFO_c(0, "ERROR OPENING FILE!\n");
        return -1;
    }
    // With length 0 data is not touched and may be null; the result is an empty file.
    size_t n = length ? std::fwrite(data, 1, length, f) : 0;
    // A write the stream only buffered fails at the flush (a full disk).
    if (n != length || std::fflush(f) != 0) {
        if (dbg)
            logERR_c(0, "ERROR WRITE TO FILE!");
        else
            logINFO_c(0, "ERROR WRITE TO FILE!\n");
        std::fclose(f);
        return -2;
    }
    // fsync covers only what has reached the kernel, so it has to follow the fflush above.
    if (doSync)
        ::fsync(fileno(f));
    std::fclose(f);
    if (dbg)
        logDBG_c(0, "SAVE IN FILE COMPLETE");
    else
        logINFO_c(0, "SAVE IN FILE COMPLETE\n");
    return 0;
}

}  // namespace

bool FilesVO::syncFile(const std::string& path)
{
    // A read-only descriptor is enough: fsync works on the file, not on the writes of one
    // descriptor. This lets callers sync after a stream, which does not expose its descriptor, has
    // been closed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

namespace {

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken. A signal
        // before the first byte gives EINTR and the same piece is tried again.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero answer counts as a failure too; retrying it could loop forever.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// 0, or the errno of the step that failed.
int copyInto(int in, int out)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        // When write answers 0, errno may not be set; EIO then keeps the failure from being
        // reported as 0, which means success.
        if (!writeAll(out, buf, static_cast<size_t>(n)))
            return errno ? errno : EIO;
    }
}

void syncDirOf(const std::string& path)
{
    // Keeps the part up to the last slash: "/a/b.txt" gives "/a/". Without a slash npos + 1 wraps
    // to 0, the part is empty, and the current directory is used.
    std::string dir = path.substr(0, path.find_last_of('/') + 1);
    if (dir.empty())
        dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// The new content is built under a temporary name and renamed over dst only when complete, so
// readers of dst find the old file or the whole new one. Answers 0 or the errno of the failing
// step. tmpSuffix must not be null or empty: with an empty one the temporary name would be dst
// itself, and the unlink would delete it.
int FilesVO::replaceFileSynced(const std::string& src, const std::string& dst, mode_t mode, const char* tmpSuffix)
{
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    // The suffix is appended to dst, which keeps both names in one directory; rename cannot cross
    // file systems. A leftover from an interrupted run is removed, since O_EXCL refuses an
    // existing name.
    const std::string tmp = dst + tmpSuffix;
    ::unlink(tmp.c_str());
    // The umask may take bits from the mode given here, so fchmod sets it again exactly.
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        // Saved first, because close may change errno.
        const int e = errno;
        ::close(in);
        return e;
    }
    ::fchmod(out, mode);
    int rc = copyInto(in, out);
    // The data must be on disk before the rename; otherwise a power loss could leave the new name
    // on an incomplete file.
    if (rc == 0 && ::fsync(out) != 0)
        rc = errno;
    // A late write error may surface only at close. It counts unless an earlier error is already
    // kept, so the first cause is the one reported.
    if (::close(out) != 0 && rc == 0)
        rc = errno;
    ::close(in);
    if (rc == 0 && ::rename(tmp.c_str(), dst.c_str()) != 0)
        rc = errno;
    // dst has not been touched at this point; only the temporary file has to go. rc was stored
    // earlier, so the unlink cannot alter the answer.
    if (rc != 0) {
        ::unlink(tmp.c_str());
        return rc;
    }
    // The rename is a change in the directory, which needs its own sync to last through a power
    // loss.
    syncDirOf(dst);
    return 0;
}

void FilesVO::logLine(const char* text)
{
    logDBG_c(0, "%s", text);
}

void FilesVO::logReadAny(const std::string& path)
{
    logDBG_c(0, "READ ANY FROM FILE : %s", path.c_str());
}

void FilesVO::logOpenError(const std::string& path)
{
    logERR_c(0, "FILE : %s OPEN ERROR!!!", path.c_str());
}

void FilesVO::logCreate(const std::string& path)
{
    logDBG_c(0, "FILE : %s CREATE", path.c_str());
}

int FilesVO::save_in_file(std::string path, const uint8_t* data, unsigned length, bool doSync)
{
    logINFO_c(0, "SAVE IN FILE\n");
    // Null data is treated as length 0, so the file is created or emptied rather than refused.
    return saveBytes(path, reinterpret_cast<const char*>(data), data ? length : 0, doSync, false);
}

int FilesVO::save_in_file(std::string path, std::string content)
{
    logINFO_c(0, "SAVE IN FILE\n");
    // This overload gives the caller no choice and asks for the sync each time.
    return saveBytes(path, content.data(), static_cast<unsigned>(content.size()), true, false);
}

int FilesVO::save_in_file(std::string path, char* data, unsigned length, bool doSync)
{
    logDBG_c(0, "SAVE IN FILE");
    return saveBytes(path, data, data ? length : 0, doSync, true);
}

FilesVO::FILE_STATUS FilesVO::isFileExist(std::string path)
{
    // Any failure of access counts as not existing, also when a directory on the way may not be
    // searched. A directory at the path counts as existing.
    if (::access(path.c_str(), F_OK) != 0) {
        logDBG_c(0, "FILE : %s IS NOT EXISTS!", path.c_str());
        return FILE_NOT_EXISTS;
    }
    logDBG_c(0, "FILE : %s IS EXISTS!", path.c_str());
    return FILE_EXISTS;
}

FilesVO::FILE_STATUS FilesVO::fileCreate(std::string path)
{
    logCreate(path);
    // trunc empties a file that is already there; fileCreateIfNotExist checks first and keeps it.
    std::ofstream out(path, std::ios_base::out | std::ios_base::trunc);
    if (!out.is_open()) {
        logERR_c(0, "FILE : %s CREATE FAILED!!!", path.c_str());
        return FILE_CREATE_ERROR;
    }
    // Closed before the sync, which opens the file again by its path.
    out.close();
    syncFile(path);
    logDBG_c(0, "SUCCESS");
    return FILE_CREATED;
}

FilesVO::FILE_STATUS FilesVO::fileCreateIfNotExist(std::string path)
{
    if (isFileExist(path) != FILE_NOT_EXISTS)
        return FILE_EXISTS;
    return fileCreate(path);
}

FilesVO::FILE_STATUS FilesVO::str_to_file(std::string path, std::string text)
{
    // An existing file is never overwritten; callers see FILE_SKIPPED and the old content stays.
    if (isFileExist(path) == FILE_EXISTS)
        return FILE_SKIPPED;
    logCreate(path);
    {
        std::ofstream out(path, std::ios_base::out | std::ios_base::trunc);
        if (!out.is_open()) {
            logOpenError(path);
            return FILE_OPEN_ERROR;
        }
        logLine("SAVE IN FILE");
        out << text;
        out.flush();
    }
    // The block above has ended, so the stream is closed and its data handed to the kernel before
    // the sync.
    syncFile(path);
    logLine("SAVE IN FILE SUCCESS");
    return FILE_WRITE_OK;
}

FilesVO::FILE_STATUS FilesVO::strFromFile(std::string path, std::string& text)
{
    // Cleared before any check, so text is empty after every error. readText instead keeps the old
    // value unless the file opens.
    text.clear();
    if (isFileExist(path) == FILE_NOT_EXISTS)
        return FILE_NOT_EXISTS;
    std::ifstream in(path);
    if (!in.is_open()) {
        logOpenError(path);
        return FILE_OPEN_ERROR;
    }
    logLine("READ FROM FILE");
    std::string line;
    // getline drops the line breaks and nothing puts them back: "ab" and "cd" on two lines give
    // "abcd". Use readText where breaks matter.
    while (std::getline(in, line))
        text += line;
    logLine("READ FROM FILE SUCCESS");
    return FILE_READ_OK;
}

FilesVO::FILE_STATUS FilesVO::readText(const std::string& path, std::string& value)
{
    logERR_c(0, "READ STRING FROM FILE : %s", path.c_str());
    if (isFileExist(path) == FILE_NOT_EXISTS)
        return FILE_NOT_EXISTS;
    std::ifstream in(path, std::ios_base::binary);
    if (!in.is_open()) {
        logOpenError(path);
        return FILE_OPEN_ERROR;
    }
    value.clear();
    logERR_c(0, "READ FROM FILE");
    std::string piece;
    // Splitting at zero bytes keeps line breaks and drops the zeros: 'a', newline, 0, 'b' gives
    // 'a', newline, 'b'.
    while (std::getline(in, piece, '\0'))
        value += piece;
    logERR_c(0, "READ FROM FILE SUCCESS");
    return FILE_READ_OK;
}

int FilesVO::isDirExist(std::string path)
{
    logDBG_c(0, "IS DIRECTORY :s EXIST ?");
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return 0;
    logERR_c(0, "DIRECTORY : %s IS NOT EXIST!", path.c_str());
    return 1;
}

int FilesVO::dirCreate(std::string path)
{
    logDBG_c(0, "CREATE DIRECTORY : %s", path.c_str());
    // mkdir makes only the last part of the path, so the parent must exist. The answers are 2 for
    // created and 3 for failed, distinct from the 0 and 1 of isDirExist.
    if (::mkdir(path.c_str(), 0755) != 0) {
        logERR_c(0, "CREATE DIRECTORY : %s FAILED!!!", path.c_str());
        return 3;
    }
    logDBG_c(0, "SUCCESS");
    return 2;
}

int FilesVO::dirCreateIfNotExist(std::string path)
{
    // Both 0 (already there) and 2 (created) mean success; only 3 is a failure.
    if (isDirExist(path) == 0)
        return 0;
    return dirCreate(path);
}

size_t FilesVO::readCurlCallback(void* buffer, size_t size, size_t count, FILE* stream)
{
    // libcurl takes 0 from a read callback as the end of the data.
    if (!buffer || !stream)
        return 0;
    return std::fread(buffer, size, count, stream);
}

bool FilesVO::correctImageFormatPNG(const std::string& path)
{
    static const unsigned char sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        logOpenError(path);
        return false;
    }
    logINFO_c(0, "READ FROM FILE");
    bool ok = true;
    for (unsigned i = 0; i < sizeof sig && ok; ++i) {
        int c = std::fgetc(f);
        // EOF is tested on the int before the cast, as a cast EOF would look like the byte 0xFF. A
        // file shorter than eight bytes fails here, and the first mismatch ends the loop. Only
        // this signature is checked, not the image behind it.
        ok = c != EOF && static_cast<unsigned char>(c) == sig[i];
    }
    std::fclose(f);
    return ok;
}

void FilesVO::searchFiles(const std::string& dir, const std::string& part, std::vector<std::string>& names)
{
    logINFO_c(0, "searchFiles: \"%s\"", part.c_str());
    names.clear();
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            logERR_c(0, "%s Ops! %s", "searchFiles", std::strerror(errno));
        } else {
            // readdir answers null both at the end and on an error; errno is what tells them apart
            // after the loop.
            errno = 0;
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..")
                    continue;
                // Names are stored without the directory, in the order the system returns them. An
                // empty part matches each name, and subdirectories are listed but not entered.
                if (name.find(part) != std::string::npos) {
                    logINFO_c(0, "\t%s", name.c_str());
                    names.push_back(name);
                }
            }
            if (errno != 0)
                logERR_c(0, "%s Ops! %s", "searchFiles", std::strerror(errno));
            ::closedir(d);
        }
    }
    logINFO_c(0, "%s found %lu files", "searchFiles", static_cast<unsigned long>(names.size()));
}

void FilesVO::print_array_of_char(char* data, unsigned length)
{
    for (unsigned i = 0; data && i < length; ++i)
        logDBG_c(0, "%c", data[i]);
    logDBG_c(0, "\n");
}

int FilesVO::cfg_data_copy(Config* dest, Config* src, DYNAMIC_MASK& mask)
{
    logDBG_c(0, "CONFIG DATA COPY");
    if (!dest || !src) {
        logERR_c(0, "NULL SOURCE OR DEST POINTER!");
        return -1;
    }
    for (int i = 0; i < 106; ++i) {
        // This is the mask's own && operator, not a logical one: it compares the mask with one
        // whose single flag is i. With flags 3 and 7 set in a mask of 120, i = 3 passes because
        // only the mask has more, while at i = 5 each side has a flag the other lacks and the
        // field is skipped.
        if (!(mask && DYNAMIC_MASK(120, i)))
            continue;
        // Only d.type is examined below, so the casts rely on field(i) giving the same type in
        // both records.
        ConfigFieldRef d = dest->field(i), s = src->field(i);
        switch (d.type) {
        case ConfigFieldType::I32: *static_cast<int32_t*>(d.ptr) = *static_cast<int32_t*>(s.ptr); break;
        case ConfigFieldType::U8: *static_cast<uint8_t*>(d.ptr) = *static_cast<uint8_t*>(s.ptr); break;
        case ConfigFieldType::FLAG: *static_cast<bool*>(d.ptr) = *static_cast<bool*>(s.ptr); break;
        case ConfigFieldType::U16: *static_cast<uint16_t*>(d.ptr) = *static_cast<uint16_t*>(s.ptr); break;
        case ConfigFieldType::LONG: *static_cast<long*>(d.ptr) = *static_cast<long*>(s.ptr); break;
        case ConfigFieldType::U32: *static_cast<uint32_t*>(d.ptr) = *static_cast<uint32_t*>(s.ptr); break;
        case ConfigFieldType::U64: *static_cast<uint64_t*>(d.ptr) = *static_cast<uint64_t*>(s.ptr); break;
        case ConfigFieldType::I64: *static_cast<int64_t*>(d.ptr) = *static_cast<int64_t*>(s.ptr); break;
        // Texts and lists own memory and must be assigned; a byte copy would leave both records
        // owning the same storage.
        case ConfigFieldType::TEXT:
            *static_cast<std::string*>(d.ptr) = *static_cast<std::string*>(s.ptr);
            break;
        // A raw block: both pointers must have CONFIG_OPTIONS_SIZE bytes behind them.
        case ConfigFieldType::OPTIONS: std::memcpy(d.ptr, s.ptr, CONFIG_OPTIONS_SIZE); break;
        case ConfigFieldType::LIST:
            *static_cast<std::vector<std::string>*>(d.ptr) = *static_cast<std::vector<std::string>*>(s.ptr);
            break;
        }
    }
    logDBG_c(0, "CONFIG DATA COPY SUCCESS");
    return 0;
}
