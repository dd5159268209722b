/*
 * Hands a description from helper to helper in the order they were appended. Each link moves from
 * begun to passed under one mutex, and a single condition variable wakes those waiting for the
 * link before theirs.
 */
#include "gl/backend/description_chain.h"

#include "gl/backend/backend_object.h"

namespace orv::backend {

void DescriptionChain::Append(BeiHelper& helper) {
  std::lock_guard<std::mutex> lock(mutex_);
  links_.push_back({&helper, false, false});
  helper.chain = this;
}

int DescriptionChain::Find(const BeiHelper& helper) const {
  for (std::size_t i = 0; i < links_.size(); ++i)
    if (links_[i].helper == &helper) return static_cast<int>(i);
  return -1;
}

void DescriptionChain::BeginLocked(std::unique_lock<std::mutex>& lock, int at) {
  Link& link = links_[static_cast<std::size_t>(at)];
  if (link.begun) return;
  // Set before the wait, so a repeated Begin returns at once and never adopts twice.
  link.begun = true;
  if (at == 0) return;
  const Link& before = links_[static_cast<std::size_t>(at - 1)];
  // Waiting releases the mutex, which lets the earlier helper reach End. The references into
  // links_ stay valid only because nothing is appended meanwhile.
  passed_.wait(lock, [&] { return before.passed; });
  // The helper before never describes again once it has passed.
  link.helper->AdoptDescription(*before.helper);
}

void DescriptionChain::EndLocked(int at) {
  Link& link = links_[static_cast<std::size_t>(at)];
  if (link.passed) return;
  link.passed = true;
  // Wakes all waiters, since each waits for a different link.
  passed_.notify_all();
}

void DescriptionChain::Begin(BeiHelper& helper) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int at = Find(helper);
  if (at >= 0) BeginLocked(lock, at);
}

void DescriptionChain::End(BeiHelper& helper) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int at = Find(helper);
  if (at >= 0) EndLocked(at);
}

void DescriptionChain::Pass(BeiHelper& helper) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int at = Find(helper);
  if (at < 0) return;
  BeginLocked(lock, at);
  EndLocked(at);
}

}  // namespace orv::backend
