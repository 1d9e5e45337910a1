#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestFolder.h"
#include "app/DataFolder.h"

namespace zorva {
namespace {

namespace fs = std::filesystem;

// A home folder of the test's own.
class DataFolderTest : public ::testing::Test {
  protected:
    fs::path Home() const { return home_.path(); }
    void Touch(const fs::path& file) const {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    testing::TempFolder home_;
};

TEST_F(DataFolderTest, StartInTheHomeFolderUsesTheXdgDataFolder) {
    const DataFolderChoice plain = ChooseDataFolder(Home(), Home().string(), "");
    EXPECT_TRUE(plain.change);
    EXPECT_EQ(plain.folder, Home() / ".local/share/zorva");

    const DataFolderChoice xdg = ChooseDataFolder(Home(), Home().string(), "/srv/data");
    EXPECT_EQ(xdg.folder, fs::path("/srv/data/zorva"));
    // A relative value does not count.
    EXPECT_EQ(ChooseDataFolder(Home(), Home().string(), "data").folder,
              Home() / ".local/share/zorva");
    // The home folder spelled another way is still the home folder.
    EXPECT_TRUE(ChooseDataFolder(Home() / ".", Home().string(), "").change);
    fs::create_symlink(Home(), Home() / "link");
    EXPECT_TRUE(ChooseDataFolder(Home() / "link", Home().string(), "").change);
}

TEST_F(DataFolderTest, AnyOtherFolderIsTheDataFolder) {
    fs::create_directories(Home() / "work");
    for (const fs::path& cwd : {Home() / "work", fs::path("/tmp")}) {
        const DataFolderChoice c = ChooseDataFolder(cwd, Home().string(), "");
        EXPECT_FALSE(c.change) << cwd;
        EXPECT_EQ(c.folder, cwd);
    }
    // Without a usable home folder the working folder is all there is.
    for (const std::string& home : {std::string(), std::string("relative/home")}) {
        EXPECT_FALSE(ChooseDataFolder(Home(), home, "").change) << home;
    }
}

TEST_F(DataFolderTest, DataOfAnEarlierStartStaysInUse) {
    // Files in the home folder itself: a user who ran the program there before.
    for (const char* file : {"Zorva.ini", "message.txt"}) {
        testing::TempFolder home;
        Touch(home.path() / file);
        EXPECT_FALSE(ChooseDataFolder(home.path(), home.path().string(), "").change) << file;
    }
    // ~/zorva of earlier desktop entries, until the new folder exists.
    Touch(Home() / "zorva/message.txt");
    EXPECT_EQ(ChooseDataFolder(Home(), Home().string(), "").folder, Home() / "zorva");
    fs::create_directories(Home() / ".local/share/zorva");
    EXPECT_EQ(ChooseDataFolder(Home(), Home().string(), "").folder, Home() / ".local/share/zorva");
}

// Changes the process's folder and environment for one test, and puts them back.
class EnteredFolder : public DataFolderTest {
  protected:
    void SetUp() override {
        saved_ = fs::current_path();
        for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(name);
            env_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", Home().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        fs::current_path(Home());
    }
    void TearDown() override {
        fs::current_path(saved_);
        for (const auto& [name, value] : env_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    fs::path saved_;
    std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};

TEST_F(EnteredFolder, MakesThePrivateFolderAndGoesThere) {
    EnterDataFolder();
    EXPECT_EQ(fs::current_path(), fs::canonical(Home() / ".local/share/zorva"));
    struct stat st {};
    ASSERT_EQ(::stat((Home() / ".local/share/zorva").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Started again from there, it stays.
    EnterDataFolder();
    EXPECT_EQ(fs::current_path(), fs::canonical(Home() / ".local/share/zorva"));
}

TEST_F(EnteredFolder, AFolderThatCannotBeMadeLeavesTheProgramWhereItWas) {
    Touch(Home() / "blocker");  // a file where the folder would go
    ::setenv("XDG_DATA_HOME", (Home() / "blocker").c_str(), 1);
    ::testing::internal::CaptureStderr();
    EnterDataFolder();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::current_path(), fs::canonical(Home()));
    EXPECT_NE(err.find("zorva: cannot use the data folder"), std::string::npos) << err;
}

}  // namespace
}  // namespace zorva
