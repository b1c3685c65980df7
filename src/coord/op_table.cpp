#include "coord/ops.hpp"

#include <array>

namespace corvella::coord {

std::span<const OpEntry> op_table() {
  static constexpr std::array<OpEntry, 19> kOps = {{
      {"whoami", ops::whoami},      {"list", ops::list},
      {"servers", ops::servers},    {"read", ops::read},
      {"prompt", ops::prompt},      {"wait", ops::wait},
      {"result", ops::result},      {"ask", ops::ask},
      {"notify", ops::notify},      {"spawn", ops::not_built},
      {"close", ops::not_built},    {"broadcast", ops::not_built},
      {"send", ops::not_built},     {"fetch", ops::not_built},
      {"projects", ops::not_built}, {"open-project", ops::not_built},
      {"app", ops::not_built},      {"link", ops::not_built},
      {"update", ops::not_built},
  }};
  return kOps;
}

}  // namespace corvella::coord
