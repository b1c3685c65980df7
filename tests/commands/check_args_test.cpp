// Argument reading: which call is refused, and with which text.

#include "commands/dispatcher.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvella::commands {
namespace {

struct Case {
  const char* command;
  const char* args;   // JSON text
  const char* error;  // expected answer; empty when the arguments are accepted
};

const Case kCases[] = {
    // A missing key, and arguments that are not an object (every key missing).
    {"set_ui_lang", R"({})",
     "invalid args `lang` for command `set_ui_lang`: command set_ui_lang missing required key lang"},
    {"set_ui_lang", R"([])",
     "invalid args `lang` for command `set_ui_lang`: command set_ui_lang missing required key lang"},
    {"set_ui_lang", R"("ko")",
     "invalid args `lang` for command `set_ui_lang`: command set_ui_lang missing required key lang"},
    {"set_ui_lang", R"(null)",
     "invalid args `lang` for command `set_ui_lang`: command set_ui_lang missing required key lang"},
    {"context_menu_installed", R"(null)", ""},
    {"context_menu_installed", R"([1,2])", ""},
    // Null for a required key is a type error, not a missing key.
    {"set_ui_lang", R"({"lang":null})",
     "invalid args `lang` for command `set_ui_lang`: invalid type: null, expected a string"},
    {"set_ui_lang", R"({"lang":5})",
     "invalid args `lang` for command `set_ui_lang`: invalid type: integer `5`, expected a string"},
    {"set_ui_lang", R"({"lang":""})", ""},
    {"open_config", R"({"reveal":"true"})",
     "invalid args `reveal` for command `open_config`: invalid type: string \"true\", expected a boolean"},
    // Integers: range is "invalid value", a float or a string is "invalid type".
    {"set_taskbar_badge", R"({"count":0})", ""},
    {"set_taskbar_badge", R"({"count":4294967295})", ""},
    {"set_taskbar_badge", R"({"count":-1})",
     "invalid args `count` for command `set_taskbar_badge`: invalid value: integer `-1`, expected u32"},
    {"set_taskbar_badge", R"({"count":4294967296})",
     "invalid args `count` for command `set_taskbar_badge`: invalid value: integer `4294967296`, expected "
     "u32"},
    {"set_taskbar_badge", R"({"count":14.0})",
     "invalid args `count` for command `set_taskbar_badge`: invalid type: floating point `14.0`, expected "
     "u32"},
    {"set_taskbar_badge", R"({"count":"3"})",
     "invalid args `count` for command `set_taskbar_badge`: invalid type: string \"3\", expected u32"},
    {"forget_host_key", R"({"host":"h","port":65535})", ""},
    {"forget_host_key", R"({"host":"h","port":65536})",
     "invalid args `port` for command `forget_host_key`: invalid value: integer `65536`, expected u16"},
    {"ssh_ack", R"({"sessionId":"s","bytes":18446744073709551615})", ""},
    {"ssh_ack", R"({"sessionId":"s","bytes":-1})",
     "invalid args `bytes` for command `ssh_ack`: invalid value: integer `-1`, expected u64"},
    {"usage_detail", R"({"fromMs":-5,"toMs":9223372036854775807})", ""},
    {"usage_detail", R"({"fromMs":0,"toMs":9223372036854775808})",
     "invalid args `toMs` for command `usage_detail`: invalid value: integer `9223372036854775808`, expected "
     "i64"},
    // Optional keys: absent or null leave the value out; anything else is read.
    {"send_webhook", R"({"url":"https://h"})",
     "invalid args `text` for command `send_webhook`: command send_webhook missing required key text"},
    {"send_webhook", R"({"url":"https://h","text":"t"})", ""},
    {"send_webhook", R"({"url":"https://h","text":"t","format":null})", ""},
    {"send_webhook", R"({"url":"https://h","text":"t","format":7})",
     "invalid args `format` for command `send_webhook`: invalid type: integer `7`, expected a string"},
    {"local_reattach", R"({"sessionId":"d","since":1.5})",
     "invalid args `since` for command `local_reattach`: invalid type: floating point `1.5`, expected u64"},
    // The first parameter in reading order that fails is the one reported.
    {"send_webhook", R"({"text":1})",
     "invalid args `url` for command `send_webhook`: command send_webhook missing required key url"},
    // Extra keys change nothing; keys are case-sensitive.
    {"ssh_disconnect", R"({"sessionId":"a","id":"b"})", ""},
    {"ssh_disconnect", R"({"sessionid":"a"})",
     "invalid args `sessionId` for command `ssh_disconnect`: command ssh_disconnect missing required key "
     "sessionId"},
    // Lists of texts.
    {"usage_detail", R"({"fromMs":1,"toMs":2,"projects":["/a",1]})",
     "invalid args `projects` for command `usage_detail`: invalid type: integer `1`, expected a string"},
    {"usage_report", R"({"projects":"/a"})",
     "invalid args `projects` for command `usage_report`: invalid type: string \"/a\", expected a sequence"},
    {"usage_report", R"({"projects":[]})", ""},
    // Records: the reader of the owning subsystem checks the fields; here only
    // the outer shape.
    {"save_projects", R"({"projects":null})",
     "invalid args `projects` for command `save_projects`: invalid type: null, expected a sequence"},
    {"save_settings", R"({"settings":"x"})",
     "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected struct "
     "Settings"},
    {"save_settings", R"({"settings":{}})", ""},
    {"open_assistant_window", R"({"onTop":true})", ""},
    {"open_assistant_window", R"({"geom":null,"onTop":false})", ""},
    {"open_assistant_window", R"({"geom":[1,2,3,4],"onTop":false})", ""},
    {"open_assistant_window", R"({"geom":5,"onTop":false})",
     "invalid args `geom` for command `open_assistant_window`: invalid type: integer `5`, expected struct "
     "AssistantGeom"},
    {"review_git", R"({"cwd":"/r","cmds":{}})",
     "invalid args `cmds` for command `review_git`: invalid type: map, expected a sequence"},
    // Any JSON value, null included, but the key must be there.
    {"coord_dispatch", R"({"sessionId":"s","request":null})", ""},
    {"coord_dispatch", R"({"sessionId":"s"})",
     "invalid args `request` for command `coord_dispatch`: command coord_dispatch missing required key "
     "request"},
    // A number too large for a double reads as an infinity, which nothing
    // could store or show again: refused wherever it stands, by its key.
    {"coord_dispatch", R"({"sessionId":"s","request":[{"a":{"b":1e400}}]})",
     "invalid args `request` for command `coord_dispatch`: invalid value: a number beyond the range of a "
     "64-bit "
     "float, expected a finite number for key `[0].a.b`"},
    {"save_settings", R"({"settings":{"budgetUsd":-1e400}})",
     "invalid args `settings` for command `save_settings`: invalid value: a number beyond the range of a "
     "64-bit "
     "float, expected a finite number for key `budgetUsd`"},
    {"save_settings", R"({"settings":{"budgetUsd":1.7976931348623157e308}})", ""},
    // Managed state is never read from the arguments.
    {"coord_set_enabled", R"({"enabled":true})", ""},
};

TEST(CheckArgs, AcceptsOrRefusesWithTheWrappedText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const CommandSpec* row = find_command(c.command);
    ASSERT_NE(row, nullptr);
    auto args = json::parse(c.args);
    ASSERT_TRUE(args.has_value());
    const auto error = check_args(*row, *args);
    EXPECT_EQ(error.value_or(""), c.error);
  }
}

}  // namespace
}  // namespace corvella::commands
