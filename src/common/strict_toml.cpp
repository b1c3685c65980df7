#include "common/strict_toml.hpp"

#include "common/json.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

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
  toml::table root;
};

TomlDocument::TomlDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

std::expected<TomlDocument, std::string> TomlDocument::parse(std::string_view text) {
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
    auto error = fmt::format("tables and arrays nested deeper than {} levels at line {}, column {}",
                             json::kMaxNesting, b.line, b.column);
    dismantle(impl->root);
    return std::unexpected(std::move(error));
  }
  return TomlDocument(std::move(impl));
}

Node TomlDocument::root() const { return Node::of_toml(static_cast<const toml::node*>(&impl_->root)); }

}  // namespace corvella::strict
