// The power cut layer under a small program: what the program synced stays,
// what it did not is lost, and renames last only when their directory is
// synced.
#include "powercut.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override { root_.mkdirs("/state"); }
    std::string at(const std::string& name) const { return root_.at("/state/" + name); }
    // Runs the probe under the layer with the steps (names are under /state)
    // and cuts the power after it; returns what the cut did.
    powercut::Cut run(const std::vector<std::string>& steps, uint32_t seed = 1)
    {
        std::vector<std::string> args = {POWERCUT_PROBE};
        for (const std::string& s : steps)
            args.push_back(s == "." ? root_.at("/state") : isName(s) ? at(s) : s);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("LD_PRELOAD", POWERCUT_PRELOAD, 1);
            ::setenv("POWERCUT_PATHS", (root_.at("/state/")).c_str(), 1);
            ::setenv("POWERCUT_IMAGE", root_.at("/image").c_str(), 1);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe failed";
        powercut::Cut cut;
        EXPECT_TRUE(powercut::Restore(root_.at("/image"), seed, &cut));
        return cut;
    }
    // File names in the steps are under the state directory ("." is it).
    static bool isName(const std::string& s)
    {
        return s.size() > 4 && (s.compare(s.size() - 4, 4, ".bin") == 0 || s.compare(s.size() - 4, 4, ".tmp") == 0) &&
               s[0] != '/';
    }
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const char* n : {"a.bin", "a.bin.tmp", "b.bin"}) {
            struct stat st;
            if (::stat(at(n).c_str(), &st) == 0)
                out[n] = ReadWholeFile(at(n));
        }
        return out;
    }
    TestRoot root_;
};

TEST_F(PowerCut, KeepsWhatWasSyncedAndLosesTheRest)
{
    using Files = std::map<std::string, std::string>;
    const std::string dir = "/state";
    struct Case {
        const char* what;
        Files before;
        std::vector<std::string> steps;
        Files after;
    };
    const std::vector<Case> cases = {
        {"a new file never synced is gone", {}, {"write", "a.bin", "new"}, {}},
        {"a new file synced but not its directory is gone", {}, {"write", "a.bin", "new", "fsync", "a.bin"}, {}},
        {"a new file and its directory synced stays", {},
         {"write", "a.bin", "new", "fsync", "a.bin", "fsync", "."}, {{"a.bin", "new"}}},
        {"a new file whose directory alone was synced is empty", {},
         {"write", "a.bin", "new", "fsync", "."}, {{"a.bin", ""}}},
        {"a rewrite without sync is lost", {{"a.bin", "old"}}, {"write", "a.bin", "new"}, {{"a.bin", "old"}}},
        {"a rewrite with fdatasync stays", {{"a.bin", "old"}},
         {"write", "a.bin", "new", "fdatasync", "a.bin"}, {{"a.bin", "new"}}},
        {"stdio with its descriptor synced stays", {{"a.bin", "old"}},
         {"stdio", "a.bin", "new", "fsync", "."}, {{"a.bin", "new"}}},
        {"a synced rename without the directory synced is undone", {{"a.bin", "old"}},
         {"write", "a.bin.tmp", "new", "fsync", "a.bin.tmp", "rename", "a.bin.tmp", "a.bin"}, {{"a.bin", "old"}}},
        {"a synced rename with the directory synced stays", {{"a.bin", "old"}},
         {"write", "a.bin.tmp", "new", "fsync", "a.bin.tmp", "rename", "a.bin.tmp", "a.bin", "fsync", "."},
         {{"a.bin", "new"}}},
        {"an unlink without the directory synced is undone", {{"b.bin", "kept"}}, {"unlink", "b.bin"},
         {{"b.bin", "kept"}}},
        {"an unlink with the directory synced stays", {{"b.bin", "kept"}}, {"unlink", "b.bin", "fsync", "."}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* n : {"a.bin", "a.bin.tmp", "b.bin"})
            ::unlink(at(n).c_str());
        for (const auto& f : c.before)
            root_.writeFile(dir + "/" + f.first, f.second);
        run(c.steps);
        EXPECT_EQ(c.after, files());
    }
}

// Writes after the last sync reach the disk up to a random point: some
// seeds keep none of them, some part, and what is kept is always the synced
// data followed by the start of the unsynced tail.
TEST_F(PowerCut, CutsAnUnsyncedTailAtARandomPoint)
{
    const std::string synced = "0123456789";
    const std::string tail = "abcdefghijklmnopqrstuvwxyz";
    std::set<size_t> lengths;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        root_.writeFile("/state/a.bin", "");
        const powercut::Cut cut = run({"append", "a.bin", synced, "fsync", "a.bin", "append", "a.bin", tail}, seed);
        const std::string kept = ReadWholeFile(at("a.bin"));
        ASSERT_GE(kept.size(), synced.size());
        EXPECT_EQ(synced + tail.substr(0, kept.size() - synced.size()), kept);
        EXPECT_EQ(kept.size() < synced.size() + tail.size() ? 1 : 0, cut.truncated);
        lengths.insert(kept.size());
    }
    EXPECT_GT(lengths.size(), 5u) << "the cut point does not vary";
}

// Files outside the tracked paths are not the layer's business.
TEST_F(PowerCut, LeavesUntrackedFilesAlone)
{
    run({"write", root_.at("/other.bin"), "new", "write", "a.bin", "new"});
    EXPECT_EQ("new", ReadWholeFile(root_.at("/other.bin")));
    EXPECT_TRUE(files().empty());
}

}  // namespace
