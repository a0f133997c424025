/*
 * Tests how AppFolders::home picks its folder from TREVALO_HOME, XDG_DATA_HOME and HOME, and that
 * documents() and temporary() are created beneath it. Each variable is set through an EnvVar,
 * which restores the earlier value or unsets it on destruction, so no test leaks its environment
 * into another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "AppFolders.h"

namespace trevalo {
namespace {

// Sets or clears an environment variable for the life of the object.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value unsets the variable, which lets a case mark it as absent.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

struct HomeCase {
    const char* name;
    const char* trevaloHome;
    const char* xdgDataHome;
    const char* home;
    const char* expected;
};

// Makes gtest print the case's name in failure messages instead of the struct's raw bytes.
void PrintTo(const HomeCase& c, std::ostream* os) {
    *os << c.name;
}

class AppFoldersHome : public ::testing::TestWithParam<HomeCase> {};

TEST_P(AppFoldersHome, PicksTheFirstVariableThatIsSet) {
    const HomeCase& c = GetParam();
    EnvVar a("TREVALO_HOME", c.trevaloHome);
    EnvVar b("XDG_DATA_HOME", c.xdgDataHome);
    EnvVar h("HOME", c.home);
    EXPECT_EQ(AppFolders::home(), std::filesystem::path(c.expected));
}

// An empty TREVALO_HOME is skipped like an unset one, so resolution falls through to XDG_DATA_HOME
// with trevalo appended.
INSTANTIATE_TEST_SUITE_P(
    Env, AppFoldersHome,
    ::testing::Values(HomeCase{"TrevaloHome", "/t/home", "/x/data", "/u", "/t/home"},
                      HomeCase{"XdgDataHome", nullptr, "/x/data", "/u", "/x/data/trevalo"},
                      HomeCase{"EmptyTrevaloHome", "", "/x/data", "/u", "/x/data/trevalo"},
                      HomeCase{"Home", nullptr, nullptr, "/u", "/u/.local/share/trevalo"}),
    [](const auto& info) { return info.param.name; });

TEST(AppFolders, DocumentsAndTemporaryAreCreated) {
    const auto root =
        std::filesystem::temp_directory_path() / ("folders-" + std::to_string(getpid()));
    EnvVar a("TREVALO_HOME", root.c_str());
    EXPECT_EQ(AppFolders::documents(), root / "Documents");
    EXPECT_EQ(AppFolders::temporary(), root / "tmp");
    EXPECT_TRUE(std::filesystem::is_directory(root / "Documents"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "tmp"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace trevalo
