#include "peer/pc_label.hpp"

#include "coord/coord_state.hpp"
#include "peer/peer_state.hpp"
#include "peer/remote/presence.hpp"
#include "ssh/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/source_files.hpp"
#include "support/temp_dir.hpp"
#include "transfer/paths.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

namespace corvella::peer {
namespace {

namespace bj = boost::json;

// The cases the page's pcLabel is held to as well.
bj::array label_cases() {
  std::ifstream in(corvella::testing::source_dir() / "tests/peer/pc_labels.json");
  std::stringstream text;
  text << in.rdbuf();
  return bj::parse(text.str()).at("cases").as_array();
}

std::unordered_map<std::string, Link> table_of(const bj::array& links) {
  std::unordered_map<std::string, Link> table;
  for (const auto& l : links) {
    const auto& row = l.as_array();
    Link& link = table[std::string(row[0].as_string())];
    link.cfg.linkId = row[0].as_string();
    link.cfg.name = row[1].as_string();
    link.cfg.parent = row[2].as_string();
  }
  return table;
}

TEST(PcLabel, EveryCaseOfTheSharedTableIsNamedAsThePageNamesIt) {
  const auto cases = label_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const auto& links = c.at("links").as_array();
    const auto& labels = c.at("labels").as_array();
    const auto table = table_of(links);
    std::vector<NamedLink> named;
    for (const auto& l : links)
      named.push_back(
          {l.as_array()[0].as_string(), l.as_array()[1].as_string(), l.as_array()[2].as_string()});
    for (std::size_t i = 0; i < named.size(); ++i) {
      const std::string want(labels[i].as_string());
      EXPECT_EQ(pc_label(named[i], named), want) << bj::serialize(c);
      EXPECT_EQ(pc_label_of(table, named[i].linkId), want.empty() ? "PC" : want) << bj::serialize(c);
    }
  }
}

// Each linked PC's files land in a folder of their own once two PCs' names
// read the same, on both roads; a PC alone keeps the folder its files have
// always gone to, so what is in it stays where the person finds it.
TEST(PcLabel, TwoPcsOfOneNameNeverShareAnInboxFolderAndALonePcKeepsItsOwn) {
  for (const auto& c : label_cases()) {
    const auto& links = c.at("links").as_array();
    const auto& labels = c.at("labels").as_array();
    const auto table = table_of(links);
    for (const auto road : {InboxRoad::sent_here, InboxRoad::fetched}) {
      std::unordered_map<std::string, std::string> folder_of_pc;
      for (std::size_t i = 0; i < links.size(); ++i) {
        const std::string id(links[i].as_array()[0].as_string());
        const std::string name(links[i].as_array()[1].as_string());
        const std::string parent(links[i].as_array()[2].as_string());
        const std::string folder = transfer::safe_sender_name(linked_inbox_sender(table, id, "Helper", road));
        const bool tagged = std::string_view(labels[i].as_string()) != name;
        if (!tagged) {
          // As before: "<PC>:<tab>" for files sent here, the tab alone for a fetch.
          const std::string before = road == InboxRoad::fetched ? "Helper" : name + ":Helper";
          EXPECT_EQ(folder, transfer::safe_sender_name(before)) << bj::serialize(c);
        }
        const std::string pc = parent.empty() ? id : parent;
        for (const auto& [other, seen] : folder_of_pc) {
          if (other != pc && tagged) {
            EXPECT_NE(seen, folder) << bj::serialize(c);
          }
        }
        folder_of_pc.emplace(pc, folder);
      }
    }
  }
}

// The tool lists a linked PC's panes by their registry names: a PC that
// gains a twin, or loses it by a rename, has its panes' names follow.
TEST(PcLabel, ThePanesOfTwoPcsOfOneNameAreListedApartAndFollowARename) {
  ssh::testing::Runtime rt;
  const corvella::testing::TempDir dir;
  auto registry = std::make_shared<coord::CoordState>();
  auto state = std::make_shared<PeerState>(PeerDeps{.coord = registry,
                                                    .io = rt.executor(),
                                                    .blocking = rt.executor(),
                                                    .peers_file = dir.path() / "peers.json"});
  state->links.with([](auto& t) {
    for (const auto* id : {"aaaa11112222", "bbbb33334444"}) {
      Link& link = t[id];
      link.cfg.linkId = id;
      link.cfg.role = "host";
      link.cfg.state = "linked";
      link.cfg.name = "\xD0\x90lpha";  // a Cyrillic А
    }
  });
  const auto presence =
      bj::parse(R"({"panes":[{"sid":"s1","name":"Helper","state":"idle","agent":true,"cwd":""}]})");
  rt.run(apply_presence(state, "aaaa11112222", presence));
  rt.run(apply_presence(state, "bbbb33334444", presence));
  const auto name_of = [&](const std::string& id) { return registry->find_pane(id)->name; };
  EXPECT_EQ(name_of("peer:aaaa11112222:s1"), "\xD0\x90lpha #aaaa:Helper");
  EXPECT_EQ(name_of("peer:bbbb33334444:s1"), "\xD0\x90lpha #bbbb:Helper");

  state->links.with([](auto& t) { t.at("bbbb33334444").cfg.name = "desk"; });
  rt.run(save_peers(state));
  EXPECT_EQ(name_of("peer:aaaa11112222:s1"), "\xD0\x90lpha:Helper");
  EXPECT_EQ(name_of("peer:bbbb33334444:s1"), "desk:Helper");
  EXPECT_EQ(registry->find_pane("peer:bbbb33334444:s1")->peerPc, "desk");
  state->stop_all();
  rt.stop();
}

std::map<std::string, long> uses_in_src(const std::regex& pattern) {
  std::map<std::string, long> out;
  corvella::testing::walk_src({".cpp", ".hpp"}, [&](const corvella::testing::SourceFile& f) {
    const auto n =
        std::distance(std::sregex_iterator(f.text.begin(), f.text.end(), pattern), std::sregex_iterator());
    if (n > 0) out[f.rel] = n;
  });
  return out;
}

// A linked PC's pane enters the registry, which every tool answer names it
// from, only with the name the label rule gives; its files go to an inbox
// folder only by the rule's sender. A new place that registers such a pane,
// or delivers a linked PC's files, without the rule is a new road past it.
TEST(PcLabelSources, EveryLinkedPaneAndInboxSenderIsNamedByTheLabelRule) {
  const auto entries = uses_in_src(std::regex(R"(\bkind\s*=\s*"peer")"));
  const auto named = uses_in_src(std::regex(R"(\blinked_pane_name\s*\()"));
  EXPECT_FALSE(entries.empty());
  for (const auto& [file, n] : entries) {
    const auto it = named.find(file);
    EXPECT_TRUE(it != named.end() && it->second >= n)
        << file << " registers a linked PC's pane without its label";
  }
  const auto deliveries = uses_in_src(std::regex(R"(\bdeliver_files\s*\()"));
  const auto senders = uses_in_src(std::regex(R"(\blinked_inbox_sender\s*\()"));
  EXPECT_EQ(deliveries, (std::map<std::string, long>{{"peer/remote/requests.cpp", 3}}))
      << "a linked PC's files are delivered somewhere new";
  // The definition and its two calls; each call's sender comes from the rule.
  EXPECT_EQ(senders.at("peer/remote/requests.cpp"), 2);
}

// A failure of a request to a linked PC names it by its label, built here or
// put back here when that PC named itself.
TEST(PcLabel, FailuresNameALinkedPcByItsLabel) {
  std::unordered_map<std::string, Link> table;
  for (const auto& [id, name] : {std::pair{"aaaa11112222", "laptop"}, std::pair{"bbbb33334444", "Laptop"},
                                 std::pair{"cccc55556666", "desk"}}) {
    Link& link = table[id];
    link.cfg.linkId = id;
    link.cfg.name = name;
  }
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {pc_error(table, "aaaa11112222", "noReply", {"30"}), "peer.err.noReply|laptop #aaaa|30", "a twin"},
      {pc_error(table, "bbbb33334444", "peerOffline"), "peer.err.peerOffline|Laptop #bbbb", "its twin"},
      {pc_error(table, "cccc55556666", "peerOffline"), "peer.err.peerOffline|desk", "a PC alone"},
      {relabel_pc_error(table, "bbbb33334444", "peer.err.moreOff|laptop"), "peer.err.moreOff|Laptop #bbbb",
       "a refusal naming the PC itself"},
      {relabel_pc_error(table, "aaaa11112222", "peer.err.moreFull|laptop|3"),
       "peer.err.moreFull|laptop #aaaa|3", "a refusal with a count"},
      {relabel_pc_error(table, "aaaa11112222", "peer.err.moreExists|api"), "peer.err.moreExists|api",
       "a failure naming a tab"},
      {relabel_pc_error(table, "aaaa11112222", "peer.err.moreOff"), "peer.err.moreOff", "no name in it"},
      {relabel_pc_error(table, "aaaa11112222", "no such pane"), "no such pane", "plain words"},
  };
  for (const auto& [got, want, what] : cases) EXPECT_EQ(got, want) << what;
}

// Every failure that names a linked PC is built by pc_error (or, for one
// that PC sent about itself, put back by relabel_pc_error): a new
// `peer_err("noReply", {cfg->name, …})` would give two "laptop"s one text.
TEST(PcLabelSources, EveryFailureNamingALinkedPcIsBuiltByTheLabelRule) {
  const auto built =
      uses_in_src(std::regex(R"re(\bpeer_err\s*\(\s*"(noReply|peerOffline|moreOff|moreFull)")re"));
  // The ones left: the helper's PC refusing more helpers names itself by its
  // own name (the lead puts its label back), and a PC not yet found is named
  // as it was asked for.
  EXPECT_EQ(built, (std::map<std::string, long>{{"peer/remote/more.cpp", 3}}))
      << "a failure naming a linked PC is built around pc_error";
  const auto relabelled = uses_in_src(std::regex(R"(\brelabel_pc_error\s*\()"));
  EXPECT_EQ(relabelled.count("peer/remote/more.cpp"), 1U)
      << "the lead no longer relabels a helper PC's refusal";
}

}  // namespace
}  // namespace corvella::peer
