// A window's subclasses, shared between the window and the dispatches running
// through them.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "win32_layer.h"

namespace tideloom::platform {

struct subclass {
  SUBCLASSPROC procedure;
  UINT_PTR id;
  DWORD_PTR reference;
};

// In installation order; the newest sees a message first. Never changed once
// shared, so a dispatch keeps the chain it started with.
struct subclass_chain {
  std::vector<subclass> entries;
  // The window and the dispatches that hold the chain. Only the window's owner
  // thread holds or lets go of a chain, so the count needs no atomic.
  std::size_t holders = 0;
};

// Holds a chain alive; copies and ends only on the owner thread of its window.
class shared_chain {
 public:
  shared_chain() noexcept = default;
  explicit shared_chain(subclass_chain* chain) noexcept : chain_(chain) { hold(); }
  shared_chain(const shared_chain& other) noexcept : chain_(other.chain_) { hold(); }
  shared_chain(shared_chain&& other) noexcept : chain_(std::exchange(other.chain_, nullptr)) {}
  shared_chain& operator=(shared_chain other) noexcept {
    std::swap(chain_, other.chain_);
    return *this;
  }
  ~shared_chain() {
    if (chain_ != nullptr && --chain_->holders == 0) delete chain_;
  }

  const subclass_chain* get() const noexcept { return chain_; }

 private:
  void hold() noexcept {
    if (chain_ != nullptr) ++chain_->holders;
  }
  subclass_chain* chain_ = nullptr;
};

}  // namespace tideloom::platform
