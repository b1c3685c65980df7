#include "config/commands.hpp"
#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "config/store.hpp"
#include "support/keyring_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/tomllib.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

namespace corvella::config {
namespace {

class ConfigCommandsTest : public ::testing::Test {
 protected:
  ConfigCommandsTest() { register_commands(registry); }

  // Dispatches one call and runs whatever went to the pool; the one answer.
  commands::Result call(std::string_view name, std::string_view args, bool* answered_at_once = nullptr) {
    std::vector<commands::Result> got;
    commands::Reply reply([&](commands::Result r) { got.push_back(std::move(r)); });
    // Read as the page bridge reads a call's arguments.
    EXPECT_TRUE(dispatcher.dispatch(name, strict::parse_json_unique_keys(args).value(), "main", reply));
    if (answered_at_once) *answered_at_once = !got.empty();
    io.restart();
    io.run();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? std::unexpected(std::string("no answer")) : got.front();
  }

  testing::TempConfigHome home;
  commands::Registry registry;
  commands::ManagedState state;
  boost::asio::io_context io;
  commands::Dispatcher dispatcher{registry, state, io.get_executor()};
};

TEST_F(ConfigCommandsTest, SettingsArgumentErrorsAndSave) {
  EXPECT_EQ(call("save_settings", R"({})").error(),
            "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
  EXPECT_EQ(call("save_settings", R"({"settings":{"fontSize":14.5}})").error(),
            "invalid args `settings` for command `save_settings`: invalid type: floating point `14.5`, expected u32 "
            "for key `fontSize`");
  EXPECT_FALSE(std::filesystem::exists(home.store()));
  ASSERT_TRUE(call("save_settings", R"({"settings":{"theme":"x","extra":1}})"));
  const auto doc = call("load_config", R"({"ignored":true})");
  ASSERT_TRUE(doc);
  const auto& settings = doc->at("settings").as_object();
  EXPECT_EQ(settings.size(), 95u);
  EXPECT_EQ(settings.at("theme"), "x");
  EXPECT_EQ(settings.at("useDaemon"), false);
  EXPECT_FALSE(settings.contains("extra"));
}

// TOML has inf and nan, so a hand-edited store can hold them, and a command
// can carry a number too large for a double (1e400). Neither may reach the
// page as null: the page sends back what it was given, and a null number is
// refused, so the user could never save again. The store reads such a key
// as absent and says so on stderr; a command refuses it by name. After
// each, the page's own save goes through and the file holds only finite
// numbers, as Python's tomllib reads it.
TEST_F(ConfigCommandsTest, NonFiniteNumbersNeverBlockSaving) {
  const std::string settings = "version = 4\n[settings]\nfontSize = 16\n";
  const std::string project = settings + "[[projects]]\npath = '/p'\ncoord = true\n";
  const std::string snippet =
      settings + "[[snippets]]\nid = 's'\nname = 'n'\nbody = 'b'\n[snippets.schedule]\n";
  struct Case {
    const char* name;
    std::string store;    // read by load_config
    const char* command;  // or sent with `args` and refused
    const char* args;
    std::string key;  // what the warning or the refusal names
  } cases[] = {
      {"inf under settings", settings + "budgetUsd = inf\n", nullptr, nullptr, "settings.budgetUsd"},
      {"-inf under settings", settings + "budgetUsd = -inf\n", nullptr, nullptr, "settings.budgetUsd"},
      {"nan under settings", settings + "budgetUsd = nan\n", nullptr, nullptr, "settings.budgetUsd"},
      {"nan in a 32-bit setting", settings + "lineHeight = +nan\n", nullptr, nullptr, "settings.lineHeight"},
      {"inf under a project", project + "budgetUsd = inf\n", nullptr, nullptr, "projects[0].budgetUsd"},
      {"-inf under a project", project + "budgetUsd = -inf\n", nullptr, nullptr, "projects[0].budgetUsd"},
      {"nan under a project", project + "budgetUsd = nan\n", nullptr, nullptr, "projects[0].budgetUsd"},
      {"inf in a stored schedule", snippet + "enabled = true\ngraceMin = inf\n", nullptr, nullptr,
       "snippets[0].schedule.graceMin"},
      {"1e400 in a snippet schedule", "", "save_snippets",
       R"({"snippets":[{"name":"n","body":"b","schedule":{"enabled":true,"graceMin":1e400}}]})",
       "[0].schedule.graceMin"},
      {"1e400 as a project budget", "", "save_projects",
       R"({"projects":[{"path":"/p","coord":true,"budgetUsd":1e400,"daemon":false}]})", "[0].budgetUsd"},
      {"-1e400 as the settings budget", "", "save_settings", R"({"settings":{"budgetUsd":-1e400}})",
       "budgetUsd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.store());
    if (c.command) {
      auto refused = call(c.command, c.args);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().find("finite number for key `" + c.key + "`"), std::string::npos)
          << refused.error();
      EXPECT_FALSE(std::filesystem::exists(home.store())) << "nothing was stored";
    } else {
      home.write_store(c.store);
      ::testing::internal::CaptureStderr();
      auto doc = call("load_config", "{}");
      const std::string warned = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_NE(warned.find(home.store().string()), std::string::npos) << warned;
      EXPECT_NE(warned.find("`" + c.key + "`"), std::string::npos) << warned;
      const auto& s = doc->at("settings").as_object();
      for (const auto& kv : s) EXPECT_FALSE(kv.value().is_null()) << kv.key();
      EXPECT_EQ(s.at("fontSize"), 16) << "the other settings are kept";
      EXPECT_EQ(s.at("budgetUsd").as_double(), 0.0);
      EXPECT_EQ(s.at("lineHeight").as_double(), 1.0);
      for (const auto& p : doc->at("projects").as_array()) {
        EXPECT_EQ(p.at("budgetUsd").as_double(), 0.0);
        EXPECT_EQ(p.at("path"), "/p");
      }
      for (const auto& sn : doc->at("snippets").as_array())
        EXPECT_EQ(json::to_string(sn.at("schedule")), R"({"enabled":true})");

      // The page saves back what it was given.
      auto saved = call("save_settings", "{\"settings\":" + json::to_string(doc->at("settings")) + "}");
      EXPECT_TRUE(saved) << saved.error();
      saved = call("save_projects", "{\"projects\":" + json::to_string(doc->at("projects")) + "}");
      EXPECT_TRUE(saved) << saved.error();
      saved = call("save_snippets", "{\"snippets\":" + json::to_string(doc->at("snippets")) + "}");
      EXPECT_TRUE(saved) << saved.error();
      ::testing::internal::CaptureStderr();
      ASSERT_TRUE(call("load_config", "{}"));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the save wrote finite numbers";
    }
    auto saved = call("save_settings", R"({"settings":{"fontSize":16}})");
    EXPECT_TRUE(saved) << saved.error();
    const auto floats = testing::tomllib_floats(home.store());
    ASSERT_EQ(floats.count("unreadable"), 0u) << floats.at("unreadable");
    EXPECT_EQ(floats.at("settings.budgetUsd"), "0.0");
    for (const auto& [key, value] : floats)
      EXPECT_TRUE(value != "inf" && value != "-inf" && value != "nan") << key << " = " << value;
  }
}

// Deleting a server reaches the Secret Service: a private one, never the
// machine's own keyring. It is started before the fixture's home, as it
// points the process's own folders at a home of its own.
class ConfigKeyringCommandsTest : public ConfigCommandsTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(corvella::testing::shared_private_keyring(), "") << "no private keyring";
  }
};

TEST_F(ConfigKeyringCommandsTest, ServersFoldersAndPath) {
  auto saved = call("save_server", R"({"server":{"name":"a","folder":"F","port":2022}})");
  ASSERT_TRUE(saved) << saved.error();
  const std::string id(saved->at("id").as_string());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(saved->at("folder"), "F");
  EXPECT_FALSE(saved->as_object().contains("parent"));
  EXPECT_EQ(call("save_server", R"({"server":{"host":"h"}})").error(),
            "invalid args `server` for command `save_server`: missing field `name`");
  ASSERT_TRUE(call("save_folders", R"({"folders":["G","F","G"]})"));
  ASSERT_TRUE(call("save_server_order", R"({"ids":[]})"));
  auto doc = call("load_config", "{}");
  ASSERT_TRUE(doc);
  EXPECT_EQ(json::to_string(doc->at("folders")), R"([{"name":"G"},{"name":"F"}])");
  EXPECT_EQ(doc->at("servers").as_array().size(), 1u);
  EXPECT_EQ(call("config_path", "{}").value().as_string(), home.store().string());
  bool at_once = true;
  ASSERT_TRUE(call("delete_server", R"({"id":")" + id + R"("})", &at_once));
  EXPECT_FALSE(at_once) << "delete_server reaches the Secret Service, so it runs on the pool";
  EXPECT_TRUE(call("load_config", "{}")->at("servers").as_array().empty());
}

TEST_F(ConfigCommandsTest, SecretCommandsRunOnThePool) {
  bool at_once = true;
  auto r = call("has_secret", R"({"serverId":"gateway-token"})", &at_once);
  EXPECT_FALSE(at_once);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("reserved"), std::string::npos);
  bool lang_at_once = false;
  ASSERT_TRUE(call("set_ui_lang", R"({"lang":"ja"})", &lang_at_once));
  EXPECT_TRUE(lang_at_once);
}

// What Python's tomllib reads as settings.budgetUsd and settings.lineHeight
// of each file, in its shortest round-trip form, one file a line.
std::vector<std::pair<std::string, std::string>> tomllib_numbers(
    const std::vector<std::filesystem::path>& files) {
  std::string cmd =
      "python3 -c 'import sys,tomllib\n"
      "for p in sys.argv[1:]:\n"
      "  s=tomllib.load(open(p,\"rb\"))[\"settings\"]\n"
      "  print(repr(s[\"budgetUsd\"]), repr(s[\"lineHeight\"]))'";
  for (const auto& f : files) cmd += " " + f.string();
  std::vector<std::pair<std::string, std::string>> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char a[64], b[64];
  while (std::fscanf(p, "%63s %63s", a, b) == 2) out.emplace_back(a, b);
  ::pclose(p);
  return out;
}

std::uint64_t bits_of(std::string_view text) {
  double d = std::nan("");
  std::from_chars(text.data(), text.data() + text.size(), d);
  return std::bit_cast<std::uint64_t>(d);
}

// Random doubles (any bit pattern, and decimals of 16 and 17 digits such as
// money and millisecond times) and random 32-bit floats go in through
// save_settings and come back unchanged from load_config and from the file
// as Python's tomllib reads it.
TEST_F(ConfigCommandsTest, NumbersRoundTripExactly) {
  std::mt19937_64 rng(0x5eedf10a7);
  std::vector<double> doubles = {-995293.2880966481, 1700000000000.7415};
  std::vector<float> floats = {1.2f, 1.0f};
  while (doubles.size() < 160) {
    double d = 0;
    switch (doubles.size() % 3) {
      case 0:
        d = std::bit_cast<double>(rng());
        break;
      case 1:
        d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
        break;
      default:
        d = 1.7e12 + std::uniform_real_distribution<double>(0, 1e11)(rng);
    }
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(d) || !std::isfinite(f)) continue;
    doubles.push_back(d);
    floats.push_back(f);
  }

  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    std::string args = R"({"settings":{"budgetUsd":)";
    json::write_double(args, doubles[i]);
    args += R"(,"lineHeight":)";
    json::write_float(args, floats[i]);
    args += "}}";
    ASSERT_TRUE(call("save_settings", args)) << args;
    auto doc = call("load_config", "{}");
    ASSERT_TRUE(doc) << doc.error();
    const auto& settings = doc->at("settings");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(settings.at("budgetUsd").to_number<double>()),
              std::bit_cast<std::uint64_t>(doubles[i]))
        << args;
    EXPECT_EQ(static_cast<float>(settings.at("lineHeight").to_number<double>()), floats[i]) << args;
    files.push_back(home.root() / (std::to_string(i) + ".toml"));
    std::filesystem::copy_file(home.store(), files.back());
  }

  const auto read = tomllib_numbers(files);
  ASSERT_EQ(read.size(), doubles.size()) << "tomllib read every file";
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(bits_of(read[i].first), std::bit_cast<std::uint64_t>(doubles[i])) << read[i].first;
    EXPECT_EQ(static_cast<float>(std::bit_cast<double>(bits_of(read[i].second))), floats[i])
        << read[i].second;
  }
}

}  // namespace
}  // namespace corvella::config
