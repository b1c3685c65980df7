#pragma once
// Places for connections on a shared listener, taken at accept and given
// back when the connection ends: a share for each caller (a process by its
// peer credentials, a client by its address) and a number for all. A
// caller over its share is refused; when every place is taken, the caller
// holding most gives up its oldest connection that is still idle, so that
// many callers each within their share never lock a newcomer out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace corvella::common {

// The places connections are served in, per caller and in all. A place is
// taken at accept and given back when its connection ends, on whichever
// thread serves it.
class ConnectionPlaces : public std::enable_shared_from_this<ConnectionPlaces> {
 public:
  ConnectionPlaces(std::size_t per_caller, std::size_t at_once)
      : per_caller_limit_(per_caller), at_once_(at_once) {}

  class Place {
   public:
    Place(std::shared_ptr<ConnectionPlaces> places, std::uint64_t id) : places_(std::move(places)), id_(id) {}
    Place(Place&& other) noexcept : places_(std::move(other.places_)), id_(other.id_) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (places_) places_->give_back(id_);
    }
    // The request line has been read: the connection is no longer idle and
    // is never closed to make room. False when it was closed for that
    // before its line was in; it is then to end unanswered.
    bool start_serving() { return places_->start_serving(id_); }

   private:
    std::shared_ptr<ConnectionPlaces> places_;
    std::uint64_t id_;
  };

  // None when `caller` already holds its share, or when every place is taken
  // by a connection already being served. `close` ends this connection if
  // it is later chosen to make room; it is called with no lock held.
  std::optional<Place> take(std::uint64_t caller, std::function<void()> close);

 private:
  struct Held {
    std::uint64_t caller = 0;
    bool idle = true;
    std::function<void()> close;
  };
  void give_back(std::uint64_t id);
  bool start_serving(std::uint64_t id);
  void forget(std::map<std::uint64_t, Held>::iterator it);

  const std::size_t per_caller_limit_;
  const std::size_t at_once_;
  std::mutex mu_;
  std::map<std::uint64_t, Held> held_;  // by id, so the oldest first
  std::unordered_map<std::uint64_t, std::size_t> per_caller_;
  std::uint64_t next_id_ = 0;
};

}  // namespace corvella::common
