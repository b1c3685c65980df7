#pragma once
// Handing work to the GTK thread. Every GTK and WebKit call of the program
// happens there; other threads pass closures over with these.

#include <functional>

namespace corvella::shell {

// Runs `fn` on the GTK thread: at once when called there inside the main
// loop, otherwise queued behind what is queued already.
void invoke_on_gtk(std::function<void()> fn);

// Always queues `fn` for a later turn of the main loop (also from the GTK
// thread itself), so work posted in one burst runs together.
void post_to_gtk(std::function<void()> fn);

}  // namespace corvella::shell
