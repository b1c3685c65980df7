#pragma once
// The counts behind acknowledgement-based flow control of one pane's
// output, without threads or clocks: what the producer has delivered and
// the page has not acknowledged, and what a silence let the producer stop
// waiting for.
//
// A page that says nothing for a whole silence is let go: the count is put
// aside ("forgiven") and the producer goes on, so a page that never
// acknowledges (one that does no flow control, or has let the pane go)
// cannot freeze a shell. A page that has acknowledged anything, though, is
// alive: the bytes put aside are on their way to it, and a page that is only
// slow (its parser shared by many busy panes, say) acknowledges them later.
// Those late acknowledgements pay for the forgiven bytes first, and while a
// live page still owes forgiven bytes no silence lets the producer go again:
// the producer waits for it, however slow. So a live page is never more
// than one forgiven mark plus one high-water mark behind, and the terminal
// widget's own limit, far above that, never throws output away. Letting go
// again after every few silences instead let a page that was alive but slow
// fall a further high-water mark behind each time, without bound.

#include <cstdint>

namespace corvella::panes {

class FlowLedger {
 public:
  void delivered(std::int64_t n) { unacked_ += n; }
  // Pays for forgiven bytes first, then for counted ones; never below 0.
  void acknowledged(std::uint64_t n);
  // A silence ran out while the producer waited. True: the count was put
  // aside and the producer goes on; false (a live page still owes forgiven
  // bytes): it waits on.
  bool silence();
  // Everything forgotten (a new client attached, say).
  void reset() { *this = FlowLedger{}; }

  std::int64_t unacked() const { return unacked_; }
  std::int64_t forgiven() const { return forgiven_; }

 private:
  std::int64_t unacked_ = 0;
  std::int64_t forgiven_ = 0;
  bool alive_ = false;  // the page has acknowledged something
};

}  // namespace corvella::panes
