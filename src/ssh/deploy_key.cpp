/*
 * Adds one local OpenSSH public key to the signed-in account's authorized_keys over SFTP, or
 * reports that it is there already. The local file is read and checked before anything is dialled,
 * so a bad key file costs no network work. The remote half then goes read, compare, append: the
 * file is fetched whole, searched line by line, and gets new text only at its end. One line parser
 * serves both the local and the remote file, which makes their type and key data comparable.
 * Failures travel up as text, and the first one that matters ends the job.
 */
#include "ssh/deploy_key.hpp"

#include "common/base64.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "config/connect_params.hpp"
#include "ssh/sftp_remote_read.hpp"
#include "ssh/sftp_timed.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

namespace corvella::ssh {

namespace {

// Words are matched whole against this table; a line whose type is missing from it reads as
// malformed, on the local side and the remote one alike.
constexpr std::array<std::string_view, 11> kKeyTypes = {"ssh-ed25519",
                                                        "ssh-rsa",
                                                        "ssh-dss",
                                                        "ecdsa-sha2-nistp256",
                                                        "ecdsa-sha2-nistp384",
                                                        "ecdsa-sha2-nistp521",
                                                        "sk-ssh-ed25519@openssh.com",
                                                        "sk-ecdsa-sha2-nistp256@openssh.com",
                                                        "ssh-ed25519-cert-v01@openssh.com",
                                                        "ssh-rsa-cert-v01@openssh.com",
                                                        "ecdsa-sha2-nistp256-cert-v01@openssh.com"};

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool known_type(std::string_view word) {
  for (auto t : kKeyTypes)
    if (t == word) return true;
  return false;
}

// The next blank-separated word from `pos`; an options word keeps the
// blanks inside its double quotes.
std::string_view next_word(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && blank(s[pos])) ++pos;
  const std::size_t start = pos;
  bool quoted = false;
  for (; pos < s.size(); ++pos) {
    // Inside quotes a backslash takes the next character with it, so an escaped quote does not end
    // the quoted part. In command="echo \"a b\"" ssh-rsa AAAA the first word runs to the last
    // quote, and the next call starts at ssh-rsa.
    if (s[pos] == '\\' && quoted && pos + 1 < s.size()) {
      ++pos;
      continue;
    }
    if (s[pos] == '"')
      quoted = !quoted;
    else if (!quoted && blank(s[pos]))
      break;
  }
  // An options word whose quote is never closed takes the rest of the line, which leaves no type
  // word and makes read_public_key_line give nothing.
  return s.substr(start, pos - start);
}

// sshd's StrictModes refuses a folder or file that group or others may
// write, so those bits go; every other bit stays as the owner set it (a
// fixed 0700/0600 would loosen a deliberately read-only 0500 or 0400).
boost::asio::awaitable<void> drop_group_other_write(const SharedSftp& sftp, const std::string& path,
                                                   std::chrono::milliseconds limit) {
  constexpr std::uint32_t kGroupOtherWrite = 0022;
  auto look = [&](Deadline d) { return sftp->stat(path, d); };
  auto attrs = co_await sftp_timed<sftp::Attrs>("stat", look, limit);
  // Without a reported mode the bits to keep are unknown, so nothing is changed; a mode already
  // free of both write bits costs no setstat.
  if (!attrs || !attrs->permissions || (*attrs->permissions & kGroupOtherWrite) == 0) co_return;
  sftp::Attrs tightened;
  // The 07777 mask cuts off the file-type bits a stat mode can carry: 0100664 becomes 0664, then
  // 0644.
  tightened.permissions = *attrs->permissions & 07777 & ~kGroupOtherWrite;
  auto set = [&](Deadline d) { return sftp->setstat(path, tightened, d); };
  // The key is in by now; a server that refuses the change still has it.
  (void)co_await sftp_timed<void>("setstat", set, limit);
}

// The whole file, empty when there is none. Anything else that stops the
// read fails, so that a key is never appended after a half-read file.
boost::asio::awaitable<std::expected<std::string, std::string>> read_authorized_keys(
    const SharedSftp& sftp, const std::string& path, std::chrono::milliseconds limit) {
  constexpr std::string_view kLabel = "read authorized_keys";
  auto open = [&](Deadline d) { return sftp->open_file(path, sftp::kOpenRead, {}, d); };
  // Awaited without sftp_timed because the status code itself is needed: only an answered
  // no-such-file counts as an empty list. A timeout or a refusal has to fail, or the key would be
  // judged absent from a file that was not read.
  auto file = co_await open(Deadline(Clock::now() + limit));
  if (!file) {
    if (!file.error().timed_out() && file.error().status == sftp::kNoSuchFile) co_return std::string();
    co_return std::unexpected(sftp_error_text(kLabel, file.error()));
  }
  auto look = [&](Deadline d) { return sftp->stat(path, d); };
  auto attrs = co_await sftp_timed<sftp::Attrs>(std::string(kLabel), look, limit);
  if (!attrs) co_return std::unexpected(attrs.error());
  // A server that reports no size gives 0 here and passes the first test, so the limit then rests
  // on the bytes actually read.
  const std::uint64_t size = attrs->size.value_or(0);
  const auto too_big = fmt::format("{}: larger than {} bytes", kLabel, kAuthorizedKeysMaxBytes);
  if (size > kAuthorizedKeysMaxBytes) co_return std::unexpected(too_big);
  // One byte past the limit tells a file that grew beyond it since the stat.
  std::string text = co_await read_remote_file(**file, kAuthorizedKeysMaxBytes + 1);
  if (text.size() > kAuthorizedKeysMaxBytes) co_return std::unexpected(too_big);
  // read_remote_file ends quietly on a failed read; fewer bytes than the
  // size just reported means one did.
  if (text.size() < size)
    co_return std::unexpected(fmt::format("{}: stopped after {} of {} bytes", kLabel, text.size(), size));
  co_return text;
}

// Append mode makes the server put the text at the file's end as it is at that moment, even if it
// grew since the read. Write, flush and close are checked in turn, so that "added" is not reported
// after one of them failed.
boost::asio::awaitable<std::expected<void, std::string>> append_authorized_keys(const SharedSftp& sftp,
                                                                                const std::string& path,
                                                                                const std::string& text,
                                                                                std::chrono::milliseconds limit) {
  sftp::Attrs created;
  // Counts only when the open creates the file; an existing one keeps its mode here.
  created.permissions = 0600;
  auto open = [&](Deadline d) {
    return sftp->open_file(path, sftp::kOpenWrite | sftp::kOpenAppend | sftp::kOpenCreate, created, d);
  };
  auto file = co_await sftp_timed<std::unique_ptr<SftpFile>>("append authorized_keys", open, limit);
  if (!file) co_return std::unexpected(file.error());
  if (auto w = co_await sftp_write_all_timed("write authorized_keys", **file, text, limit); !w)
    co_return std::unexpected(w.error());
  auto flush = [&](Deadline d) { return (*file)->flush(d); };
  if (auto f = co_await sftp_timed<void>("flush authorized_keys", flush, limit); !f)
    co_return std::unexpected(f.error());
  auto close = [&](Deadline d) { return (*file)->close(d); };
  if (auto c = co_await sftp_timed<void>("close authorized_keys", close, limit); !c)
    co_return std::unexpected(c.error());
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::optional<PublicKeyLine> read_public_key_line(std::string_view line) {
  line = common::trim_white_space(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  std::size_t pos = 0;
  std::string_view type = next_word(line, pos);
  // pos is already past the first word, so this reads the second: in no-pty ssh-rsa AAAA it finds
  // ssh-rsa.
  if (!known_type(type)) type = next_word(line, pos);  // options came first
  if (!known_type(type)) return std::nullopt;
  const std::string_view blob = next_word(line, pos);
  // Decoding only proves that the blob is base64 with content; the text as written is what gets
  // stored and later compared.
  auto bytes = base64::decode(blob);
  if (blob.empty() || !bytes || bytes->empty()) return std::nullopt;
  return PublicKeyLine{std::string(type), std::string(blob), std::string(line)};
}

std::expected<PublicKeyLine, std::string> read_public_key_file(std::string_view key_path,
                                                               const KeyPathRoots& roots) {
  std::string typed(key_path);
  // The caller may name the private key: id_ed25519 becomes id_ed25519.pub, so it is the public
  // half that gets opened.
  if (!(typed.size() >= 4 && typed.ends_with(".pub"))) typed += ".pub";
  const std::filesystem::path path = resolve_key_path(typed, roots);
  auto text = common::read_whole_file(path, kKeyFileMaxBytes);
  if (!text) return std::unexpected(common::file_error("read", path, text.error()));
  const std::string_view body = common::trim_white_space(*text);
  // Trimming has removed the outer line ends, so a line break still in the body means a second
  // line, and the file is refused even if its first line is a good key.
  auto key = body.find_first_of("\r\n") == std::string_view::npos ? read_public_key_line(body) : std::nullopt;
  if (!key || body.starts_with("#")) return std::unexpected("not a public key: " + path.string());
  return *key;
}

boost::asio::awaitable<std::expected<std::string, std::string>> install_authorized_key(
    const SharedConnection& connection, const PublicKeyLine& key, SftpJobLimits limits) {
  auto sftp = co_await sftp_setup_timed("sftp setup", connection, limits.step, limits.sftp);
  if (!sftp) co_return std::unexpected(sftp.error());
  auto home = co_await sftp_home_timed("remote home", *sftp, ".", limits.step);
  // Without the home the key would land in /.ssh, which is not the account's.
  if (!home) co_return std::unexpected(home.error());
  while (!home->empty() && home->back() == '/') home->pop_back();
  // With trailing slashes gone, /home/dev/ gives /home/dev/.ssh, and a home of / becomes empty and
  // gives /.ssh.
  const std::string folder = *home + "/.ssh";
  const std::string file = folder + "/authorized_keys";

  sftp::Attrs private_folder;
  private_folder.permissions = 0700;
  auto make = [&](Deadline d) { return (*sftp)->mkdir(folder, private_folder, d); };
  // An existing folder refuses; a folder that truly cannot be made shows
  // when the file cannot be opened.
  (void)co_await sftp_timed<void>("mkdir", make, limits.step);

  auto existing = co_await read_authorized_keys(*sftp, file, limits.step);
  if (!existing) co_return std::unexpected(existing.error());
  const auto addition = authorized_keys_addition(*existing, key);
  if (!addition) co_return std::string("exists");
  if (auto appended = co_await append_authorized_keys(*sftp, file, *addition, limits.step); !appended)
    co_return std::unexpected(appended.error());
  // StrictModes looks at the folder as well as the file, so both are tightened; a failure here
  // does not change the answer.
  co_await drop_group_other_write(*sftp, folder, limits.step);
  co_await drop_group_other_write(*sftp, file, limits.step);
  co_return std::string("added");
}

std::optional<std::string> authorized_keys_addition(std::string_view existing, const PublicKeyLine& key) {
  std::size_t pos = 0;
  while (pos < existing.size()) {
    std::size_t end = existing.find('\n', pos);
    // A last line without a line feed ends with the file; pos then becomes size + 1 and the loop
    // stops.
    if (end == std::string_view::npos) end = existing.size();
    const auto present = read_public_key_line(existing.substr(pos, end - pos));
    if (present && present->type == key.type && present->blob == key.blob) return std::nullopt;
    pos = end + 1;
  }
  std::string text;
  // Without this the key would be glued to an unfinished last line and spoil both entries. An
  // empty file, or one ending in a line feed, gets just the key line and its line feed.
  if (!existing.empty() && existing.back() != '\n') text += '\n';
  text += key.line;
  text += '\n';
  return text;
}

// The awaitable starts only when awaited, so the text behind server_id and key_path must live
// until then, and dial until the connection is open. The key and connection stay in this frame
// while install_authorized_key uses them by reference.
boost::asio::awaitable<std::expected<std::string, std::string>> deploy_public_key(std::string_view server_id,
                                                                                  std::string_view key_path,
                                                                                  const DialOptions& dial) {
  auto key = read_public_key_file(key_path, dial.auth.key_roots);
  if (!key) co_return std::unexpected(key.error());
  auto params = config::server_connect_params(server_id);
  if (!params) co_return std::unexpected(params.error());
  auto connection = co_await open_ssh_connection(*params, dial);
  if (!connection) co_return std::unexpected(connection.error());
  co_return co_await install_authorized_key(*connection, *key);
}

}  // namespace corvella::ssh
