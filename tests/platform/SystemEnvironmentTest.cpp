/*
 * Checks the POSIX system environment in two ways: the folder and home lookups run on injected
 * variables, while the process, host and variable queries ask the real system through the default
 * instance. WithVariables turns a map into the lookup function, so the folder table does not
 * depend on the variables of the test run.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/SystemEnvironment.h"

namespace {

using Platform::PosixSystemEnvironment;

PosixSystemEnvironment WithVariables(std::map<std::string, std::string> variables) {
  // The map is captured by value because the lookup outlives this call. A missing name yields
  // nullopt and a name set to "" yields an empty string; the table below has both.
  return PosixSystemEnvironment([variables](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

TEST(SystemEnvironment, UserFoldersFollowTheBaseDirectoryRules) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    std::string appData;
    std::string cache;
    std::string temp;
  };
  const Case cases[] = {
      {"home only", {{"HOME", "/home/ann"}}, "/home/ann/.local/share", "/home/ann/.cache", "/tmp"},
      {"xdg set",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data/"}, {"XDG_CACHE_HOME", "/c"}, {"TMPDIR", "/var/tmp/"}},
       "/data",
       "/c",
       "/var/tmp"},
      {"relative xdg ignored",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}, {"TMPDIR", ""}},
       "/home/ann/.local/share",
       "/home/ann/.cache",
       "/tmp"},
      {"root home", {{"HOME", "/"}}, "/.local/share", "/.cache", "/tmp"},
  };
  for (const auto& c : cases) {
    auto env = WithVariables(c.variables);
    // A missing folder shows up as "?" in the failure message instead of an empty optional being
    // dereferenced.
    EXPECT_EQ(env.ApplicationDataFolder().value_or("?"), c.appData) << c.what;
    EXPECT_EQ(env.CacheFolder().value_or("?"), c.cache) << c.what;
    EXPECT_EQ(env.TemporaryFolder(), c.temp) << c.what;
  }
}

TEST(SystemEnvironment, WithoutHomeTheUserDatabaseIsAsked) {
  auto env = WithVariables({});
  // Every account in the user database has a home entry, even if it is "/".
  ASSERT_TRUE(env.HomeFolder().has_value());
  EXPECT_TRUE(env.HomeFolder()->starts_with("/"));
}

TEST(SystemEnvironment, ProcessesAndHost) {
  auto& env = Platform::SystemEnvironment::Default();
  EXPECT_GT(env.ProcessId(), 0);
  EXPECT_TRUE(env.IsProcessAlive(env.ProcessId()));
  EXPECT_TRUE(env.IsProcessAlive(1)) << "init exists and belongs to root";
  // To the POSIX kill call, 0 and negative numbers address process groups, so they must not pass
  // for a living process.
  EXPECT_FALSE(env.IsProcessAlive(0));
  EXPECT_FALSE(env.IsProcessAlive(-5));
  EXPECT_FALSE(env.IsProcessAlive(0x3FFFFFFF)) << "above the kernel's pid limit";
  EXPECT_FALSE(env.HostName().empty());
  EXPECT_EQ(env.GetVariable("KEPTORA_SURELY_UNSET_VARIABLE"), std::nullopt);
}

}  // namespace
