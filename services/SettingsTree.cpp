// The settings tree and its registry and text-file forms.
#include "SettingsTree.h"

#include "RegistryHelpers.h"

#include <cstdio>
#include <sstream>
#include <vector>

// Keeps settings in a tree: a Node maps names to NodeValue entries, and an entry of type kNode
// owns a further Node. GetOrCreate resolves a path one name at a time by recursion, and both
// loaders store what they read through it, so a load merges into the entries already there. The
// registry form mirrors the nesting with one key per node, while the file form flattens it into
// full paths. In both, a type code ahead of the value tells the loader how to parse it.
NodeValue::NodeValue() : child(nullptr), floatValue(0), intValue(0), type(kUnset) {}
NodeValue::NodeValue(int value) : child(nullptr), floatValue(0), intValue(value), type(kInt) {}
NodeValue::NodeValue(float value) : child(nullptr), floatValue(value), intValue(0), type(kFloat) {}
NodeValue::NodeValue(const std::string& value)
    : child(nullptr), floatValue(0), intValue(0), stringValue(value), type(kString) {}
NodeValue::NodeValue(const char* value)
    : child(nullptr), floatValue(0), intValue(0), stringValue(value ? value : ""), type(kString) {}
NodeValue::NodeValue(Node* node) : child(node), floatValue(0), intValue(0), type(kNode) {}

// Starting from the unset state gives the assignment a null child and a known type to look at, so
// it deletes nothing.
NodeValue::NodeValue(NodeValue&& other) : NodeValue() { *this = std::move(other); }

NodeValue& NodeValue::operator=(NodeValue&& other) {
  if (this == &other) return *this;
  if (type == NodeValue::kNode && child && child != other.child) delete child;
  child = other.child;
  floatValue = other.floatValue;
  intValue = other.intValue;
  stringValue = std::move(other.stringValue);
  type = other.type;
  other.stringValue.clear();
  other.child = nullptr;  // the sub-node belongs to this entry now
  return *this;
}

void NodeValue::ReleaseString() { std::string().swap(stringValue); }

// "a/b/c" gives "a" and "b/c"; "a/" gives "a" and an empty rest, just like "a".
void SplitPathHead(const std::string& path, std::string& head, std::string& rest) {
  const size_t slash = path.find('/');
  if (slash == std::string::npos) {
    head = path;
    rest.clear();
  } else {
    head = path.substr(0, slash);
    rest = path.substr(slash + 1);
  }
}

// When set, ViewFlag makes this node's key calls use the 64-bit registry view instead of the one
// Windows redirects 32-bit programs to.
Node::Node() : use64BitView(IsWow64()) {}

Node::~Node() { Destroy(); }

// NodeValue has no destructor, so clearing the map alone would leak the sub-nodes. Each delete
// runs the child's own Destroy, which takes the whole subtree down.
void Node::Destroy() {
  for (auto& entry : entries) {
    if (entry.second.type == NodeValue::kNode) {
      delete entry.second.child;
      entry.second.child = nullptr;
    }
  }
  entries.clear();
}

// On an empty tree "Sound/Volume" first makes "Sound" a sub-node, then an unset "Volume" inside
// it, so a mere read can grow the tree. The reference stays valid until its entry is removed,
// since a map does not move its elements.
NodeValue& Node::GetOrCreate(const std::string& path) {
  std::string head, rest;
  SplitPathHead(path, head, rest);
  auto found = entries.find(head);
  if (found != entries.end()) {
    if (rest.empty()) return found->second;
    // An unset entry counts as a value here too: once "Sound" alone has been looked up and left
    // unset, "Sound/Volume" throws.
    if (found->second.type != NodeValue::kNode) throw KeyNotFound();
    return found->second.child->GetOrCreate(rest);
  }
  if (rest.empty()) return entries[head];
  Node* child = new Node;
  entries[head] = NodeValue(child);
  return child->GetOrCreate(rest);
}

// The first lookup leaves an unset entry at path even when fallback is used. Assigning through the
// result then changes the fallback entry.
NodeValue& Node::GetWithFallback(const std::string& path, const std::string& fallback) {
  NodeValue& value = GetOrCreate(path);
  if (value.type != NodeValue::kUnset) return value;
  return GetOrCreate(fallback);
}

bool Node::Exists(const std::string& path, unsigned int type) {
  std::string head, rest;
  SplitPathHead(path, head, rest);
  auto found = entries.find(head);
  if (found == entries.end()) return false;
  if (rest.empty()) return found->second.type == type;
  if (found->second.type != NodeValue::kNode) return false;
  return found->second.child->Exists(rest, type);
}

namespace {

std::string FormatFloatValue(float value) {
  char text[96];  // the largest float has 39 digits before the point
  std::snprintf(text, sizeof text, "%u: %f", 1u, static_cast<double>(value));
  return text;
}

}  // namespace

bool Node::SaveToRegistry(HKEY parent, const char* subkey) {
  HKEY key;
  if (RegCreateKeyExA(parent, subkey, 0, const_cast<LPSTR>(""), 0, KEY_SET_VALUE | ViewFlag(), nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  for (auto& entry : entries) {
    const NodeValue& value = entry.second;
    std::string text;
    // An integer 5 is stored as "2: 5" and the string "abc" as "3: abc"; LoadFromRegistry accepts
    // only text with such a prefix.
    switch (value.type) {
      case NodeValue::kNode:
        if (!value.child->SaveToRegistry(key, entry.first.c_str())) {
          RegCloseKey(key);
          return false;
        }
        continue;
      case NodeValue::kFloat:
        text = FormatFloatValue(value.floatValue);
        break;
      case NodeValue::kInt:
        text = std::to_string(2u) + ": " + std::to_string(value.intValue);
        break;
      case NodeValue::kString:
        if (value.stringValue.empty()) continue;
        text = std::to_string(3u) + ": " + value.stringValue;
        break;
      default:
        continue;
    }
    // Text values are stored without their terminating zero.
    if (RegSetValueExA(key, entry.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size())) != ERROR_SUCCESS) {
      RegCloseKey(key);
      return false;
    }
  }
  RegFlushKey(key);
  RegCloseKey(key);
  return true;
}

// Subkeys are read before values. A subkey that cannot be opened fails the whole load, but what
// was merged up to then stays in the tree.
bool Node::LoadFromRegistry(HKEY parent, const char* subkey) {
  HKEY key;
  if (RegOpenKeyExA(parent, subkey, 0, KEY_READ | ViewFlag(), &key) != ERROR_SUCCESS) return false;
  DWORD valueCount = 0;
  // Knowing the count lets the value loop skip an index that fails, such as data over 2048 bytes,
  // and still reach the ones after it.
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(key);
    return false;
  }

  char name[2048];
  for (DWORD index = 0; RegEnumKeyA(key, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
    try {
      NodeValue& entry = GetOrCreate(name);
      if (entry.type != NodeValue::kNode) entry = NodeValue(new Node);
      Node* child = entry.child;
      if (!child->LoadFromRegistry(key, name)) {
        RegCloseKey(key);
        return false;
      }
    } catch (const KeyNotFound&) {
      // A subkey name whose path runs through a value: not part of the tree.
    }
  }

  std::vector<char> data(2048);
  for (DWORD index = 0; index < valueCount; ++index) {
    DWORD nameSize = sizeof name;
    DWORD dataSize = static_cast<DWORD>(data.size());
    if (RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                      &dataSize) != ERROR_SUCCESS)
      continue;
    // The data carries no terminating zero: it ends at the returned size.
    const std::string text(data.data(), dataSize);
    // Only codes 1 to 3 get past this test, so the last branch below deals with strings alone.
    if (text.size() < 3 || (text.compare(0, 3, "1: ") != 0 && text.compare(0, 3, "2: ") != 0 &&
                            text.compare(0, 3, "3: ") != 0))
      continue;
    unsigned int code = 0;
    std::vector<char> rest(text.size() + 1, 0);
    // The blank in the format skips any white space and the scan ends at a tab, so "3: a", a tab
    // and "b" loads as "a". One converted field is enough: "3: " alone loads an empty string.
    if (std::sscanf(text.c_str(), "%u: %[^\t]", &code, rest.data()) < 1) continue;
    NodeValue value;
    if (code == NodeValue::kFloat) {
      float number = 0;
      std::sscanf(rest.data(), "%f", &number);
      value = NodeValue(number);
    } else if (code == NodeValue::kInt) {
      int number = 0;
      // Unlike the %d in LoadFromFile, %i also takes hexadecimal and octal: "2: 0x10" loads as 16.
      std::sscanf(rest.data(), "%i", &number);
      value = NodeValue(number);
    } else {
      value = NodeValue(std::string(rest.data()));
    }
    try {
      NodeValue& entry = GetOrCreate(name);
      // Where a subkey and a value share a name the value wins, as it comes later and the
      // assignment deletes the sub-node.
      entry = std::move(value);
    } catch (const KeyNotFound&) {
      // A value name whose path runs through a value: skipped.
    }
  }
  RegCloseKey(key);
  return true;
}

// An integer 50 at "Sound/Volume" becomes the lines "Sound/Volume", "2" and "50". Sub-nodes write
// no lines of their own, so one without entries leaves no trace in the file.
void Node::SaveEntries(FILE* file, const std::string& prefix) {
  for (auto& entry : entries) {
    const std::string path = prefix + entry.first;
    const NodeValue& value = entry.second;
    if (value.type == NodeValue::kNode) {
      value.child->SaveEntries(file, path + "/");
      continue;
    }
    std::ostringstream text;
    text << path << "\n" << value.type << "\n";
    if (value.type == NodeValue::kFloat) text << value.floatValue << "\n";
    if (value.type == NodeValue::kInt) text << value.intValue << "\n";
    if (value.type == NodeValue::kString) text << value.stringValue << "\n";
    const std::string lines = text.str();
    std::fwrite(lines.data(), 1, lines.size(), file);
  }
}

void Node::SaveToFile(const char* path) {
  FILE* file = fopen(path, "w");
  if (!file) return;
  SaveEntries(file, "");
  std::fclose(file);
}

namespace {

// One line of at most 199 characters, without its line break; false at the
// end of the file or for a longer line.
bool ReadLine(FILE* file, std::string& line) {
  char buffer[200];
  if (!std::fgets(buffer, sizeof buffer, file)) return false;
  line = buffer;
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
  } else if (!std::feof(file)) {
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

// True means only that the file could be opened: a malformed record ends the reading, and the
// entries stored before it stay.
bool Node::LoadFromFile(const char* path) {
  FILE* file = fopen(path, "r");
  if (!file) return false;
  std::string pathLine, typeLine, valueLine;
  while (ReadLine(file, pathLine) && ReadLine(file, typeLine)) {
    unsigned int code = 0;
    if (std::sscanf(typeLine.c_str(), "%u", &code) != 1) break;
    try {
      if (code == NodeValue::kFloat || code == NodeValue::kInt || code == NodeValue::kString) {
        if (!ReadLine(file, valueLine)) break;
        if (code == NodeValue::kFloat) {
          float number = 0;
          if (std::sscanf(valueLine.c_str(), "%f", &number) != 1) break;
          GetOrCreate(pathLine) = NodeValue(number);
        } else if (code == NodeValue::kInt) {
          int number = 0;
          if (std::sscanf(valueLine.c_str(), "%d", &number) != 1) break;
          GetOrCreate(pathLine) = NodeValue(number);
        } else {
          GetOrCreate(pathLine) = NodeValue(valueLine);
        }
      } else {
        // A new path becomes an unset entry; an existing one keeps its value.
        GetOrCreate(pathLine);
      }
    } catch (const KeyNotFound&) {
      break;
    }
  }
  std::fclose(file);
  return true;
}
