#pragma once
// A throw-away minisign key made by Debian's `minisign` for one test, and
// signatures made with it, so that our checks are held against the tool's
// own output rather than against themselves.

#include "common/base64.hpp"
#include "support/temp_home.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvella::testing {

class MinisignKey {
 public:
  // Makes the key pair in `dir` (which must exist).
  explicit MinisignKey(const std::filesystem::path& dir) : pub_(dir / "key.pub"), sec_(dir / "key.sec") {
    const std::string cmd =
        "minisign -G -W -f -p '" + pub_.string() + "' -s '" + sec_.string() + "' >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string public_file() const { return read_text(pub_); }
  // As the program's settings carry it.
  std::string setting() const { return base64::encode(public_file()); }

  // The ".minisig" text for `file`; `legacy` signs the file itself instead
  // of its digest.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "release") const {
    const auto sig = std::filesystem::path(file.string() + ".minisig");
    const std::string cmd = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec_.string() +
                            "' -t '" + trusted_comment + "' -x '" + sig.string() + "' -m '" + file.string() +
                            "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_text(sig);
  }

 private:
  std::filesystem::path pub_, sec_;
  bool ok_ = false;
};

}  // namespace corvella::testing
