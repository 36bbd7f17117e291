// Host-only members of the effect classes: printing, technique choice by
// validation, tuning values applied once, names read from a name block.
#include "EffectExtras.h"

#include <Engine/EffectDescriptionReader.h>
#include <Engine/EffectVariable.h>
#include <Engine/Technique.h>
#include <tinyxml.h>

#include <cstring>

#include "DeviceStateManager.h"
#include "Log.h"
#include "TuningControl.h"
#include "XmlText.h"

namespace {

// Reads 16 consecutive floats as four rows. The bracket opens in the first row and closes in the
// last, with no newline after it, so the caller ends the line.
void PrintRows(const float* m, const char* first, const char* indent) {
  LogPrintf(MainLog, "%s(%f, %f, %f, %f\n", first, m[0], m[1], m[2], m[3]);
  LogPrintf(MainLog, "%s%f, %f, %f, %f\n", indent, m[4], m[5], m[6], m[7]);
  LogPrintf(MainLog, "%s%f, %f, %f, %f\n", indent, m[8], m[9], m[10], m[11]);
  LogPrintf(MainLog, "%s%f, %f, %f, %f)", indent, m[12], m[13], m[14], m[15]);
}

}  // namespace

// m_Type decides which member is read. Single values end without a newline, which PrintVariables
// adds after each variable.
void EffectVariable::Print() const {
  switch (m_Type) {
    case TVUndefined:
      LogPrintf(MainLog, "TVUndefined:?;");
      break;
    case TVDWORD:
      LogPrintf(MainLog, "TVDWORD:%i", static_cast<int>(m_dwValue));
      break;
    case TVVector:
      LogPrintf(MainLog, "TVVector:(%f, %f, %f, %f)", m_Vector.x, m_Vector.y, m_Vector.z, m_Vector.w);
      break;
    case TVMatrix:
      PrintRows(&m_Matrix._11, "TVMatrix:", "          ");
      break;
    case TVTexture:
      LogPrintf(MainLog, "TVTexture:(-----)");
      break;
    case TVMatrixArray:
      // The pointer is tested along with the count, so a count without an array prints nothing.
      for (unsigned long long i = 0; i < m_nMatrixCount && m_pMatrixArray; ++i) {
        const std::string first = "TVMatrixArray[" + std::to_string(i) + "]:";
        PrintRows(&m_pMatrixArray[i]._11, first.c_str(), "                  ");
      }
      break;
    case TVVectorArray:
      for (unsigned long long i = 0; i < m_nVectorCount && m_pVectorArray; ++i) {
        const D3DXVECTOR4& v = m_pVectorArray[i];
        LogPrintf(MainLog, "TVVectorArray[%i]:(%f, %f, %f, %f)", static_cast<int>(i), v.x, v.y, v.z, v.w);
      }
      break;
    default:
      LogPrintf(MainLog, "Error in %s, line %u\n", "EffectVariable.h", 86u);
      break;
  }
}

void Technique::PrintVariables() const {
  LogPrintf(MainLog, "Variables========================= \n");
  for (const auto& item : m_Variables) {
    LogPrintf(MainLog, ">>> %s >>>", item.first.c_str());
    item.second.variable->Print();
    LogPrintf(MainLog, "\n");
  }
  LogPrintf(MainLog, "================================== \n");
}

// Each variable has four tuning names, one per index i, and an empty name leaves that index alone.
// Prefix and name are joined as they are: "fx." and "glow" look up "fx.glow". The leaf's first
// value then goes to the technique through OnTechniqueTuningChanged.
void Technique::ApplyTuningValues(TuningControl* tuning, const std::string& prefix) {
  for (const auto& item : m_Variables) {
    for (int i = 0; i < 4; ++i) {
      const std::string& tuningName = item.second.tuningNames[i];
      if (tuningName.empty()) continue;
      const std::string name = prefix + tuningName;
      // Only a leaf that did not exist is set to zero; doing this to an existing one would wipe
      // its tuned value.
      if (!tuning->Exists(name)) tuning->FindOrCreateLeaf(name)->m_Values[0].m_Value = 0.0f;
      TuningControl::CLeaf* leaf = tuning->FindOrCreateLeaf(name);
      leaf->MarkUsed();
      OnTechniqueTuningChanged(this, item.first, i, leaf->m_Values[0].m_Value);
    }
  }
}

// Returns the first technique, in list order, whose passes are all accepted by the device. One
// without passes is accepted untested. When none fits, all callers get a reference to the same
// static empty technique, so a change made to it would show up in later calls.
Technique& Effect::FindValidTechnique() {
  static Technique empty;
  DeviceStateManager* manager = DeviceStateManager::Instance();
  for (Technique& technique : m_Techniques) {
    if (technique.m_Passes.empty()) return technique;
    bool valid = true;
    for (size_t pass = 0; pass < technique.m_Passes.size() && valid; ++pass) {
      manager->PushStates();
      // ValidateDevice judges the state currently set on the device, so the pass must really be
      // applied first. The push and pop around it undo that, also for a failing pass, because the
      // loop only ends after the pop.
      technique.ApplyPass(static_cast<int>(pass));
      DWORD passes = 0;
      valid = SUCCEEDED(manager->m_pDevice->ValidateDevice(&passes));
      manager->PopStates();
    }
    if (valid) return technique;
  }
  LogPrintf(MainLog, "Error: Can't find valid technique in effect %s\n", m_Name.c_str());
  return empty;
}

// Takes the name from the text of the root element alone. Null text, a missing root or a root
// without text gives an empty name, and the result is true in these cases too.
bool EffectDescriptionReader::ReadName(const char* text, Effect* effect) {
  TiXmlDocument document;
  document.Parse(XmlText(text, text ? std::strlen(text) : 0).c_str());
  m_Messages.clear();
  const TiXmlElement* element = document.FirstChildElement();
  const char* name = element ? element->GetText() : nullptr;
  effect->m_Name = name ? name : "";
  return true;
}

void MakeMetaEffectWithoutStaticVariables(Effect* effect, const LuaVariableValues* values) {
  if (!effect || !effect->m_bMeta) return;
  if (!effect->m_MetaText.m_bUpdated) {
    // Fresh text makes an earlier compile result stale. Clearing the flag sends the effect through
    // Compile below.
    effect->m_bCompiled = false;
    const LuaVariableValues none;
    // A null values pointer is treated as an empty set, and the names that the blocks read without
    // being given them come back here.
    const std::set<std::string> unknown = effect->m_MetaText.Update(values ? *values : none);
    if (!unknown.empty())
      LogPrintf(MainLog, "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
  }
  if (!effect->m_bCompiled) effect->Compile();
}
