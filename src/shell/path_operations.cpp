/*
 * Answers the page's questions about folders and paths. path_operation picks the work by name:
 * resolve_directory turns a number into a folder through base_folder, join and resolve build a
 * path from a list, and the others examine a single `path` string. Arguments that are missing or
 * of the wrong type end in an error text naming the key. Paths in the answers are tidied or cut
 * from a tidied path.
 */
#include "shell/path_operations.hpp"

#include "platform/home.hpp"
#include "platform/program_path.hpp"
#include "platform/user_dirs.hpp"

#include "commands/dispatcher.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <boost/json.hpp>

#include <cstdlib>

namespace corvella::shell {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Null and empty both count as no folder. under() passes that absence on, so a missing base never
// turns into a relative path made of the identifier alone.
std::optional<fs::path> glib_dir(const char* dir) {
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

std::optional<fs::path> under(std::optional<fs::path> base, std::string_view rest) {
  if (!base) return std::nullopt;
  return *base / rest;
}

std::optional<std::string> text(const bj::value& args, std::string_view key) {
  const auto* o = args.if_object();
  const auto* v = o ? o->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::string invalid(std::string_view cmd, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`", key, cmd);
}

// A path without "." and ".." parts and without a trailing separator, as
// the page's path client gives it ("." for nothing left).
std::string tidy(const fs::path& p) {
  // Works on the text alone, so symbolic links are not followed: "/a/./b/../c/" becomes "/a/c/"
  // and then "/a/c". The size test below keeps a lone "/" whole.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? std::string(".") : s;
}

std::optional<fs::path> joined(const bj::value& args) {
  const auto* o = args.if_object();
  const auto* list = o ? o->if_contains("paths") : nullptr;
  // A missing list, or a single entry that is not a string, refuses the whole call. An empty list
  // is accepted, and join then answers ".".
  if (!list || !list->is_array()) return std::nullopt;
  fs::path out;
  for (const auto& part : list->get_array()) {
    if (!part.is_string()) return std::nullopt;
    out /= std::string(part.get_string());  // an absolute part starts afresh
  }
  return out;
}

}  // namespace

std::optional<fs::path> base_folder(BaseFolder base, std::string_view identifier) {
  const auto config = glib_dir(g_get_user_config_dir());
  const auto data = glib_dir(g_get_user_data_dir());
  const auto cache = glib_dir(g_get_user_cache_dir());
  switch (base) {
    case BaseFolder::audio:
      return platform::user_dir("MUSIC");
    case BaseFolder::cache:
      return cache;
    case BaseFolder::config:
      return config;
    case BaseFolder::data:
    // The XDG conventions have one data folder per user, so the local variant shares it; the two
    // app data cases pair up in the same way.
    case BaseFolder::local_data:
      return data;
    case BaseFolder::document:
      return platform::user_dir("DOCUMENTS");
    case BaseFolder::download:
      return platform::user_dir("DOWNLOAD");
    case BaseFolder::picture:
      return platform::user_dir("PICTURES");
    case BaseFolder::public_share:
      return platform::user_dir("PUBLICSHARE");
    case BaseFolder::video:
      return platform::user_dir("VIDEOS");
    case BaseFolder::desktop:
      return platform::user_dir("DESKTOP");
    case BaseFolder::template_folder:
      return platform::user_dir("TEMPLATES");
    case BaseFolder::resource: {
      // The program's files sit beside the program.
      auto program = platform::program_path();
      if (!program) return std::nullopt;
      return program->parent_path();
    }
    case BaseFolder::temp:
      return glib_dir(g_get_tmp_dir());
    case BaseFolder::app_config:
      return under(config, identifier);
    case BaseFolder::app_data:
    case BaseFolder::app_local_data:
      return under(data, identifier);
    case BaseFolder::app_cache:
      return under(cache, identifier);
    case BaseFolder::app_log:
      return under(under(data, identifier), "logs");
    case BaseFolder::executable: {
      const char* bin = std::getenv("XDG_BIN_HOME");
      // A relative value is treated like an unset one, since its meaning would change with the
      // current folder.
      if (bin && bin[0] == '/') return fs::path(bin);
      return platform::home_dir() / ".local" / "bin";
    }
    case BaseFolder::font:
      return under(data, "fonts");
    case BaseFolder::home:
      return platform::home_dir();
    case BaseFolder::runtime: {
      // GLib falls back to the cache folder; only the real runtime folder counts.
      const char* run = std::getenv("XDG_RUNTIME_DIR");
      if (run && run[0] == '/') return fs::path(run);
      return std::nullopt;
    }
  }
  // Reached only when `base` holds a number that names no member, as each case above returns.
  return std::nullopt;
}

commands::Result path_operation(std::string_view op, std::string_view cmd, const bj::value& args,
                                std::string_view identifier) {
  if (op == "resolve_directory") {
    const auto* o = args.if_object();
    const auto* d = o ? o->if_contains("directory") : nullptr;
    // A missing or non-numeric value becomes 0, which lies below audio (1) and is refused just as
    // 24 or 3.5 is. The range is tested before the cast to int, because converting a double that
    // does not fit is undefined. The bounds are the first and last members of the enum, so a
    // folder added after template_folder needs the upper one moved.
    const auto number = d && d->is_number() ? d->to_number<double>() : 0.0;
    if (number < static_cast<double>(BaseFolder::audio) ||
        number > static_cast<double>(BaseFolder::template_folder) || number != static_cast<int>(number))
      return std::unexpected(invalid(cmd, "directory"));
    auto folder = base_folder(static_cast<BaseFolder>(static_cast<int>(number)), identifier);
    if (!folder) return std::unexpected(std::string("unknown path"));
    if (auto rest = text(args, "path"); rest && !rest->empty()) *folder /= *rest;
    return bj::value(tidy(*folder));
  }
  if (op == "join" || op == "resolve") {
    auto path = joined(args);
    if (!path) return std::unexpected(invalid(cmd, "paths"));
    // Only resolve depends on the process: it puts a relative result under the current folder,
    // where join leaves it relative.
    if (op == "resolve") {
      std::error_code ec;
      *path = fs::absolute(*path, ec);
      if (ec) return std::unexpected(ec.message());
    }
    return bj::value(tidy(*path));
  }
  // The operations below share this argument, and it is checked before their names are.
  auto path = text(args, "path");
  if (!path) return std::unexpected(invalid(cmd, "path"));
  const fs::path p(*path);
  if (op == "normalize") return bj::value(tidy(p));
  if (op == "is_absolute") return bj::value(p.is_absolute());
  if (op == "dirname") {
    // Tidying comes first because parent_path() of "/a/b/" is "/a/b", whereas that of "/a/b" is
    // the wanted "/a".
    const fs::path bare = tidy(p);
    // A bare name such as "a" has no parent part, and the root would only give itself back.
    if (!bare.has_parent_path() || bare == bare.root_path())
      return std::unexpected(std::string("Could not get path dirname"));
    return bj::value(bare.parent_path().string());
  }
  if (op == "extname") {
    const std::string ext = fs::path(tidy(p)).extension().string();
    // The extension is empty for "Makefile" and ".bashrc" and a lone dot for "a.", so below two
    // characters nothing follows the dot. "a.tar.gz" answers "gz".
    if (ext.size() < 2) return std::unexpected(std::string("Could not get path extname"));
    return bj::value(ext.substr(1));
  }
  if (op == "basename") {
    std::string name = fs::path(tidy(p)).filename().string();
    if (name.empty() || name == "." || name == "..")
      return std::unexpected(std::string("Could not get path basename"));
    // The ending is compared as plain text and cut only if something remains: "a.txt" without
    // ".txt" is "a", without "txt" it is "a.", and a file named just ".txt" keeps its name.
    if (auto ext = text(args, "ext");
        ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
      name.resize(name.size() - ext->size());
    return bj::value(name);
  }
  return std::unexpected(commands::not_available_text(cmd));
}

}  // namespace corvella::shell
