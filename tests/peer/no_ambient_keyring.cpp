// The link tests run on whatever session bus the test run has, and a
// Secret Service started there on demand would ask on screen to create its
// first keyring, which nobody answers: every test of this program but the
// keyring's own (which start a private, unlocked one) gets a bus that is not
// there, so keys fall back to their files at once.

#include <cstdlib>

namespace {

const bool kNoAmbientKeyring = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-bus", 1);
  return true;
}();

}  // namespace
