/*
 * Ties each command name to the coroutine that carries it out, in one constant table that callers
 * get as a view.
 */
#include "coord/ops.hpp"

#include <array>

namespace corvella::coord {

std::span<const OpEntry> op_table() {
  // Static storage keeps the returned span valid after the call. The size is written out, so
  // adding an op means raising it too: a twentieth entry does not compile at 19.
  static constexpr std::array<OpEntry, 19> kOps = {{
      {"whoami", ops::whoami},     {"list", ops::list},
      {"servers", ops::servers},   {"read", ops::read},
      {"prompt", ops::prompt},     {"wait", ops::wait},
      {"result", ops::result},     {"ask", ops::ask},
      {"notify", ops::notify},     {"spawn", ops::spawn},
      {"close", ops::close},       {"broadcast", ops::broadcast},
      {"send", ops::send},         {"fetch", ops::fetch},
      {"projects", ops::projects}, {"open-project", ops::open_project},
      {"app", ops::app},           {"link", ops::link},
      {"update", ops::update},
  }};
  return kOps;
}

}  // namespace corvella::coord
