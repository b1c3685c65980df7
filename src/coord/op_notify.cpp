#include "coord/ops.hpp"
#include "coord/request_keys.hpp"

namespace corvella::coord::ops {

namespace bj = boost::json;

boost::asio::awaitable<bj::value> notify(const OpCall& c) {
  c.env.emit("coord-notify", bj::object{{"text", get_str_field(c.req, "text")}});
  co_return bj::object{{"ok", true}};
}

boost::asio::awaitable<bj::value> not_built(const OpCall& c) {
  co_return refusal(
      "'" + get_str_field(c.req, "op") +
      "' is not available in this Corvella yet — this build does not have that part of coordination");
}

}  // namespace corvella::coord::ops
