// The register image's archive and cipher, in the program: no shell line
// carries a path or the pass phrase. The archive is ustar, one 512-byte
// header per member, written and read field by field.
#include "register_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace RegisterImage {

// Member names are relative to the root and double as the list of what an archive may hold. The
// closing slash of kStateDir matters: list() compares it as a prefix, and it marks the member as a
// directory.
const char* const kConfigDb = "Varno/configDb.db";
const char* const kTimestamp = "Varno/timestamp";
const char* const kLocaltime = "etc/localtime";
const char* const kStateDir = "solum_memory_files/";

namespace {

constexpr size_t kBlock = 512;
constexpr char kZoneDir[] = "/usr/share/zoneinfo/";
constexpr char kStaging[] = "/image_staging";

// ---- ustar header fields: name, offset, width ----
constexpr size_t kName = 0, kNameLen = 100;
constexpr size_t kMode = 100, kSize = 124, kSizeLen = 12, kMtime = 136, kChksum = 148, kType = 156;
constexpr size_t kLink = 157, kLinkLen = 100, kMagic = 257, kPrefix = 345, kPrefixLen = 155;

// Fills the field with width - 1 digits and a closing zero byte: mode 0644 in a field of 8 becomes
// 0000644.
void octal(char* field, size_t width, unsigned long long value)
{
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

// A ustar field that is full has no closing zero, so the length is bounded by the width.
std::string text(const char* field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

// Skips leading spaces and stops at the first character that is no octal digit. False means no
// digit at all. The widest field read here has 12 digits, 36 bits, so value cannot overflow.
bool readOctal(const char* field, size_t width, unsigned long long& value)
{
    value = 0;
    size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + static_cast<unsigned>(field[i] - '0');
        any = true;
    }
    return any;
}

// The sum covers the whole header with its own field counted as eight spaces, so it can be taken
// before or after that field is filled. Bytes are added unsigned; the largest sum, 130560, fits
// six octal digits.
unsigned checksum(const char* header)
{
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; ++i)
        sum += (i >= kChksum && i < kChksum + 8) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum;
}

// A work file that only its owner reads.
FILE* openPrivate(const std::string& path)
{
    ::unlink(path.c_str());
    // O_EXCL makes the open fail if something has appeared at the path since the unlink, and it
    // does not follow a link there. The mode applies from the moment the file exists.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (!f && fd >= 0)
        ::close(fd);
    return f;
}

// Closes the file on every way out of a function. The result of fclose is dropped, so code that
// writes has to call fflush first to learn of a late write error.
struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Writes one 512-byte header. A name or link of 100 bytes or more is refused, since the prefix
// field is not used for long names and a closing zero is kept. Owner, group and time are zero, so
// they do not vary between boards or runs.
bool header(FILE* out, const std::string& name, char type, unsigned long long size, const std::string& link)
{
    char h[kBlock] = {};
    if (name.size() >= kNameLen || link.size() >= kLinkLen)
        return false;
    std::memcpy(h + kName, name.data(), name.size());
    octal(h + kMode, 8, type == '5' ? 0755 : 0644);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + kSize, kSizeLen, size);
    octal(h + kMtime, kSizeLen, 0);
    h[kType] = type;
    std::memcpy(h + kLink, link.data(), link.size());
    std::memcpy(h + kMagic, "ustar", 6);
    std::memcpy(h + kMagic + 6, "00", 2);
    // The checksum comes last, when all the other fields are set. The field ends up as six digits,
    // a zero byte and a space.
    std::snprintf(h + kChksum, 8, "%06o", checksum(h));
    h[kChksum + 7] = ' ';
    return std::fwrite(h, 1, kBlock, out) == kBlock;
}

// Writes the header, the data and the zero fill up to the next block. The size comes from the open
// file, not from the path, so it belongs to the same file that is read.
bool addFile(FILE* out, const std::string& name, const std::string& path, std::string& error)
{
    File in(std::fopen(path.c_str(), "rb"));
    struct stat st {};
    if (!in || ::fstat(::fileno(in.get()), &st) != 0) {
        error = "cannot read " + name;
        return false;
    }
    if (!header(out, name, '0', static_cast<unsigned long long>(st.st_size), "")) {
        error = "cannot write " + name;
        return false;
    }
    char buf[64 * 1024];
    unsigned long long written = 0;
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in.get())) > 0; written += n) {
        if (std::fwrite(buf, 1, n, out) != n) {
            error = "cannot write " + name;
            return false;
        }
    }
    // The header already promises st_size bytes. If the file grew, shrank or failed to read
    // meanwhile, the next header would not be where a reader looks for it, so the whole pack
    // fails.
    if (written != static_cast<unsigned long long>(st.st_size)) {
        error = name + " changed while packed";
        return false;
    }
    // 1000 bytes need 24 more to reach 1024. The outer remainder turns a fill of 512 into 0 when
    // the data ends on a block boundary.
    const size_t pad = (kBlock - written % kBlock) % kBlock;
    static const char zeros[kBlock] = {};
    return std::fwrite(zeros, 1, pad, out) == pad;
}

}  // namespace

// The live database through SQLite's backup, so a write in progress never
// gives a torn copy.
bool copyDatabase(const std::string& from, const std::string& to, std::string& error)
{
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    // SQLite can hand back a handle even when opening fails, so both handles are closed at the end
    // in any case; closing a null one does nothing.
    bool ok = sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    if (ok) {
        ::unlink(to.c_str());
        // The empty file is made first so that SQLite finds it there with owner-only rights
        // instead of creating it with its own default mode. SQLite takes a file of zero bytes as
        // an empty database.
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ok = fd >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ok = ok && sqlite3_open(to.c_str(), &dst) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
        // -1 copies all pages in one step. Any result but SQLITE_DONE, a busy database included,
        // counts as failure; there is no retry.
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        if (b)
            sqlite3_backup_finish(b);
    }
    if (!ok)
        error = "cannot copy " + from;
    sqlite3_close(dst);
    sqlite3_close(src);
    return ok;
}

namespace {

// An SQL identifier in double quotes, with inner quotes doubled: a"b becomes "a""b".
std::string quotedName(const std::string& name)
{
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Ignores case and looks for the letters anywhere in the name, so userPassword and pinCode both
// match. A new column whose name holds them is blanked as well.
bool secretColumn(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name.find("PASS") != std::string::npos || name.find("PIN") != std::string::npos;
}

// Collects the first column of all rows, NULL as empty text. The statement is finished before the
// caller starts on the list, so no read of the schema is open while blankSecrets drops and renames
// tables.
std::vector<std::string> column0(sqlite3* db, const std::string& sql)
{
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "");
        }
    }
    sqlite3_finalize(st);
    return out;
}

}  // namespace

// Changes the file at path in place, so it is meant for a copy and not for the live database. The
// file must exist, as the open flags do not allow creating it.
bool blankSecrets(const std::string& path, std::string& error)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        // The names come from the copy's own schema, quoted as identifiers.
        for (const std::string& table : column0(db, "SELECT name FROM sqlite_master WHERE type='table';")) {
            sqlite3_stmt* st = nullptr;
            std::vector<std::string> secrets;
            if (sqlite3_prepare_v2(db, ("SELECT name FROM pragma_table_info(?1);"), -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
                while (sqlite3_step(st) == SQLITE_ROW) {
                    const unsigned char* t = sqlite3_column_text(st, 0);
                    if (t && secretColumn(reinterpret_cast<const char*>(t)))
                        secrets.push_back(reinterpret_cast<const char*>(t));
                }
            }
            // The statement must be finished before the table is changed, since SQLite refuses to
            // drop a table while a read is open.
            sqlite3_finalize(st);
            if (secrets.empty())
                continue;
            // Builds one statement for all secret columns of the table, such as UPDATE "users" SET
            // "PASSWORD"='', "PIN"='';
            std::string blank = "UPDATE " + quotedName(table) + " SET ";
            for (size_t i = 0; i < secrets.size(); ++i)
                blank += (i ? ", " : "") + quotedName(secrets[i]) + "=''";
            blank += ";";
            if (sqlite3_exec(db, blank.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK)
                continue;
            // A unique secret (the users' passwords) cannot be blanked in
            // place: the copy's table is rebuilt without its constraints.
            const std::string plain = quotedName(table + "_blanked");
            // CREATE TABLE AS keeps column names and rows but no keys or constraints, and the
            // table's indexes go with the DROP. The new table gets the old name back, so the same
            // UPDATE can simply run again.
            const std::string rebuild = "CREATE TABLE " + plain + " AS SELECT * FROM " + quotedName(table) +
                                        "; DROP TABLE " + quotedName(table) + "; ALTER TABLE " + plain +
                                        " RENAME TO " + quotedName(table) + ";";
            ok = ok && sqlite3_exec(db, rebuild.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                 sqlite3_exec(db, blank.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        // The blanked values must not stay in free pages.
        ok = ok && sqlite3_exec(db, "VACUUM;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!ok)
        error = "cannot blank the secrets of " + path;
    sqlite3_close(db);
    return ok;
}

namespace {

// The zone file as the board has it: a link into the zone directory, or a
// regular file.
bool addLocaltime(FILE* out, const std::string& root, std::string& error)
{
    const std::string path = root + "/etc/localtime";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    // lstat looks at the link itself, so the board's choice of zone is packed and not the zone
    // data behind it. A board without the file is no error.
    if (S_ISLNK(st.st_mode)) {
        char target[kLinkLen] = {};
        // readlink writes no closing zero, so the text is built from the returned length. At most
        // 99 bytes are read, which header() still accepts.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0 || !header(out, kLocaltime, '2', 0, std::string(target, static_cast<size_t>(n)))) {
            error = "cannot pack etc/localtime";
            return false;
        }
        return true;
    }
    return addFile(out, kLocaltime, path, error);
}

// Accepts a single path component. pack() uses it to pass over "." and "..", list() to refuse
// names that would lead out of the state directory.
bool safeStateName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A link target inside the zone directory, without a step back.
bool zoneLink(const std::string& target)
{
    // The - 1 leaves out the closing zero of the literal. "/usr/share/zoneinfo/Europe/Berlin"
    // passes; the bare directory does not, nor does a target with ".." in it.
    return target.compare(0, sizeof kZoneDir - 1, kZoneDir) == 0 && target.find("..") == std::string::npos &&
           target.size() > sizeof kZoneDir - 1;
}

// One archive member as list() found it. type is '0' for a file, '2' for a symbolic link and '5'
// for a directory. offset lets copyOut return to the data after the whole archive has been listed.
struct Member {
    std::string name;
    char type = 0;
    unsigned long long size = 0;
    long offset = 0;  // of the data
    std::string link;
};

// The listing of the archive, every member checked.
bool list(FILE* in, std::vector<Member>& members, std::string& error)
{
    char h[kBlock];
    for (;;) {
        // Each round starts at a header. An archive that stops without a zero block ends up here
        // and is refused.
        if (std::fread(h, 1, kBlock, in) != kBlock) {
            error = "the archive ends early";
            return false;
        }
        if (std::all_of(h, h + kBlock, [](char c) { return c == 0; }))
            return true;
        unsigned long long sum = 0, size = 0;
        // The checksum is compared before any other field is used.
        if (!readOctal(h + kChksum, 8, sum) || sum != checksum(h) || !readOctal(h + kSize, kSizeLen, size)) {
            error = "a damaged header";
            return false;
        }
        Member m;
        const std::string prefix = text(h + kPrefix, kPrefixLen);
        // Other ustar writers split long names: prefix "a" and name "b" give "a/b". The checks
        // below see the joined name.
        m.name = (prefix.empty() ? "" : prefix + "/") + text(h + kName, kNameLen);
        m.type = h[kType] == 0 ? '0' : h[kType];
        m.size = size;
        m.link = text(h + kLink, kLinkLen);
        m.offset = std::ftell(in);
        const std::string& n = m.name;
        const std::string stateDir = kStateDir;
        // Nothing is allowed unless a branch says so, and each name is tied to its type. A link is
        // accepted for etc/localtime alone, a directory for the state directory alone.
        bool allowed = false;
        if (n == kConfigDb || n == kTimestamp)
            allowed = m.type == '0';
        else if (n == kLocaltime)
            allowed = m.type == '0' || (m.type == '2' && zoneLink(m.link));
        else if (n == stateDir)
            allowed = m.type == '5';
        else if (n.compare(0, stateDir.size(), stateDir) == 0)
            allowed = m.type == '0' && safeStateName(n.substr(stateDir.size()));
        if (!allowed) {
            error = "a member not allowed: " + n + " (type " + std::string(1, m.type) + ")";
            return false;
        }
        // Two files of one name would share a staged file, and the second rename in restore()
        // would find nothing to move.
        for (const Member& seen : members) {
            if (seen.name == n) {
                error = "a member twice: " + n;
                return false;
            }
        }
        // The size rounded up to whole blocks: 1000 bytes skip 1024, 1024 skip 1024. Seeking past
        // the end of a file succeeds, so cut-off data shows at the next header read.
        const long skip = static_cast<long>((size + kBlock - 1) / kBlock * kBlock);
        if (std::fseek(in, skip, SEEK_CUR) != 0) {
            error = "the archive ends early";
            return false;
        }
        members.push_back(m);
    }
}

// Seeks to the member's data by itself, so members can be copied in any order. After a failure a
// partial file may remain, which restore() removes with the staging directory.
bool copyOut(FILE* in, const Member& m, const std::string& path)
{
    File out(openPrivate(path));
    if (!out || std::fseek(in, m.offset, SEEK_SET) != 0)
        return false;
    char buf[64 * 1024];
    for (unsigned long long left = m.size; left > 0;) {
        // The last piece takes just what is left, so the zero fill behind the data is not copied.
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(left, sizeof buf));
        if (std::fread(buf, 1, want, in) != want || std::fwrite(buf, 1, want, out.get()) != want)
            return false;
        left -= want;
    }
    // The data must be on disk before restore() renames the file into place; otherwise a power cut
    // could leave the new name with incomplete contents.
    return std::fflush(out.get()) == 0 && ::fsync(::fileno(out.get())) == 0;
}

// The staged name of a member: its path with '/' as '%'.
std::string staged(const std::string& staging, const std::string& name)
{
    // "Varno/configDb.db" becomes "Varno%configDb.db". The staging directory stays flat, which
    // removeDirectory relies on.
    std::string flat = name;
    std::replace(flat.begin(), flat.end(), '/', '%');
    return staging + "/" + flat;
}

// ---- cipher ----
constexpr char kSaltMagic[] = "Salted__";
constexpr size_t kSaltLen = 8;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Both directions share this body. The enciphered file is the 8-byte magic, the 8-byte salt and
// then the AES-256-CBC data, the layout of the openssl enc command. On failure the output file is
// removed.
bool crypt(const std::string& inPath, const std::string& outPath, const std::string& pass, bool enc, std::string& error)
{
    File in(std::fopen(inPath.c_str(), "rb"));
    if (!in) {
        error = "cannot read " + inPath;
        return false;
    }
    unsigned char salt[kSaltLen];
    char magic[sizeof kSaltMagic - 1];
    // Enciphering draws a fresh salt, so the same archive and pass phrase give a different file
    // each time. Deciphering reads it back and leaves the file at the first enciphered byte.
    if (enc) {
        if (RAND_bytes(salt, sizeof salt) != 1) {
            error = "no random salt";
            return false;
        }
    } else if (std::fread(magic, 1, sizeof magic, in.get()) != sizeof magic ||
               std::memcmp(magic, kSaltMagic, sizeof magic) != 0 ||
               std::fread(salt, 1, sizeof salt, in.get()) != sizeof salt) {
        error = "no salt header";
        return false;
    }
    // The digest of the key derivation is named here: SHA-256, one round.
    unsigned char key[32], iv[16];
    // The return value is the key length, 32 for this cipher. Digest and round count are part of
    // the file format: change either and existing images no longer open.
    if (EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), salt, reinterpret_cast<const unsigned char*>(pass.data()),
                       static_cast<int>(pass.size()), 1, key, iv) != 32) {
        error = "no key";
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    File out(openPrivate(outPath));
    bool ok = ctx && out && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, enc ? 1 : 0) == 1;
    // The context has its own copy by now, so the key need not stay on the stack for the rest of
    // the run.
    OPENSSL_cleanse(key, sizeof key);
    if (ok && enc)
        ok = std::fwrite(kSaltMagic, 1, sizeof magic, out.get()) == sizeof magic &&
             std::fwrite(salt, 1, sizeof salt, out.get()) == sizeof salt;
    // An update may return up to one 16-byte block more than it was given, so the output buffer
    // has room to spare.
    unsigned char buf[64 * 1024], res[sizeof buf + 32];
    int len = 0;
    for (size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in.get())) > 0;)
        ok = EVP_CipherUpdate(ctx.get(), res, &len, buf, static_cast<int>(n)) == 1 &&
             std::fwrite(res, 1, static_cast<size_t>(len), out.get()) == static_cast<size_t>(len);
    // The final step writes the last padded block or, when deciphering, checks the padding. By
    // then earlier plain text is already in the output file, which is why a failure here must also
    // delete it.
    if (ok && EVP_CipherFinal_ex(ctx.get(), res, &len) != 1) {
        error = enc ? "cannot encipher" : "a wrong pass phrase or a damaged image";
        ok = false;
    } else if (ok) {
        ok = std::fwrite(res, 1, static_cast<size_t>(len), out.get()) == static_cast<size_t>(len);
    }
    if (ok)
        ok = std::fflush(out.get()) == 0;
    // A more exact message set earlier is kept. The caller should pass error in empty, or this
    // text will not appear.
    if (!ok && error.empty())
        error = "cannot write " + outPath;
    out.reset();
    if (!ok)
        ::unlink(outPath.c_str());
    return ok;
}

}  // namespace

// Works on a flat directory: it does not descend, and a subdirectory would make the final rmdir
// fail. Results are ignored, so a missing directory is no problem.
void removeDirectory(const std::string& dir)
{
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                ::unlink((dir + "/" + name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

// Writes the members in a fixed order: database, time stamp, zone, state files. The database must
// be there; the others are passed over when absent. A failed pack leaves no archive behind.
bool pack(const std::string& root, const std::string& archive, std::string& error)
{
    const std::string dbCopy = archive + ".db";
    File out(openPrivate(archive));
    bool ok = out != nullptr;
    if (!ok)
        error = "cannot make " + archive;
    // The chain stops at the first failure, so error names that one. The database copy lies beside
    // the archive and is removed whether or not packing worked.
    ok = ok && copyDatabase(root + "/Varno/configDb.db", dbCopy, error) && addFile(out.get(), kConfigDb, dbCopy, error);
    ::unlink(dbCopy.c_str());
    struct stat st {};
    if (ok && ::stat((root + "/Varno/timestamp").c_str(), &st) == 0)
        ok = addFile(out.get(), kTimestamp, root + "/Varno/timestamp", error);
    ok = ok && addLocaltime(out.get(), root, error);
    const std::string stateDir = root + "/solum_memory_files";
    if (ok && ::stat(stateDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // The directory has a member of its own, so an empty state directory is also recorded.
        ok = header(out.get(), kStateDir, '5', 0, "");
        std::vector<std::string> names;
        if (DIR* d = ::opendir(stateDir.c_str())) {
            while (const dirent* e = ::readdir(d))
                names.push_back(e->d_name);
            ::closedir(d);
        }
        // readdir gives names in no fixed order; sorting makes the member order repeatable.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = stateDir + "/" + name;
            // lstat keeps links out, and with them anything they point to; subdirectories are
            // passed over too.
            if (ok && safeStateName(name) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                ok = addFile(out.get(), std::string(kStateDir) + name, path, error);
        }
    }
    // Two zero blocks end a tar archive. The flush brings out write errors while they can still be
    // reported.
    static const char end[2 * kBlock] = {};
    ok = ok && std::fwrite(end, 1, sizeof end, out.get()) == sizeof end && std::fflush(out.get()) == 0;
    if (!ok && error.empty())
        error = "cannot write " + archive;
    out.reset();
    if (!ok)
        ::unlink(archive.c_str());
    return ok;
}

bool encipher(const std::string& plain, const std::string& out, const std::string& passphrase, std::string& error)
{
    return crypt(plain, out, passphrase, true, error);
}

bool decipher(const std::string& in, const std::string& plain, const std::string& passphrase, std::string& error)
{
    return crypt(in, plain, passphrase, false, error);
}

// Runs the same checks as restore() without writing anything. names is replaced only on success.
// An archive with no members passes here with an empty list, while restore() refuses it.
bool check(const std::string& archive, std::vector<std::string>& names, std::string& error)
{
    File in(std::fopen(archive.c_str(), "rb"));
    if (!in) {
        error = "cannot read " + archive;
        return false;
    }
    std::vector<Member> members;
    if (!list(in.get(), members, error))
        return false;
    names.clear();
    for (const Member& m : members)
        names.push_back(m.name);
    return true;
}

bool restore(const std::string& root, const std::string& archive, std::string& error)
{
    File in(std::fopen(archive.c_str(), "rb"));
    std::vector<Member> members;
    if (!in) {
        error = "cannot read " + archive;
        return false;
    }
    // The whole archive is checked before anything on the board is touched.
    if (!list(in.get(), members, error))
        return false;
    if (members.empty()) {
        error = "an empty image";
        return false;
    }
    // Staging lies under the root because a rename cannot cross file systems. Remains of an
    // interrupted run are cleared first, or mkdir would fail.
    const std::string staging = root + kStaging;
    removeDirectory(staging);
    if (::mkdir(staging.c_str(), 0700) != 0) {
        error = "cannot make " + staging;
        return false;
    }
    bool ok = true;
    for (const Member& m : members) {
        // Links and directories carry no data, so only regular files are staged.
        if (ok && m.type == '0' && !copyOut(in.get(), m, staged(staging, m.name))) {
            error = "cannot unpack " + m.name;
            ok = false;
        }
    }
    in.reset();
    if (!ok) {
        removeDirectory(staging);
        return false;
    }
    // Every member is staged: now into place, each by a rename.
    ::mkdir((root + "/Varno").c_str(), 0755);
    ::mkdir((root + "/etc").c_str(), 0755);
    ::mkdir((root + "/solum_memory_files").c_str(), 0755);
    // One failure does not stop the loop: the other members are still put in place, and error
    // names the last that failed. State files that the image does not hold stay as they are.
    for (const Member& m : members) {
        const std::string target = root + "/" + m.name;
        if (m.type == '5')
            continue;
        if (m.type == '2') {
            ::unlink(target.c_str());
            // symlink does not replace an existing name, hence the unlink before it. rename below
            // does replace, in one step, so a reader finds either the old file or the new one.
            if (::symlink(m.link.c_str(), target.c_str()) != 0) {
                error = "cannot link " + m.name;
                ok = false;
            }
        } else if (::rename(staged(staging, m.name).c_str(), target.c_str()) != 0) {
            error = "cannot move " + m.name;
            ok = false;
        }
    }
    removeDirectory(staging);
    ::sync();
    return ok;
}

}  // namespace RegisterImage
