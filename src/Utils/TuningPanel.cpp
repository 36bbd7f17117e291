// The tuning panel: cursor, filter, keys and saving the tree.
#include "TuningControl.h"

#include <cctype>
#include <cmath>

namespace {

// Virtual-key codes of the panel's keys.
const UINT kKeyBack = 0x08;
const UINT kKeyTab = 0x09;
const UINT kKeyReturn = 0x0D;
const UINT kKeyDelete = 0x2E;
const UINT kKeyNumpad0 = 0x60;
const UINT kKeyNumpad9 = 0x69;
const UINT kKeyAdd = 0x6B;
const UINT kKeySubtract = 0x6D;
const UINT kKeyF5 = 0x74;
const UINT kKeyF6 = 0x75;
const UINT kKeyMinus = 0xBD;
const UINT kKeyPeriod = 0xBE;

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string ChildPath(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

// Save opens the file in binary mode, so CR LF has to be written out here.
void WriteLine(FILE* file, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), file);
  std::fwrite("\r\n", 1, 2, file);
}

std::string Format(const char* format, double value) {
  // The longest float with its sign and ten decimals takes 51 characters, so 64 also hold what the
  // callers' formats add.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Filter

void TuningControl::CVisibleFilter::Apply() {
  m_Names.clear();
  std::string name;
  size_t i = 0;
  // Reading stops at the first character that is neither a name character nor a dot. Empty names
  // are skipped, so "A..B" gives A and B.
  for (; i < m_Text.size() && (IsNameChar(m_Text[i]) || m_Text[i] == '.'); ++i) {
    if (m_Text[i] != '.') {
      name += m_Text[i];
    } else if (!name.empty()) {
      m_Names.push_back(name);
      name.clear();
    }
  }
  if (!name.empty()) m_Names.push_back(name);

  // The flags are reset first because Filter only ever sets m_bFilterExpanded to true.
  m_pRoot->m_bFilterExpanded = false;
  m_pRoot->ForEachBranch([](CBranch& branch) { branch.m_bFilterExpanded = false; });
  Filter(*m_pRoot, 0);

  // The text is rebuilt from the names, so a trailing dot has to be put back: otherwise typing
  // "A", "." and "B" would give "AB", not "A.B".
  const bool endsWithDot = !m_Text.empty() && m_Text.back() == '.';
  m_Text.clear();
  for (const std::string& filterName : m_Names) m_Text += (m_Text.empty() ? "" : ".") + filterName;
  if (endsWithDot) m_Text += '.';
}

// Matches m_Names in order on the way down, with gaps allowed: for "CAM.X", a branch containing
// CAM uses up the first name, then a branch or leaf at any depth below it containing X passes.
// Tree names are raised to upper case because OnKey adds letters in upper case. Once no names are
// left, which is at once for an empty filter, the branch is marked and the walk ends.
void TuningControl::CVisibleFilter::Filter(CBranch& branch, size_t first) {
  if (first == m_Names.size()) {
    branch.SetMark(true);
    return;
  }
  for (auto& child : branch.m_Branches) {
    if (Upper(child.first).find(m_Names[first]) != std::string::npos) {
      Filter(child.second, first + 1);
      if (first + 1 == m_Names.size()) child.second.m_bFilterExpanded = true;
    } else {
      Filter(child.second, first);
    }
  }
  for (auto& leaf : branch.m_Leaves) {
    const bool passes = first + 1 == m_Names.size() && Upper(leaf.first).find(m_Names[first]) != std::string::npos;
    leaf.second.SetMark(passes);
    if (passes) branch.m_bFilterExpanded = true;
  }
}

// ---------------------------------------------------------------------------
// Cursor

void TuningControl::MoveCursor(int delta) {
  m_Root.ClearSelected();
  const int last = m_Root.CountLines() - 1;
  m_CursorLine += delta;
  if (m_CursorLine >= last) m_CursorLine = last;
  if (m_CursorLine < 1) m_CursorLine = 0;
  m_Cursor = m_Root.GetLine(m_CursorLine, "");
  if (!m_Cursor.m_pNode) return;
  m_Cursor.m_pNode->m_bSelected = true;
  if (m_Cursor.m_pNode->IsLeaf()) static_cast<CLeaf*>(m_Cursor.m_pNode)->m_SelectedValue = m_Cursor.m_ValueIndex;
}

void TuningControl::SelectPath(const std::vector<std::string>& parts, int valueIndex) {
  int line = 0;
  CBranch* branch = &m_Root;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool lastPart = i + 1 == parts.size();
    int before = 1;
    CNode* node = nullptr;
    for (auto& child : branch->m_Branches) {
      if (child.first == parts[i]) {
        node = &child.second;
        break;
      }
      before += child.second.CountLines();
    }
    if (!node && lastPart) {
      for (auto& child : branch->m_Leaves) {
        if (child.first == parts[i]) {
          node = &child.second;
          break;
        }
        before += child.second.CountLines();
      }
    }
    if (!node) {
      if (!lastPart) line = 0;  // a missing branch on the path
      break;
    }
    // A closed branch has no lines for its children, so each branch on the way is opened.
    if (!lastPart) static_cast<CBranch*>(node)->SetExpanded(true);
    if (!node->PassesFilter()) {
      line = 0;
      break;
    }
    line += before;
    if (lastPart && node->IsLeaf()) {
      const CLeaf* leaf = static_cast<CLeaf*>(node);
      // Element 2 of an open vector is 1 + 2 lines below the vector's own line.
      if (leaf->m_Description.m_bVector && leaf->IsExpanded() && valueIndex >= 0 &&
          valueIndex < static_cast<int>(leaf->m_Values.size()))
        line += 1 + valueIndex;
    }
    if (!node->IsLeaf()) branch = static_cast<CBranch*>(node);
  }
  m_CursorLine = line;
  MoveCursor(0);
}

// ---------------------------------------------------------------------------
// Keys

void TuningControl::NotifyCursor() {
  // The cast is unchecked, so callers must have the cursor on a leaf. The first value is reported
  // whichever element was edited. Clearing m_bUnbound lets WriteValues leave out the '#', provided
  // the first value has m_bUsed set.
  CLeaf* leaf = static_cast<CLeaf*>(m_Cursor.m_pNode);
  leaf->m_Description.m_bUnbound = false;
  OnValueChanged(m_Cursor.m_Path, leaf->m_Values.front().m_Value);
}

// With reselect the cursor follows its path to the new line; without it the cursor keeps its line
// number, clamped to the lines left.
void TuningControl::OnFilterChanged(bool reselect) {
  m_Filter.Apply();
  if (!reselect) {
    MoveCursor(0);
    return;
  }
  std::vector<std::string> parts;
  if (!m_Cursor.m_Path.empty()) parts = SplitName(m_Cursor.m_Path);
  SelectPath(parts, m_Cursor.m_ValueIndex);
}

void TuningControl::OnKey(UINT key, bool control, bool shift) {
  float* enableDraw = Get("Tuning.EnableDraw", 0.0f);
  auto switchDrawing = [&] {
    *enableDraw = *enableDraw != 0.0f ? 0.0f : 1.0f;
    OnValueChanged("Tuning.EnableDraw", *enableDraw);
  };
  if (*enableDraw == 0.0f) {
    if (key == 'X') switchDrawing();
    return;
  }

  // Virtual-key codes of letters and digits equal their upper-case characters, so they go into the
  // filter unconverted.
  if (control) {
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
      m_Filter.m_Text += static_cast<char>(key);
    else if (key == kKeyPeriod)
      m_Filter.m_Text += '.';
    else if (key == kKeyMinus)
      m_Filter.m_Text += '_';
    else
      return;
    OnFilterChanged(false);
    return;
  }

  CNode* node = m_Cursor.m_pNode;
  CLeaf* leaf = node && node->IsLeaf() ? static_cast<CLeaf*>(node) : nullptr;
  const int index = m_Cursor.m_ValueIndex;
  // Guards the uses of m_Values[index] below: it is false on a branch and wherever the index is
  // negative, as on a vector's own line.
  const bool valueLine = leaf && index >= 0 && index < static_cast<int>(leaf->m_Values.size());

  if (shift) {
    if (key != kKeyDelete || !node) return;
    if (valueLine && leaf->m_Description.m_bVector) {
      // The last element is kept, because NotifyCursor and WriteValues read m_Values.front().
      if (leaf->m_Values.size() > 1) leaf->m_Values.erase(leaf->m_Values.begin() + index);
      NotifyCursor();
    } else {
      node->MarkUnbound();
    }
    MoveCursor(0);
    return;
  }

  // Text typed on a value line.
  auto type = [&](char c) {
    if (!valueLine) return;
    leaf->m_Values[index].m_Candidate += c;
    leaf->m_Description.m_bUnbound = false;
  };

  switch (key) {
    case 'A':
      MoveCursor(1);
      break;
    case 'Q':
      MoveCursor(-1);
      break;
    case kKeyTab:
      if (node && (!leaf || (leaf->m_Description.m_bVector && index < 0))) {
        node->SetExpanded(!node->IsExpanded());
        MoveCursor(0);
      }
      break;
    case kKeyF5:
    case kKeyF6: {
      const bool expanded = key == kKeyF5;
      std::function<void(CBranch&)> setAll = [&](CBranch& branch) {
        for (auto& child : branch.m_Branches) {
          child.second.SetExpanded(expanded);
          setAll(child.second);
        }
        for (auto& child : branch.m_Leaves) child.second.SetExpanded(expanded);
      };
      setAll(m_Root);
      m_CursorLine = 0;
      MoveCursor(0);
      break;
    }
    case 'W':
    case 'S':
      if (valueLine) {
        leaf->StepValue(index, key == 'W' ? 1 : -1);
        NotifyCursor();
      }
      break;
    case 'E':
    case 'D':
      if (leaf) {
        // The step belongs to the leaf, not to one value, so this works on a vector's own line
        // too.
        leaf->m_Description.m_StepExponent += key == 'E' ? 1 : -1;
        leaf->m_Description.Adjust();
      }
      break;
    case 'N':
      if (valueLine) {
        CValue& value = leaf->m_Values[index];
        // Named mode turns on only if the leaf has named values; turning it off has no condition.
        value.m_bNamedMode = !value.m_bNamedMode && !leaf->m_Description.m_NamedValues.empty();
        NotifyCursor();
      }
      break;
    case 'I':
      m_bDetails = !m_bDetails;
      break;
    case kKeySubtract:
    case kKeyMinus:
      type('-');
      break;
    case kKeyPeriod:
      type('.');
      break;
    case kKeyReturn:
      if (valueLine) {
        leaf->m_Values[index].ParseCandidate();
        NotifyCursor();
      }
      break;
    case kKeyAdd:
      if (leaf && leaf->m_Description.m_bVector && leaf->IsExpanded()) {
        // From the vector's own line the new value becomes element 0, from element i it becomes i
        // + 1. Either way it is on the next line, where MoveCursor(1) lands; the vector must be
        // open for that line to exist.
        leaf->InsertValue(index < 0 ? 0 : index + 1);
        NotifyCursor();
        MoveCursor(1);
      }
      break;
    case kKeyBack:
      if (!m_Filter.m_Text.empty()) m_Filter.m_Text.pop_back();
      OnFilterChanged(true);
      break;
    case kKeyDelete:
      m_Filter.m_Text.clear();
      OnFilterChanged(true);
      break;
    case 'X':
      switchDrawing();
      break;
    case 'Z': {
      float* background = Get("Tuning.EnableBackground", 0.0f);
      *background = *background != 0.0f ? 0.0f : 1.0f;
      break;
    }
    default:
      if (key >= '0' && key <= '9') type(static_cast<char>(key));
      if (key >= kKeyNumpad0 && key <= kKeyNumpad9) type(static_cast<char>('0' + key - kKeyNumpad0));
      break;
  }
}

// ---------------------------------------------------------------------------
// Saving

void TuningControl::CLeaf::WriteValues(FILE* file, const std::string& path) const {
  const CDescription& d = m_Description;
  std::string line;
  if (d.m_bUnbound || !m_Values.front().m_bUsed) line += '#';
  line += path;
  if (d.m_bVector) line += "[]";
  line += Format(" %.10f", m_Values.front().m_Value);
  if (d.m_bVector)
    for (size_t i = 1; i < m_Values.size(); ++i) line += Format("; %.10f", m_Values[i].m_Value);
  if (d.m_StepExponent != 0)
    line += Format(" %.10f", static_cast<float>(std::pow(10.0, d.m_StepExponent)));
  if (d.m_bHasMin || d.m_bHasMax) {
    line += " <";
    if (d.m_bHasMin) line += Format("%.10f", d.m_Min);
    line += ", ";
    if (d.m_bHasMax) line += Format("%.10f", d.m_Max);
    line += ">";
  }
  // The parentheses hold one entry, so the precision of an int or bool leaf isn't saved.
  if (d.m_Type == TYPE_FLOAT && d.m_Precision != -5) line += " (" + std::to_string(d.m_Precision) + ")";
  if (d.m_Type == TYPE_INT) line += " (int)";
  if (d.m_Type == TYPE_BOOL) line += " (bool)";
  for (const auto& named : d.m_NamedValues) line += " {" + named.first + Format(" = %f}", named.second);
  WriteLine(file, line);
}

void TuningControl::CLeaf::WriteExpanded(FILE* file, const std::string& path) const {
  if (m_Description.m_bVector && m_bExpanded) WriteLine(file, "%" + path + "[] ");
}

void TuningControl::CBranch::WriteValues(FILE* file, const std::string& path) const {
  for (const auto& branch : m_Branches) branch.second.WriteValues(file, ChildPath(path, branch.first));
  for (const auto& leaf : m_Leaves) leaf.second.WriteValues(file, ChildPath(path, leaf.first));
}

void TuningControl::CBranch::WriteExpanded(FILE* file, const std::string& path) const {
  // The root has no name to write, and LoadControlFile expands it anyway.
  if (!m_bRoot && m_bExpanded) WriteLine(file, "%" + path + " ");
  for (const auto& branch : m_Branches) branch.second.WriteExpanded(file, ChildPath(path, branch.first));
  for (const auto& leaf : m_Leaves) leaf.second.WriteExpanded(file, ChildPath(path, leaf.first));
}

// The text goes to a temporary file first; if that can't be opened, the old file and its backups
// stay untouched. Definitions are written before the expanded marks, because ExpandNode ignores
// names it can't find.
void TuningControl::Save(const std::string& fileName) {
  const std::string temporary = fileName + ".tmp";
  FILE* file = fopen(temporary.c_str(), "wb");  // line ends written as CR LF
  if (!file) return;
  m_Root.WriteValues(file, "");
  m_Root.WriteExpanded(file, "");
  if (!m_Cursor.m_Path.empty()) WriteLine(file, "(" + m_Cursor.m_Path + ") ");
  fclose(file);

  auto backup = [&](int number) { return fileName + ".bak" + std::to_string(number); };
  remove(backup(5).c_str());
  // Going from 4 down to 1 frees each target name before it is needed; going up would meet an
  // existing file, on which rename fails under Windows.
  for (int number = 4; number >= 1; --number) rename(backup(number).c_str(), backup(number + 1).c_str());
  rename(fileName.c_str(), backup(1).c_str());
  rename(temporary.c_str(), fileName.c_str());
}
