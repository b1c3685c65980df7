#include "transfer/plan.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"
#include "transfer/paths.hpp"

#include <algorithm>

namespace corvella::transfer {

namespace asio = boost::asio;

asio::awaitable<std::expected<TransferPlan, std::string>> prepare_transfer(const TransferContext& ctx,
                                                                           TransferEndpoint from, TransferEndpoint to,
                                                                           std::vector<std::string> paths,
                                                                           std::string dest, std::uint64_t limit) {
  const bool blank = std::any_of(paths.begin(), paths.end(),
                                 [](const std::string& p) { return common::trim_white_space(p).empty(); });
  if (paths.empty() || blank) co_return std::unexpected(std::string(kNothingToTransfer));
  // The file system reads a name only up to a NUL: what it would read or
  // write is not what was named, and every numbered name of it is taken.
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  const auto cut_path = std::find_if(paths.begin(), paths.end(), has_nul);
  const std::string* cut = cut_path != paths.end() ? &*cut_path : has_nul(dest) ? &dest : nullptr;
  if (cut) {
    std::string refused(kNulInName);
    json::write_string(refused, *cut);
    co_return std::unexpected(std::move(refused));
  }
  const bool same_host = from.server_id == to.server_id;

  // On any failure below, the sides already resolved go with this frame.
  auto source = co_await resolve_endpoint_home(ctx, from.server_id);
  if (!source) co_return std::unexpected(source.error());
  auto target = co_await resolve_endpoint_home(ctx, to.server_id);
  if (!target) co_return std::unexpected(target.error());
  auto collected = co_await collect_transfer_files(ctx, *source, from.cwd, std::move(paths), limit);
  if (!collected) co_return std::unexpected(collected.error());

  const std::string_view trimmed = common::trim_white_space(dest);
  std::string folder =
      trimmed.empty() ? inbox_dir(*target, from.name) : resolve_endpoint_path(*target, trimmed, to.cwd);
  co_return TransferPlan{std::move(*source),  std::move(*target),  std::move(collected->items), std::move(folder),
                         collected->count, collected->bytes, same_host};
}

}  // namespace corvella::transfer
