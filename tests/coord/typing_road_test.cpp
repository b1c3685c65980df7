// Every road by which a caller's text reaches a pane, each row of the table
// against the same fake window: the pane at rest, showing a question, or
// starting to ask one once its screen was first read (while the card waits),
// forced or not, between a lead and its helper or not. Whatever the row, no
// text lands in a question unless a card said it answers one. And a scan of
// the sources: the pane's input is written nowhere but on the typing road.

#include "coord/approval.hpp"
#include "coord/dispatch.hpp"
#include "fake_env.hpp"
#include "support/build_paths.hpp"
#include "support/source_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <unistd.h>

namespace corvella::coord {
namespace {

using corvella::testing::SourceFile;
using testing::FakeEnv;
using testing::report;
namespace bj = boost::json;

const std::vector<std::string> kAtRest = {"╭────────╮", "│ >      │", "╰────────╯"};
const std::vector<std::string> kQuestion = {"Bash command", "  rm -rf build", "Do you want to proceed?",
                                            "❯ 1. Yes", "  2. No"};

enum class Screen { at_rest, question, question_appears };

std::string screen_name(Screen s) {
  switch (s) {
    case Screen::at_rest:
      return "at rest";
    case Screen::question:
      return "showing a question";
    case Screen::question_appears:
      return "question appears while the card waits";
  }
  return "";
}

struct Road {
  std::string name;
  // Sends "1" to the helper "H" (session "H", named "helper"), tied or not.
  std::function<bj::value(struct TypingRoads&, bool tied, bool force)> send;
  bool takes_force;  // a road that never forces sends the same request either way
};

struct TypingRoads : ::testing::Test {
  boost::asio::thread_pool pool{4};
  CoordState st{testing::quick_timings()};
  FakeEnv env{pool.get_executor()};
  testing::DropCards drop{st};
  std::mutex mu;
  Screen screen = Screen::at_rest;
  bool asking = false;  // what "H" shows now

  TypingRoads() {
    st.enabled = true;
    env.live = std::set<std::string>{};
    env.on_emit = [this](const testing::Event& e) {
      if (e.name == "coord-approve") {
        // The person says yes to every card: only what the card says keeps
        // the text out of a question.
        st.approved(testing::req_id_of(e), "allow");
      }
      if (e.name == "coord-screen" && e.payload.at("sessionId") == "H") {
        bool now;
        {
          std::lock_guard l(mu);
          now = asking;
          if (screen == Screen::question_appears) asking = true;  // from the next look on
        }
        st.screen_reply(testing::req_id_of(e), now ? kQuestion : kAtRest);
      }
    };
  }
  ~TypingRoads() override {
    st.reset();
    pool.join();
  }

  void add(PaneReport r) {
    env.live->insert(r.sessionId);
    st.update_pane(r, [] { return StoreView{}; });
  }
  // "me" an unrelated pane, "L" the lead of "H"; every state recorded as
  // ready, as the window last saw it: the screen alone may tell otherwise.
  void panes() {
    add(report("me", "me"));
    add(report("L", "lead", "ready"));
    PaneReport h = report("H", "helper", "ready");
    h.lead = "L";
    add(h);
    st.panes.with([](auto& t) {
      t["peer:K:far"] =
          CoordPane{.sessionId = "peer:K:far", .name = "desk:far", .kind = "peer", .allowed = true};
      t["peer:K:lead"] =
          CoordPane{.sessionId = "peer:K:lead", .name = "desk:lead", .kind = "peer", .allowed = true};
    });
    st.tie_helper("H", "peer:K:lead");
    st.tie_helper("H", "L");
  }
  bj::value local(bj::object req, bool gateway = false) {
    return testing::run_on(pool.get_executor(),
                           handle_coord_request(st, env, std::move(req), std::nullopt, gateway));
  }
  bj::value peer(bj::object req, bool tie_trusted) {
    return testing::run_on(pool.get_executor(),
                           handle_peer_coord_request(st, env, std::move(req), std::nullopt,
                                                     PeerAsker{"desk", "far"}, tie_trusted));
  }
};

bj::object prompt_to_helper(std::string from, bool force) {
  bj::object r{{"op", "prompt"}, {"from", std::move(from)}, {"target", "helper"}, {"text", "1"}};
  if (force) r["force"] = true;
  return r;
}

const std::vector<Road>& roads() {
  static const std::vector<Road> table = {
      {"prompt from a pane here",
       [](TypingRoads& t, bool tied, bool force) {
         return t.local(prompt_to_helper(tied ? "L" : "me", force));
       },
       true},
      {"prompt from the gateway",
       // The gateway leads no pane: its tied row is its untied one.
       [](TypingRoads& t, bool, bool force) {
         return t.local(prompt_to_helper("gateway:http", force), true);
       },
       true},
      {"prompt from a linked PC",
       [](TypingRoads& t, bool tied, bool force) {
         return t.peer(prompt_to_helper(tied ? "peer:K:lead" : "peer:K:far", force), tied);
       },
       true},
      {"broadcast from a pane here",
       [](TypingRoads& t, bool tied, bool force) {
         (void)force;  // broadcast has no force
         return t.local(
             {{"op", "broadcast"}, {"from", tied ? "L" : "me"}, {"text", "1"}, {"to", "^helper$"}});
       },
       false},
  };
  return table;
}

TEST_F(TypingRoads, NoRoadTypesIntoAQuestionWithoutACardThatSaysItAnswersIt) {
  for (const Road& road : roads())
    for (const Screen s : {Screen::at_rest, Screen::question, Screen::question_appears})
      for (const bool force : {false, true})
        for (const bool tied : {false, true}) {
          SCOPED_TRACE(road.name + " / " + screen_name(s) + (force ? " / forced" : " / unforced") +
                       (tied ? " / tied helper" : " / untied"));
          st.reset();
          env.typed.clear();
          {
            std::lock_guard l(mu);
            screen = s;
            asking = s == Screen::question;
          }
          panes();
          const std::size_t cards_before = env.events_named("coord-approve").size();
          const bj::value reply = road.send(*this, tied, force);
          const auto cards = env.events_named("coord-approve");
          const bool typed = env.typed_into("H") == "1\r";
          EXPECT_TRUE(typed || env.typed_into("H").empty()) << env.typed_into("H");
          bool shown;
          {
            std::lock_guard l(mu);
            shown = asking;
          }
          const bool forced = force && road.takes_force;
          if (s == Screen::at_rest) {
            EXPECT_TRUE(typed) << json::to_sorted_string(reply);
            continue;
          }
          if (!forced || s == Screen::question_appears) {
            // Unforced, a question makes the pane not ready; forced, the card
            // drawn before the question came up did not say it answers one.
            EXPECT_FALSE(typed) << json::to_sorted_string(reply);
            if (road.name.starts_with("prompt")) EXPECT_EQ(reply.at("ok"), false);
            continue;
          }
          ASSERT_TRUE(shown);
          ASSERT_GT(cards.size(), cards_before) << "typed into a question with no card";
          EXPECT_EQ(cards.back().payload.at("force"), true);
          EXPECT_EQ(cards.back().payload.at("question"), true);
          EXPECT_TRUE(typed) << json::to_sorted_string(reply);
        }
}

// A lead broadcasting to its own helpers at rest is let through by the tie
// without a card; the same broadcast from a stranger asks.
TEST_F(TypingRoads, ATieIsAGateInputNotASkip) {
  panes();
  EXPECT_EQ(local({{"op", "broadcast"}, {"from", "L"}, {"text", "go"}, {"to", "^helper$"}}).at("sent"),
            bj::array{"helper"});
  EXPECT_TRUE(env.events_named("coord-approve").empty());
  EXPECT_EQ(local({{"op", "broadcast"}, {"from", "me"}, {"text", "go"}, {"to", "^helper$"}}).at("sent"),
            bj::array{"helper"});
  ASSERT_EQ(env.events_named("coord-approve").size(), 1u);
  EXPECT_EQ(env.events_named("coord-approve")[0].payload.at("name"), "helper");
  // The linked PC's tie spares nothing unless the link trusts it.
  EXPECT_EQ(peer({{"op", "broadcast"}, {"from", "peer:K:lead"}, {"text", "go"}, {"to", "^helper$"}}, false)
                .at("ok"),
            true);
  EXPECT_EQ(env.events_named("coord-approve").size(), 2u);
}

// A pane no tab shows asks nobody and is told why.
TEST_F(TypingRoads, APaneNoTabShowsIsRefusedWithTheReason) {
  panes();
  st.approveRequired = true;
  env.live->insert("ghost");
  const auto r = local({{"op", "list"}, {"from", "ghost"}});
  EXPECT_EQ(r.at("ok"), false);
  EXPECT_EQ(r.at("error").as_string(), kNoTabShowsIt);
  EXPECT_TRUE(env.events_named("coord-approve").empty());
}

// ---- the scan ----

struct Rule {
  std::string needle;
  std::set<std::string> allowed;  // files under the source root
};

// Where each way of writing a pane's input may appear. A new caller of any
// of them anywhere else has gone round the typing road (or, for the
// session manager's writer, round the person's own keys).
const std::vector<Rule>& rules() {
  static const std::vector<Rule> r = {
      {"send_input(",
       {"src/panes/session_manager.hpp", "src/panes/session_manager.cpp", "src/panes/pane_commands.cpp",
        "src/coord/coord_env.hpp", "src/coord/desktop_env.cpp", "src/coord/prompt_typing.cpp"}},
      {"input::Data{", {"src/panes/session_manager.cpp"}},
      {"type_in_turn(",
       {"src/coord/prompt_typing.hpp", "src/coord/prompt_typing.cpp", "src/coord/pane_typing.cpp"}},
      {"TypingRoad", {"src/coord/coord_env.hpp", "src/coord/pane_typing.hpp", "src/coord/pane_typing.cpp"}},
      {"type_for_window(",
       {"src/coord/pane_typing.hpp", "src/coord/pane_typing.cpp", "src/coord/commands.cpp"}},
  };
  return r;
}

// Every (file, needle) outside its rule's files, and every rule seen in
// none of its own files (a rule left behind by a rename guards nothing).
std::vector<std::string> scan(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::map<std::string, bool> seen;
  corvella::testing::walk_sources(root / "src", {".cpp", ".hpp"}, [&](const SourceFile& f) {
    const std::string rel = "src/" + f.rel;
    if (rel.starts_with("src/daemon/")) return;  // the daemon's own end of the pane, not a caller's
    for (const Rule& r : rules()) {
      if (f.text.find(r.needle) == std::string::npos) continue;
      if (r.allowed.contains(rel))
        seen[r.needle] = true;
      else
        out.push_back(rel + ": " + r.needle);
    }
  });
  for (const Rule& r : rules())
    if (!seen[r.needle]) out.push_back("no allowed file holds " + r.needle);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TypingRoadScan, ThePanesInputIsWrittenOnlyOnTheTypingRoad) {
  EXPECT_EQ(scan(corvella::testing::source_dir()), std::vector<std::string>{});
}

TEST(TypingRoadScan, ANewWriterIsFound) {
  const auto root =
      std::filesystem::temp_directory_path() / ("typing-road-scan-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  for (const Rule& r : rules())
    for (const auto& f : r.allowed) {
      std::filesystem::create_directories((root / f).parent_path());
      std::ofstream(root / f, std::ios::app) << r.needle << "\n";
    }
  EXPECT_EQ(scan(root), std::vector<std::string>{});
  std::filesystem::create_directories(root / "src/assistant");
  std::ofstream(root / "src/assistant/tools.cpp") << "env.send_input(pass, id, text);\n";
  std::ofstream(root / "src/coord/op_new.cpp") << "co_await type_in_turn(p, st, env, t, id, x);\n";
  EXPECT_EQ(scan(root), (std::vector<std::string>{"src/assistant/tools.cpp: send_input(",
                                                  "src/coord/op_new.cpp: type_in_turn("}));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace corvella::coord
