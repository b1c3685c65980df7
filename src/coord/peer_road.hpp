#pragma once
// The linked PCs as the coordination requests see them: where a request
// for a pane of another PC goes, and which PCs joined this one. The peer
// links fill the slot once they run; until then such panes are refused.

#include "coord/coord_pane.hpp"
#include "coord/guarded.hpp"
#include "coord/request_context.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <vector>

namespace corvella::coord {

class CoordEnv;

class PeerRoad {
 public:
  virtual ~PeerRoad() = default;
  // `env` stages and copies the files of send and fetch on this PC.
  virtual boost::asio::awaitable<boost::json::value> peer_request(CoordEnv& env, RequestContext ctx,
                                                                  boost::json::object request, CoordPane entry,
                                                                  std::string from) = 0;
  virtual std::vector<std::string> linked_pcs() = 0;
  virtual boost::asio::awaitable<boost::json::value> open_more(std::string pc, std::string lead_sid) = 0;
};

using PeerRoadSlot = Guarded<std::shared_ptr<PeerRoad>>;

}  // namespace corvella::coord
