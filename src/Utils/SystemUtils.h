// Small Windows helpers shared by the programs: WOW64 detection, registry values, CPU clock,
// process start, file size and a few locale and account queries.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

// True for a 32-bit process on 64-bit Windows; registry access then asks for the 64-bit view.
bool IsWow64();

// Registry values addressed by key path. S_OK, or E_FAIL on any failure; nothing is logged.
HRESULT ReadRegistryDword(const char* subkey, const char* name, DWORD& out);
// out is left unchanged when the value is missing, not REG_SZ, or empty.
HRESULT ReadRegistryString(HKEY root, const char* subkey, const char* name, std::string& out, bool use64BitView);
HRESULT WriteRegistryString(HKEY root, const char* subkey, const char* name, const std::string& text,
                            bool use64BitView);
HRESULT DeleteRegistryValue(const char* subkey, const char* name);

// The interface language stored as the value "Language" of the settings key (HKEY_LOCAL_MACHINE,
// 64-bit view): "de", "fr" or "ru" for exactly "3: de", "3: fr" or "3: ru", else "en".
std::string GetLanguageFromRegistry(const std::string& settingsKey);

namespace DXUtil {
// Values of a key the caller opened. Readers yield the default when the value cannot be read and
// return S_OK; writers return E_FAIL when the write fails.
HRESULT ReadStringValue(HKEY key, const char* name, char* buffer, DWORD bufferSize, const char* defaultText);
HRESULT WriteStringValue(HKEY key, const char* name, const char* text);
HRESULT ReadIntValue(HKEY key, const char* name, DWORD* out, DWORD defaultValue);
HRESULT WriteIntValue(HKEY key, const char* name, DWORD value);
HRESULT ReadBoolValue(HKEY key, const char* name, BOOL* out, BOOL defaultValue);
HRESULT WriteBoolValue(HKEY key, const char* name, BOOL value);
HRESULT ReadGuidValue(HKEY key, const char* name, GUID* out, const GUID& defaultValue);
HRESULT WriteGuidValue(HKEY key, const char* name, const GUID& value);
}  // namespace DXUtil

// Processor clock in MHz, measured over a 50 ms spin of the performance counter.
int MeasureCpuSpeed();

// Starts a program; through the process-start helper library when the screen saver is secure,
// else with ShellExecuteA (useShell) or CreateProcessA. False when it could not be started.
bool StartProcess(const char* program, const char* parameters, bool useShell);

// Size of a file in bytes; *exists (when given) says whether it could be opened.
DWORD GetFileSizeByName(const char* path, bool* exists);

bool IsUserAdmin();
bool Uses24HourClock();
bool CheckGeoLocation();

// Appends node and all its descendants, breadth first, to list; returns the list's size.
// TNode keeps its children in a member m_Children.
template <class TNode>
size_t CollectDescendants(TNode* node, std::vector<TNode*>& list) {
  list.push_back(node);
  for (size_t i = 0; i < list.size(); ++i)
    for (TNode* child : list[i]->m_Children) list.push_back(child);
  return list.size();
}
