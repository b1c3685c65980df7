/*
 * Turns link records into the JSON text of `peers.json` and back, with helpers for pane lists,
 * name matching, public key lines and link ids. kFields drives both directions: a reader goes from
 * a key or a position to a row of it and on to read_field, and peers_text walks the same rows in
 * order. Each read fills a fresh record and hands it out only when no value failed.
 * write_peers_file gives the finished text to the atomic write in one piece.
 */
#include "peer/records.hpp"

#include "common/atomic_file.hpp"
#include "common/json.hpp"
#include "common/strict_json.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <variant>

namespace corvella::peer {

namespace {

using Member = std::variant<std::string LinkCfg::*, std::uint16_t LinkCfg::*, std::uint64_t LinkCfg::*,
                            bool LinkCfg::*, std::vector<std::string> LinkCfg::*>;

struct Field {
  std::string_view key;
  Member member;
};

// The order counts: element i of a record in array form goes to row i, so its ninth element is
// read as the port. A row put in the middle would shift the meaning of each later position in such
// records. The size 30 is repeated in the error text of read_link_element.
const std::array<Field, 30> kFields = {{
    {"linkId", &LinkCfg::linkId},
    {"role", &LinkCfg::role},
    {"state", &LinkCfg::state},
    {"name", &LinkCfg::name},
    {"myName", &LinkCfg::myName},
    {"serverId", &LinkCfg::serverId},
    {"serverName", &LinkCfg::serverName},
    {"addr", &LinkCfg::addr},
    {"port", &LinkCfg::port},
    {"user", &LinkCfg::user},
    {"hostFps", &LinkCfg::hostFps},
    {"leadName", &LinkCfg::leadName},
    {"leadSid", &LinkCfg::leadSid},
    {"leadBound", &LinkCfg::leadBound},
    {"helperName", &LinkCfg::helperName},
    {"helperNamed", &LinkCfg::helperNamed},
    {"mouse", &LinkCfg::mouse},
    {"until", &LinkCfg::until},
    {"guestPub", &LinkCfg::guestPub},
    {"invitePub", &LinkCfg::invitePub},
    {"lanAddr", &LinkCfg::lanAddr},
    {"lanPort", &LinkCfg::lanPort},
    {"lanFp", &LinkCfg::lanFp},
    {"created", &LinkCfg::created},
    {"joinName", &LinkCfg::joinName},
    {"joinPub", &LinkCfg::joinPub},
    {"joinOs", &LinkCfg::joinOs},
    {"noMore", &LinkCfg::noMore},
    {"parent", &LinkCfg::parent},
    {"helperCwd", &LinkCfg::helperCwd},
}};

constexpr std::string_view kRecord = "struct LinkCfg";

std::optional<std::size_t> field_index(std::string_view key) {
  // Built once, on the first call. The map holds views, which stay valid because the keys in
  // kFields are string literals.
  static const std::unordered_map<std::string_view, std::size_t> index = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    for (std::size_t i = 0; i < kFields.size(); ++i) m.emplace(kFields[i].key, i);
    return m;
  }();
  const auto it = index.find(key);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// The type behind the member pointer picks the strict reader. The last branch takes the string
// list, so a new type in Member needs a branch before it.
strict::Read<void> read_field(LinkCfg& cfg, const Member& member, const strict::Node& v) {
  return std::visit(
      [&](auto ptr) -> strict::Read<void> {
        using T = std::remove_reference_t<decltype(cfg.*ptr)>;
        if constexpr (std::is_same_v<T, std::string>)
          return strict::assign(cfg.*ptr, strict::read_string(v));
        else if constexpr (std::is_same_v<T, std::uint16_t>)
          return strict::assign(cfg.*ptr, strict::read_u16(v));
        else if constexpr (std::is_same_v<T, std::uint64_t>)
          return strict::assign(cfg.*ptr, strict::read_u64(v));
        else if constexpr (std::is_same_v<T, bool>)
          return strict::assign(cfg.*ptr, strict::read_bool(v));
        else
          return strict::assign(cfg.*ptr, strict::read_string_list(v));
      },
      member);
}

// Anything but an array goes to read_link_cfg, which also gives the error for an element of
// neither form. An array may be short: ["ab", "host"] sets linkId and role and leaves the other 28
// fields at their defaults.
strict::Read<LinkCfg> read_link_element(const strict::Node& n) {
  if (n.type() != strict::Type::array) return read_link_cfg(n);
  // Checked before the loop, which would otherwise index past the end of kFields.
  if (n.size() > kFields.size())
    return std::unexpected(strict::invalid_value(n, "struct LinkCfg with at most 30 elements"));
  LinkCfg cfg;
  for (std::size_t i = 0; i < n.size(); ++i) {
    auto r = read_field(cfg, kFields[i].member, n.at(i));
    if (!r) return std::unexpected(std::move(r.error()).in_index(i));
  }
  return cfg;
}

void write_field_value(std::string& out, const LinkCfg& cfg, const Member& member) {
  std::visit(
      [&](auto ptr) {
        const auto& v = cfg.*ptr;
        using T = std::remove_cvref_t<decltype(v)>;
        // bool needs its own branch: std::to_string would turn true into 1, and JSON wants the
        // word.
        if constexpr (std::is_same_v<T, std::string>)
          json::write_string(out, v);
        else if constexpr (std::is_same_v<T, bool>)
          out += v ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
          (void)v;  // written by its own field writer
        else
          out += std::to_string(v);
      },
      member);
}

bool is_key_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

strict::Read<LinkCfg> read_link_cfg(const strict::Node& n) {
  LinkCfg cfg;
  // field_index turns a key into its row, and the callback reads the value into that row's member.
  // On an error the half-filled cfg is dropped.
  auto seen = strict::read_fields(n, kRecord, field_index, [&](std::size_t i, const strict::Node& v) {
    return read_field(cfg, kFields[i].member, v);
  });
  if (!seen) return std::unexpected(std::move(seen.error()));
  return cfg;
}

std::expected<std::vector<LinkCfg>, std::string> read_peers_text(std::string_view text) {
  auto doc = strict::parse_json_unique_keys(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto links = strict::read_list<LinkCfg>(strict::Node::of_json(*doc), read_link_element);
  if (!links) return std::unexpected(links.error().text());
  return std::move(*links);
}

// Ends right after the closing bracket; the comma or line break that follows is the caller's. With
// indent 4 the key stands at 4 blanks, each fingerprint at 6 and the bracket at 4.
void write_host_fps_field(std::string& out, std::span<const std::string> fps, int indent) {
  // indent must not be negative: the cast would make it a huge count.
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  out += pad;
  out += "\"hostFps\": ";
  if (fps.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < fps.size(); ++i) {
    out += pad;
    out += "  ";
    json::write_string(out, fps[i]);
    out += i + 1 < fps.size() ? ",\n" : "\n";
  }
  out += pad;
  out += ']';
}

std::string peers_text(std::span<const LinkCfg> links) {
  if (links.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t r = 0; r < links.size(); ++r) {
    out += "  {\n";
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      // The test is on the type, but the value written is hostFps by name, so this holds only
      // while hostFps is the one list field in kFields.
      if (std::holds_alternative<std::vector<std::string> LinkCfg::*>(kFields[i].member)) {
        write_host_fps_field(out, links[r].hostFps, 4);
      } else {
        out += "    \"";
        out += kFields[i].key;
        out += "\": ";
        write_field_value(out, links[r], kFields[i].member);
      }
      out += i + 1 < kFields.size() ? ",\n" : "\n";
    }
    out += r + 1 < links.size() ? "  },\n" : "  }\n";
  }
  out += ']';
  return out;
}

std::expected<void, std::string> write_peers_file(const std::filesystem::path& path,
                                                  std::span<const LinkCfg> links) {
  // A folder that cannot be made shows in the write's own error.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return common::write_atomic(path, peers_text(links), 0600);
}

strict::Read<RemotePane> read_remote_pane(const strict::Node& n) {
  // The positions matter: the callback below gets the index in this list, with 3 for agent, the
  // one bool, and 4 falling through to cwd.
  static constexpr std::array<std::string_view, 5> kKeys = {"sid", "name", "state", "agent", "cwd"};
  RemotePane p;
  auto seen = strict::read_fields(
      n, "struct RemotePane", [](std::string_view key) { return strict::match_key(kKeys, key); },
      [&](std::size_t i, const strict::Node& v) -> strict::Read<void> {
        if (i == 3) return strict::assign(p.agent, strict::read_bool(v));
        std::string* slot = i == 0 ? &p.sid : i == 1 ? &p.name : i == 2 ? &p.state : &p.cwd;
        return strict::assign(*slot, strict::read_string(v));
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  return p;
}

std::string write_remote_pane(std::span<const RemotePane> panes) {
  std::string out = "[";
  for (std::size_t i = 0; i < panes.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"sid\":";
    json::write_string(out, panes[i].sid);
    out += ",\"name\":";
    json::write_string(out, panes[i].name);
    out += ",\"state\":";
    json::write_string(out, panes[i].state);
    out += panes[i].agent ? ",\"agent\":true,\"cwd\":" : ",\"agent\":false,\"cwd\":";
    json::write_string(out, panes[i].cwd);
    out += '}';
  }
  out += ']';
  return out;
}

// Copies just the five values a linked PC is shown, with sessionId going out as sid.
RemotePane pane_summary(const coord::CoordPane& pane) {
  return {
      .sid = pane.sessionId, .name = pane.name, .state = pane.state, .agent = pane.agent, .cwd = pane.cwd};
}

std::string normalize_path(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = common::next_code_point(text, pos);
    // Works by code point, not by byte, so a white space character of several bytes is dropped
    // whole. " My  PC" and "mypc" end as the same text.
    if (!common::is_white_space(c)) kept.append(text.substr(start, pos - start));
  }
  return common::to_lower_full(kept);
}

bool same_path(std::string_view candidate, std::string_view sought) {
  // Needed because two blank names would both shrink to an empty text and match.
  if (common::trim_white_space(candidate).empty()) return false;
  return normalize_path(candidate) == normalize_path(sought);
}

// Looks at the first two words only, so a comment at the end of the key line is ignored.
// word_start is npos between words.
std::optional<PublicKeyWords> parse_ssh_public_key(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < line.size() && words.size() < 2) {
    const std::size_t start = pos;
    const char32_t c = common::next_code_point(line, pos);
    if (common::is_white_space(c)) {
      if (word_start != std::string_view::npos) words.push_back(line.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  // A word that runs to the end of the line met no white space to close it: in "ssh-ed25519 AAAA"
  // the second word is taken here.
  if (words.size() < 2 && word_start != std::string_view::npos) words.push_back(line.substr(word_start));
  if (words.size() < 2 || words[0] != "ssh-ed25519") return std::nullopt;
  for (char c : words[1])
    if (!is_key_base64_char(c)) return std::nullopt;
  return PublicKeyWords{std::string(words[0]), std::string(words[1])};
}

std::string short_link_id(std::string_view text) {
  return std::string(text.substr(0, 12));
}

// The first 12 digits of a version-4 UUID lie before its version digit, so all 48 bits are random.
std::string new_link_id() {
  return short_link_id(common::new_uuid_v4_hex());
}

bool is_link_id(std::string_view id) {
  // The empty test is needed because all_of is true for an empty range.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace corvella::peer
