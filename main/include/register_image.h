// The register image: the configuration database, the time stamp file, the
// time zone file and the fiscal core's state directory, packed into a tar
// archive by the program and enciphered in the layout of `openssl enc
// -aes-256-cbc -salt` ("Salted__", 8 bytes of salt, the cipher text), the
// key and IV derived from the pass phrase by one SHA-256 round of
// EVP_BytesToKey, so that `openssl enc -d -aes-256-cbc -md sha256` reads it.
//
// Nothing from the cloud is unpacked unchecked: the whole listing is checked
// first (only the allowed members, regular files, etc/localtime also as a
// link into the zone directory); members go to a staging directory under
// the root and are moved into place only once all are there. Work files are
// made 0600. Paths given here are real paths (already under the root).
#pragma once
#include <string>
#include <vector>

namespace RegisterImage {

// Member names as the board's tar writes them, root-relative.
extern const char* const kConfigDb;   // "Varno/configDb.db"
extern const char* const kTimestamp;  // "Varno/timestamp"
extern const char* const kLocaltime;  // "etc/localtime"
extern const char* const kStateDir;   // "solum_memory_files/"

// A copy of a live SQLite database through its backup interface, made 0600.
bool copyDatabase(const std::string& from, const std::string& to, std::string& error);
// Blanks every secret column (a name holding "PASS" or "PIN", any case) of
// every table of the database at `path`; false when it cannot.
bool blankSecrets(const std::string& path, std::string& error);

// Removes a directory of plain files and the directory itself.
void removeDirectory(const std::string& dir);

// Packs the image of the root `root` into the archive `archive`; the live
// configuration database is copied through SQLite's backup first. False
// with the reason.
bool pack(const std::string& root, const std::string& archive, std::string& error);
// Enciphers or deciphers a file with the pass phrase; false with the reason
// (a wrong pass phrase shows as a bad padding).
bool encipher(const std::string& plain, const std::string& out, const std::string& passphrase, std::string& error);
bool decipher(const std::string& in, const std::string& plain, const std::string& passphrase, std::string& error);
// The member names of the archive when every member is allowed; false with
// the reason for the first that is not, or a damaged archive.
bool check(const std::string& archive, std::vector<std::string>& names, std::string& error);
// Checks the archive, unpacks it into a staging directory under `root` and
// moves every member into place. False, the root's files untouched, when
// the check or the unpacking fails.
bool restore(const std::string& root, const std::string& archive, std::string& error);

}  // namespace RegisterImage
