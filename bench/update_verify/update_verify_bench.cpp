// Update download and verification: the updater's download of a signed
// package from a loopback HTTPS stub into its private folder, with the
// minisign check, against `curl -o` of the same package followed by
// `minisign -Vm`, in the same run.
//
// The package is 256 MiB of random bytes (or the first argument, in MiB),
// signed with a key made for the run. Each side runs R rounds (3, or the
// second argument), alternating; the program prints each side's median
// seconds and MiB/s and the ratio ours / peer. Each side's byte count is
// checked: the installer stand-in records the size of the file it was
// handed, and curl's file is measured, and both must equal the package.

#include "support/http_stub.hpp"
#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"
#include "update/updater.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

using namespace corvella;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool make_package(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 gen(42);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::size_t done = 0; done < bytes;) {
    for (auto& w : block) w = gen();
    const std::size_t n = std::min(bytes - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  return static_cast<bool>(out);
}

std::uintmax_t recorded_size(const fs::path& file) {
  std::ifstream in(file);
  std::uintmax_t n = 0;
  in >> n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t bytes = mib << 20;

  const testing::TempDir temp("update-verify-bench");
  const fs::path& dir = temp.path();

  testing::MinisignKey key(dir);
  const fs::path package = dir / "corvella_bench_amd64.deb";
  if (!key.ok() || !make_package(package, bytes)) {
    std::fprintf(stderr, "update_verify_bench: could not make the key or the package\n");
    return 1;
  }
  const std::string signature = key.sign(package);
  std::ofstream(dir / "pub.key") << key.public_file();
  testing::HttpStub stub;
  if (!stub.ready() || signature.empty()) {
    std::fprintf(stderr, "update_verify_bench: the stub did not start or signing failed\n");
    return 1;
  }
  stub.serve_file("/pkg.deb", package);
  const std::string url = "https://" + stub.host() + "/pkg.deb";

  fs::create_directories(dir / "ours");
  const fs::path recorder = dir / "record.sh";
  std::ofstream(recorder) << "stat -c %s \"$2\" > \"$1\"\n";
  update::Updater updater(update::UpdaterSettings{
      .pubkey = key.setting(),
      .current_version = "0.0.1",
      .ca_file = stub.ca_file(),
      .package_cap = bytes + 1,
      .installer = {"/bin/sh", recorder.string(), (dir / "ours-size").string()},
      .work_root = dir / "ours",
  });
  const update::Release release{"0.0.2", "", url, signature};

  const fs::path peer_file = dir / "peer.deb";
  const std::string peer_cmd =
      fmt::format("curl -s --fail --cacert '{}' -o '{}' '{}' && minisign -q -V -p '{}' -x '{}' -m '{}'",
                  stub.ca_file(), peer_file.string(), url, (dir / "pub.key").string(),
                  (package.string() + ".minisig"), peer_file.string());

  std::vector<double> ours, peer;
  for (int r = 0; r < rounds; ++r) {
    fs::remove(dir / "ours-size");
    auto t0 = Clock::now();
    auto done = updater.download_and_install(release);
    ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!done || recorded_size(dir / "ours-size") != bytes) {
      std::fprintf(stderr, "update_verify_bench: ours failed: %s\n",
                   done ? "wrong size" : done.error().c_str());
      return 1;
    }

    fs::remove(peer_file);
    t0 = Clock::now();
    const int rc = std::system(peer_cmd.c_str());
    peer.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    std::error_code ec;
    if (rc != 0 || fs::file_size(peer_file, ec) != bytes) {
      std::fprintf(stderr, "update_verify_bench: curl + minisign failed\n");
      return 1;
    }
  }
  const double o = median(ours), p = median(peer);
  fmt::print("update_verify: {} MiB, {} rounds each, loopback HTTPS\n", mib, rounds);
  fmt::print("  ours (download + minisign check)   median {:.3f} s  {:.0f} MiB/s\n", o, mib / o);
  fmt::print("  curl -o + minisign -Vm              median {:.3f} s  {:.0f} MiB/s\n", p, mib / p);
  fmt::print("  ratio ours / peer: {:.2f} (goal <= 1.10)\n", o / p);
  return 0;
}
