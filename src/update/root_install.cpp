/*
 * Takes a package and signature supplied by the caller and installs the package with apt-get once
 * it has passed a chain of checks. The signature text is parsed and its signer checked before any
 * package byte is copied; the package then goes into a fresh folder under the spool, and each
 * later step works on that copy alone. Signature, package name and version are checked in that
 * order, and the first failure ends the run with a text. The dpkg tools and apt-get run as child
 * processes whose exit codes decide the outcome.
 */
#include "update/root_install.hpp"

#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/private_folder.hpp"
#include "common/write_all.hpp"
#include "platform/captured_run.hpp"
#include "platform/runtime_dir.hpp"
#include "platform/unique_fd.hpp"
#include "update/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvella::update {

namespace fs = std::filesystem;

namespace {

// Reads errno when called, so it must come straight after the failing call.
std::string errno_text(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

std::string open_error(const fs::path& path, int err) {
  return "open " + path.string() + ": " + common::os_error(err);
}

// O_EXCL and O_NOFOLLOW make this a newly created file, never an existing one or a link's target.
// The size is counted while reading, because the source may still grow during the copy.
std::expected<void, std::string> copy_capped(int from, const fs::path& to, std::size_t cap) {
  platform::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return std::unexpected(errno_text("create", to));
  std::vector<char> buf(1 << 20);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("read the package for", to));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    // Checked before the write, so the copy never exceeds `cap`; exactly `cap` bytes are accepted.
    if (total > cap) return std::unexpected(std::string("the package is too large"));
    if (auto w = common::write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !w)
      return std::unexpected("write " + to.string() + ": " + std::strerror(w.error()));
  }
  return {};
}

// Only a normal exit with code 0 counts as success. Trailing newlines are removed so that callers
// can compare the output directly, as with the package name.
std::expected<std::string, std::string> run_text(const std::string& program, std::vector<std::string> args) {
  platform::CaptureRequest req;
  req.program = program;
  req.args = std::move(args);
  req.out_keep = 64 * 1024;
  auto ran = platform::run_captured(req);
  if (!ran) return std::unexpected(program + ": " + std::strerror(ran.error()));
  if (ran->end != platform::CapturedRun::End::exited || ran->code != 0) {
    std::string err = ran->err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return std::unexpected(program + " failed" + (err.empty() ? "" : ": " + err));
  }
  std::string out = ran->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The control fields we rely on, as dpkg-deb reads them from the package.
std::expected<std::string, std::string> control_field(const fs::path& deb, const std::string& field) {
  return run_text("/usr/bin/dpkg-deb", {"--field", deb.string(), field});
}

// dpkg exits with 0 when the relation holds. Equal versions, or a dpkg that could not run, give
// false, and the caller then refuses the package.
bool dpkg_newer(const std::string& offered, const std::string& installed) {
  platform::CaptureRequest req;
  req.program = "/usr/bin/dpkg";
  req.args = {"--compare-versions", offered, "gt", installed};
  auto ran = platform::run_captured(req);
  return ran && ran->end == platform::CapturedRun::End::exited && ran->code == 0;
}

}  // namespace

std::optional<std::string> dpkg_installed_version(const std::string& package) {
  auto v = run_text("/usr/bin/dpkg-query", {"--showformat=${db:Status-Abbrev}${Version}", "--show", package});
  // "ii " and a version when installed; "un " or a failure when not.
  if (!v || !v->starts_with("ii ")) return std::nullopt;
  // Drops the three status characters: "ii 2.40.1" becomes "2.40.1".
  return v->substr(3);
}

std::expected<void, std::string> install_update(const RootInstallSettings& s, const fs::path& package,
                                                const fs::path& signature) {
  auto key = public_key_from_setting(s.pubkey);
  if (!key) return std::unexpected("trusted key: " + key.error());
  // The caller's files: regular files only, never through a link, so that
  // root reads nothing the caller could not name as their own package.
  auto sig_text = common::read_whole_file(signature, 64 * 1024, common::Links::refuse);
  if (!sig_text) return std::unexpected(open_error(signature, sig_text.error()));
  auto sig = parse_signature(*sig_text);
  if (!sig) return std::unexpected(sig.error());
  // Done before the spool is touched, so a signature by another key costs no copy.
  if (auto signer = check_signer(*key, *sig); !signer) return std::unexpected(signer.error());

  if (auto folder = platform::check_private_dir(s.spool, true); !folder) return folder;
  common::PrivateFolder slot("install-", s.spool);
  if (slot.path().empty())
    return std::unexpected("create a folder in " + s.spool.string() + ": " + std::strerror(slot.error()));
  // apt-get takes a local package by a path that ends in ".deb".
  const fs::path copy = slot.path() / (s.package_name + "-update.deb");
  {
    auto in = common::RegularFile::open(package, common::Links::refuse);
    if (!in) return std::unexpected(open_error(package, in.error()));
    if (auto copied = copy_capped(in->fd(), copy, s.package_cap); !copied) return copied;
  }
  // Verifies the copy, not the caller's file, which could change after the check. It also comes
  // before dpkg-deb, so that root does not parse a package whose signature has not been verified.
  if (auto ok = verify_file(*key, *sig, copy); !ok) return std::unexpected("the package: " + ok.error());

  auto name = control_field(copy, "Package");
  if (!name) return std::unexpected(name.error());
  if (*name != s.package_name)
    return std::unexpected("the package is \"" + *name + "\", not \"" + s.package_name + "\"");
  auto version = control_field(copy, "Version");
  if (!version) return std::unexpected(version.error());
  // With no installed version there is nothing to compare and any version passes. Otherwise an
  // equal version is refused too: 2.41.0 over 2.41.0 is not newer.
  if (s.installed_version && !dpkg_newer(*version, *s.installed_version))
    return std::unexpected("the package's version " + *version + " is not newer than the installed " +
                           *s.installed_version);

  platform::CaptureRequest apt;
  apt.program = s.apt.front();
  // `apt` must hold at least the program; the rest become arguments, giving "/usr/bin/apt-get
  // install -y" and then the copy's path by default.
  apt.args.assign(s.apt.begin() + 1, s.apt.end());
  apt.args.push_back(copy.string());
  // Keeps debconf from asking questions during the installation.
  apt.env = {"DEBIAN_FRONTEND=noninteractive"};
  apt.limit = std::chrono::minutes(30);
  apt.err_tail = true;
  apt.out_keep = 0;
  auto ran = platform::run_captured(apt);
  if (!ran) return std::unexpected(s.apt.front() + ": " + std::strerror(ran.error()));
  // A run ended by a signal or by the time limit is a failure, whatever its code.
  if (ran->end != platform::CapturedRun::End::exited || ran->code != 0)
    return std::unexpected(s.apt.front() + " failed: " + ran->err);
  return {};
}

}  // namespace corvella::update
