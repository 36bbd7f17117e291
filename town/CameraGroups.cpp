/*
 * Turns the lines of a groups text into sets of group numbers and exclusion lists.
 * ParseCameraGroups passes the lines it keeps through ParseIntList and files the numbers by the
 * label that starts the line. Neither function keeps state between calls.
 */
#include "CameraGroups.h"

#include <cstring>

std::vector<int> ParseIntList(const std::string& text) {
  std::vector<int> numbers;
  bool inNumber = false;
  // Unsigned, so an overlong run of digits wraps instead of overflowing a signed int.
  unsigned value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = (inNumber ? value * 10u : 0u) + static_cast<unsigned>(c - '0');
      inNumber = true;
    } else if (inNumber) {
      numbers.push_back(static_cast<int>(value));
      inNumber = false;
    }
  }
  // A number that ends the text has no separator after it to push it.
  if (inNumber) numbers.push_back(static_cast<int>(value));
  return numbers;
}

CameraGroups ParseCameraGroups(const std::vector<std::string>& lines) {
  CameraGroups groups;
  const std::pair<const char*, std::set<int>*> labels[] = {{"Start groups:", &groups.start},
                                                          {"Reversive groups:", &groups.reversive},
                                                          {"Static groups:", &groups.statics},
                                                          {"Cycled groups:", &groups.cycled},
                                                          {"Groups with fade:", &groups.fade}};
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    std::set<int>* labelled = nullptr;
    for (const auto& label : labels)
      if (line.compare(0, strlen(label.first), label.first) == 0) labelled = label.second;
    const std::vector<int> numbers = ParseIntList(line);
    // Repeated labels add to the same set, while each unlabelled line stays a list of its own.
    if (labelled)
      labelled->insert(numbers.begin(), numbers.end());
    else
      groups.exclusions.push_back(numbers);
  }
  return groups;
}
