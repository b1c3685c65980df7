#include "commands/dispatcher.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace corvella::commands {

namespace bj = boost::json;

namespace {

std::string failure_text(std::string_view name, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("command `{}` failed: {}", name, ex.what());
  } catch (...) {
    return fmt::format("command `{}` failed", name);
  }
}

// Reads the arguments and runs a plain handler; a handler that throws is
// answered like one that failed, so the call still gets its one answer.
Result run_sync(const CommandSpec& row, const Handler* handler, const bj::value& args,
                const std::string& window, ManagedState& state) {
  if (auto error = check_args(row, args)) return std::unexpected(std::move(*error));
  if (!handler) return std::unexpected(not_available_text(row.name));
  const Call call{row, Args(row, args), window, state};
  try {
    return std::get<SyncHandler>(handler->fn)(call);
  } catch (...) {
    return std::unexpected(failure_text(row.name, std::current_exception()));
  }
}

// The arguments and the window label must outlive the coroutine that reads
// them, so they move into one frame the coroutine owns, with the call that
// points into them.
struct Frame {
  bj::value args;
  std::string window;
  std::optional<Call> call;
};

std::shared_ptr<Frame> frame_of(const CommandSpec& row, bj::value args, std::string window,
                                ManagedState& state) {
  auto frame = std::make_shared<Frame>(Frame{std::move(args), std::move(window), std::nullopt});
  frame->call.emplace(Call{row, Args(row, frame->args), frame->window, state});
  return frame;
}

auto answer_to(const CommandSpec& row, Reply reply) {
  return [&row, reply = std::move(reply)](std::exception_ptr e, Result result) mutable {
    if (e) {
      reply(std::unexpected(failure_text(row.name, e)));
    } else {
      reply(std::move(result));
    }
  };
}

void spawn_async(const boost::asio::any_io_executor& workers, const CommandSpec& row, AsyncHandler fn,
                 std::shared_ptr<Frame> frame, Reply reply) {
  boost::asio::co_spawn(
      workers,
      [fn = std::move(fn), frame]() -> boost::asio::awaitable<Result> {
        co_return co_await fn(*frame->call);
      },
      answer_to(row, std::move(reply)));
}

// An arrival handler is called here; only the awaitable it hands back goes
// to the pool.
void start_here(const boost::asio::any_io_executor& workers, const CommandSpec& row, const AsyncHandler& fn,
                std::shared_ptr<Frame> frame, Reply& reply) {
  std::optional<boost::asio::awaitable<Result>> work;
  try {
    work.emplace(fn(*frame->call));
  } catch (...) {
    reply(std::unexpected(failure_text(row.name, std::current_exception())));
    return;
  }
  boost::asio::co_spawn(
      workers,
      [work = std::move(*work), frame]() mutable -> boost::asio::awaitable<Result> {
        co_return co_await std::move(work);
      },
      answer_to(row, std::move(reply)));
}

}  // namespace

Dispatcher::Dispatcher(const Registry& registry, ManagedState& state, boost::asio::any_io_executor workers)
    : registry_(registry), state_(state), workers_(workers), serial_(boost::asio::make_strand(workers)) {}

bool Dispatcher::dispatch(std::string_view name, bj::value args, std::string window, Reply& reply) {
  const CommandSpec* row = find_command(name);
  if (!row) return false;

  const Handler* handler = registry_.find(*row);
  const bool sync = handler && std::holds_alternative<SyncHandler>(handler->fn);
  const bool runs_here =
      (row->mode == Mode::immediate && (!handler || (handler->run == Run::by_mode && sync))) ||
      (handler && handler->run == Run::arrival && sync);
  if (runs_here) {
    reply(run_sync(*row, handler, args, window, state_));
    return true;
  }
  if (handler && handler->run == Run::arrival) {
    if (auto error = check_args(*row, args)) {
      reply(std::unexpected(std::move(*error)));
      return true;
    }
    start_here(workers_, *row, std::get<AsyncHandler>(handler->fn),
               frame_of(*row, std::move(args), std::move(window), state_), reply);
    return true;
  }

  // The whole call moves into a task on the pool; the handler is copied so
  // that the task does not depend on the registry after this point.
  std::optional<Handler> own = handler ? std::optional<Handler>(*handler) : std::nullopt;
  const bool serial = sync && handler->run == Run::serial;
  auto where = serial ? boost::asio::any_io_executor(serial_) : workers_;
  boost::asio::post(where, [row, own = std::move(own), args = std::move(args), window = std::move(window),
                            &state = state_, workers = workers_, reply = std::move(reply)]() mutable {
    if (own && std::holds_alternative<AsyncHandler>(own->fn)) {
      if (auto error = check_args(*row, args)) {
        reply(std::unexpected(std::move(*error)));
        return;
      }
      spawn_async(workers, *row, std::get<AsyncHandler>(std::move(own->fn)),
                  frame_of(*row, std::move(args), std::move(window), state), std::move(reply));
      return;
    }
    reply(run_sync(*row, own ? &*own : nullptr, args, window, state));
  });
  return true;
}

// Until its subsystem registers a handler, a command says so plainly: a
// made-up success would let the page believe something happened.
std::string not_available_text(std::string_view name) {
  return fmt::format("command `{}` is not available yet", name);
}

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace corvella::commands
