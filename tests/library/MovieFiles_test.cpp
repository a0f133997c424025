/*
 * Tests renameMovie and copyMovieInto on files in a temporary folder. Renames are checked for each
 * kind of refused name, and for leaving the source and every other file as they were. Copies are
 * checked for choosing a free name, creating the target folder, leaving no temporary file and
 * reporting why a copy failed.
 */
#include "MovieFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TestSupport.h"

namespace trevalo {
namespace {

namespace fs = std::filesystem;
using Outcome = RenameResult::Outcome;

void writeFile(const fs::path& path, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(MovieFiles, RenameChecksTheNameAndNeverReplacesAFile) {
    struct Case {
        const char* newName;
        Outcome outcome;
    };
    const Case cases[] = {
        {"", Outcome::Empty},
        {"a b", Outcome::IllegalCharacter},
        {"x/y", Outcome::IllegalCharacter},
        {"..", Outcome::IllegalCharacter},
        {".", Outcome::IllegalCharacter},
        {"rec001", Outcome::Exists},  // its own name
        {"taken", Outcome::Exists},
        {"holiday", Outcome::Renamed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.newName + "\"");
        // A fresh folder for each case, so a rename made by one case cannot affect the next.
        test::TempDir dir("movie-files");
        // An empty folder x that a name such as "x/y" must not reach. It is checked to be still
        // empty at the end of each case.
        fs::create_directories(dir / "x");
        const fs::path source = dir / "rec001.mp4";
        writeFile(source, "movie");
        writeFile(dir / "taken.mp4", "the user's");

        // The new name is given without a suffix; the renamed file keeps .mp4, as the expected
        // path shows.
        const RenameResult r = renameMovie(source, c.newName, dir.path());
        EXPECT_EQ(r.outcome, c.outcome);
        if (c.outcome == Outcome::Renamed) {
            EXPECT_EQ(r.newPath, dir / "holiday.mp4");
            EXPECT_EQ(test::readText(r.newPath), "movie");
            EXPECT_FALSE(fs::exists(source));
        } else {
            EXPECT_EQ(test::readText(source), "movie");  // the file stays as it was
        }
        EXPECT_EQ(test::readText(dir / "taken.mp4"), "the user's");
        EXPECT_TRUE(fs::is_empty(dir / "x"));
    }
}

TEST(MovieFiles, RenameOfAMissingFileSaysWhy) {
    test::TempDir dir("movie-files");
    const RenameResult r = renameMovie(dir / "gone.mp4", "new", dir.path());
    EXPECT_EQ(r.outcome, Outcome::Failed);
    // The system's message for a missing file is passed through as the error text.
    EXPECT_EQ(r.error, "No such file or directory");
}

TEST(MovieFiles, CopiesUnderAFreeNameAndNeverOverAFile) {
    test::TempDir dir("movie-files");
    const fs::path source = dir / "rec001.mp4";
    // 3 << 20 is 3,145,728 bytes.
    writeFile(source, std::string(3 << 20, 'v'));  // larger than one copy block
    const fs::path videos = dir / "Videos" / "new";  // missing: created

    const CopyResult first = copyMovieInto(source, videos);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.path, videos / "rec001.mp4");
    EXPECT_EQ(test::readText(first.path), test::readText(source));

    // rec001.mp4 is taken by the first copy and "rec001 (2).mp4" by a user file, so the next free
    // name is "(3)". The user's file must keep its text.
    writeFile(videos / "rec001 (2).mp4", "the user's");
    const CopyResult second = copyMovieInto(source, videos);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.path, videos / "rec001 (3).mp4");
    EXPECT_EQ(test::readText(videos / "rec001 (2).mp4"), "the user's");
    EXPECT_EQ(fs::file_size(second.path), fs::file_size(source));

    // Nothing but the copies: no temporary file is left.
    int files = 0;
    for (const auto& e : fs::directory_iterator(videos)) {
        // A name starting with a dot is taken as a leftover temporary file.
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        ++files;
    }
    // The two copies and the user's "(2)" file.
    EXPECT_EQ(files, 3);
}

TEST(MovieFiles, ACopyThatCannotBeMadeSaysWhyAndLeavesNothing) {
    test::TempDir dir("movie-files");
    ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0644), 0);
    const fs::path videos = dir / "Videos";
    struct Case {
        fs::path source;
        std::string words;
    };
    // The FIFO must be refused, since opening it for reading would wait for a writer. The missing
    // file must report the system's message.
    for (const Case& c : {Case{dir / "pipe.mp4", "is not a regular file"},
                          Case{dir / "missing.mp4", "No such file or directory"}}) {
        SCOPED_TRACE(c.source.string());
        const CopyResult r = copyMovieInto(c.source, videos);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.words), std::string::npos) << r.error;
        // is_empty throws for a path that does not exist, so Videos must exist after a failed copy
        // and hold nothing.
        EXPECT_TRUE(fs::is_empty(videos));
    }
}

}  // namespace
}  // namespace trevalo
