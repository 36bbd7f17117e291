/*
 * Dotted names are split into parts and walked down from the root to a leaf, whose first value
 * serves single-value reads. Registering a callback creates missing leaves and calls it at once
 * with the current values; later changes reach it by looking up the changed name in one map per
 * argument count. The tree also serves as a list of panel lines: a node reports how many lines it
 * shows, and line lookup uses those counts to find the right child. Filter matches and unbound
 * marks live on the leaves, and a branch derives its own state from what lies below it.
 */
#include "TuningControl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <tuple>

#include "Log.h"

// ---------------------------------------------------------------------------
// CDescription and CValue

void TuningControl::CDescription::Adjust() {
  if (m_Type == TYPE_INT) {
    // An int leaf given step exponent -1 gets 0, so it moves by at least 1.
    m_StepExponent = std::max(m_StepExponent, 0);
    m_Precision = std::max(m_Precision, 0);
  } else if (m_Type == TYPE_BOOL) {
    m_StepExponent = 0;
    m_Precision = 0;
  }
}

// The value is stored as given, without limits. Loaded and current value start equal, so a new
// value counts as unmodified.
TuningControl::CValue::CValue(CDescription* description, float value)
    : m_LoadedValue(value),
      m_Value(value),
      m_bUsed(false),
      m_pDescription(description),
      m_bNamedMode(false) {
  // The lookup reads the value and the description, so both must be set by now. SetValue leaves
  // this mode alone, even when the new value matches no name.
  m_bNamedMode = GetNamedValueIndex() >= 0;
}

void TuningControl::CValue::SetValue(float x) {
  if (m_pDescription->m_bHasMin) x = std::max(m_pDescription->m_Min, x);
  // The maximum is applied last and therefore wins if the two limits cross.
  if (m_pDescription->m_bHasMax) x = std::min(m_pDescription->m_Max, x);
  // The bool rule works on the already limited number: 0.3 becomes 1, and a maximum of 0 keeps the
  // value false.
  if (m_pDescription->m_Type == TYPE_BOOL) x = std::fabs(x) > 1e-10f ? 1.0f : 0.0f;
  m_Value = x;
}

int TuningControl::CValue::GetNamedValueIndex() const {
  // Half a unit of the last kept digit: precision -5 gives 0.000005, and precision 0 gives 0.5, so
  // 2.4 matches a name for 2. If several names lie within the tolerance, the first in the list is
  // taken.
  const double tolerance = 0.5 * std::pow(10.0, m_pDescription->m_Precision);
  const auto& named = m_pDescription->m_NamedValues;
  for (size_t i = 0; i < named.size(); ++i) {
    if (std::fabs(m_Value - named[i].second) < tolerance) return static_cast<int>(i);
  }
  return -1;
}

std::string TuningControl::CValue::GetText() const {
  // Text still being typed hides the stored value until ParseCandidate consumes it.
  if (!m_Candidate.empty()) return m_Candidate;
  if (m_bNamedMode) {
    const int index = GetNamedValueIndex();
    return index < 0 ? "--Undefined--" : m_pDescription->m_NamedValues[index].first;
  }
  char text[64];
  switch (m_pDescription->m_Type) {
    case TYPE_FLOAT:
      std::snprintf(text, sizeof text, "%.10f", m_Value);
      return text;
    case TYPE_INT:
      // The cast drops the fraction, so a stored 2.9 shows as 2.
      std::snprintf(text, sizeof text, "%i", static_cast<int>(m_Value));
      return text;
    case TYPE_BOOL:
      return std::fabs(m_Value) > 1e-10f ? "true" : "false";
  }
  LogPrintf(MainLog, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
  return "";
}

void TuningControl::CValue::ParseCandidate() {
  const char* text = m_Candidate.c_str();
  while (*text == ' ' || *text == '\t') ++text;
  double number;
  // Text after the number is ignored, and the number goes through SetValue, so limits and the bool
  // rule hold for typed input too. Without a number the old value stays.
  if (CStructLoader::ReadNumber(text, m_Candidate.c_str() + m_Candidate.size(), number))
    SetValue(static_cast<float>(number));
  m_Candidate.clear();
}

// ---------------------------------------------------------------------------
// CLeaf

TuningControl::CLeaf::CLeaf() : m_bFilterMatch(true), m_SelectedValue(0) {
  // A leaf holds a value from the start, because Get, ReadUsed and MarkUsed take the front element
  // without checking. The value points back at this leaf's description, which ties it to the
  // leaf's address.
  m_Values.emplace_back(&m_Description);
}

int TuningControl::CLeaf::CountLines() const {
  if (!PassesFilter()) return 0;
  // An expanded vector of three values takes four lines: its heading and one for each value.
  if (m_Description.m_bVector && IsExpanded()) return 1 + static_cast<int>(m_Values.size());
  return 1;
}

TuningControl::CLine TuningControl::CLeaf::GetLine(int line, const std::string& path) {
  CLine result;
  result.m_pNode = this;
  result.m_ValueIndex = m_Description.m_bVector ? line - 1 : 0;
  result.m_Path = path;
  return result;
}

void TuningControl::CLeaf::Assign(const CDescription& description, const std::vector<float>& values) {
  m_Description = description;
  // The description must be complete and adjusted before the values are built, since the
  // constructor of each value compares it with the named values at the current precision.
  m_Description.Adjust();
  m_Values.clear();  // keeps the storage, so pointers from Get stay valid
  for (float value : values) m_Values.emplace_back(&m_Description, value);
  // An empty list still leaves one value of 0, keeping the front element valid.
  if (m_Values.empty()) m_Values.emplace_back(&m_Description);
}

void TuningControl::CLeaf::InsertValue(size_t index) {
  // An index past the end is cut back to the end, which makes the call an append.
  m_Values.emplace(m_Values.begin() + std::min(index, m_Values.size()), &m_Description);
}

void TuningControl::CLeaf::StepValue(int valueIndex, int direction) {
  if (valueIndex < 0 || valueIndex >= static_cast<int>(m_Values.size())) return;
  CValue& value = m_Values[valueIndex];
  const auto& named = m_Description.m_NamedValues;
  if (value.m_bNamedMode && !named.empty()) {
    const int count = static_cast<int>(named.size());
    // The second modulo handles negative results: with three names, stepping back from index 0
    // gives (-1 % 3 + 3) % 3 = 2. A value matching no name has index -1, so a step forward picks
    // the first name.
    const int index = ((value.GetNamedValueIndex() + direction) % count + count) % count;
    value.SetValue(named[index].second);
  } else {
    // Exponent -2 with direction -1 subtracts 0.01; SetValue then applies the limits.
    value.SetValue(value.m_Value + std::pow(10.0f, static_cast<float>(m_Description.m_StepExponent)) * direction);
  }
}

void TuningControl::CLeaf::MarkUsed() {
  // Being unbound also hides a leaf from the filter test, so reading a variable can bring its line
  // back.
  m_Description.m_bUnbound = false;
  m_Values.front().m_bUsed = true;
}

// ---------------------------------------------------------------------------
// CBranch

TuningControl::CBranch::CBranch(bool root) : m_bRoot(root), m_bFilterExpanded(false) {}

void TuningControl::CBranch::SetExpanded(bool expanded) {
  m_bExpanded = expanded;
  m_bFilterExpanded = false;
  // IsExpanded also looks at the filter flags of deeper branches, so one left set would keep this
  // branch open after a collapse. The sub-branches' own expanded flags stay, and they reopen as
  // they were.
  ForEachBranch([](CBranch& branch) { branch.m_bFilterExpanded = false; });
}

bool TuningControl::CBranch::IsExpanded() const { return m_bExpanded || HasFilterExpanded(); }

bool TuningControl::CBranch::HasFilterExpanded() const {
  if (m_bFilterExpanded) return true;
  for (const auto& branch : m_Branches)
    if (branch.second.HasFilterExpanded()) return true;
  return false;
}

// A hidden branch takes no line and a collapsed one takes a single line. These counts must agree
// with the walk in GetLine, or the cursor would land on the wrong node.
int TuningControl::CBranch::CountLines() const {
  if (!PassesFilter()) return 0;
  if (!IsExpanded()) return 1;
  int lines = 1;
  for (const auto& branch : m_Branches) lines += branch.second.CountLines();
  for (const auto& leaf : m_Leaves) lines += leaf.second.CountLines();
  return lines;
}

namespace {
std::string ChildPath(const std::string& path, const std::string& name) {
  // The root has an empty path, so top-level names get no leading dot.
  return path.empty() ? name : path + "." + name;
}
}  // namespace

// The line number is relative to this branch and must not be negative; 0 is the branch itself.
TuningControl::CLine TuningControl::CBranch::GetLine(int line, const std::string& path) {
  CLine result;
  if (line == 0) {
    result.m_pNode = this;
    result.m_ValueIndex = -1;
    result.m_Path = path;
    return result;
  }
  int before = 0;
  auto visit = [&](CNode& child, const std::string& name) {
    const int lines = child.CountLines();
    if (line - 1 - before < lines) {
      result = child.GetLine(line - before - 1, ChildPath(path, name));
      return true;
    }
    before += lines;
    return false;
  };
  for (auto& branch : m_Branches)
    if (visit(branch.second, branch.first)) return result;
  for (auto& leaf : m_Leaves)
    if (visit(leaf.second, leaf.first)) return result;
  // A line past the end yields a null node, which callers must check for.
  return CLine();
}

// A branch with nothing below it counts as unbound; the root does not, whatever it holds.
bool TuningControl::CBranch::IsUnbound() const {
  if (m_bRoot) return false;
  for (const auto& branch : m_Branches)
    if (!branch.second.IsUnbound()) return false;
  for (const auto& leaf : m_Leaves)
    if (!leaf.second.IsUnbound()) return false;
  return true;
}

// One passing leaf at any depth keeps its whole chain of branches visible. An empty branch other
// than the root is hidden.
bool TuningControl::CBranch::PassesFilter() const {
  if (m_bRoot) return true;
  for (const auto& branch : m_Branches)
    if (branch.second.PassesFilter()) return true;
  for (const auto& leaf : m_Leaves)
    if (leaf.second.PassesFilter()) return true;
  return false;
}

void TuningControl::CBranch::MarkUnbound() {
  for (auto& branch : m_Branches) branch.second.MarkUnbound();
  for (auto& leaf : m_Leaves) leaf.second.MarkUnbound();
}

void TuningControl::CBranch::SetMark(bool mark) {
  for (auto& branch : m_Branches) branch.second.SetMark(mark);
  for (auto& leaf : m_Leaves) leaf.second.SetMark(mark);
}

bool TuningControl::CBranch::IsModified() const {
  for (const auto& branch : m_Branches)
    if (branch.second.IsModified()) return true;
  for (const auto& leaf : m_Leaves) {
    // Changes in leaves outside the current filter are not counted.
    if (!leaf.second.m_bFilterMatch) continue;
    for (const CValue& value : leaf.second.m_Values)
      if (std::fabs(value.m_Value - value.m_LoadedValue) > FLT_EPSILON) return true;
  }
  return false;
}

TuningControl::CBranch* TuningControl::CBranch::FindBranch(const std::string& name) {
  for (auto& branch : m_Branches)
    if (branch.first == name) return &branch.second;
  return nullptr;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(const std::string& name) {
  for (auto& leaf : m_Leaves)
    if (leaf.first == name) return &leaf.second;
  return nullptr;
}

TuningControl::CBranch& TuningControl::CBranch::AddBranch(const std::string& name) {
  // The pair is built in place because a leaf cannot be copied. List elements keep their address
  // when others are added, so node pointers survive. Duplicate names are not checked here;
  // FindOrCreateLeaf searches first.
  m_Branches.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple());
  return m_Branches.back().second;
}

TuningControl::CLeaf& TuningControl::CBranch::AddLeaf(const std::string& name) {
  m_Leaves.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple());
  return m_Leaves.back().second;
}

void TuningControl::CBranch::ForEachBranch(const std::function<void(CBranch&)>& f) {
  for (auto& branch : m_Branches) {
    // A branch is visited before its sub-branches, and the starting branch itself is left out.
    f(branch.second);
    branch.second.ForEachBranch(f);
  }
}

void TuningControl::CBranch::ClearSelected() {
  m_bSelected = false;
  for (auto& branch : m_Branches) branch.second.ClearSelected();
  for (auto& leaf : m_Leaves) leaf.second.m_bSelected = false;
}

// ---------------------------------------------------------------------------
// TuningControl: lookup and links

TuningControl::TuningControl()
    : m_Loader(&m_Root),
      m_Filter(&m_Root),
      m_Root(true),
      m_pChangeHandler(nullptr),
      m_CursorLine(0),
      m_bDetails(true) {}

TuningControl::~TuningControl() {}

// The result refers to a shared member and is overwritten by the next call. It has at least one
// part, even for an empty name, so taking the last part is valid.
const std::vector<std::string>& TuningControl::SplitName(const std::string& name) {
  m_NameParts.clear();
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    // "a.b.c" gives a, b and c. For the last part the dot position is npos, and the resulting huge
    // length makes substr take the rest.
    m_NameParts.push_back(name.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return m_NameParts;
}

TuningControl::CLeaf* TuningControl::FindOrCreateLeaf(const std::string& name) {
  const std::vector<std::string>& parts = SplitName(name);
  CBranch* branch = &m_Root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    CBranch* next = branch->FindBranch(parts[i]);
    // Missing branches are created on the way. Branches and leaves are kept in separate lists, so
    // one name can be used for both.
    branch = next ? next : &branch->AddBranch(parts[i]);
  }
  CLeaf* leaf = branch->FindLeaf(parts.back());
  return leaf ? leaf : &branch->AddLeaf(parts.back());
}

bool TuningControl::Exists(const std::string& name) {
  const std::vector<std::string>& parts = SplitName(name);
  CBranch* branch = &m_Root;
  // The walk stops at the first missing branch and creates nothing. A name that leads only to a
  // branch does not exist in this sense.
  for (size_t i = 0; i + 1 < parts.size() && branch; ++i) branch = branch->FindBranch(parts[i]);
  return branch && branch->FindLeaf(parts.back());
}

float* TuningControl::Get(const std::string& name, float defaultValue) {
  // This must be asked before the next call, which creates the leaf and would make the answer
  // always true.
  const bool exists = Exists(name);
  CLeaf* leaf = FindOrCreateLeaf(name);
  // The default bypasses the limits and leaves the loaded value at 0, so a new variable with
  // default 2.5 counts as modified. A value already in the tree takes precedence over the default.
  if (!exists) leaf->m_Values.front().m_Value = defaultValue;
  leaf->MarkUsed();
  return &leaf->m_Values.front().m_Value;
}

float TuningControl::ReadUsed(const std::string& name) {
  // An unknown name is created here with value 0.
  CLeaf* leaf = FindOrCreateLeaf(name);
  leaf->MarkUsed();
  return leaf->m_Values.front().m_Value;
}

template <class F, size_t N>
void TuningControl::CallLink(const CLink<F, N>& link) {
  std::array<float, N> values;
  // All arguments are read afresh from the tree in name order, whichever of them changed.
  for (size_t i = 0; i < N; ++i) values[i] = ReadUsed(link.m_Names[i]);
  std::apply(link.m_Callback, values);
}

template <class F, size_t N>
void TuningControl::AddLink(std::multimap<std::string, CLink<F, N>>& links, const std::array<std::string, N>& names,
                            F callback) {
  const CLink<F, N> link = {callback, names};
  // The link is filed under each of its names, so a change to any one of them finds it.
  for (const std::string& name : names) links.emplace(name, link);
  // Reading from last to first creates missing leaves in that order, which sets their order in the
  // tree; CallLink alone would create them first to last.
  for (size_t i = N; i-- > 0;) ReadUsed(names[i]);
  CallLink(link);
}

void TuningControl::AddParameterLink(const std::string& name, Callback1 callback) {
  m_Links1.emplace(name, callback);
  callback(ReadUsed(name));
}

void TuningControl::AddParameterLink(const std::string& name1, const std::string& name2, Callback2 callback) {
  AddLink(m_Links2, {name1, name2}, callback);
}

void TuningControl::AddParameterLink(const std::string& name1, const std::string& name2, const std::string& name3,
                                     Callback3 callback) {
  AddLink(m_Links3, {name1, name2, name3}, callback);
}

void TuningControl::AddParameterLink(const std::string& name1, const std::string& name2, const std::string& name3,
                                     const std::string& name4, Callback4 callback) {
  AddLink(m_Links4, {name1, name2, name3, name4}, callback);
}

void TuningControl::AddParameterLink(const std::string& name1, const std::string& name2, const std::string& name3,
                                     const std::string& name4, const std::string& name5, Callback5 callback) {
  AddLink(m_Links5, {name1, name2, name3, name4, name5}, callback);
}

namespace {

// The comparison is on characters, not on dotted parts: "Tun" also covers "Tuning.Scale". A text
// shorter than the prefix does not match.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

template <class F, size_t N>
void TuningControl::RemoveLinksUnder(std::multimap<std::string, CLink<F, N>>& links, const std::string& prefix) {
  for (auto link = links.begin(); link != links.end();) {
    const std::array<std::string, N>& names = link->second.m_Names;
    // All names of the link are tested, not just the key it is filed under, so its copies under
    // other names go as well.
    const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return StartsWith(n, prefix); });
    link = named ? links.erase(link) : std::next(link);
  }
}

void TuningControl::RemoveParameterLinks(const std::string& prefix) {
  for (auto link = m_Links1.begin(); link != m_Links1.end();)
    link = StartsWith(link->first, prefix) ? m_Links1.erase(link) : std::next(link);
  RemoveLinksUnder(m_Links2, prefix);
  RemoveLinksUnder(m_Links3, prefix);
  RemoveLinksUnder(m_Links4, prefix);
  RemoveLinksUnder(m_Links5, prefix);
}

void TuningControl::NotifyAll() {
  for (const auto& link : m_Links1) link.second(ReadUsed(link.first));
  // A link with two names is stored twice and therefore called twice here, so callbacks must
  // tolerate repeats.
  for (const auto& link : m_Links2) CallLink(link.second);
  for (const auto& link : m_Links3) CallLink(link.second);
  for (const auto& link : m_Links4) CallLink(link.second);
  for (const auto& link : m_Links5) CallLink(link.second);
}

template <class F, size_t N>
void TuningControl::CallLinksUnder(const std::multimap<std::string, CLink<F, N>>& links, const std::string& name) {
  // The map is walked while callbacks run, so a callback must not remove the link being called.
  const auto range = links.equal_range(name);
  for (auto link = range.first; link != range.second; ++link) CallLink(link->second);
}

void TuningControl::CallMultiNameLinks(const std::string& name) {
  CallLinksUnder(m_Links2, name);
  CallLinksUnder(m_Links3, name);
  CallLinksUnder(m_Links4, name);
  CallLinksUnder(m_Links5, name);
}

// The new value must already be in the tree: this method does not store it, and links with several
// names read the tree again.
void TuningControl::OnValueChanged(const std::string& name, float value) {
  // The handler receives the address of the local copy. If it writes there, the single-name
  // callbacks below get the altered number, but the tree does not.
  if (m_pChangeHandler) m_pChangeHandler->OnTuningChanged(name.c_str(), &value);
  const auto range = m_Links1.equal_range(name);
  for (auto link = range.first; link != range.second; ++link) link->second(value);
  CallMultiNameLinks(name);
}

// Unlike OnValueChanged, this takes the value from the tree and does not tell the change handler.
void TuningControl::CallLinks(const std::string& name) {
  const float value = ReadUsed(name);
  const auto range = m_Links1.equal_range(name);
  for (auto link = range.first; link != range.second; ++link) link->second(value);
  CallMultiNameLinks(name);
}

void TuningControl::AddNameRedirect(const std::string& pattern, const std::string& replacement) {
  // A malformed pattern throws here, before any link has been touched.
  m_Redirects.push_back({std::regex(pattern, std::regex::ECMAScript), replacement});

  // Moves are collected first because renaming entries during the scan would disturb it. Only
  // single-name links are moved.
  std::vector<std::pair<std::string, std::string>> moves;
  std::set<std::string> newNames;
  for (const auto& link : m_Links1) {
    // Equal keys are adjacent in the map, so comparing with the last move is enough to list each
    // name once.
    if (!moves.empty() && moves.back().first == link.first) continue;
    const std::string redirected = ApplyNameRedirects(link.first);
    if (redirected.empty()) continue;
    moves.emplace_back(link.first, redirected);
    newNames.insert(redirected);
  }
  for (const auto& move : moves) {
    const auto range = m_Links1.equal_range(move.first);
    std::vector<Callback1> callbacks;
    // The callbacks are copied out before the erase destroys them.
    for (auto link = range.first; link != range.second; ++link) callbacks.push_back(link->second);
    m_Links1.erase(range.first, range.second);
    for (const Callback1& callback : callbacks) m_Links1.emplace(move.second, callback);
    // The old variable stays in the tree but is marked unbound; ReadUsed would clear that mark
    // again.
    FindOrCreateLeaf(move.first)->MarkUnbound();
  }
  for (const std::string& name : newNames) {
    // This runs after all moves, so a name that is both old and new ends up bound. The set makes
    // each new name notify its callbacks once, even when several old names led to it.
    Get(name, 0.0f);
    CallLinks(name);
  }
}

std::string TuningControl::ApplyNameRedirects(const std::string& name) const {
  // Redirects are tried in the order they were added and the first match wins; its result is not
  // redirected again.
  for (const CRedirect& redirect : m_Redirects) {
    std::smatch match;
    // The pattern must cover the whole name, and the replacement uses sed notation: pattern
    // "Old\.(.*)" with "New.\1" turns "Old.Speed" into "New.Speed".
    if (std::regex_match(name, match, redirect.m_Pattern))
      return match.format(redirect.m_Replacement, std::regex_constants::format_sed);
  }
  // An empty result tells the caller that no redirect applies.
  return "";
}
