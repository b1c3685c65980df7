// corvella-install-update PACKAGE SIGNATURE: run as root through pkexec
// (its polkit action names this program) to install an update of Corvella
// that the person's program downloaded.

#include "update/root_install.hpp"
#include "update/trusted_key.hpp"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  using namespace corvella::update;
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvella-install-update PACKAGE SIGNATURE\n");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "corvella-install-update: must run as root\n");
    return 1;
  }
  RootInstallSettings settings;
  settings.pubkey = std::string(trusted_key());
  settings.spool = "/var/cache/corvella-update";
  settings.installed_version = dpkg_installed_version(settings.package_name);
  auto done = install_update(settings, argv[1], argv[2]);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
