// Saving beside the target: what killed saves left behind is cleaned up on the next save
// into the folder, and a writable file in a folder that takes no new file is written in
// place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/SaveFiles.h"
#include "unit/TimedChild.h"

namespace fs = std::filesystem;

namespace {

class SaveFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gw-save-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
    }
    void Touch(const std::string& name) const { std::ofstream(dir / name) << "x"; }
    fs::path dir;
};

pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST_F(SaveFolder, LeftoversOfEndedSavesAreRemovedAndNothingElse) {
    const std::string dead = std::to_string(EndedProcess());
    const std::string alive = std::to_string(getppid());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"photo.jpg.tmp~" + dead, true},
        {"other.bmp.tmp~" + dead, true},
        {"photo.jpg.tmp~" + dead + ".a1B2c3", true},
        {"photo.jpg.tmp~" + alive + ".a1B2c3", false},
        {"photo.jpg.tmp~" + dead + ".abc", false},
        {"photo.jpg.tmp~" + alive, false},         // a save under way in another process
        {"photo.jpg.tmp~" + std::to_string(getpid()), false},
        {"photo.jpg.tmp~", false},
        {"photo.jpg.tmp~12x", false},
        {"notes.tmp", false},
        {"photo.jpg", false},
    };
    for (const auto& c : cases) Touch(c.name);
    fs::create_directory(dir / ("folder.tmp~" + dead));
    fs::create_symlink(dir / "photo.jpg", dir / ("link.tmp~" + dead));

    TBitmap bitmap;
    bitmap.SetSize(3, 2);
    RemoveStaleSaveFiles((dir / "saved.bmp").string());
    bitmap.SaveToFile((dir / "saved.bmp").string());
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ("folder.tmp~" + dead)));
    EXPECT_TRUE(fs::is_symlink(dir / ("link.tmp~" + dead)));
    EXPECT_TRUE(fs::exists(dir / "saved.bmp"));
}

// Someone who can write a shared folder plants links under the names a save could take;
// a save never writes through one, and never under a name known beforehand.
TEST_F(SaveFolder, APlantedLinkForTheTemporaryFileIsNotFollowed) {
    const fs::path victim = dir / "victim.txt";
    Touch("victim.txt");
    const std::string target = (dir / "saved.bmp").string();
    for (const std::string& name : {target + ".tmp~" + std::to_string(getpid()),
                                    target + ".tmp~" + std::to_string(getpid()) + ".XXXXXX"})
        fs::create_symlink(victim, name);
    TBitmap bitmap;
    bitmap.SetSize(3, 2);
    bitmap.SaveToFile(target);
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "x") << "the planted link's target was written";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4) << "no temporary file left";
}

// Root may write any folder; a read-only folder needs an ordinary user, so as root the
// folder and its files go to "nobody" and the save runs as that user.
class ReadOnlyFolder : public SaveFolder {
protected:
    void Lock(const std::vector<fs::path>& files) {
        if (root) {
            for (const auto& f : files) ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
            ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        }
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    }
    // 0: saved; 1: the save failed.
    int SaveAsUser(const fs::path& target, int w, int h) {
        const auto end = testutil::RunInChild(
            [&] {
                if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 3;
                TBitmap bitmap;
                bitmap.SetSize(w, h);
                try {
                    bitmap.SaveToFile(target.string());
                    return 0;
                } catch (const EFOpenError&) {
                    return 1;
                }
            },
            std::chrono::seconds(10));
        return end.finished ? end.exitCode : -1;
    }
    const bool root = geteuid() == 0;
};

TEST_F(ReadOnlyFolder, WritableFileIsWrittenInPlace) {
    const fs::path target = dir / "shown.bmp";
    Touch("shown.bmp");
    Lock({target});
    EXPECT_EQ(SaveAsUser(target, 5, 4), 0);
    TBitmap back;
    back.LoadFromFile(target.string());
    EXPECT_EQ(back.GetWidth(), 5);
    EXPECT_EQ(back.GetHeight(), 4);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ReadOnlyFolder, NewFileOrWriteProtectedFileStillFails) {
    const fs::path locked = dir / "locked.bmp";
    Touch("locked.bmp");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Lock({locked});
    EXPECT_EQ(SaveAsUser(dir / "new.bmp", 2, 2), 1);
    EXPECT_EQ(SaveAsUser(locked, 2, 2), 1);
    EXPECT_FALSE(fs::exists(dir / "new.bmp"));
}
