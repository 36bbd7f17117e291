// Least-used random choice without immediate repeat.
#pragma once

#include <cstdlib>
#include <vector>

#include "NumericHelpers.h"

// Picks items at random so that over time every item is used about equally
// often and the same item does not come twice in a row unless nothing else is
// allowed.
template <class T>
class CRandomSelector {
 public:
  CRandomSelector() = default;
  explicit CRandomSelector(int lastPick) : last(lastPick) {}

  // Appends an item with usage 0; the last pick is forgotten.
  void Add(const T& item) {
    items.push_back(item);
    usage.push_back(0);
    last = -1;
  }

  // Removes every item and its counter.
  void Clear() {
    items.clear();
    usage.clear();
  }

  // The allowed indices of least usage, ascending; the last pick is avoided
  // unless nothing else is allowed (and is no candidate once it is no item). The list is shared and refilled by the
  // next call.
  std::vector<int>& GetCandidates() {
    excluded.push_back(last);
    std::vector<int>& candidates = FindLeastUsedIndices(excluded, usage);
    if (candidates.empty() && last >= 0 && last < static_cast<int>(usage.size())) candidates.push_back(last);
    excluded.pop_back();
    return candidates;
  }

  // Picks an index and counts it; -1 without changing anything when there
  // are no items.
  int Next() {
    if (items.empty()) return -1;
    const std::vector<int>& candidates = GetCandidates();
    if (candidates.empty())
      last = rand() % static_cast<int>(items.size());
    else
      last = candidates[rand() % static_cast<int>(candidates.size())];
    if (last >= 0 && last < static_cast<int>(usage.size())) ++usage[last];
    return last;
  }

  // The picked item, or a value-initialised (null) item when there are none.
  T NextItem() {
    const int index = Next();
    return index < 0 ? T() : items[index];
  }

  std::vector<T> items;
  std::vector<int> usage;
  int last = -1;
  std::vector<int> excluded;
};
