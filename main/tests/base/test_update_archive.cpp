// The release archive's check before it may be installed: digest, size and
// a tar whose members all stay inside the directory it unpacks into.
#include "https_exchange.h"
#include "md5sum.h"
#include "tar_bytes.h"
#include "testsupport/testroot.h"
#include "update_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const TarMember kDir{"varno/", '5', "", ""};
// 700 bytes take two data blocks, the second only partly filled; the cut archives in the next test
// rely on this.
const TarMember kFile{"varno/Varno", '0', "", std::string(700, 'x')};

// A symbolic link's target counts from the link's own directory: from varno/, ".." is still the
// top and passes, while "../.." leaves it. A hard link's target counts from the top, so
// "../etc/passwd" is already outside. A member behind a link is refused even where the link itself
// stays inside.
TEST(UpdateArchive, TarListingRefusesEveryMemberThatWouldLeaveTheTarget)
{
    TestRoot root;
    const struct {
        const char* name;
        std::vector<TarMember> members;
        bool safe;
    } cases[] = {
        {"plain files and a directory", {kDir, kFile}, true},
        {"a link inside", {kDir, kFile, {"varno/current", '2', "Varno", ""}}, true},
        {"a link up to the top", {kDir, {"varno/top", '2', "..", ""}}, true},
        {"a hard link inside", {kDir, kFile, {"varno/again", '1', "varno/Varno", ""}}, true},
        {"an absolute name", {{"/etc/passwd", '0', "", "root::0:0"}}, false},
        {"a .. step", {kDir, {"varno/../../etc/shadow", '0', "", "x"}}, false},
        {"a character device", {kDir, {"varno/mem", '3', "", ""}}, false},
        {"a FIFO", {kDir, {"varno/pipe", '6', "", ""}}, false},
        {"an absolute link", {kDir, {"varno/etc", '2', "/etc", ""}}, false},
        {"a link climbing out", {kDir, {"varno/out", '2', "../..", ""}}, false},
        {"a file behind a link", {kDir, {"varno/up", '2', ".", ""}, {"varno/up/x", '0', "", "y"}}, false},
        {"a hard link out", {kDir, {"varno/h", '1', "../etc/passwd", ""}}, false},
        {"no member", {}, false},
    };
    for (const auto& c : cases) {
        root.writeFile("/a.tar", TarBytes(c.members));
        // Made anew for each case, because the reason must be empty exactly when the archive is
        // accepted.
        std::string why;
        EXPECT_EQ(c.safe, UpdateArchive::tarIsSafe(root.at("/a.tar"), why)) << c.name << ": " << why;
        EXPECT_EQ(c.safe, why.empty()) << c.name << ": " << why;
    }
}

TEST(UpdateArchive, TextsThatAreNoTarAreRefused)
{
    TestRoot root;
    std::string broken = TarBytes({kDir, kFile});
    broken[148] = '7';  // the first header's checksum
    const std::string whole = TarBytes({kDir, kFile});
    // The cuts end halfway through the second header, at 768 bytes, and after the first of the
    // file's two data blocks, at 1536 bytes. The 4096 letters are whole blocks, so their length
    // alone does not give them away.
    for (const std::string& bytes :
         {std::string(), std::string(4096, 'z'), broken, whole.substr(0, 512 + 256), whole.substr(0, 3 * 512)}) {
        root.writeFile("/a.tar", bytes);
        std::string why;
        EXPECT_FALSE(UpdateArchive::tarIsSafe(root.at("/a.tar"), why)) << bytes.size();
        EXPECT_FALSE(why.empty());
    }
    std::string why;
    EXPECT_FALSE(UpdateArchive::tarIsSafe(root.at("/none.tar"), why));
}

TEST(UpdateArchive, DigestAndAnnouncedSizeMustBeTheAnswers)
{
    TestRoot root;
    const std::string bytes = TarBytes({kDir, kFile});
    root.writeFile("/a.tar", bytes);
    const std::string md5 = HttpsExchange::getMd5Sum(bytes);
    // The digest of the bytes in memory and that of the file must agree, as the cases below
    // compare the file against the former.
    EXPECT_EQ(md5, Md5HexOfFile(root.at("/a.tar")));
    const int64_t size = static_cast<int64_t>(bytes.size());
    std::string upper = md5;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A size of 0 means that none was announced and passes with the right digest, while one byte
    // too many fails. The digest may be in capitals but never left out: an empty one and one of 31
    // digits are refused even with size 0.
    const struct {
        std::string md5;
        int64_t size;
        bool good;
    } cases[] = {
        {md5, size, true}, {md5, 0, true}, {upper, size, true}, {md5, size + 1, false},
        {std::string(32, '0'), size, false}, {"", 0, false}, {md5.substr(1), 0, false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(c.good, UpdateArchive::check(root.at("/a.tar"), c.md5, c.size, why)) << c.md5 << " " << c.size;
    }
    std::string why;
    // The digest is right and no size is asked for, so only the absent file can be the reason.
    EXPECT_FALSE(UpdateArchive::check(root.at("/none.tar"), md5, 0, why));
}

}  // namespace
