/*
 * Asks the configured endpoints for a newer release, and downloads, verifies and hands over a
 * release to the installer process. The check changes no state: its Release is returned to the
 * caller, who passes it to download_and_install later. The install goes from cheap to costly, with
 * the key, signature and address examined before the network is used, and the package verified on
 * disk before the installer starts. Each failure returns at once with a text, except in the check,
 * where it moves on to the next endpoint.
 */
#include "update/updater.hpp"

#include "common/http_client.hpp"
#include "common/private_folder.hpp"
#include "common/write_all.hpp"
#include "platform/captured_run.hpp"
#include "platform/unique_fd.hpp"
#include "update/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvella::update {

namespace fs = std::filesystem;

namespace {

// Fails if the path already exists, or is a link, instead of overwriting; mode 0600 keeps the file
// to its owner.
std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected("create " + path.string() + ": " + std::strerror(errno));
  if (auto w = common::write_all(fd.get(), bytes); !w)
    return std::unexpected("write " + path.string() + ": " + std::strerror(w.error()));
  return {};
}

// Joins a headline for how the run ended with whatever the installer wrote to its error output.
// Exit code 1 with "must run as root\n" gives "the installer failed (exit code 1): must run as
// root". For a signalled run `code` is the signal's number.
std::string installer_failure(const platform::CapturedRun& run) {
  std::string detail = run.err;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  std::string head;
  switch (run.end) {
    case platform::CapturedRun::End::exited:
      // pkexec answers 126 when the person dismissed its dialog.
      head = run.code == 126 ? "the installation was not authorised"
                             : "the installer failed (exit code " + std::to_string(run.code) + ")";
      break;
    case platform::CapturedRun::End::signalled:
      head = "the installer was ended by signal " + std::to_string(run.code);
      break;
    case platform::CapturedRun::End::timed_out:
      head = "the installer did not finish in time";
      break;
  }
  return detail.empty() ? head : head + ": " + detail;
}

}  // namespace

// The installer refuses to work without root, so an ordinary user goes through pkexec, while a
// root process needs no authorisation step.
std::vector<std::string> default_installer_command() {
  if (::geteuid() == 0) return {std::string(kInstallerPath)};
  return {"/usr/bin/pkexec", std::string(kInstallerPath)};
}

namespace {

// A transfer's failure as the window reads its kind: by the transfer
// library's code, written before its words ("…: transfer tls 60: …"); the
// program's own limits have no code and are said as they are.
std::string transfer_reason(std::string_view url, const http::Failure& f) {
  if (f.code == 0) return http::url_for_errors(url) + ": " + f.text;
  return http::url_for_errors(url) + ": transfer " + std::string(f.kind) + " " + std::to_string(f.code) + ": " +
         f.text;
}

}  // namespace

// Each endpoint ends in one of two ways: a failure is noted in `last` and the loop goes on, or an
// answer returns at once. The timeout applies to each request, so with 15 seconds three silent
// endpoints can take about 45.
std::expected<std::optional<Release>, std::string> Updater::check(std::chrono::milliseconds timeout) const {
  // Returned as it stands when the list of endpoints is empty.
  std::string last = "no update endpoint is configured";
  for (const auto& templ : s_.endpoints) {
    const std::string url = fill_endpoint(templ, s_.current_version);
    // Tested after the placeholders are filled in, so it judges the address actually requested.
    if (!url.starts_with("https://")) {
      last = http::url_for_errors(url) + ": not an https address";
      continue;
    }
    http::Request req;
    req.url = url;
    req.headers = {"Accept: application/json"};
    req.ca_file = s_.ca_file;
    req.timeout_ms = static_cast<long>(timeout.count());
    // 1 MiB, far more than a feed needs, bounds what an endpoint can make us hold in memory.
    req.body_cap = 1u << 20;
    auto answer = http::perform_coded(req);
    if (!answer) {
      last = transfer_reason(url, answer.error());
      continue;
    }
    // 204 means no update, which is an answer and not a failure, so later endpoints are not asked.
    // It must be handled before the feed is parsed, as it has no body.
    if (answer->status == 204) return std::nullopt;
    if (answer->status < 200 || answer->status >= 300) {
      last = http::url_for_errors(url) + ": status code " + std::to_string(answer->status);
      continue;
    }
    // A feed that does not parse counts as a failed endpoint, and the next one gets its turn.
    auto release = parse_feed(answer->body);
    if (!release) {
      last = http::url_for_errors(url) + ": " + release.error();
      continue;
    }
    // This also ends the search: if the first feed offers 2.41.0 and 2.41.0 is running, a later
    // endpoint with 2.42.0 is not consulted.
    if (!is_newer(release->version, s_.current_version)) return std::nullopt;
    return std::optional<Release>(std::move(*release));
  }
  return std::unexpected(last);
}

// The Release supplies both the address and the signature, but the key comes from the settings, so
// a feed cannot choose which key its package is checked with.
std::expected<void, std::string> Updater::download_and_install(const Release& release) const {
  auto key = public_key_from_setting(s_.pubkey);
  if (!key) return std::unexpected("update key: " + key.error());
  auto sig = parse_signature(release.signature);
  if (!sig) return std::unexpected("update " + release.version + ": " + sig.error());
  if (auto signer = check_signer(*key, *sig); !signer)
    return std::unexpected("update " + release.version + ": " + signer.error());
  if (!release.url.starts_with("https://"))
    return std::unexpected(std::string("update package: not an https address"));

  // Must stay in scope until the installer has finished, since the installer reads both files from
  // this folder.
  common::PrivateFolder folder("corvella-update-", s_.work_root);
  if (folder.path().empty())
    return std::unexpected(std::string("could not make a download folder: ") + std::strerror(folder.error()));
  const fs::path package = folder.path() / "corvella-update.deb";
  const fs::path signature = folder.path() / "corvella-update.deb.minisig";
  {
    // The inner block closes the descriptor before verify_file opens the package by its path.
    platform::UniqueFd fd(
        ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected("create " + package.string() + ": " + std::strerror(errno));
    http::Request req;
    req.url = release.url;
    req.ca_file = s_.ca_file;
    req.timeout_ms = static_cast<long>(s_.download_timeout.count());
    req.body_cap = s_.package_cap;
    // The body goes straight to the file, so a large package is not held in memory. An error page
    // lands there as well, which is why the status is checked before the file is used.
    req.body_fd = fd.get();
    auto got = http::perform_coded(req);
    // No fsync: the file only lives until the installer has copied it.
    if (!got) return std::unexpected("download update: " + transfer_reason(release.url, got.error()));
    if (got->status >= 400)
      return std::unexpected("download update: " + http::url_for_errors(release.url) + ": status code " +
                             std::to_string(got->status));
    // Redirects are never followed: a redirect's body is not the package.
    if (got->status >= 300)
      return std::unexpected("download update: " + http::url_for_errors(release.url) + ": redirect (" +
                             std::to_string(got->status) + ") not followed");
  }
  // Checks the bytes as they are on disk, so a truncated or altered download stops here, before
  // the person sees an authorisation dialog.
  if (auto ok = verify_file(*key, *sig, package); !ok)
    return std::unexpected("update " + release.version + ": " + ok.error() + "; nothing was installed");
  // Written from the same text that was parsed above, so the installer checks the package against
  // the same signature.
  if (auto w = write_new_file(signature, release.signature); !w) return std::unexpected(w.error());

  // Guards front() and begin() + 1 below, which need at least one element.
  if (s_.installer.empty()) return std::unexpected(std::string("no installer is configured"));
  platform::CaptureRequest run;
  run.program = s_.installer.front();
  run.args.assign(s_.installer.begin() + 1, s_.installer.end());
  // The order matters: the installer takes exactly two arguments, package and then signature.
  run.args.push_back(package.string());
  run.args.push_back(signature.string());
  // The person answers the authorisation dialog and apt-get may download
  // dependencies: no deadline shorter than the download's own.
  run.limit = s_.download_timeout;
  auto ran = platform::run_captured(run);
  if (!ran)
    return std::unexpected("could not start the installer: " + std::string(std::strerror(ran.error())));
  // Success needs a normal exit with code 0; a dismissed dialog, a signal or a timeout is turned
  // into text by installer_failure.
  if (ran->end != platform::CapturedRun::End::exited || ran->code != 0)
    return std::unexpected(installer_failure(*ran));
  return {};
}

}  // namespace corvella::update
