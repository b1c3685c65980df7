#pragma once
// The mailbox script that the host installs as ~/.corvella/mbox.sh on a
// shared SSH server, as the exact bytes of mbox.sh beside this header.

#include <string_view>

namespace corvella::peer {

std::string_view mbox_script();

}  // namespace corvella::peer
