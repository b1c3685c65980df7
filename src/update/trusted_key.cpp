/*
 * Returns the public key compiled in through the CORVELLA_UPDATE_PUBKEY macro.
 */
#include "update/trusted_key.hpp"

namespace corvella::update {

std::string_view trusted_key() {
  return CORVELLA_UPDATE_PUBKEY;
}

}  // namespace corvella::update
