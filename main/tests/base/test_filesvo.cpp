// File helpers on real files in a fresh root.
#include "filesvo.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Exercises the file helpers on real files, checking the returned code together with what is left
// on disk, since the code alone does not show whether old content survived. Each test gets its own
// root, in which the fixture makes one working directory, and short names are turned into paths
// below it. Paths through "none", a directory that is not created, provoke the open and create
// failures.
class Files : public ::testing::Test {
protected:
    void SetUp() override { root_.mkdirs("/Varno"); }
    std::string p(const std::string& name) { return root_.at("/Varno/" + name); }
    TestRoot root_;
    FilesVO f_;
};

TEST_F(Files, CreateAndExist)
{
    root_.writeFile("/Varno/a", "content");
    // The two creators differ on an existing file: this one keeps its content, while fileCreate
    // succeeds and empties it.
    EXPECT_EQ(f_.fileCreateIfNotExist(p("a")), FilesVO::FILE_EXISTS);
    EXPECT_EQ(ReadWholeFile(p("a")), "content");
    EXPECT_EQ(f_.fileCreate(p("a")), FilesVO::FILE_CREATED);
    EXPECT_EQ(ReadWholeFile(p("a")), "");
    EXPECT_EQ(f_.isFileExist(p("b")), FilesVO::FILE_NOT_EXISTS);
    EXPECT_EQ(f_.fileCreateIfNotExist(p("b")), FilesVO::FILE_CREATED);
    EXPECT_EQ(f_.fileCreate(p("none/x")), FilesVO::FILE_CREATE_ERROR);
}

TEST_F(Files, TextFiles)
{
    EXPECT_EQ(f_.str_to_file(p("t"), "first"), FilesVO::FILE_WRITE_OK);
    // str_to_file does not overwrite: the second text is skipped and "first" stays.
    EXPECT_EQ(f_.str_to_file(p("t"), "second"), FilesVO::FILE_SKIPPED);
    EXPECT_EQ(ReadWholeFile(p("t")), "first");
    EXPECT_EQ(f_.str_to_file(p("none/t"), "x"), FilesVO::FILE_OPEN_ERROR);

    root_.writeFile("/Varno/lines", "one\ntwo\nthree\n");
    // The old value shows that the output is replaced. Line breaks are dropped, which joins the
    // three lines, and a missing file leaves the text empty.
    std::string text = "stale";
    EXPECT_EQ(f_.strFromFile(p("lines"), text), FilesVO::FILE_READ_OK);
    EXPECT_EQ(text, "onetwothree");
    EXPECT_EQ(f_.strFromFile(p("missing"), text), FilesVO::FILE_NOT_EXISTS);
    EXPECT_EQ(text, "");
}

TEST_F(Files, ValueFiles)
{
    // The number read last wins, so "12 34" gives 34.
    root_.writeFile("/Varno/n", "12 34");
    unsigned long long v = 0;
    EXPECT_EQ(f_.read(p("n"), v), FilesVO::FILE_READ_OK);
    EXPECT_EQ(v, 34u);
    root_.writeFile("/Varno/w", "word");
    // A file without a number still reports FILE_READ_OK and leaves the variable alone, so a
    // caller should preset a default.
    v = 5;
    EXPECT_EQ(f_.read(p("w"), v), FilesVO::FILE_READ_OK);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(f_.read(p("missing"), v), FilesVO::FILE_NOT_EXISTS);

    // The length 8 is needed because the literal holds a zero byte. Reading drops that byte but
    // keeps the line break, unlike strFromFile.
    root_.writeFile("/Varno/s", std::string("ab\0cd\nef", 8));
    std::string s;
    EXPECT_EQ(f_.read(p("s"), s), FilesVO::FILE_READ_OK);
    EXPECT_EQ(s, "abcd\nef");

    // The open mode decides between replacing and extending: trunc leaves "-42", app then makes
    // "-42x".
    EXPECT_EQ(f_.write(p("i"), -42, std::ios_base::trunc), FilesVO::FILE_WRITE_OK);
    EXPECT_EQ(ReadWholeFile(p("i")), "-42");
    EXPECT_EQ(f_.write(p("i"), std::string("x"), std::ios_base::app), FilesVO::FILE_WRITE_OK);
    EXPECT_EQ(ReadWholeFile(p("i")), "-42x");
    EXPECT_EQ(f_.write(p("i"), 7u, std::ios_base::trunc), FilesVO::FILE_WRITE_OK);
    EXPECT_EQ(ReadWholeFile(p("i")), "7");
    // A null text is written as an empty one and counts as success.
    const char* none = nullptr;
    EXPECT_EQ(f_.write(p("c"), none, std::ios_base::trunc), FilesVO::FILE_WRITE_OK);
    EXPECT_EQ(ReadWholeFile(p("c")), "");
}

TEST_F(Files, SavesAndDirectories)
{
    // The zero inside the data shows that the given length counts, not a terminator.
    const uint8_t bytes[] = {1, 2, 0, 3};
    EXPECT_EQ(f_.save_in_file(p("bin"), bytes, 4, true), 0);
    EXPECT_EQ(ReadWholeFile(p("bin")), std::string("\1\2\0\3", 4));
    EXPECT_EQ(f_.save_in_file(p("txt"), std::string("hello")), 0);
    char raw[] = "raw";
    EXPECT_EQ(FilesVO::save_in_file(p("raw"), raw, 3, false), 0);
    EXPECT_EQ(ReadWholeFile(p("raw")), "raw");
    EXPECT_EQ(f_.save_in_file(p("none/x"), std::string("x")), -1);
    // A write that only reached the stream's buffer fails at the flush.
    EXPECT_EQ(FilesVO::save_in_file("/dev/full", raw, 3, false), -2);
    // On Linux /dev/full opens normally and refuses the written data for lack of space. That
    // separates -2, a failed write, from -1, a failed open.
    EXPECT_EQ(f_.save_in_file("/dev/full", std::string("x")), -2);

    // Here 1 means the directory is absent. dirCreateIfNotExist answers 2 when it made the
    // directory and 0 when it was already there; dirCreate answers 3 when it fails.
    EXPECT_EQ(FilesVO::isDirExist(p("d")), 1);
    EXPECT_EQ(FilesVO::dirCreateIfNotExist(p("d")), 2);
    EXPECT_EQ(FilesVO::dirCreateIfNotExist(p("d")), 0);
    struct stat st {};
    ASSERT_EQ(::stat(p("d").c_str(), &st), 0);
    // The mask 0022 covers the write bits of both group and others.
    EXPECT_EQ(st.st_mode & 0022, 0u);  // never world-writable
    EXPECT_EQ(FilesVO::dirCreate(p("none/d")), 3);
}

TEST_F(Files, PngSignatureAndSearch)
{
    // The PNG signature takes 8 bytes, here followed by 5 more; the next file stops after 4 and
    // must fail.
    root_.writeFile("/Varno/good.png", std::string("\x89PNG\r\n\x1a\n rest", 13));
    root_.writeFile("/Varno/short.png", std::string("\x89PNG", 4));
    root_.writeFile("/Varno/bad.png", "GIF89a....");
    EXPECT_TRUE(FilesVO::correctImageFormatPNG(p("good.png")));
    EXPECT_FALSE(FilesVO::correctImageFormatPNG(p("short.png")));
    EXPECT_FALSE(FilesVO::correctImageFormatPNG(p("bad.png")));
    EXPECT_FALSE(FilesVO::correctImageFormatPNG(p("missing.png")));

    root_.mkdirs("/Varno/dev");
    root_.writeFile("/Varno/dev/ttyPos0", "");
    root_.writeFile("/Varno/dev/ttyACM1", "");
    root_.writeFile("/Varno/dev/other", "");
    std::vector<std::string> names = {"stale"};
    FilesVO::searchFiles(p("dev"), "tty", names);
    // Directory entries come in no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM1", "ttyPos0"}));
    FilesVO::searchFiles(p("nodir"), "tty", names);
    EXPECT_TRUE(names.empty());
}

TEST_F(Files, ReadCallback)
{
    root_.writeFile("/Varno/up", "abcdef");
    FILE* f = std::fopen(p("up").c_str(), "rb");
    char buf[4];
    EXPECT_EQ(FilesVO::readCurlCallback(buf, 1, 4, f), 4u);
    // Two bytes are still unread, so this 0 comes from the null buffer and not from the end of the
    // file.
    EXPECT_EQ(FilesVO::readCurlCallback(nullptr, 1, 4, f), 0u);
    EXPECT_EQ(FilesVO::readCurlCallback(buf, 1, 4, nullptr), 0u);
    std::fclose(f);
}

}  // namespace
