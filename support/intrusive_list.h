// A doubly linked list threaded through its elements, so that putting an element
// in or taking it out never allocates and costs the same whatever the list holds.
#pragma once

namespace tideloom {

template <class T, class HookOf>
class intrusive_list;

// What an element carries for one list it may stand in; unlinked when made.
template <class T>
class list_hook {
 public:
  list_hook() = default;
  list_hook(const list_hook&) = delete;
  list_hook& operator=(const list_hook&) = delete;

  bool linked() const noexcept { return linked_; }

 private:
  template <class, class>
  friend class intrusive_list;

  T* prev_ = nullptr;
  T* next_ = nullptr;
  bool linked_ = false;
};

// `HookOf` is a stateless function object giving an element's hook for this list:
// `list_hook<T>& operator()(T&) const`. An element stands in at most one list per
// hook, and must be taken out before it or the list goes.
template <class T, class HookOf>
class intrusive_list {
 public:
  intrusive_list() = default;
  intrusive_list(const intrusive_list&) = delete;
  intrusive_list& operator=(const intrusive_list&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  T* front() const noexcept { return head_; }
  // The element after `item` in its list, or null at the end.
  static T* next(T& item) noexcept { return hook(item).next_; }
  static bool linked(T& item) noexcept { return hook(item).linked_; }

  // Puts `item` first; one already in this list stays where it is.
  void push_front(T& item) noexcept {
    list_hook<T>& link = hook(item);
    if (link.linked_) return;
    link.prev_ = nullptr;
    link.next_ = head_;
    if (head_) hook(*head_).prev_ = &item;
    head_ = &item;
    link.linked_ = true;
  }

  // Takes `item` out of this list; one that stands in no list is left as it is.
  void remove(T& item) noexcept {
    list_hook<T>& link = hook(item);
    if (!link.linked_) return;
    if (link.prev_) {
      hook(*link.prev_).next_ = link.next_;
    } else {
      head_ = link.next_;
    }
    if (link.next_) hook(*link.next_).prev_ = link.prev_;
    link.prev_ = link.next_ = nullptr;
    link.linked_ = false;
  }

  class iterator {
   public:
    explicit iterator(T* at) noexcept : at_(at) {}
    T& operator*() const noexcept { return *at_; }
    T* operator->() const noexcept { return at_; }
    iterator& operator++() noexcept {
      at_ = next(*at_);
      return *this;
    }
    bool operator==(const iterator&) const noexcept = default;

   private:
    T* at_;
  };

  // Walks the list from its front; taking out the element at hand ends the walk.
  iterator begin() const noexcept { return iterator{head_}; }
  iterator end() const noexcept { return iterator{nullptr}; }

 private:
  static list_hook<T>& hook(T& item) noexcept { return HookOf{}(item); }

  T* head_ = nullptr;
};

}  // namespace tideloom
