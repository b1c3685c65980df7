#include "commands/dispatcher.hpp"
#include "common/json.hpp"
#include "config/commands.hpp"
#include "config/store.hpp"
#include "support/temp_home.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace corvella::config {
namespace {

class ConfigCommandsTest : public ::testing::Test {
 protected:
  ConfigCommandsTest() { register_commands(registry); }

  // Dispatches one call and runs whatever went to the pool; the one answer.
  commands::Result call(std::string_view name, std::string_view args, bool* answered_at_once = nullptr) {
    std::vector<commands::Result> got;
    commands::Reply reply([&](commands::Result r) { got.push_back(std::move(r)); });
    EXPECT_TRUE(dispatcher.dispatch(name, json::parse(args).value(), "main", reply));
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

TEST_F(ConfigCommandsTest, ServersFoldersAndPath) {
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

}  // namespace
}  // namespace corvella::config
