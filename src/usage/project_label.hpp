#pragma once
// Which project a record's working folder belongs to.

#include "common/path_text.hpp"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvella::usage {

// Gemini names a project's folder by the SHA-256 hex of its path; this maps
// such names back to the request's project folders.
using GeminiProjectHashes = std::unordered_map<std::string, std::string>;

// What a Gemini chat folder without a usable `.project_root` records as its
// project: this prefix, then the folder's name.
inline constexpr std::string_view kGeminiProjectMarker = "\x01gemini:";

using common::normalize_path_slashes;

// `path` equals `folder` or lies below it, after the slash rule above. A
// folder whose comparison form is empty contains nothing.
bool path_is_under(std::string_view path, std::string_view folder);

// `path` without its trailing "/" and "\" (possibly empty).
std::string_view trim_trailing_separators(std::string_view path);

// The label a row shows for a record's project: the first of `projects`
// that contains it, else the project itself; Gemini markers are looked up
// in `hashes` first.
std::string project_label(std::string_view project, std::span<const std::string> projects,
                          const GeminiProjectHashes& hashes);

}  // namespace corvella::usage
