#pragma once
// A scripted SFTP server (a small Python SFTP server behind an sshd of its
// own) whose behaviour each test writes, and the log of what it was asked.
// The hostile server (hostile_sftp_server.py) is driven the same way, its
// behaviour named in the JSON as "behaviour".

#include "ssh/sftp_fixture.hpp"
#include "support/build_paths.hpp"
#include "support/complete_lines.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace corvella::ssh::testing {

// The scripted server: behaviour and log in sshd's own folder.
class ScriptedSftp {
 public:
  explicit ScriptedSftp(std::string_view script = "scripted_sftp_server.py")
      : dir_(make_account_dir("sftpscript")),
        sshd_(SshdOptions{.sftp_subsystem = fmt::format("/usr/bin/python3 {}/server.py {}/behaviour.json",
                                                         dir_.string(), dir_.string())}) {
    fs::copy_file(corvella::testing::source_dir() / "tests/ssh" / script, dir_ / "server.py");
    // The wire helpers both servers import, beside them.
    fs::copy_file(corvella::testing::source_dir() / "tests/ssh/sftp_server_wire.py",
                  dir_ / "sftp_server_wire.py");
    ::chmod((dir_ / "server.py").c_str(), 0755);
    write_text(log(), "");
    ::chmod(log().c_str(), 0666);
  }
  ~ScriptedSftp() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void behave(boost::json::object b) {
    b["log"] = log().string();
    write_text(dir_ / "behaviour.json", boost::json::serialize(b));
    ::chmod((dir_ / "behaviour.json").c_str(), 0644);
  }
  fs::path log() const { return dir_ / "requests.log"; }
  // The requests logged so far; the server may be writing one down meanwhile.
  std::vector<std::string> requests() const { return corvella::testing::complete_lines(log()); }
  const Sshd& sshd() const { return sshd_; }

 private:
  fs::path dir_;
  Sshd sshd_;
};

}  // namespace corvella::ssh::testing
