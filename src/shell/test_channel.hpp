#pragma once
// The channel end-to-end tests and benchmarks drive the program through.
// It exists only when the program runs with --automation or --bench (a
// second message handler on each web view, "corvellaTest"); it is never a
// program command, and it too answers only pages of our own origin.
//
// Ops ({"cmd": op, "args": {...}}):
//   ready {label}          whether that window's page has called ui_ready
//   load {uri}             loads `uri` in the caller's view past the origin
//                          rules (to put a foreign page in a view)
//   emit {event, payload}  emits an event from a worker thread through the
//                          program's event sink, as a subsystem would
//   pane_burst {count, bytes, text}  emits `count` ssh-data events of `bytes`
//                          raw bytes (lines of text, or every byte value when
//                          `text` is false) to the main window from a worker
//                          thread, as a pane's output goes, their sessions
//                          numbered "bench-0", "bench-1", ...
//   eval_round_trips {count}   times `count` bare evaluate_javascript round
//                          trips; answers {"micros":[...]}
//   dialog_answer {answer}  the next file dialog answers `answer` (a path,
//                          a list of paths, or null for a cancel) unseen
//   time_calls {count}     stamps the arrival of the next `count` + 1 page
//                          calls and answers the `count` gaps between them
//                          {"micros":[...]}: made back to back, each gap is
//                          one call's whole round trip
//   windows                every window: {label, title, uri, width, height
//                          (logical), decorated, visible}
//   open_window {label, uri}   a window of its own on `uri` past the origin
//                          rules, handed to `guard_window` (the load guard
//                          with its normal wait, and the view's handlers)
//   automate_windows {on}  windows opened from now on join the WebDriver
//                          session as handles of their own (off: only the
//                          main window's view is driven)
//   start_stage {stage}    the page reached a stage of its start: written as
//                          "page <stage>" with the program's start stages

#include "shell/shell.hpp"

#include <functional>
#include <string_view>

namespace corvella::shell {

void install_test_channel(Shell& shell, std::function<bool(std::string_view label)> is_window_ready,
                          std::function<void(Window&)> guard_window);

}  // namespace corvella::shell
