// Walks over a chain: the members in use of one tree, linked by prev and next.
#pragma once

namespace tideloom {

// The first member of `from`'s chain that `test` accepts, looking from `from`
// toward the tail and then toward the root; null when none does.
template <class Member, class Test>
Member* find_in_chain(Member& from, Test test) {
  for (Member* member = &from; member; member = member->next) {
    if (test(*member)) return member;
  }
  for (Member* member = from.prev; member; member = member->prev) {
    if (test(*member)) return member;
  }
  return nullptr;
}

// Calls `visit` on every member of `from`'s chain, in find_in_chain's order.
template <class Member, class Visit>
void for_each_in_chain(Member& from, Visit visit) {
  find_in_chain(from, [&visit](Member& member) {
    visit(member);
    return false;
  });
}

}  // namespace tideloom
