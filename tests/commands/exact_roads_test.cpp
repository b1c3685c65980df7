// A name or path the page was given from outside comes back with its exact
// bytes, and the command reads it only through Args::exact and its kin. The
// schema says of every parameter that names a path whether it is one (the
// generator refuses a path parameter that does not say); this scan of the
// sources fails when a handler of such a command reads the text alone.

#include "commands/command.hpp"
#include "support/source_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace corvella::commands {
namespace {

namespace fs = std::filesystem;

// Each command's exact parameters, from the generated table.
std::map<std::string, std::set<std::string>> exact_keys() {
  std::map<std::string, std::set<std::string>> out;
  for (const CommandSpec& c : all_commands())
    for (std::size_t i = 1; i < c.args.size(); ++i)
      if (c.args[i].kind == Kind::bytes || c.args[i].kind == Kind::bytes_list)
        out[std::string(c.name)].insert(std::string(c.args[i - 1].key));
  return out;
}

struct Registration {
  fs::path file;
  std::string body;  // from its add(...) to the next registration
  std::string whole;  // the file, for helpers the body hands the call to
};

std::map<std::string, Registration> registrations() {
  std::map<std::string, Registration> out;
  const std::regex add(R"re(\.add(?:_async)?\(\s*"([a-z_]+)")re");
  corvella::testing::walk_src({".cpp"}, [&](const corvella::testing::SourceFile& f) {
    const std::string& text = f.text;
    std::vector<std::pair<std::size_t, std::string>> at;
    for (std::sregex_iterator m(text.begin(), text.end(), add), end; m != end; ++m)
      at.emplace_back(static_cast<std::size_t>(m->position(0)), (*m)[1].str());
    for (std::size_t i = 0; i < at.size(); ++i) {
      const std::size_t stop = i + 1 < at.size() ? at[i + 1].first : text.size();
      out[at[i].second] = {f.path, text.substr(at[i].first, stop - at[i].first), text};
    }
  });
  return out;
}

TEST(ExactRoads, TheNamesFromOutsideAreTheSchemasExactParameters) {
  // The commands that take back a name the page listed, a folder it was
  // handed or a path a pane reported: all of them carry the bytes.
  const std::map<std::string, std::set<std::string>> expected = {
      {"sftp_list", {"path"}},          {"sftp_mkdir", {"path"}},       {"sftp_rename", {"from", "to"}},
      {"sftp_remove", {"path"}},        {"sftp_upload", {"local", "remote"}},
      {"sftp_download", {"local", "remote"}}, {"sftp_edit_open", {"path"}},
      {"local_list", {"path"}},         {"list_local_dir", {"path"}},   {"local_mkdir", {"path"}},
      {"local_rename", {"from", "to"}}, {"local_reveal", {"path"}},     {"local_trash", {"path"}},
      {"read_text_file", {"path"}},     {"save_text_file", {"path"}},   {"paths_exist", {"paths"}},
      {"upload_local_image", {"path"}}, {"upload_dropped", {"paths"}},  {"session_log_local", {"path"}},
      {"session_log_remote", {"path"}}, {"session_reply_remote", {"path"}},
      {"session_reply_remote_id", {"cwd"}}, {"assistant_pane_result", {"cwd"}},
      {"fanout_git", {"cwd"}},          {"fanout_run", {"cwd"}},        {"fanout_snapshot", {"cwd"}},
      {"review_git", {"cwd"}},          {"gh_exec", {"cwd"}},           {"backlog_files", {"top"}},
      {"local_connect", {"cwd"}},       {"ssh_connect", {"cwd"}},
      {"worktree_probe", {"path"}},     {"worktree_prep", {"path"}},    {"worktree_list", {"path"}},
  };
  EXPECT_EQ(exact_keys(), expected);
}

TEST(ExactRoads, EveryHandlerReadsItsExactParametersByTheirBytes) {
  const auto regs = registrations();
  for (const auto& [command, keys] : exact_keys()) {
    SCOPED_TRACE(command);
    auto r = regs.find(command);
    ASSERT_NE(r, regs.end()) << "no handler registers " << command;
    for (const auto& key : keys) {
      SCOPED_TRACE(key);
      const std::regex plain(R"(args\.(text|opt_text|texts|opt_texts)\(\s*")" + key + R"("\s*\))");
      const std::regex exact(R"(args\.(exact|opt_exact|exact_list|opt_exact_list)\(\s*")" + key + R"("\s*\))");
      EXPECT_FALSE(std::regex_search(r->second.body, plain))
          << r->second.file << ": reads `" << key << "` as its text, not its exact bytes";
      // A handler may hand the call to a helper of its own file.
      EXPECT_TRUE(std::regex_search(r->second.body, exact) || std::regex_search(r->second.whole, exact))
          << r->second.file << ": never reads `" << key << "` by Args::exact";
    }
  }
}

}  // namespace
}  // namespace corvella::commands
