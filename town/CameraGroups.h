// The camera groups file: which groups start, how their cameras play, which
// cuts fade and which groups may not follow each other.
#pragma once

#include <set>
#include <string>
#include <vector>

// Every maximal run of the digits 0-9 as one number, in order; everything
// else only separates.
std::vector<int> ParseIntList(const std::string& text);

struct CameraGroups {
  std::set<int> start;
  std::set<int> reversive;
  std::set<int> statics;
  std::set<int> cycled;
  std::set<int> fade;
  // Each list: after any listed group none of the others may follow.
  std::vector<std::vector<int>> exclusions;
};

// Labels count only at the very start of a line; '#' lines are comments,
// empty lines are skipped and any other line is an exclusion list.
CameraGroups ParseCameraGroups(const std::vector<std::string>& lines);
