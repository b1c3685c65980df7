#include "transfer/plan.hpp"

#include "common/unicode.hpp"
#include "transfer/paths.hpp"

namespace corvella::transfer {

namespace asio = boost::asio;

asio::awaitable<std::expected<TransferPlan, std::string>> prepare_transfer(const TransferContext& ctx,
                                                                           TransferEndpoint from, TransferEndpoint to,
                                                                           std::vector<std::string> paths,
                                                                           std::string dest, std::uint64_t limit) {
  const bool blank = std::any_of(paths.begin(), paths.end(),
                                 [](const std::string& p) { return common::trim_white_space(p).empty(); });
  if (paths.empty() || blank) co_return std::unexpected(std::string(kNothingToTransfer));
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
