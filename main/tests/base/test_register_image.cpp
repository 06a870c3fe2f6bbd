// The register image in the program: its archive as `tar` lists it, its
// cipher as `openssl enc -d -aes-256-cbc -md sha256` reads it, the restore
// into a second root, and every image the restore must refuse with the
// register's files untouched.
#include "register_image.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include "shell_output.h"
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The program's own calls take it as an argument; the openssl runs read the same value from
// IMAGE_TEST_PASS.
const std::string kPass = "plovesbirk";

// The ASSERT macros need a function that returns void. A failure ends only this helper and marks
// the test as failed; the caller goes on.
void makeDb(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

// Flattens a result into one text: each value is followed by "|" and rows have no mark between
// them, so two rows of three columns may read "1||M1|2||M2|". An SQL NULL reads as "NULL" and so
// differs from an empty text. A file that cannot be queried gives an empty text, which fails the
// comparisons made here.
std::string query(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_exec(
            db, sql.c_str(),
            [](void* text, int n, char** values, char**) {
                for (int i = 0; i < n; ++i)
                    *static_cast<std::string*>(text) += std::string(values[i] ? values[i] : "NULL") + "|";
                // Any other value would make sqlite3_exec stop after this row.
                return 0;
            },
            &out, nullptr);
    }
    // SQLite may hand out a handle even when opening fails, so the close stands outside the
    // branch; closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

// A root laid out as the board has it: the four members and more.
void layRegister(const TestRoot& root, const std::string& marker)
{
    root.mkdirs("/Varno");
    root.mkdirs("/etc");
    root.mkdirs("/solum_memory_files");
    // The marker goes into the database and both state files, so a test can tell from any of them
    // whose data it reads.
    makeDb(root.at("/Varno/configDb.db"),
           "CREATE TABLE CONFIG (ID INTEGER, FS_NUMBER TEXT); INSERT INTO CONFIG VALUES (1, '" + marker + "');");
    root.writeFile("/Varno/timestamp", "1767000000\n");
    root.writeFile("/Varno/goodsDb.db", "not in the image");
    ::symlink("/usr/share/zoneinfo/Europe/Moscow", root.at("/etc/localtime").c_str());
    // With a marker of 16 characters this is 3016 bytes, five full tar blocks and a part of a
    // sixth, so the member crosses blocks and needs padding.
    root.writeFile("/solum_memory_files/fn_state.bin", std::string(3000, 'S') + marker);
    root.writeFile("/solum_memory_files/counters.bin", "C" + marker);
}

// One ustar member as a hostile archive would hold it.
struct Entry {
    std::string name;
    // The ustar type flag: '0' a file, '1' a hard link, '2' a symbolic link, '3' a character
    // device, '5' a directory, '6' a FIFO.
    char type;
    std::string link;
    std::string data;
};

// Builds the archive by hand, since an ordinary tar run would not readily produce these members.
// Each entry becomes a 512-byte header and its data padded to whole blocks. Names and links go in
// unchecked, and the checksum is right, so a refusal has to come from what the entry says and not
// from a broken header.
std::string ustar(const std::vector<Entry>& entries)
{
    std::string out;
    for (const Entry& e : entries) {
        char h[512] = {};
        // The field has 100 bytes; copying 99 at most leaves a NUL at its end, and longer names
        // are cut.
        std::memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 99));
        std::snprintf(h + 100, 8, "%07o", 0644);
        // Sizes are octal text: the 8 bytes of "REPLACED" are written as 00000000010.
        std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.data.size()));
        std::snprintf(h + 136, 12, "%011o", 0);
        h[156] = e.type;
        std::memcpy(h + 157, e.link.data(), std::min<size_t>(e.link.size(), 99));
        // The literal is split because "\000" in one piece would be read as a single octal escape.
        // The eight bytes are "ustar", a NUL and the version "00".
        std::memcpy(h + 257, "ustar\0" "00", 8);
        // The checksum is taken over the header with its own field full of spaces, so this and the
        // sum come after all other fields are set.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        // Writes six digits and a NUL; the eighth byte keeps its space, which is the usual form of
        // this field.
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, 512);
        out += e.data;
        // Fills up the last block: 8 bytes of data get 504 zeros. The outer remainder turns 512
        // into 0, so empty data or a whole number of blocks gets none.
        out.append((512 - e.data.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of a tar archive.
    return out + std::string(1024, '\0');
}

class RegisterImageTest : public ::testing::Test {
protected:
    TestRoot root_;
    std::string work(const std::string& name) const { return root_.at("/work/" + name); }
    void SetUp() override { root_.mkdirs("/work"); }
};

}  // namespace

TEST_F(RegisterImageTest, TheImageHoldsTheFourMembersAndOpensslReadsItsCipher)
{
    layRegister(root_, "9999078900001234");
    std::string error;
    ASSERT_TRUE(RegisterImage::pack(root_.path(), work("image.tar"), error)) << error;
    ASSERT_TRUE(RegisterImage::encipher(work("image.tar"), work("image.enc"), kPass, error)) << error;
    struct stat st {};
    ASSERT_EQ(0, ::stat(work("image.enc").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // The openssl format starts with these eight bytes, followed by the salt.
    EXPECT_EQ("Salted__", ReadWholeFile(work("image.enc")).substr(0, 8));

    // The tool of the board reads what the program wrote, with the digest named.
    ::setenv("IMAGE_TEST_PASS", kPass.c_str(), 1);
    // The pass phrase goes through the environment, so it need not be quoted into the command. The
    // digest must be named because it decides the key derived from the pass phrase.
    ShellOutput("openssl enc -d -aes-256-cbc -md sha256 -pass env:IMAGE_TEST_PASS -in '" + work("image.enc") + "' -out '" +
        work("plain.tar") + "' 2>/dev/null");
    EXPECT_EQ(ReadWholeFile(work("image.tar")), ReadWholeFile(work("plain.tar")));
    // The listing fixes the order too: counters.bin stands before fn_state.bin although
    // layRegister writes them the other way round. The database of goods, which is also in the
    // root, must not show up.
    EXPECT_EQ("Varno/configDb.db\nVarno/timestamp\netc/localtime\nsolum_memory_files/\n"
              "solum_memory_files/counters.bin\nsolum_memory_files/fn_state.bin\n",
              ShellOutput("tar tf '" + work("plain.tar") + "'"));
    std::vector<std::string> names;
    ASSERT_TRUE(RegisterImage::check(work("plain.tar"), names, error)) << error;
    // The directory entry counts as well: database, timestamp, zone link, state directory and its
    // two files.
    EXPECT_EQ(6u, names.size());

    // An image openssl made with the same pass phrase and digest is read too.
    ShellOutput("openssl enc -aes-256-cbc -salt -md sha256 -pass env:IMAGE_TEST_PASS -in '" + work("image.tar") +
        "' -out '" + work("tool.enc") + "'");
    ASSERT_TRUE(RegisterImage::decipher(work("tool.enc"), work("back.tar"), kPass, error)) << error;
    EXPECT_EQ(ReadWholeFile(work("image.tar")), ReadWholeFile(work("back.tar")));
}

TEST_F(RegisterImageTest, ARestoreIntoAFreshRootPutsEveryMemberBack)
{
    layRegister(root_, "9999078900001234");
    std::string error;
    ASSERT_TRUE(RegisterImage::pack(root_.path(), work("image.tar"), error)) << error;
    TestRoot fresh;
    fresh.mkdirs("/Varno");
    // The target already has a file under this name, so the restore must replace it. This text is
    // no SQLite database, and the query below would return nothing if it stayed.
    fresh.writeFile("/Varno/configDb.db", "an empty register's");
    ASSERT_TRUE(RegisterImage::restore(fresh.path(), work("image.tar"), error)) << error;
    EXPECT_EQ("9999078900001234|", query(fresh.at("/Varno/configDb.db"), "SELECT FS_NUMBER FROM CONFIG;"));
    EXPECT_EQ("1767000000\n", fresh.readFile("/Varno/timestamp"));
    EXPECT_EQ(root_.readFile("/solum_memory_files/fn_state.bin"), fresh.readFile("/solum_memory_files/fn_state.bin"));
    EXPECT_EQ("C9999078900001234", fresh.readFile("/solum_memory_files/counters.bin"));
    // readlink adds no NUL; the zeroed buffer and the length less one keep the text terminated.
    char target[256] = {};
    ASSERT_GT(::readlink(fresh.at("/etc/localtime").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("/usr/share/zoneinfo/Europe/Moscow", target);
    EXPECT_NE(0, ::access(fresh.at("/Varno/goodsDb.db").c_str(), F_OK));
    // The restore must also leave no staging directory behind in the root.
    EXPECT_NE(0, ::access(fresh.at("/image_staging").c_str(), F_OK));
}

TEST_F(RegisterImageTest, ABadImageRestoresNothing)
{
    layRegister(root_, "9999078900001234");
    std::string error;
    ASSERT_TRUE(RegisterImage::pack(root_.path(), work("good.tar"), error)) << error;
    const std::string good = ReadWholeFile(work("good.tar"));
    // A valid member stands first in the hand-made archives. A restore that wrote members as it
    // read them would have replaced the database before it met the bad one.
    const Entry db{"Varno/configDb.db", '0', "", "REPLACED"};
    const struct {
        const char* what;
        std::vector<Entry> entries;
    } hostile[] = {
        {"another member", {db, {"Varno/goodsDb.db", '0', "", "x"}}},
        {"an absolute name", {db, {"/etc/passwd", '0', "", "x"}}},
        {"a step back", {db, {"solum_memory_files/../../etc/shadow", '0', "", "x"}}},
        {"a hard link", {db, {"solum_memory_files/fn", '1', "Varno/configDb.db", ""}}},
        {"a character device", {db, {"solum_memory_files/tty", '3', "", ""}}},
        {"a FIFO", {db, {"solum_memory_files/fifo", '6', "", ""}}},
        {"a link out of the zone directory", {db, {"etc/localtime", '2', "/etc/shadow", ""}}},
        {"a link stepping out of it", {db, {"etc/localtime", '2', "/usr/share/zoneinfo/../../../etc/shadow", ""}}},
        {"a link as a state file", {db, {"solum_memory_files/x", '2', "/usr/share/zoneinfo/UTC", ""}}},
        {"a directory in the state directory", {db, {"solum_memory_files/sub/", '5', "", ""}}},
        {"a member twice", {db, db}},
        {"a damaged archive", {}},
    };
    for (const auto& h : hostile) {
        // An empty entry list stands for the damaged case: the good archive cut at 700 bytes,
        // which is its first header and 188 bytes of what follows.
        std::ofstream(work("bad.tar"), std::ios::binary)
            << (h.entries.empty() ? good.substr(0, 700) : ustar(h.entries));
        // The target is the register's own root, so the checks below look at the very files a
        // partial restore would have changed.
        EXPECT_FALSE(RegisterImage::restore(root_.path(), work("bad.tar"), error)) << h.what;
        EXPECT_EQ("9999078900001234|", query(root_.at("/Varno/configDb.db"), "SELECT FS_NUMBER FROM CONFIG;"))
            << h.what;
        EXPECT_EQ("not in the image", root_.readFile("/Varno/goodsDb.db")) << h.what;
        EXPECT_EQ("C9999078900001234", root_.readFile("/solum_memory_files/counters.bin")) << h.what;
    }

    // Another pass phrase, and the MD5 derivation of older tools, decipher nothing.
    ASSERT_TRUE(RegisterImage::encipher(work("good.tar"), work("image.enc"), "another!!!", error));
    EXPECT_FALSE(RegisterImage::decipher(work("image.enc"), work("plain.tar"), kPass, error));
    EXPECT_NE(0, ::access(work("plain.tar").c_str(), F_OK));
    ::setenv("IMAGE_TEST_PASS", kPass.c_str(), 1);
    ShellOutput("openssl enc -aes-256-cbc -salt -md md5 -pass env:IMAGE_TEST_PASS -in '" + work("good.tar") + "' -out '" +
        work("md5.enc") + "'");
    // Makes sure openssl really wrote an image; otherwise the refusal below could come from a
    // missing or empty input.
    ASSERT_GT(ReadWholeFile(work("md5.enc")).size(), 1000u);
    // The MD5 derivation gives another key, so the last block deciphers to noise. About one time
    // in 256 that noise ends in valid padding, so the result is kept and judged together with the
    // restore.
    const bool deciphered = RegisterImage::decipher(work("md5.enc"), work("plain.tar"), kPass, error);
    // A padding that passes by chance still gives no archive.
    EXPECT_FALSE(deciphered && RegisterImage::restore(root_.path(), work("plain.tar"), error));
    EXPECT_EQ("9999078900001234|", query(root_.at("/Varno/configDb.db"), "SELECT FS_NUMBER FROM CONFIG;"));
}

TEST_F(RegisterImageTest, TheCopyOfADatabaseHasItsSecretColumnsBlanked)
{
    const std::string live = work("configDb.db");
    makeDb(live,
           "CREATE TABLE CONFIG (ID INTEGER, NET_PASS TEXT, CLOUD_PIN TEXT, UUID TEXT);"
           "INSERT INTO CONFIG VALUES (1, 'wifi-secret', '97531', 'uuid-1');"
           "CREATE TABLE USERS (NAME TEXT, Password TEXT); INSERT INTO USERS VALUES ('Иванов', 'digest-1');"
           // The users' store: each password unique.
           "CREATE TABLE STAFF (ID INTEGER PRIMARY KEY, PASSWORD TEXT NOT NULL UNIQUE, TAB TEXT NOT NULL UNIQUE);"
           "INSERT INTO STAFF VALUES (1, 'pass-11', 'M1'), (2, 'pass-22', 'M2');");
    std::string error;
    ASSERT_TRUE(RegisterImage::copyDatabase(live, work("copy.db"), error)) << error;
    ASSERT_TRUE(RegisterImage::blankSecrets(work("copy.db"), error)) << error;
    // The two secrets read back as empty texts, not as NULL, and the UUID beside them is kept.
    EXPECT_EQ("1|||uuid-1|", query(work("copy.db"), "SELECT * FROM CONFIG;"));
    EXPECT_EQ("Иванов||", query(work("copy.db"), "SELECT * FROM USERS;"));
    // Both rows must read as empty although the column is declared NOT NULL and UNIQUE. Under
    // those constraints neither NULL nor one equal value in both rows would be accepted.
    EXPECT_EQ("1||M1|2||M2|", query(work("copy.db"), "SELECT * FROM STAFF ORDER BY ID;"));
    // The raw file is searched as well: SQLite can leave old values in freed space, where no
    // SELECT would show them.
    const std::string bytes = ReadWholeFile(work("copy.db"));
    EXPECT_EQ(std::string::npos, bytes.find("wifi-secret"));
    EXPECT_EQ(std::string::npos, bytes.find("digest-1"));
    EXPECT_EQ(std::string::npos, bytes.find("pass-11"));
    // The live database keeps its values.
    EXPECT_EQ("1|wifi-secret|97531|uuid-1|", query(live, "SELECT * FROM CONFIG;"));
}
