#include "common/strict_toml.hpp"

#include "common/json.hpp"
#include "common/toml_nesting.hpp"
#include "common/toml_tree.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace corvella::strict {

namespace {

template <typename F>
void for_each_container_child(const toml::node& n, F&& f) {
  if (auto* t = n.as_table()) {
    for (auto&& [k, v] : *t)
      if (v.is_table() || v.is_array()) f(v);
  } else if (auto* a = n.as_array()) {
    for (auto& v : *a)
      if (v.is_table() || v.is_array()) f(v);
  }
}

// A table or array nested deeper than `limit` (the root table counting as
// one), or null. Walked with a list rather than by recursion: the tree is
// not yet known to be shallow.
const toml::node* too_deep(const toml::table& root, std::size_t limit) {
  std::vector<std::pair<const toml::node*, std::size_t>> open{{&root, 1}};
  while (!open.empty()) {
    const auto [n, depth] = open.back();
    open.pop_back();
    if (depth > limit) return n;
    for_each_container_child(
        *n, [&, depth = depth](const toml::node& child) { open.emplace_back(&child, depth + 1); });
  }
  return nullptr;
}

std::string nested_too_deep(std::uint32_t line, std::uint32_t column) {
  return fmt::format("tables and arrays nested deeper than {} levels at line {}, column {}",
                     json::kMaxNesting, line, column);
}

// Where the byte at `offset` stands, counting columns in characters as the
// parser does.
Position position_of(std::string_view text, std::size_t offset) {
  Position p{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

const toml::value<double>* non_finite(const toml::node& n) {
  const auto* f = n.as_floating_point();
  return f && !std::isfinite(f->get()) ? f : nullptr;
}

// A container met on the walk below and how it hangs from its parent; its
// key path is spelled only when a number under it needs naming.
struct Frame {
  toml::node* node;
  std::size_t parent;  // index into the frames; the root is its own parent
  std::string_view key;
  std::size_t index = 0;  // in an array parent
};

std::string path_of(const std::vector<Frame>& frames, std::size_t at) {
  if (at == 0) return "";
  const Frame& f = frames[at];
  const std::string up = path_of(frames, f.parent);
  return frames[f.parent].node->is_array() ? element_path(up, f.index) : member_path(up, f.key);
}

// Takes every non-finite number that is the value of a key out of its
// table; one that is an element of an array refuses the tree, naming it.
std::expected<std::vector<NonFiniteNumber>, std::string> take_out_non_finite(toml::table& root) {
  std::vector<NonFiniteNumber> taken;
  std::vector<Frame> frames{{&root, 0, {}}};
  std::vector<std::size_t> open{0};
  while (!open.empty()) {
    const std::size_t at = open.back();
    open.pop_back();
    toml::node* n = frames[at].node;
    if (auto* t = n->as_table()) {
      std::vector<std::string> drop;
      for (auto&& [k, v] : *t) {
        if (const auto* f = non_finite(v)) {
          const double d = f->get();
          const auto& b = v.source().begin;
          const char* text = std::isnan(d) ? "nan" : std::signbit(d) ? "-inf" : "inf";
          taken.push_back({member_path(path_of(frames, at), k.str()), text, {b.line, b.column}});
          drop.emplace_back(k.str());
        } else if (v.is_table() || v.is_array()) {
          open.push_back(frames.size());
          frames.push_back({&v, at, k.str()});
        }
      }
      for (const auto& k : drop) t->erase(k);
    } else if (auto* a = n->as_array()) {
      for (std::size_t i = 0; i < a->size(); ++i) {
        auto& v = (*a)[i];
        if (non_finite(v)) {
          auto error = invalid_value(Node::of_toml(static_cast<const toml::node*>(&v)), "a finite number");
          error.path = element_path(path_of(frames, at), i);
          return std::unexpected(error.text());
        }
        if (v.is_table() || v.is_array()) {
          open.push_back(frames.size());
          frames.push_back({&v, at, {}, i});
        }
      }
    }
  }
  std::sort(taken.begin(), taken.end(), [](const NonFiniteNumber& x, const NonFiniteNumber& y) {
    return std::pair(x.position.line, x.position.column) < std::pair(y.position.line, y.position.column);
  });
  return taken;
}

// Empties a tree from its deepest tables up, so that destroying it never
// recurses more than one level (its own destructor would recurse once per
// level of nesting).
void dismantle(toml::table& root) {
  std::vector<const toml::node*> order{&root};
  for (std::size_t i = 0; i < order.size(); ++i)
    for_each_container_child(*order[i], [&](const toml::node& child) { order.push_back(&child); });
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto* n = const_cast<toml::node*>(*it);
    if (auto* t = n->as_table())
      t->clear();
    else if (auto* a = n->as_array())
      a->clear();
  }
}

}  // namespace

struct TomlDocument::Impl {
  // The quick reader's tree when it took the text, else the library's.
  std::optional<TomlTree> tree;
  toml::table root;
  std::vector<NonFiniteNumber> non_finite;
};

TomlDocument::TomlDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

std::expected<TomlDocument, std::string> TomlDocument::parse(std::string_view text) {
  if (auto tree = TomlTree::read(text)) {
    auto impl = std::make_unique<Impl>();
    impl->tree = std::move(tree);
    return TomlDocument(std::move(impl));
  }
  // The parser recurses once per part of a dotted key: tens of thousands
  // of parts run it off the stack, so the depth is first read from the text.
  if (const auto beyond = toml_nesting_beyond(text, json::kMaxNesting)) {
    const auto at = position_of(text, *beyond);
    return std::unexpected(nested_too_deep(at.line, at.column));
  }
  auto impl = std::make_unique<Impl>();
  try {
    impl->root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    return std::unexpected(fmt::format("{} at line {}, column {}", e.description(), b.line, b.column));
  } catch (const std::exception& e) {
    // Allocation failures and the like: still an answer, never a throw
    // out of the reader.
    return std::unexpected(std::string(e.what()));
  }
  // The record readers recurse once per level, and so do the destructors;
  // a document nested deeper than any record is refused like any other
  // malformed one.
  if (const auto* deep = too_deep(impl->root, json::kMaxNesting)) {
    const auto& b = deep->source().begin;
    auto error = nested_too_deep(b.line, b.column);
    dismantle(impl->root);
    return std::unexpected(std::move(error));
  }
  auto taken = take_out_non_finite(impl->root);
  if (!taken) return std::unexpected(std::move(taken.error()));
  impl->non_finite = std::move(*taken);
  return TomlDocument(std::move(impl));
}

Node TomlDocument::root() const {
  if (impl_->tree) return Node::of_tree(&impl_->tree->root());
  return Node::of_toml(static_cast<const toml::node*>(&impl_->root));
}

const std::vector<NonFiniteNumber>& TomlDocument::non_finite_numbers() const { return impl_->non_finite; }

}  // namespace corvella::strict
