#include "peer/errors.hpp"

namespace corvella::peer {

std::string peer_err(std::string_view code, std::initializer_list<std::string_view> args) {
  std::string out = "peer.err.";
  out += code;
  for (std::string_view a : args) {
    out += '|';
    out += a;
  }
  return out;
}

std::string link_closed_text(std::string_view error) {
  if (error == "peer.err.linkClosed") return "the link to that PC is closed; try again once it is back";
  if (error == "peer.err.noLink") return "that PC is no longer linked";
  return std::string(error);
}

std::string key_encode_error() {
  return "key encode";
}

}  // namespace corvella::peer
