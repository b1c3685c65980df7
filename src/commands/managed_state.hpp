#pragma once
// The application's managed state objects, registered once at start-up by
// type and looked up by type (SessionManager, CoordState, ...).

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace corvella::commands {

class ManagedState {
 public:
  // Registers `obj` under T unless a T is registered already; answers the
  // registered object.
  template <typename T>
  std::shared_ptr<T> add(std::shared_ptr<T> obj) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), obj);
    return std::static_pointer_cast<T>(it->second);
  }

  // The registered T, or null.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace corvella::commands
