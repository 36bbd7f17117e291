// The tree of named tuning variables: dotted names, change callbacks, the
// tuning-line loader and the panel's keys and saving.
#pragma once

#include <windows.h>

#include <array>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "StartupGlobals.h"

// The text the tuning loader reports when a definition is not followed by
// the end of its line; a start-up row.
struct CTuningFileErrorText {
  std::string m_Text = "Error: Expected command or object tag";
};
extern Startup::Global<CTuningFileErrorText> g_TuningFileErrorText;

class TuningControl {
public:
  typedef std::function<void(float)> Callback1;
  typedef std::function<void(float, float)> Callback2;
  typedef std::function<void(float, float, float)> Callback3;
  typedef std::function<void(float, float, float, float)> Callback4;
  typedef std::function<void(float, float, float, float, float)> Callback5;

  enum { TYPE_FLOAT = 0, TYPE_INT = 1, TYPE_BOOL = 2 };

  class CDescription {
  public:
    int m_StepExponent = 0;
    int m_Precision = -5;
    float m_Max = 0.0f;
    bool m_bHasMax = false;
    float m_Min = 0.0f;
    bool m_bHasMin = false;
    std::vector<std::pair<std::string, float>> m_NamedValues;
    int m_Type = TYPE_FLOAT;
    bool m_bVector = false;
    bool m_bUnbound = false;

    // Int leaves keep step exponent and precision at 0 or above, bool leaves
    // at 0.
    void Adjust();
  };

  class CValue {
  public:
    explicit CValue(CDescription* description, float value = 0.0f);

    // Limits first (min, then max), then the bool rule.
    void SetValue(float x);
    std::string GetText() const;
    int GetNamedValueIndex() const;
    // Applies the typed text when it starts with a number; always empties it.
    void ParseCandidate();

    float m_LoadedValue;
    float m_Value;
    bool m_bUsed;
    CDescription* m_pDescription;
    bool m_bNamedMode;
    std::string m_Candidate;
  };

  class CNode;
  class CBranch;
  class CLeaf;
  class ITextSink;
  struct CStyle;

  // One line of the panel: its node, value index and dotted path.
  struct CLine {
    CNode* m_pNode = nullptr;
    int m_ValueIndex = 0;
    std::string m_Path;
  };

  class CNode {
  public:
    virtual int IsLeaf() const = 0;
    virtual void SetExpanded(bool expanded) { m_bExpanded = expanded; }
    virtual bool IsExpanded() const { return m_bExpanded; }
    virtual int CountLines() const = 0;
    virtual CLine GetLine(int line, const std::string& path) = 0;
    virtual void WriteValues(FILE* file, const std::string& path) const = 0;
    virtual void WriteExpanded(FILE* file, const std::string& path) const = 0;
    virtual bool IsUnbound() const = 0;
    virtual bool PassesFilter() const = 0;
    virtual void MarkUnbound() = 0;
    virtual void SetMark(bool mark) = 0;
    // Draws the node's visible lines from line on; returns the line after
    // them (a line past the shown ones when it stopped early).
    virtual int Draw(ITextSink& sink, const CStyle& style, int line, int depth, const std::string& name,
                     int cursorLine, bool details) = 0;

    bool m_bExpanded = false;
    bool m_bSelected = false;

  protected:
    CNode() = default;
    virtual ~CNode() = default;
  };

  class CLeaf : public CNode {
  public:
    CLeaf();
    CLeaf(const CLeaf&) = delete;
    CLeaf& operator=(const CLeaf&) = delete;

    int IsLeaf() const override { return 1; }
    int CountLines() const override;
    CLine GetLine(int line, const std::string& path) override;
    void WriteValues(FILE* file, const std::string& path) const override;
    void WriteExpanded(FILE* file, const std::string& path) const override;
    bool IsUnbound() const override { return m_Description.m_bUnbound; }
    bool PassesFilter() const override { return !m_Description.m_bUnbound && m_bFilterMatch; }
    void MarkUnbound() override { m_Description.m_bUnbound = true; }
    void SetMark(bool mark) override { m_bFilterMatch = mark; }
    int Draw(ITextSink& sink, const CStyle& style, int line, int depth, const std::string& name, int cursorLine,
             bool details) override;

    // Takes a parsed line: its description (adjusted) and one value each.
    void Assign(const CDescription& description, const std::vector<float>& values);
    // Appends or inserts a value of 0.0 at index.
    void InsertValue(size_t index);
    // Named mode: the next or previous named value, wrapping; otherwise one
    // step of 10 to the step exponent.
    void StepValue(int valueIndex, int direction);
    // Clears the unbound flag and marks the first value read.
    void MarkUsed();

    bool m_bFilterMatch;
    CDescription m_Description;
    std::vector<CValue> m_Values;
    int m_SelectedValue;
  };

  class CBranch : public CNode {
  public:
    explicit CBranch(bool root = false);

    int IsLeaf() const override { return 0; }
    void SetExpanded(bool expanded) override;
    bool IsExpanded() const override;
    int CountLines() const override;
    CLine GetLine(int line, const std::string& path) override;
    void WriteValues(FILE* file, const std::string& path) const override;
    void WriteExpanded(FILE* file, const std::string& path) const override;
    bool IsUnbound() const override;
    bool PassesFilter() const override;
    void MarkUnbound() override;
    void SetMark(bool mark) override;
    int Draw(ITextSink& sink, const CStyle& style, int line, int depth, const std::string& name, int cursorLine,
             bool details) override;

    bool IsModified() const;
    // Its own filter-expanded flag or one of a sub-branch at any depth.
    bool HasFilterExpanded() const;

    CBranch* FindBranch(const std::string& name);
    CLeaf* FindLeaf(const std::string& name);
    CBranch& AddBranch(const std::string& name);
    CLeaf& AddLeaf(const std::string& name);
    // Calls f on every branch below this one, at any depth.
    void ForEachBranch(const std::function<void(CBranch&)>& f);
    void ClearSelected();

    std::list<std::pair<std::string, CBranch>> m_Branches;
    std::list<std::pair<std::string, CLeaf>> m_Leaves;
    bool m_bRoot;
    bool m_bFilterExpanded;
  };

  class CChangeHandler {
  public:
    virtual void OnTuningChanged(const char* name, float* value) { (void)name, (void)value; }
    virtual ~CChangeHandler() {}
  };

  // Parser of tuning lines, entering definitions into the tree.
  class CStructLoader {
  public:
    explicit CStructLoader(CBranch* root);
    ~CStructLoader();
    CStructLoader(const CStructLoader&) = delete;
    CStructLoader& operator=(const CStructLoader&) = delete;

    // Parses one line and applies it to the tree; false when the line is none
    // of definition, "%" expanded node, "(...)" selection or comment. Mode 0:
    // a definition marked unbound ("#") is parsed but not added; mode 1: the
    // unbound mark is dropped; other modes add it with its mark.
    bool ParseLine(const std::string& line, int mode = 2);

    // Reads a number at text (optional sign, digits, ".", exponent) and moves
    // text past it; false when there is none.
    static bool ReadNumber(const char*& text, const char* end, double& number);

    CBranch* m_pRoot;
    CDescription m_Description;
    std::vector<float> m_Values;
    std::vector<std::string> m_NameParts;
    std::string m_NamedValueName;
    std::vector<std::string> m_Selection;

  private:
    struct CGrammar;

    void AddValue(double number);
    void SetStep(double step);
    void SetMin(double number);
    void SetMax(double number);
    void SetType(const std::string& word);
    void AddNamedValue(double number);
    void CommitDefinition();
    void ExpandNode(bool leaf);

    std::unique_ptr<CGrammar> m_pGrammar;
    bool m_bMalformed = false;  // the line's step is not a finite number
  };

  // The panel's name filter.
  class CVisibleFilter {
  public:
    explicit CVisibleFilter(CBranch* root) : m_pRoot(root) {}
    // Reads the names from the text, filters the tree and rebuilds the text.
    void Apply();

    CBranch* m_pRoot;
    std::vector<std::string> m_Names;
    std::string m_Text;

  private:
    void Filter(CBranch& branch, size_t first);
  };

  // Where the panel draws its texts (the overlay's cached text and font).
  class ITextSink {
  public:
    // Draws text at (x, y) and returns the width drawn.
    virtual float AddText(const std::string& text, float x, float y, const float colour[4], float scale) = 0;
    virtual void DrawRect(float left, float top, float right, float bottom, const float colour[4]) = 0;
    virtual float GetLineHeight() const = 0;
    virtual ~ITextSink() {}
  };

  // Colours and layout of the panel, filled from the "Tuning." variables.
  struct CStyle {
    float m_ActiveAdd[4];
    float m_Branches[4];
    float m_Leaves[4];
    float m_Values[4];
    float m_Details[4];
    float m_Background[4];
    float m_Filter[4];
    float m_Path[4];
    bool m_bBackground;
    float m_BackgroundDispl[2];
    int m_TabShift;
    float m_Scale;
    float m_Pos[2];
    int m_ShowedLines;
  };

  TuningControl();
  virtual ~TuningControl();
  TuningControl(const TuningControl&) = delete;
  TuningControl& operator=(const TuningControl&) = delete;

  CLeaf* FindOrCreateLeaf(const std::string& name);
  bool Exists(const std::string& name);
  float* Get(const std::string& name, float defaultValue);

  void AddParameterLink(const std::string& name, Callback1 callback);
  void AddParameterLink(const std::string& name1, const std::string& name2, Callback2 callback);
  void AddParameterLink(const std::string& name1, const std::string& name2, const std::string& name3,
                        Callback3 callback);
  void AddParameterLink(const std::string& name1, const std::string& name2, const std::string& name3,
                        const std::string& name4, Callback4 callback);
  void AddParameterLink(const std::string& name1, const std::string& name2, const std::string& name3,
                        const std::string& name4, const std::string& name5, Callback5 callback);

  // Removes every link that names a variable beginning with `prefix`.
  void RemoveParameterLinks(const std::string& prefix);

  void NotifyAll();
  void OnValueChanged(const std::string& name, float value);
  void CallLinks(const std::string& name);
  void AddNameRedirect(const std::string& pattern, const std::string& replacement);
  std::string ApplyNameRedirects(const std::string& name) const;

  void SetChangeHandler(CChangeHandler* handler) { m_pChangeHandler = handler; }
  CBranch& GetRoot() { return m_Root; }
  CStructLoader& GetLoader() { return m_Loader; }

  // Loads the built-in tuning file (resource "CONTROLFILE" 108).
  void LoadControlFile();

  // Panel. The caller tells whether Ctrl and Shift are held.
  void OnKey(UINT key, bool control, bool shift);
  void MoveCursor(int delta);
  void SelectPath(const std::vector<std::string>& parts, int valueIndex);
  // Writes the tree to fileName, keeping five backups.
  void Save(const std::string& fileName);
  // Draws the header: the cursor path and the filter text.
  void Draw(ITextSink& sink, const CStyle& style);

  const CLine& GetCursor() const { return m_Cursor; }
  int GetCursorLine() const { return m_CursorLine; }
  bool GetDetails() const { return m_bDetails; }
  const std::string& GetFilterText() const { return m_Filter.m_Text; }

private:
  template <class F, size_t N>
  struct CLink {
    F m_Callback;
    std::array<std::string, N> m_Names;
  };
  typedef CLink<Callback2, 2> CLink2;
  typedef CLink<Callback3, 3> CLink3;
  typedef CLink<Callback4, 4> CLink4;
  typedef CLink<Callback5, 5> CLink5;

  struct CRedirect {
    std::regex m_Pattern;
    std::string m_Replacement;
  };

  const std::vector<std::string>& SplitName(const std::string& name);
  // The leaf's first value, marking it read.
  float ReadUsed(const std::string& name);
  template <class F, size_t N>
  void AddLink(std::multimap<std::string, CLink<F, N>>& links, const std::array<std::string, N>& names,
               F callback);
  template <class F, size_t N>
  void CallLink(const CLink<F, N>& link);
  template <class F, size_t N>
  static void RemoveLinksUnder(std::multimap<std::string, CLink<F, N>>& links, const std::string& prefix);
  template <class F, size_t N>
  void CallLinksUnder(const std::multimap<std::string, CLink<F, N>>& links, const std::string& name);
  void CallMultiNameLinks(const std::string& name);

  void NotifyCursor();
  void OnFilterChanged(bool reselect);

  CStructLoader m_Loader;
  std::vector<std::string> m_NameParts;
  CVisibleFilter m_Filter;
  CBranch m_Root;
  CChangeHandler* m_pChangeHandler;
  CLine m_Cursor;
  int m_CursorLine;
  bool m_bDetails;
  std::multimap<std::string, Callback1> m_Links1;
  std::multimap<std::string, CLink2> m_Links2;
  std::multimap<std::string, CLink3> m_Links3;
  std::multimap<std::string, CLink4> m_Links4;
  std::multimap<std::string, CLink5> m_Links5;
  std::vector<CRedirect> m_Redirects;

  // Host only (defined in host/extras; the renderer calls none of these).
  // Each load ends by expanding the root and selecting the loaded path.
 public:
  // The text file (a relative name beside the program), else the
  // "CONTROLFILE" resource of that id; parsing stops at the first bad line.
  // True also when neither exists.
  bool LoadFileOrResource(const char* fileName, int resourceId, int mode);
  // Every line of the file is parsed; each bad line is logged with its number.
  bool LoadFile(const char* fileName, int mode);
  // The lines of a strings file of the main storage, until the first bad one.
  bool LoadStringsFile(const char* fileName, int mode);
  // Removes the links of one to four names filed under a name that matches
  // the pattern (ECMAScript, whole name, case-sensitive); five-name links and
  // the variables stay.
  void RemoveLinks(const std::string& pattern);

 private:
  void FinishLoad();
};
