#pragma once
// Parsing a TOML document for the strict readers, keeping the TOML
// library's headers out of the callers.

#include "common/strict_read.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace corvella::strict {

class TomlDocument {
 public:
  // Parses `text` (UTF-8). The error is the parser's description with
  // " at line L, column C".
  static std::expected<TomlDocument, std::string> parse(std::string_view text);

  TomlDocument(TomlDocument&&) noexcept;
  TomlDocument& operator=(TomlDocument&&) noexcept;
  ~TomlDocument();

  // The root table; valid while the document lives.
  Node root() const;

 private:
  struct Impl;
  explicit TomlDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvella::strict
