/*
 * Checks the deploy settings inside a temporary root: with no file, with good and bad lines mixed,
 * and with a mode open to others. Each test makes its TestRoot first, since the file's path is
 * worked out from the root at each call. Messages are collected in a Said and compared afterwards.
 */
#include "platform/deploy.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

const std::map<std::string, std::string> kDefaults = {{"hubName", "hub"}, {"siteServer", "cloud.invalid"},
                                                       {"cloudConnectTo", ""}};

// The function from fn() holds a pointer to its Said, so that object must outlive every use of the
// function.
struct Said {
    std::vector<std::string> lines;
    std::function<void(const std::string&)> fn() { return [this](const std::string& l) { lines.push_back(l); }; }
};

}  // namespace

TEST(PlatformDeploy, MissingFileIsCreatedEmptyOwnerOnlyAndEveryKeyTakesItsDefault)
{
    TestRoot root;
    Said said;
    EXPECT_EQ(kDefaults, Platform_DeploySettings(kDefaults, said.fn()));
    struct stat st {};
    ASSERT_EQ(0, ::stat(Platform_DeployFile().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_EQ(0, st.st_size);
    EXPECT_TRUE(said.lines.empty());
}

TEST(PlatformDeploy, FileValuesWinMalformedLinesAreIgnoredAndSaidWithTheirLineNumber)
{
    TestRoot root;
    root.writeFile("/Varno/deploy.conf",
                   "# test hosts\n"
                   "\n"
                   " hubName = hub.first \n"
                   "no equals sign\n"
                   "=orphan value\n"
                   "cloudConnectTo=127.0.0.1:4443\r\n"
                   "hubName=hub.second\n"
                   "unknownKey=kept out\n");
    ::chmod(root.at("/Varno/deploy.conf").c_str(), 0600);
    Said said;
    const auto got = Platform_DeploySettings(kDefaults, said.fn());
    // The later hubName line wins, the carriage return after 4443 is trimmed, and unknownKey is
    // absent because it has no default.
    const std::map<std::string, std::string> want = {
        {"hubName", "hub.second"}, {"siteServer", "cloud.invalid"}, {"cloudConnectTo", "127.0.0.1:4443"}};
    EXPECT_EQ(want, got);
    // Blank and comment lines are silent but counted, which puts the two bad lines at 4 and 5. The
    // mode 0600 set above keeps the permission message out of this count.
    ASSERT_EQ(2u, said.lines.size());
    EXPECT_NE(std::string::npos, said.lines[0].find("deploy.conf:4: not a key=value line, ignored"));
    EXPECT_NE(std::string::npos, said.lines[1].find("deploy.conf:5: not a key=value line, ignored"));
}

TEST(PlatformDeploy, AFileOthersMayReadIsReportedAndStillRead)
{
    TestRoot root;
    root.writeFile("/Varno/deploy.conf", "hubName=h\n");
    ::chmod(root.at("/Varno/deploy.conf").c_str(), 0644);
    Said said;
    EXPECT_EQ("h", Platform_DeploySettings(kDefaults, said.fn()).at("hubName"));
    ASSERT_EQ(1u, said.lines.size());
    EXPECT_NE(std::string::npos, said.lines[0].find("readable by others"));
}
