/*
 * Checks the data folder on real files: creating it, making or loading the secret kept in it, and
 * locking it. The fixture gives each test its own temporary folder, and tests that need a deeper
 * one call prepare_data_dir before asking for the secret. The refusal tests plant a file first and
 * expect std::runtime_error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "service/config/data_dir.hpp"

using namespace slatewise::backend;
namespace fs = std::filesystem;

namespace {

class DataDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds
        // the real path.
        char pattern[] = "/tmp/slatewise-data-dir-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(DataDir, SecretIsMadeOncePrivateAndKept) {
    std::string dir = (root_ / "nested" / "data").string();
    prepare_data_dir(dir);
    std::string first = load_or_create_secret(dir);
    EXPECT_GE(first.size(), 32u);
    struct stat info {};
    ASSERT_EQ(stat((fs::path(dir) / "jwt-secret").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(load_or_create_secret(dir), first) << "a restart must keep existing sessions valid";

    std::string other = (root_ / "other").string();
    prepare_data_dir(other);
    EXPECT_NE(load_or_create_secret(other), first) << "each data folder gets its own random secret";
}

TEST_F(DataDir, RefusesASecretOthersCanRead) {
    std::string dir = root_.string();
    std::ofstream(root_ / "jwt-secret") << std::string(64, 'k');
    // chmod is not subject to the umask, so the mode is exactly 0644. The 64 characters leave the
    // mode as the reason to refuse.
    chmod((root_ / "jwt-secret").c_str(), 0644);
    EXPECT_THROW(load_or_create_secret(dir), std::runtime_error);
}

TEST_F(DataDir, RefusesATooShortSecret) {
    std::ofstream(root_ / "jwt-secret") << "short";
    // Owner-only, like a generated secret, so that the length is what gets refused.
    chmod((root_ / "jwt-secret").c_str(), 0600);
    EXPECT_THROW(load_or_create_secret(root_.string()), std::runtime_error);
}

TEST_F(DataDir, CreatedFoldersAreTraversableButNotListable) {
    std::string dir = (root_ / "a" / "b").string();
    prepare_data_dir(dir);
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    // 0711 lets others pass through to a name they know, but not list the folder.
    EXPECT_EQ(info.st_mode & 0777, 0711u);
}

TEST_F(DataDir, LockKeepsASecondHolderOut) {
    std::string dir = root_.string();
    DataDirLock first(dir, false);
    ASSERT_TRUE(first.locked());
    // flock locks belong to the open file, so a second open in this process contends like another process.
    DataDirLock second(dir, false);
    EXPECT_FALSE(second.locked());
}

TEST_F(DataDir, RefusesAFileWhereTheFolderShouldBe) {
    std::ofstream(root_ / "file") << "x";
    EXPECT_THROW(prepare_data_dir((root_ / "file").string()), std::runtime_error);
}

}  // namespace
