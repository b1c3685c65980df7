#pragma once
// A pane runtime for tests: a recording sink, the tables, two small thread
// pools, and the decoded output of every pane as it arrives.

#include "common/base64.hpp"
#include "common/json.hpp"
#include "fake_sink.hpp"
#include "panes/pane_runtime.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <map>
#include <string>

namespace corvella::panes::testing {

class PaneFixture {
 public:
  explicit PaneFixture(FlowLimits limits = {}) {
    rt.manager = std::make_shared<SessionManager>(pending);
    rt.road = std::make_shared<OutputRoad>(sink, pending, tails, logs);
    rt.pids = std::make_shared<PanePids>();
    rt.io = io.get_executor();
    rt.blocking = blocking.get_executor();
    rt.flow_limits = limits;
    sink.on_event = [this](const SentEvent& e) {
      auto v = json::parse(e.payload);
      const std::string id(v->at("sessionId").as_string());
      if (e.name == "ssh-data") {
        auto bytes = base64::decode(v->at("b64").as_string());
        output[id] += *bytes;
        ++data_events[id];
        if (auto_ack) rt.manager->ack(id, bytes->size());
      } else {
        closed[id] = std::string(v->at("reason").as_string());
      }
    };
  }
  ~PaneFixture() {
    // A test that stopped early (a failed assertion) may leave a shell
    // running, whose input task would keep the pools busy for ever.
    for (const auto& id : rt.manager->pane_ids()) rt.manager->disconnect(id);
    io.join();
    blocking.join();
    // A local pane's output pump is a thread of its own: it reports the
    // close through the sink after the shell has ended, which may be after
    // the pools are done. Each pump holds a copy of the runtime until it
    // returns, so the sink stays until only this copy is left.
    corvella::testing::eventually([&] { return rt.road.use_count() == 1; });
  }

  bool wait_closed(const std::string& id, std::chrono::milliseconds limit = corvella::testing::kPatience) {
    return sink.wait_until([&](auto&) { return closed.contains(id); }, limit);
  }
  bool wait_output(const std::string& id, const std::string& needle,
                   std::chrono::milliseconds limit = corvella::testing::kPatience) {
    return sink.wait_until([&](auto&) { return output[id].find(needle) != std::string::npos; }, limit);
  }
  // Read under the sink's lock.
  std::string output_of(const std::string& id) {
    std::string copy;
    sink.wait_until([&](auto&) {
      copy = output[id];
      return true;
    });
    return copy;
  }
  std::string reason_of(const std::string& id) {
    std::string copy;
    sink.wait_until([&](auto&) {
      copy = closed.contains(id) ? closed[id] : "";
      return true;
    });
    return copy;
  }

  FakeSink sink;
  std::shared_ptr<PendingInput> pending = std::make_shared<PendingInput>();
  std::shared_ptr<PaneTails> tails = std::make_shared<PaneTails>();
  // Each fixture's session logs go to a folder of its own, removed with it.
  corvella::testing::TempDir log_dir{"corvella-pane-logs"};
  std::shared_ptr<SessionLogs> logs = std::make_shared<SessionLogs>(log_dir.path());
  boost::asio::thread_pool io{2};
  boost::asio::thread_pool blocking{2};
  PaneRuntime rt;
  bool auto_ack = true;  // set before output flows

  // Under the sink's lock.
  std::map<std::string, std::string> output;
  std::map<std::string, int> data_events;
  std::map<std::string, std::string> closed;
};

}  // namespace corvella::panes::testing
