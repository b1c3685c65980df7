/*
 * Emits the request's text as a coord-notify event and reports ok without awaiting an answer.
 */
#include "coord/ops.hpp"
#include "coord/request_keys.hpp"

namespace corvella::coord::ops {

namespace bj = boost::json;

boost::asio::awaitable<bj::value> notify(const OpCall& c) {
  c.env.emit("coord-notify", bj::object{{"text", get_str_field(c.req, "text")}});
  co_return bj::object{{"ok", true}};
}

}  // namespace corvella::coord::ops
