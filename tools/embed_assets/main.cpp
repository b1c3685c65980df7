// embed_assets: turns a built front-end folder into a linked-in, Brotli-
// compressed file table.
//
//   embed_assets --input web/dist --output <folder> --function ns::name
//                [--quality 0..11] [--global-script FILE]...
//
// Every regular file below --input becomes one entry keyed by its path from
// that folder ("/index.html", "/assets/index-abc.js"). HTML pages get the
// CSP hashes of their inline scripts; --global-script adds the hash of a
// script the program itself injects as an inline script into every page.

#include "compress.hpp"
#include "content_type.hpp"
#include "inline_scripts.hpp"
#include "table_writer.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using corvella::embed::EmbeddedFile;
using corvella::embed::TableSpec;

struct Options {
  fs::path input;
  fs::path output;
  std::string function;
  int quality = 11;
  std::vector<fs::path> global_scripts;
};

// Every option takes a value, so the loop consumes arguments in pairs after the program name. A
// repeated option overwrites the earlier value, except --global-script, which adds to a list.
std::expected<Options, std::string> parse_options(std::span<char*> args) {
  Options options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    // This comes before the flag is recognised, so an unknown flag in last place is also reported
    // as needing a value.
    if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", flag));
    const std::string_view value = args[++i];
    if (flag == "--input") {
      options.input = value;
    } else if (flag == "--output") {
      options.output = value;
    } else if (flag == "--function") {
      options.function = value;
    } else if (flag == "--global-script") {
      options.global_scripts.emplace_back(value);
    } else if (flag == "--quality") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.quality);
      // The number must fill the whole value: "5x" parses as 5 but stops before the "x" and is
      // refused.
      if (ec != std::errc() || end != value.data() + value.size() || options.quality < 0 ||
          options.quality > 11) {
        return std::unexpected(fmt::format("--quality takes 0 to 11, not {}", value));
      }
    } else {
      return std::unexpected(fmt::format("unknown option {}", flag));
    }
  }
  if (options.input.empty() || options.output.empty() || options.function.empty()) {
    return std::unexpected("--input, --output and --function are required");
  }
  return options;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  // Binary mode keeps line endings as they are on disk, which matters because script hashes are
  // taken over these bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return bytes;
}

std::vector<std::string> page_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  for (const auto script : corvella::embed::inline_scripts(html)) {
    auto hash = corvella::embed::csp_hash_source(script);
    // Identical scripts share one hash, so only the first is kept, in page order.
    if (std::ranges::find(hashes, hash) == hashes.end()) hashes.push_back(std::move(hash));
  }
  return hashes;
}

// Builds one table entry from a file. The size and script hashes come from the original bytes, not
// the compressed ones.
std::expected<EmbeddedFile, std::string> embed_file(const fs::path& root, const fs::path& path, int quality) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  EmbeddedFile file;
  // With root "web/dist", the file "web/dist/assets/a.js" gets the key "/assets/a.js";
  // generic_string gives forward slashes on every platform.
  file.key = "/" + path.lexically_relative(root).generic_string();
  file.content_type = corvella::embed::content_type_for(file.key);
  file.size = bytes->size();
  // The plain comparison works because the type carries no parameters, and it covers both .htm and
  // .html.
  if (file.content_type == "text/html") file.script_hashes = page_hashes(*bytes);
  auto compressed =
      corvella::embed::brotli_compress(*bytes, corvella::embed::file_kind_for(file.key), quality);
  // The compressor sees only bytes, so the path is added to its message here.
  if (!compressed) return std::unexpected(fmt::format("{}: {}", path.string(), compressed.error()));
  file.compressed = std::move(*compressed);
  return file;
}

// Gathers everything the table writer needs. The first file that fails ends the run with its
// error, so a table is returned only when complete.
std::expected<TableSpec, std::string> collect(const Options& options) {
  TableSpec table;
  table.function = options.function;
  table.source = options.input.string();

  std::error_code ec;
  if (!fs::is_directory(options.input, ec)) {
    return std::unexpected(fmt::format("{} is not a folder", options.input.string()));
  }
  std::vector<fs::path> paths;
  // The error_code forms report failures through `ec` instead of throwing. The loop stops on an
  // error, and the check after it keeps a partial listing from passing as the whole folder.
  for (fs::recursive_directory_iterator it(options.input, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) paths.push_back(it->path());
  }
  if (ec) return std::unexpected(fmt::format("cannot list {}: {}", options.input.string(), ec.message()));
  if (paths.empty()) return std::unexpected(fmt::format("{} holds no files", options.input.string()));

  // Directory iteration has no specified order, so entries are built as they come and sorted by
  // key afterwards.
  for (const auto& path : paths) {
    auto file = embed_file(options.input, path, options.quality);
    if (!file) return std::unexpected(file.error());
    table.files.push_back(std::move(*file));
  }
  // Byte order, the order the program's binary search expects.
  std::ranges::sort(table.files, {}, &EmbeddedFile::key);

  for (const auto& path : options.global_scripts) {
    auto script = read_file(path);
    if (!script) return std::unexpected(script.error());
    // The whole file is hashed, down to a trailing newline, so the injected script must match it
    // byte for byte.
    table.global_script_hashes.push_back(corvella::embed::csp_hash_source(*script));
  }
  return table;
}

}  // namespace

// Exit codes: 0 on success, 2 for a bad command line, 1 for any other failure.
int main(int argc, char** argv) {
  // libsodium has to be initialised before the hashing in collect. It returns 1 when already
  // initialised, so only a negative result is a failure.
  if (sodium_init() < 0) {
    std::fputs("embed_assets: libsodium failed to start\n", stderr);
    return 1;
  }
  const auto options = parse_options(std::span(argv, static_cast<std::size_t>(argc)));
  if (!options) {
    std::fprintf(stderr, "embed_assets: %s\n", options.error().c_str());
    return 2;
  }
  const auto table = collect(*options);
  if (!table) {
    std::fprintf(stderr, "embed_assets: %s\n", table.error().c_str());
    return 1;
  }
  // The writer runs only once every input has been read and compressed, so an earlier error ends
  // the program before this call.
  if (auto written = corvella::embed::write_table(*table, options->output); !written) {
    std::fprintf(stderr, "embed_assets: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
