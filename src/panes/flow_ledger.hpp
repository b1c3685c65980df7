#pragma once
// The counts behind acknowledgement-based flow control of one pane's
// output, without threads or clocks: what the producer has delivered and
// the page has not acknowledged, and what a silence let the producer stop
// waiting for.
//
// A page that says nothing for a whole silence is let go: the count is put
// aside ("forgiven") and the producer goes on, so no page can freeze a
// shell. The bytes put aside are still on their way to the page, though,
// and a page that was only slow acknowledges them later. Those late
// acknowledgements pay for the forgiven bytes first; were they taken off
// the new count instead, every silence would let a further high-water
// mark of output run ahead of the page for good, until the terminal
// widget's own limit throws output away. And while forgiven bytes are
// still owed, a page is let go again only after it has been silent for
// several silences in a row.

#include <cstdint>

namespace corvella::panes {

class FlowLedger {
 public:
  // Silences in a row, while forgiven bytes are owed, before the next one forgives.
  static constexpr int kSilencesBeforeForgivingAgain = 4;

  void delivered(std::int64_t n) { unacked_ += n; }
  // Pays for forgiven bytes first, then for counted ones; never below 0.
  void acknowledged(std::uint64_t n);
  // A silence ran out while the producer waited. True: the count was put
  // aside and the producer goes on; false: it waits another silence.
  bool silence();
  // Everything forgotten (a new client attached, say).
  void reset() { *this = FlowLedger{}; }

  std::int64_t unacked() const { return unacked_; }
  std::int64_t forgiven() const { return forgiven_; }

 private:
  std::int64_t unacked_ = 0;
  std::int64_t forgiven_ = 0;
  int quiet_ = 0;  // silences in a row while forgiven bytes are owed
};

}  // namespace corvella::panes
