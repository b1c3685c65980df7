#include "common/strict_toml.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

namespace corvella::strict {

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
  return TomlDocument(std::move(impl));
}

Node TomlDocument::root() const { return Node::of_toml(static_cast<const toml::node*>(&impl_->root)); }

}  // namespace corvella::strict
