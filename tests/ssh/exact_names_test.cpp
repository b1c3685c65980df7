// Every command that takes back a name the page was given acts on the name's
// exact bytes: the page has the text with U+FFFD and the bytes in base64
// beside it, and sends both. A table of those commands, over the SFTP
// fixture server and local files in a temporary folder, × the classes of
// bytes that are not UTF-8.

#include "commands/dispatcher.hpp"
#include "commands/managed_state.hpp"
#include "commands/registry.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "panes/fake_sink.hpp"
#include "panes/panes.hpp"
#include "ssh/sftp_commands.hpp"
#include "ssh/sftp_fixture.hpp"

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include <future>

namespace corvella::ssh {
namespace {

using namespace testing;
namespace bj = boost::json;

struct ByteClass {
  const char* what;
  std::string bytes;
};

const ByteClass kClasses[] = {
    {"lone continuation byte", "\x80"},
    {"overlong form", "\xC0\xAF"},
    {"encoded surrogate", "\xED\xA0\x80"},
    {"cut sequence", "\xE2\x82"},
    {"0xFE and 0xFF", "\xFE\xFF"},
};

// The arguments as the page sends them back: each name as the text the
// page was given (through the writer that makes every text the page reads)
// and, from the same answer, its bytes.
bj::value page_args(std::initializer_list<std::pair<std::string_view, bj::value>> plain,
                    std::initializer_list<std::pair<std::string_view, std::string>> names) {
  bj::object given;
  for (const auto& [key, bytes] : names) json::put_text(given, key, bytes);
  auto read = json::parse(json::to_string(given));
  EXPECT_TRUE(read.has_value());
  bj::object out = read ? read->as_object() : bj::object();
  for (const auto& [key, bytes] : names) {
    EXPECT_TRUE(out.contains(std::string(key) + "Bytes")) << key;
    EXPECT_NE(out.at(key).as_string(), bytes) << "the text is what the page shows, not the name";
  }
  for (const auto& [key, v] : plain) out[key] = v;
  return out;
}

class ExactNames : public SftpTest {
 protected:
  void SetUp() override {
    SftpTest::SetUp();
    auto deps = std::make_shared<SftpDeps>();
    deps->dial = options_;
    deps->server_params = [this](std::string_view id) -> std::expected<config::ConnectParams, std::string> {
      if (id == "srv") return params_for(server_);
      return std::unexpected(std::string("server not found"));
    };
    deps->transfer.events = &sink_;
    deps->transfer.blocking = rt_.executor();
    deps->settings.reply_limit = corvella::testing::kPatience;
    register_sftp_commands(registry_, deps, std::make_shared<SftpManager>());
    local_ = make_temp_dir("exactlocal");
    panes_ = panes::make_pane_services(sink_, local_ / ".data", rt_.executor(), rt_.executor());
    panes::register_commands(registry_, panes_);
  }
  void TearDown() override {
    rt_.stop();
    std::error_code ec;
    fs::remove_all(local_, ec);
    SftpTest::TearDown();
  }

  commands::Result call(std::string_view name, const bj::value& args) {
    std::promise<commands::Result> answered;
    auto got = answered.get_future();
    commands::Reply reply([&answered](commands::Result r) { answered.set_value(std::move(r)); });
    EXPECT_TRUE(dispatcher_.dispatch(name, args, "sftp", reply));
    return got.get();
  }
  void ok(std::string_view name, const bj::value& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
  }
  // The one entry of a listing, with its exact name as its bytes say.
  static std::string only_name(const commands::Result& listed) {
    EXPECT_TRUE(listed.has_value()) << (listed ? "" : listed.error());
    if (!listed || listed->as_array().size() != 1) return "";
    auto name = json::text_bytes(listed->as_array()[0].as_object(), "name");
    return name.value_or("");
  }

  panes::testing::FakeSink sink_;
  std::shared_ptr<panes::PaneServices> panes_;
  fs::path local_;
  commands::Registry registry_;
  commands::ManagedState state_;
  commands::Dispatcher dispatcher_{registry_, state_, rt_.executor()};
};

TEST_F(ExactNames, EverySftpCommandActsOnTheExactBytes) {
  auto connected = call("sftp_connect", bj::object{{"serverId", "srv"}});
  ASSERT_TRUE(connected.has_value()) << connected.error();
  const std::string id(connected->as_object().at("id").as_string());
  for (const auto& c : kClasses) {
    SCOPED_TRACE(c.what);
    const std::string folder = (files_ / ("dir" + c.bytes)).string();
    const std::string name = folder + "/caf" + c.bytes + ".txt";
    put("dir" + c.bytes + "/caf" + c.bytes + ".txt", std::string("remote ") + c.what);

    auto listed = call("sftp_list", page_args({{"id", bj::value(id)}}, {{"path", folder}}));
    EXPECT_EQ(only_name(listed), "caf" + c.bytes + ".txt");

    const fs::path down = local_ / ("down" + c.bytes);
    ok("sftp_download", page_args({{"id", bj::value(id)}}, {{"remote", name}, {"local", down.string()}}));
    EXPECT_EQ(read_text(down), std::string("remote ") + c.what);

    const std::string up = folder + "/up" + c.bytes;
    ok("sftp_upload", page_args({{"id", bj::value(id)}}, {{"local", down.string()}, {"remote", up}}));
    EXPECT_EQ(read_text(up), std::string("remote ") + c.what);

    const std::string renamed = folder + "/re" + c.bytes;
    ok("sftp_rename", page_args({{"id", bj::value(id)}}, {{"from", up}, {"to", renamed}}));
    EXPECT_FALSE(fs::exists(up));
    EXPECT_TRUE(fs::exists(renamed));

    ok("sftp_remove", page_args({{"id", bj::value(id)}, {"isDir", false}}, {{"path", renamed}}));
    EXPECT_FALSE(fs::exists(renamed));

    const std::string made = folder + "/new" + c.bytes;
    ok("sftp_mkdir", page_args({{"id", bj::value(id)}}, {{"path", made}}));
    EXPECT_TRUE(fs::is_directory(made));
    ok("sftp_remove", page_args({{"id", bj::value(id)}, {"isDir", true}}, {{"path", made}}));
    EXPECT_FALSE(fs::exists(made));
    // Nothing was made under the shown text.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

TEST_F(ExactNames, EveryLocalFileCommandActsOnTheExactBytes) {
  for (const auto& c : kClasses) {
    SCOPED_TRACE(c.what);
    const fs::path folder = local_ / ("dir" + c.bytes);
    ok("local_mkdir", page_args({}, {{"path", folder.string()}}));
    ASSERT_TRUE(fs::is_directory(folder));

    const fs::path file = folder / ("caf" + c.bytes + ".txt");
    ok("save_text_file", page_args({{"contents", bj::value(c.what)}}, {{"path", file.string()}}));
    EXPECT_EQ(read_text(file), c.what);
    auto read = call("read_text_file", page_args({}, {{"path", file.string()}}));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->as_string(), c.what);

    EXPECT_EQ(only_name(call("local_list", page_args({}, {{"path", folder.string()}}))), file.filename().string());
    EXPECT_EQ(only_name(call("list_local_dir", page_args({}, {{"path", folder.string()}}))), file.filename().string());

    const fs::path renamed = folder / ("re" + c.bytes);
    ok("local_rename", page_args({}, {{"from", file.string()}, {"to", renamed.string()}}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_text(renamed), c.what);

    // A list takes one bytes entry a text, "" where the text is the name.
    bj::object given;
    given["paths"] = bj::array{bj::value(renamed.string()), bj::value((folder / "plain").string())};
    given["pathsBytes"] = bj::array{bj::value(base64::encode(renamed.string())), bj::value("")};
    auto exist = call("paths_exist", given);
    ASSERT_TRUE(exist.has_value()) << exist.error();
    EXPECT_EQ(json::to_string(*exist), "[true,false]");
  }
}

TEST_F(ExactNames, ALocalPaneOpensItsShellInTheExactFolder) {
  for (const auto& c : kClasses) {
    SCOPED_TRACE(c.what);
    const fs::path folder = local_ / ("tab" + c.bytes);
    fs::create_directories(folder);
    const fs::path out = local_ / "pwd.out";
    fs::remove(out);
    // The shell writes where it is; the page sent the folder as it was given it.
    bj::object params{{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}, {"env", bj::array{}}, {"admin", false},
                      {"startup", "pwd -P > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" +
                                      out.string() + "'"}};
    auto opened = call("local_connect", page_args({{"params", params}}, {{"cwd", folder.string()}}));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(corvella::testing::eventually([&] { return fs::exists(out); })) << "the shell never wrote its folder";
    EXPECT_EQ(read_text(out), fs::canonical(folder).string() + "\n");
    ok("ssh_disconnect", bj::object{{"sessionId", opened->as_string()}});
  }
  // A folder sent as text alone is that text's bytes, as before.
  const fs::path plain = local_ / "plain";
  fs::create_directories(plain);
  const fs::path out = local_ / "plain.out";
  bj::object params{{"cols", 80}, {"rows", 24}, {"shell", "/bin/sh"}, {"env", bj::array{}}, {"admin", false},
                    {"startup", "pwd -P > '" + out.string() + ".part' && mv '" + out.string() + ".part' '" +
                                    out.string() + "'"}};
  auto opened = call("local_connect", bj::object{{"params", params}, {"cwd", plain.string()}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(corvella::testing::eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(read_text(out), fs::canonical(plain).string() + "\n");
  ok("ssh_disconnect", bj::object{{"sessionId", opened->as_string()}});
}

TEST_F(ExactNames, BytesThatAreNotBase64OrDoNotMatchTheListAreRefused) {
  const std::string file = (local_ / "kept").string();
  write_text(file, "kept");
  auto bad = call("read_text_file", bj::object{{"path", file}, {"pathBytes", "not base64!"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("pathBytes"), std::string::npos) << bad.error();
  auto uneven = call("paths_exist", bj::object{{"paths", bj::array{bj::value(file)}}, {"pathsBytes", bj::array{}}});
  ASSERT_FALSE(uneven.has_value());
  EXPECT_NE(uneven.error().find("pathsBytes"), std::string::npos) << uneven.error();
  // Without bytes the text is the name.
  auto plain = call("read_text_file", bj::object{{"path", file}});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->as_string(), "kept");
}

}  // namespace
}  // namespace corvella::ssh
