#pragma once
// Writes the linked-in form of an embedded folder: one blob of compressed
// files, an assembler file that pulls the blob in with .incbin (no giant
// array for the compiler to chew), and a C++ table of entries into it.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvella::embed {

struct EmbeddedFile {
  std::string key;  // "/assets/index-abc.js"
  std::string content_type;
  std::size_t size = 0;                    // decompressed
  std::string compressed;                  // Brotli
  std::vector<std::string> script_hashes;  // HTML pages only
};

struct TableSpec {
  std::string function;  // qualified C++ name of the accessor, e.g. corvella::context::web_asset_table
  std::string source;    // the folder it came from, for the generated header comment
  std::vector<EmbeddedFile> files;  // sorted by key
  std::vector<std::string> global_script_hashes;
};

// Writes assets.bin, assets.S and assets.cpp into `folder`, each through a
// temporary file and a rename, so an interrupted run never leaves a half
// table that a later build would take for finished.
std::expected<void, std::string> write_table(const TableSpec& table, const std::filesystem::path& folder);

// A C++ (and GNU assembler) string literal body for arbitrary bytes.
std::string escape_literal(std::string_view bytes);

}  // namespace corvella::embed
