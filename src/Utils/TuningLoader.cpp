// Tuning lines: definitions, expanded nodes, selections and comments.
#include "TuningControl.h"

#include <boost/spirit/include/classic_core.hpp>

#include <cfloat>
#include <cmath>

#include "Log.h"

namespace sp = boost::spirit::classic;

namespace {

// Reads tuning lines into the tree and loads a set of them from a resource. ParseLine tries a
// definition, an expanded mark, a selection and a comment in that order, while the grammar's
// actions fill the loader's parse state. CommitDefinition then builds the branches and the leaf,
// ExpandNode opens a node already defined, and the selection is kept until LoadControlFile places
// the cursor. Actions fire as soon as their piece matches, even if the rule fails later, so the
// state has to be cleared between attempts.
typedef sp::rule<sp::scanner<const char*>> Rule;

const char kNonVectorMessage[] =
    "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";
const char kUnknownTypeMessage[] = "Ошибка файла настроек: неизвестный тип параметра: %s \n";
const char kDuplicateMessage[] = "ошибка файла настроек: неуникальное имя параметра ...%s\n";
const char kPositionMessage[] = "%s : %s [Line: %u; Column: %u]\n";

// Column (1-based, tab stops every 4) of the character at offset.
unsigned ColumnAt(const char* line, const char* position) {
  unsigned column = 1;
  // A tab moves to the next stop: from any of columns 1 to 4 it leads to 5.
  for (const char* p = line; p < position; ++p) column = *p == '\t' ? column + 4 - (column - 1) % 4 : column + 1;
  return column;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Numbers beyond float's range become infinities, as the machine converts
// them, without the undefined conversion.
float ToFloat(double number) {
  if (number > FLT_MAX) return HUGE_VALF;
  if (number < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(number);
}

std::string JoinName(const std::vector<std::string>& parts) {
  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : ".") + part;
  return name;
}

}  // namespace

Startup::Global<CTuningFileErrorText> g_TuningFileErrorText;

// The grammar of one line, built once per loader; its actions write into the
// loader's parse state.
struct TuningControl::CStructLoader::CGrammar {
  // The rules refer to each other and to this object by address, so a grammar has to stay where it
  // was built; the loader creates it on the heap.
  explicit CGrammar(CStructLoader& loader) {
    CStructLoader* l = &loader;
    auto pushPart = [l](const char* first, const char* last) { l->m_NameParts.emplace_back(first, last); };
    auto setNamedValueName = [l](const char* first, const char* last) { l->m_NamedValueName.assign(first, last); };

    blanks = *sp::blank_p;
    namePart = +(sp::alnum_p | sp::ch_p('_'));
    name = namePart[pushPart] >> *(blanks >> '.' >> blanks >> namePart[pushPart]);
    word = (sp::alpha_p | sp::ch_p('_')) >> *(sp::alnum_p | sp::ch_p('_'));
    vectorMark = sp::ch_p('[') >> blanks >> ']';

    // "inf" is accepted only in first place and is stored as 0.
    values = (sp::str_p("inf")[([l](const char*, const char*) { l->AddValue(0.0); })] |
              sp::real_p[([l](double v) { l->AddValue(v); })]) >>
             *(blanks >> ';' >> blanks >> sp::real_p[([l](double v) { l->AddValue(v); })]);
    step = sp::real_p[([l](double v) { l->SetStep(v); })];
    // Either limit may be left out: "<, 5>" sets only the maximum.
    range = sp::ch_p('<') >> blanks >> !sp::real_p[([l](double v) { l->SetMin(v); })] >> blanks >> ',' >> blanks >>
            !sp::real_p[([l](double v) { l->SetMax(v); })] >> blanks >> '>';
    // A number in the parentheses is the precision, a word is the type; a line carries one or the
    // other.
    typeOrPrecision = sp::ch_p('(') >> blanks >>
                      (sp::int_p[([l](int v) { l->m_Description.m_Precision = v; })] |
                       word[([l](const char* first, const char* last) { l->SetType(std::string(first, last)); })]) >>
                      blanks >> ')';
    namedValue = sp::ch_p('{') >> blanks >> word[setNamedValueName] >> blanks >> '=' >> blanks >>
                 sp::real_p[([l](double v) { l->AddNamedValue(v); })] >> blanks >> '}';
    // The order of the pieces is fixed. Values are joined by ';', so the first number without one
    // is the step: in "a[] 1; 2 0.1" the values are 1 and 2 and the step is 0.1.
    definition = blanks >> !sp::ch_p('#')[([l](char) { l->m_Description.m_bUnbound = true; })] >> blanks >> name >>
                 blanks >> !vectorMark[([l](const char*, const char*) { l->m_Description.m_bVector = true; })] >>
                 blanks >> values >> !(blanks >> step) >> !(blanks >> range) >> !(blanks >> typeOrPrecision) >>
                 *(blanks >> namedValue);

    expanded = blanks >> sp::ch_p('%')[([l](char) { l->m_NameParts.clear(); })] >> blanks >> name >>
               !(blanks >> vectorMark[([this](const char*, const char*) { expandedLeaf = true; })]);
    selection = blanks >> '(' >> blanks >> name >> blanks >> ')';
    comment = blanks >> (sp::ch_p('\\') | '/' | ';');
  }

  Rule blanks, namePart, name, word, vectorMark, values, step, range, typeOrPrecision, namedValue;
  Rule definition, expanded, selection, comment;
  bool expandedLeaf = false;
};

TuningControl::CStructLoader::CStructLoader(CBranch* root)
    : m_pRoot(root), m_pGrammar(new CGrammar(*this)) {}

TuningControl::CStructLoader::~CStructLoader() {}

bool TuningControl::CStructLoader::ReadNumber(const char*& text, const char* end, double& number) {
  const sp::parse_info<const char*> info = sp::parse(text, end, sp::real_p[sp::assign_a(number)]);
  if (!info.hit) return false;
  text = info.stop;
  return true;
}

void TuningControl::CStructLoader::AddValue(double number) {
  // The "[]" mark is parsed before the values, so m_bVector is already known. A non-vector keeps
  // its last value: "a 1; 2" logs the message and leaves 2.
  if (!m_Values.empty() && !m_Description.m_bVector) {
    LogPrintf(MainLog, "%s", kNonVectorMessage);
    m_Values.clear();
  }
  m_Values.push_back(ToFloat(number));
}

void TuningControl::CStructLoader::SetStep(double step) {
  // This flag makes ParseLine reject the line although the grammar matched it.
  if (!std::isfinite(step)) {
    m_bMalformed = true;
    return;
  }
  // Zero and negative steps have no logarithm; they and tiny ones get exponent 0, a step of 1.
  if (step < 1e-10) {
    m_Description.m_StepExponent = 0;
    return;
  }
  // A saved step is a power of ten written through a float ("0.1000000015"):
  // a logarithm within float precision of a whole number is that number.
  double exponent = std::log10(step);
  // For 0.1000000015 the logarithm is about -0.9999999935, which truncation alone would turn into
  // 0 instead of -1. A step of 0.05, about -1.3, isn't rounded and truncates to -1.
  if (std::fabs(exponent - std::round(exponent)) < 1e-6) exponent = std::round(exponent);
  m_Description.m_StepExponent = static_cast<int>(std::trunc(exponent));
}

void TuningControl::CStructLoader::SetMin(double number) {
  m_Description.m_Min = ToFloat(number);
  m_Description.m_bHasMin = true;
}

void TuningControl::CStructLoader::SetMax(double number) {
  m_Description.m_Max = ToFloat(number);
  m_Description.m_bHasMax = true;
}

void TuningControl::CStructLoader::SetType(const std::string& word) {
  if (word == "float") {
    m_Description.m_Type = TYPE_FLOAT;
  } else if (word == "int") {
    m_Description.m_Type = TYPE_INT;
  } else if (word == "bool") {
    m_Description.m_Type = TYPE_BOOL;
  } else {
    LogPrintf(MainLog, kUnknownTypeMessage, word.c_str());
    m_Description.m_Type = TYPE_FLOAT;
  }
}

void TuningControl::CStructLoader::AddNamedValue(double number) {
  m_Description.m_NamedValues.emplace_back(m_NamedValueName, ToFloat(number));
}

void TuningControl::CStructLoader::CommitDefinition() {
  CBranch* branch = m_pRoot;
  // Each part but the last names a branch, added if it isn't there yet; the last names the leaf.
  for (size_t i = 0; i + 1 < m_NameParts.size(); ++i) {
    CBranch* next = branch->FindBranch(m_NameParts[i]);
    branch = next ? next : &branch->AddBranch(m_NameParts[i]);
  }
  CLeaf* leaf = branch->FindLeaf(m_NameParts.back());
  if (leaf)
    LogPrintf(MainLog, kDuplicateMessage, JoinName(m_NameParts).c_str());
  else
    leaf = &branch->AddLeaf(m_NameParts.back());
  // After a duplicate name is logged, the later definition is assigned to the existing leaf.
  leaf->Assign(m_Description, m_Values);
  m_Description = CDescription();
  m_Values.clear();
  m_NameParts.clear();
}

void TuningControl::CStructLoader::ExpandNode(bool leaf) {
  if (m_NameParts.empty()) return;
  // With leaf set the last part names a leaf, so "%a.b[]" walks to branch a and opens leaf b.
  // Names not found are ignored, so a mark works only after its node's definition.
  const size_t branches = leaf ? m_NameParts.size() - 1 : m_NameParts.size();
  CBranch* branch = m_pRoot;
  for (size_t i = 0; i < branches && branch; ++i) branch = branch->FindBranch(m_NameParts[i]);
  if (!branch) return;
  if (!leaf) {
    branch->SetExpanded(true);
  } else if (CLeaf* found = branch->FindLeaf(m_NameParts.back())) {
    found->SetExpanded(true);
  }
}

// Returns false when the line matches none of the four forms or has an unusable step;
// LoadControlFile stops reading there.
bool TuningControl::CStructLoader::ParseLine(const std::string& line, int mode) {
  if (line.empty() || line[0] == '\n' || line[0] == '\r') return true;
  m_Description = CDescription();
  m_Values.clear();
  m_NameParts.clear();
  m_bMalformed = false;

  const char* begin = line.c_str();
  const char* end = begin + line.size();
  CGrammar& grammar = *m_pGrammar;

  sp::parse_info<const char*> info = sp::parse(begin, end, grammar.definition);
  if (info.hit && m_bMalformed) return false;
  if (info.hit) {
    // Mode 1 drops the '#' mark, mode 0 drops the marked definition but still accepts the line,
    // and other modes keep both.
    if (mode == 1) m_Description.m_bUnbound = false;
    if (mode == 0 && m_Description.m_bUnbound) {
      m_Description = CDescription();
      m_Values.clear();
      m_NameParts.clear();
    } else {
      CommitDefinition();
    }
    // Text left after a complete definition is logged with its column; the definition itself
    // stays.
    const char* rest = info.stop;
    while (rest < end && IsBlank(*rest)) ++rest;
    if (rest < end && *rest != '\r' && *rest != '\n')
      LogPrintf(MainLog, kPositionMessage, "Get", g_TuningFileErrorText->m_Text.c_str(), 1u, ColumnAt(begin, info.stop));
    return true;
  }

  // A failed definition may already have pushed name parts, as "a.b" without a value does.
  m_NameParts.clear();
  grammar.expandedLeaf = false;
  if (sp::parse(begin, end, grammar.expanded).hit) {
    ExpandNode(grammar.expandedLeaf);
    return true;
  }

  m_NameParts.clear();
  if (sp::parse(begin, end, grammar.selection).hit) {
    m_Selection = m_NameParts;
    return true;
  }
  return sp::parse(begin, end, grammar.comment).hit;
}

void TuningControl::LoadControlFile() {
  HRSRC info = FindResourceA(NULL, MAKEINTRESOURCEA(108), "CONTROLFILE");
  if (info) {
    HGLOBAL resource = LoadResource(NULL, info);
    const char* text = static_cast<const char*>(LockResource(resource));
    const char* end = text ? text + SizeofResource(NULL, info) : text;
    unsigned number = 1;
    // The loop doesn't run when text is null. A last line without '\n' is still parsed, and text
    // ending in '\n' gives one more, empty line, which ParseLine accepts.
    for (const char* start = text; start;) {
      const char* newline = std::find(start, end, '\n');
      const std::string line(start, newline);
      if (!m_Loader.ParseLine(line)) {
        // The file stops here; say so, since the rest of it is dropped.
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        LogPrintf(MainLog, "Tuning file: line %u is not a tuning line, the rest is ignored: %s\n", number,
                  shown.c_str());
        break;
      }
      start = newline == end ? nullptr : newline + 1;
      ++number;
    }
    FreeResource(resource);
  }
  m_Root.SetExpanded(true);
  SelectPath(m_Loader.m_Selection, -1);
}
