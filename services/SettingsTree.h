// The settings tree: typed user settings addressed by '/'-separated paths,
// kept in the registry as one key per node and "type: value" text values.
#pragma once

#include <windows.h>

#include <map>
#include <string>

class Node;

// One entry of a node; only the field of its own type is meaningful.
class NodeValue {
 public:
  // The type codes, as stored in the registry and in settings files.
  enum Type : unsigned int { kNode = 0, kFloat = 1, kInt = 2, kString = 3, kUnset = 4 };

  NodeValue();                         // unset (type 4)
  explicit NodeValue(int value);       // integer (type 2)
  explicit NodeValue(float value);     // float (type 1)
  explicit NodeValue(const std::string& value);  // string (type 3)
  explicit NodeValue(const char* value);         // string (type 3)
  explicit NodeValue(Node* child);     // sub-node (type 0), owned by the entry
  NodeValue(NodeValue&& other);
  NodeValue(const NodeValue&) = delete;
  NodeValue& operator=(const NodeValue&) = delete;

  // Takes the other value's fields; its string is left empty. A sub-node
  // that this entry owned and the new value does not carry is deleted.
  NodeValue& operator=(NodeValue&& other);

  unsigned int GetType() const { return type; }
  int GetInt() const { return type == kInt ? intValue : 0; }
  bool GetBool() const { return type == kInt && intValue != 0; }
  float GetFloat() const { return type == kFloat ? floatValue : 0.0f; }
  std::string GetString() const { return type == kString ? stringValue : std::string(); }
  Node* GetNode() const { return type == kNode ? child : nullptr; }
  void ReleaseString();

  Node* child;
  float floatValue;
  int intValue;
  std::string stringValue;
  unsigned int type;
};

// Splits path at its first '/': head before it, rest after it (empty when
// there is none).
void SplitPathHead(const std::string& path, std::string& head, std::string& rest);

class Node {
 public:
  // Thrown by GetOrCreate when a name before the last one of the path is
  // not a sub-node.
  class KeyNotFound {};

  Node();
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Deletes every sub-node, then the entries.
  void Destroy();

  // The entry at path, creating missing sub-nodes and an unset last entry.
  NodeValue& GetOrCreate(const std::string& path);
  // The entry at path unless it is unset, else the entry at fallback.
  NodeValue& GetWithFallback(const std::string& path, const std::string& fallback);
  // True when the entry at path exists with exactly the type asked for.
  bool Exists(const std::string& path, unsigned int type);

  // Writes the tree under parent\subkey; registry values without an entry
  // stay as they are.
  bool SaveToRegistry(HKEY parent, const char* subkey);
  // Merges parent\subkey into the tree.
  bool LoadFromRegistry(HKEY parent, const char* subkey);

  // A plain-text form: path, type and value lines per entry.
  void SaveToFile(const char* path);
  bool LoadFromFile(const char* path);

  std::map<std::string, NodeValue> entries;
  bool use64BitView;

 private:
  REGSAM ViewFlag() const { return use64BitView ? KEY_WOW64_64KEY : 0; }
  void SaveEntries(FILE* file, const std::string& prefix);
};
