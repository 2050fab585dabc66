// The render states the engine knows, one row each: the name the manager's log lines and the
// effect documents use, the device's start value, and how the state dump and the effect documents
// write its value.
#pragma once

#include <d3d9.h>

#include "PassStateNames.h"

// How the state dump shows a value.
enum EDumpValue { kDumpFlag, kDumpHex, kDumpFloat, kDumpNamed };
// How an effect document writes a value.
enum EDocumentValue { kDocNone, kDocBoolean, kDocInteger, kDocFloat, kDocNamed };

struct TRenderStateRow {
  D3DRENDERSTATETYPE m_State;
  const char* m_szName;      // null for the states known only by their start value
  const char* m_szDumpName;  // the dump's text where it is spelt otherwise, else null
  DWORD m_nStartValue;       // after creation and after Reset
  EDumpValue m_DumpValue;
  EDocumentValue m_DocumentValue;
  StateTable m_Values;  // the value words of kDumpNamed and kDocNamed states, else kStateTableCount
};

// Every row: the named states in their order, then those known only by their start value.
const TRenderStateRow* GetRenderStateRows(size_t* pCount = nullptr);
// The number of named rows: 69.
size_t GetNamedRenderStateCount();
// The row of a state; null for a state the table lacks.
const TRenderStateRow* FindRenderState(DWORD state);
