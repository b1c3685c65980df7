#pragma once
// Parsing a TOML document for the strict readers, keeping the TOML
// library's headers out of the callers.

#include "common/strict_read.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::strict {

// A number that is not finite (inf, -inf or nan), which TOML can hold but
// no record can use: JSON has no form for it, so the page would get null
// and could never send the record back.
struct NonFiniteNumber {
  std::string key;    // "settings.budgetUsd", "projects[0].budgetUsd"
  std::string value;  // "inf", "-inf" or "nan"
  Position position;
};

class TomlDocument {
 public:
  // Parses `text` (UTF-8). The error is the parser's description with
  // " at line L, column C". Tables and arrays nested deeper than
  // json::kMaxNesting are refused, from the text before the parser
  // sees it. A non-finite number that is the value of a key is taken out
  // of its table, so that readers see the key as absent and its default
  // applies (`non_finite_numbers` lists them); one that is an element of
  // an array, where nothing could stand in for it, refuses the document.
  static std::expected<TomlDocument, std::string> parse(std::string_view text);

  TomlDocument(TomlDocument&&) noexcept;
  TomlDocument& operator=(TomlDocument&&) noexcept;
  ~TomlDocument();

  // The root table; valid while the document lives.
  Node root() const;

  // The keys taken out because their numbers were not finite, in document
  // order.
  const std::vector<NonFiniteNumber>& non_finite_numbers() const;

 private:
  struct Impl;
  explicit TomlDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvella::strict
