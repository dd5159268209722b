// On one thread every stage of a program describes itself on one shared
// helper, and a description keeps words the stages described before it set
// (the fragment mode words, the geometry export table, the tessellation
// flag, the second variant, the interface words ...). A threaded stage set
// gives each stage a helper of its own; the chain makes each of them start
// from the description the stage before it (in the one-thread order) left,
// so both forms give the same code. Only the describing is ordered: the
// preparation before it and the hardware compile after it run at once.
//
// Contract:
// - Helpers are appended in the one-thread order before any stage runs.
// - Begin blocks until the helper before has passed, then the helper takes
//   over its description; End lets the next one go. A helper passes once.
// - Pass (Begin and End as needed) is for a stage that ends without having
//   described itself (its preparation failed, or it threw): it hands on what
//   it was given. Passing again does nothing.
// - A helper of no chain, or one never appended, never waits.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

namespace orv::backend {

class BeiHelper;

class DescriptionChain {
 public:
  DescriptionChain() = default;
  DescriptionChain(const DescriptionChain&) = delete;
  DescriptionChain& operator=(const DescriptionChain&) = delete;

  void Append(BeiHelper& helper);
  void Begin(BeiHelper& helper);
  void End(BeiHelper& helper);
  void Pass(BeiHelper& helper);

 private:
  struct Link {
    BeiHelper* helper;
    bool begun;
    bool passed;
  };
  // The helper's position, or -1.
  int Find(const BeiHelper& helper) const;
  void BeginLocked(std::unique_lock<std::mutex>& lock, int at);
  void EndLocked(int at);

  std::mutex mutex_;
  std::condition_variable passed_;
  std::vector<Link> links_;
};

}  // namespace orv::backend
