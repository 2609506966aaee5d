// Files, paths and the standard streams.
#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tarnik;

namespace {

// A fresh directory for each test, removed with everything in it afterwards.
class FileTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, inside the string's own buffer, and creates a
    // directory with a unique name. If that fails, the test stops before using dir_.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnik_filetest_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // This removes the directory and everything in it even when the test failed partway through.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string PathOf(std::string_view name) const { return dir_ + "/" + std::string(name); }

    std::string dir_;
};

}  // namespace

TEST_F(FileTest, WriteThenReadKeepsEveryByte) {
    const std::string path = PathOf("data.bin");
    // The explicit length of 8 keeps the embedded NUL. The literal is split after \x1A so that the
    // hex escape does not swallow the 'c'.
    std::string bytes("a\0b\r\n\xFF\x1A" "c", 8);
    // A NUL, CR LF, 0xFF and a 0x1A in the middle all come back unchanged, so no text-mode
    // translation happens.
    ASSERT_TRUE(WriteFile(path, bytes));
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(ReadFile(path), bytes);
    // Writing shorter content leaves no tail of the old bytes behind.
    ASSERT_TRUE(WriteFile(path, "short"));  // replaces the whole content
    EXPECT_EQ(ReadFile(path), "short");
    ASSERT_TRUE(WriteFile(path, ""));
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(FileTest, ReadingDropsOneTrailingEndOfFileByte) {
    const std::string path = PathOf("eof.txt");
    struct Row {
        std::string_view stored, read;
    };
    // Exactly one 0x1A is dropped, and only when it is the last byte: "ab\x1A\x1A" reads as
    // "ab\x1A", and a leading 0x1A stays.
    const Row rows[] = {{"ab\x1A", "ab"}, {"ab\x1A\x1A", "ab\x1A"}, {"\x1A", ""}, {"\x1A" "ab", "\x1A" "ab"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.stored)));
        ASSERT_TRUE(WriteFile(path, row.stored));
        EXPECT_EQ(ReadFile(path), row.read);
    }
}

TEST_F(FileTest, WhatCannotBeReadReadsAsEmpty) {
    const std::string file = PathOf("ten.txt");
    ASSERT_TRUE(WriteFile(file, "0123456789"));
    // The second argument is a size limit. A 10-byte file with a limit of 9 reads as empty rather
    // than cut short.
    EXPECT_EQ(ReadFile(file, 10), "0123456789");
    EXPECT_EQ(ReadFile(file, 9), "");
    EXPECT_EQ(ReadFile(PathOf("missing.txt")), "");
    EXPECT_FALSE(FileExists(PathOf("missing.txt")));
    EXPECT_EQ(ReadFile(dir_), "");
    // FileExists is false for a directory, just as it is later for the FIFO.
    EXPECT_FALSE(FileExists(dir_));
    EXPECT_EQ(ReadFile(""), "");

    // A FIFO with no writer would block a plain read forever.
    const std::string fifo = PathOf("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // This returns an empty string without blocking, even though nothing ever writes to the pipe.
    EXPECT_EQ(ReadFile(fifo), "");
    EXPECT_FALSE(FileExists(fifo));
}

TEST_F(FileTest, PathsHoldingNulAreRefused) {
    const std::string file = PathOf("real.txt");
    ASSERT_TRUE(WriteFile(file, "content"));
    // At the C level this path would stop at the NUL and name real.txt. Refusing the whole path is
    // what keeps real.txt untouched.
    const std::string withNul = file + std::string("\0.other", 7);
    EXPECT_FALSE(FileExists(withNul));
    EXPECT_EQ(ReadFile(withNul), "");
    EXPECT_FALSE(WriteFile(withNul, "overwritten"));
    DeleteFile(withNul);
    EXPECT_EQ(ReadFile(file), "content");
}

TEST_F(FileTest, WritingAndDeletingFailQuietly) {
    // Both failures, a missing parent directory and a path that is a directory, give false instead
    // of throwing.
    EXPECT_FALSE(WriteFile(PathOf("no/such/dir/file.txt"), "x"));
    EXPECT_FALSE(WriteFile(dir_, "x"));
    const std::string file = PathOf("gone.txt");
    ASSERT_TRUE(WriteFile(file, "x"));
    DeleteFile(file);
    EXPECT_FALSE(FileExists(file));
    DeleteFile(file);  // already gone: nothing happens
    DeleteFile(dir_);  // a directory is not deleted
    EXPECT_TRUE(std::filesystem::is_directory(dir_));
}

TEST_F(FileTest, TemporaryFilesAreNewAndNamedByPrefix) {
    const std::string directory = std::filesystem::temp_directory_path().string();
    // Each call opens a new file in the system temp directory whose name starts with the prefix.
    // The caller gets the name and an open FILE*, and must close it and delete the file.
    TempFile first = CreateTempFile("qvm_ir_");
    TempFile second = CreateTempFile("qvm_ir_");
    ASSERT_NE(first.handle, nullptr);
    ASSERT_NE(second.handle, nullptr);
    EXPECT_NE(first.name, second.name);
    // DirectoryPart keeps the trailing slash, so one is added when temp_directory_path lacks it.
    EXPECT_EQ(DirectoryPart(first.name), directory + (directory.ends_with('/') ? "" : "/"));
    EXPECT_TRUE(NamePart(first.name).starts_with("qvm_ir_"));
    EXPECT_EQ(ReadFile(first.name), "");
    ASSERT_GE(std::fputs("page", first.handle), 0);
    std::fclose(first.handle);
    std::fclose(second.handle);
    // The written bytes are only visible to ReadFile after fclose has flushed them.
    EXPECT_EQ(ReadFile(first.name), "page");
    DeleteFile(first.name);
    DeleteFile(second.name);
    EXPECT_FALSE(FileExists(first.name));

    // A prefix that holds a path separator or a NUL gives a null handle.
    EXPECT_EQ(CreateTempFile("../escape").handle, nullptr);
    EXPECT_EQ(CreateTempFile(std::string_view("a\0b", 3)).handle, nullptr);
}

TEST_F(FileTest, DirectoryAndNameParts) {
    struct Row {
        std::string_view path, directory, name;
    };
    // The directory part runs through the last '/', and the name part is everything after it.
    // Without a slash, the directory part is empty; with a trailing slash, the name part is empty.
    const Row rows[] = {
        {"/tmp/a/b.txt", "/tmp/a/", "b.txt"},
        {"b.txt", "", "b.txt"},
        {"dir/", "dir/", ""},
        {"/", "/", ""},
        {"", "", ""},
        {"a/b/c", "a/b/", "c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.path)));
        EXPECT_EQ(DirectoryPart(row.path), row.directory);
        EXPECT_EQ(NamePart(row.path), row.name);
    }
}

TEST_F(FileTest, StandardStreamsGetBytesUnchanged) {
    const std::string bytes("a\0\r\n\xE1", 5);
    testing::internal::CaptureStdout();
    WriteStdout(bytes);
    // NUL, CR LF and a non-ASCII byte all reach the captured stream unchanged.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), bytes);
    testing::internal::CaptureStderr();
    WriteStderr(bytes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), bytes);
}

TEST_F(FileTest, ExactReadKeepsATrailingEndOfFileByte) {
    const std::string path = PathOf("spool.bin");
    ASSERT_TRUE(WriteFile(path, "ab\x1A"));
    // Unlike ReadFile, this keeps a trailing 0x1A, and it returns nullopt for a missing file, so a
    // missing file can be told apart from an empty one.
    EXPECT_EQ(TryReadFileBytes(path), "ab\x1A");
    EXPECT_EQ(TryReadFileBytes(PathOf("missing")), std::nullopt);
}
