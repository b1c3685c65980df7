#pragma once
// Where a start's time goes: the stages of a start, timed from the moment
// the program began and written to standard error one line each, when the
// program runs with --bench. The start-up benchmark lists them beside its
// own clock. Called on the GTK thread only.

#include <string_view>

namespace corvella::shell {

// From now on, stages are written; the clock starts at the first call.
void enable_start_timing();

// Writes "corvella start: <stage> <ms> ms" once per stage while enabled.
void note_start_stage(std::string_view stage);

}  // namespace corvella::shell
