// The town's text lists written from the generator's name tables, the
// shared textures, and the check that every list line names something.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace TownGen {

using NamedFile = std::pair<std::string, std::string>;

// "ColorRamp.txt", "Underwater_high.txt", the four shadow lists and
// "AbovewaterObjects.txt".
std::vector<NamedFile> WriteLists();
// "Bump.dds", "EnvironmentWaterfall.dds", "EnvironmentGlass.dds".
std::vector<NamedFile> SharedTextures();
// The lines of the lists among `files` and of the authored lists in
// `listDir`: each pattern (the first word where the list has options) must
// match the whole name of one of `names`; "!"-lines switch an entry off and
// are skipped. Throws naming the first line that matches nothing.
void CheckLists(const std::vector<NamedFile>& files, const std::string& listDir, const std::set<std::string>& names);
// The authored lists, checked as given.
extern const char* const kAuthoredLists[6];

}  // namespace TownGen
