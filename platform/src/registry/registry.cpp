// The registry calls: key handles, views, rights, and the reads and writes on the hives.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/layer.h"
#include "base/state.h"
#include "registry/keys.h"
#include "registry/store.h"

namespace layer::registry {
namespace {

// Rights that change the machine hive. KEY_READ holds none of them, so a limited user's read
// request passes RefusedForRights, while KEY_WRITE and KEY_ALL_ACCESS do not.
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

bool Administrator() { return Machine().administrator; }

bool Is64BitSystem() {
  auto m = Machine();
  return m.wow64 || m.processorArchitecture == 9 || m.processorArchitecture == 12 ||
         m.processorArchitecture == 6;
}

// Generic rights as the registry maps them; MAXIMUM_ALLOWED gives what the user may have.
REGSAM MapAccess(REGSAM sam, Root root) {
  // The generic bits are dropped here and replaced below by specific registry rights, because the
  // later checks test bits such as KEY_SET_VALUE directly.
  REGSAM out = sam & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (sam & (GENERIC_READ | GENERIC_EXECUTE)) out |= KEY_READ;
  if (sam & GENERIC_WRITE) out |= KEY_WRITE;
  if (sam & GENERIC_ALL) out |= KEY_ALL_ACCESS;
  // A limited user who asks for MAXIMUM_ALLOWED on the machine hive is given KEY_READ and gets a
  // handle; the same user asking for GENERIC_ALL ends with KEY_ALL_ACCESS and is refused.
  if (sam & MAXIMUM_ALLOWED) out |= (root == Root::Machine && !Administrator()) ? KEY_READ : KEY_ALL_ACCESS;
  // The view bits go as well: the view is part of the key's path by the time a handle is made.
  return out & ~KEY_WOW64_RES;
}

// Expects rights already mapped by MapAccess, or one specific right. A raw GENERIC_WRITE shares no
// bit with kWriteRights and would pass.
bool RefusedForRights(Root root, REGSAM access) {
  return root == Root::Machine && (access & kWriteRights) != 0 && !Administrator();
}

}  // namespace

// Resolves a handle without looking into the hive, so success does not mean that the key still
// exists. The path is copied out, and the target stays usable if the handle is closed meanwhile.
LONG TargetOf(HKEY key, Target* target) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
    target->root = Root::Machine;
    // HKEY_CLASSES_ROOT has no hive of its own; it stands for "Software\Classes" in the machine
    // hive.
    target->path = key == HKEY_CLASSES_ROOT ? Path{"Software", "Classes"} : Path{};
    target->access = Administrator() ? KEY_ALL_ACCESS : KEY_READ;
    return ERROR_SUCCESS;
  }
  if (key == HKEY_CURRENT_USER) {
    *target = Target{Root::User, {}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto open = FromHandleAs<OpenKey>(reinterpret_cast<HANDLE>(key));
  if (!open) return ERROR_INVALID_HANDLE;
  *target = Target{open->root, open->path, open->access};
  return ERROR_SUCCESS;
}

namespace {

// Splits "a\b\c"; a single trailing "\" is accepted.
LONG SplitSubkey(LPCSTR subkey, Path* out) {
  // An empty result is valid and means the handle's own key; null and "" both give it.
  out->clear();
  if (!subkey || !*subkey) return ERROR_SUCCESS;
  std::string text = subkey;
  // Tested before the trailing "\" is removed, so a lone "\" is refused here and pop_back cannot
  // leave an empty text.
  if (text[0] == '\\') return ERROR_BAD_PATHNAME;
  if (text.back() == '\\') text.pop_back();
  size_t start = 0;
  while (true) {
    size_t sep = text.find('\\', start);
    std::string name = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    // Catches doubled separators: "a\b\" gives {a, b}, but "a\\b" has an empty name in the middle
    // and is refused.
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > 255) return ERROR_INVALID_PARAMETER;
    out->push_back(name);
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return ERROR_SUCCESS;
}

// The 32-bit view of HKLM "Software" is its "WOW6432Node" subkey.
void ApplyView(Root root, REGSAM sam, Path* path) {
  // There is a second view only in the machine hive of a 64-bit system; elsewhere the path stays
  // as given.
  if (root != Root::Machine || !Is64BitSystem()) return;
  // An explicit flag beats the process's own view, and the 32-bit flag wins when both are set.
  bool view32 = (sam & KEY_WOW64_32KEY) ? true : (sam & KEY_WOW64_64KEY) ? false : Machine().wow64;
  if (!view32 || path->empty() || !SameName((*path)[0], "Software")) return;
  // A path that already names the 32-bit view is kept, so the node is not inserted twice.
  if (path->size() >= 2 && SameName((*path)[1], "WOW6432Node")) return;
  // For example, "Software\Vendor" becomes "Software\WOW6432Node\Vendor", and "Software" alone
  // becomes "Software\WOW6432Node".
  path->insert(path->begin() + 1, "WOW6432Node");
}

// The handle's key and the full path of a subkey below it. The view that sam names counts only
// from a predefined key: a key opened below "Software" already lies in its view.
LONG TargetAndSubkey(HKEY key, LPCSTR subkey, REGSAM sam, Target* target, Path* full) {
  LONG r = TargetOf(key, target);
  if (r != ERROR_SUCCESS) return r;
  Path sub;
  r = SplitSubkey(subkey, &sub);
  if (r != ERROR_SUCCESS) return r;
  *full = target->path;
  full->insert(full->end(), sub.begin(), sub.end());
  // An empty path also covers a handle opened on the hive's root, where no view has been chosen
  // yet. HKEY_CLASSES_ROOT has a path, so it is tested by name.
  if (target->path.empty() || key == HKEY_CLASSES_ROOT) ApplyView(target->root, sam, full);
  return ERROR_SUCCESS;
}

}  // namespace

// Follows the first `count` names and gives null at the first one missing; count must not exceed
// path.size(). A count of 0 gives the root, and size() - 1 gives the parent of the last key. The
// hive keeps ownership of the result.
Key* Walk(Key& root, const Path& path, size_t count) {
  Key* key = &root;
  for (size_t i = 0; i < count && key; ++i) key = key->Find(path[i]);
  return key;
}
Key* Walk(Key& root, const Path& path) { return Walk(root, path, path.size()); }

LONG ResolveKey(HKEY handle, REGSAM need, Target* target, Key** key) {
  LONG r = TargetOf(handle, target);
  if (r != ERROR_SUCCESS) return r;
  // All bits of `need` must be present, not just one of them.
  if ((target->access & need) != need) return ERROR_ACCESS_DENIED;
  // Refreshing comes before the walk, so that the lookup sees what other processes have written.
  r = HiveOf(target->root).Refresh();
  if (r != ERROR_SUCCESS) return r;
  *key = Walk(HiveOf(target->root).Current().root, target->path);
  // A handle holds a path and not a Key pointer, so deletion shows up here. If a key is created
  // again at the same path, the old handle works again.
  if (!*key) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// Callers go on as usual when this gives zero, so an injected result of ERROR_SUCCESS has the same
// effect as no fault.
LONG Fault(const char* name) {
  int64_t r = 0;
  return TakeFault(name, &r) ? static_cast<LONG>(r) : ERROR_SUCCESS;
}

namespace {

// Stores the path and rights as they are: the caller must have applied the view and run the rights
// through MapAccess, since later calls check the stored mask directly.
HKEY NewKeyHandle(Root root, Path path, REGSAM access) {
  auto open = std::make_shared<OpenKey>();
  open->root = root;
  open->path = std::move(path);
  open->access = access;
  return reinterpret_cast<HKEY>(NewHandle(std::move(open)));
}

// Copies a name into a caller's buffer of *chars characters (zero included); the length
// without the zero goes back in *chars.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD chars) {
  if (!buffer || !chars) return ERROR_INVALID_PARAMETER;
  // "abc" needs *chars to be at least 4 and gives back 3. When the buffer is too short, neither it
  // nor *chars is changed.
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Gives a value's type and bytes as RegQueryValueExA and RegEnumValueA do.
LONG CopyValue(const Value& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  // Data without a size is an error, since the buffer's length would be unknown. With neither, the
  // call reports just the type; with a size alone, it reports the length needed.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (type) *type = value.type;
  if (!size) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  if (data) {
    // No partial copy: a 10-byte value and a 4-byte buffer give ERROR_MORE_DATA with *size set to
    // 10. The type has been stored by then.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, value.data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// Changes one stamp, the value stamp or the subkey-list stamp. Change notification compares these
// stamps, so an edit to a key's values that skips this call would go unnoticed by its watches.
// Runs inside Update, which supplies the time and the hive.
void Touch(Key& key, uint64_t now, uint64_t generation, bool values) {
  key.lastWrite100ns = now;
  (values ? key.valueStamp : key.nameStamp) = generation;
}

// Splits the 64-bit count into two halves: 0x100000002 gives high 1 and low 2. A null `out` means
// the caller does not want the time.
void ToFileTime(uint64_t t, PFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(t);
  out->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

// Shared by both delete calls. The rights stored in the handle are not consulted, just what the
// user may do in that hive. An empty subkey name deletes the handle's own key.
LONG DeleteKey(HKEY hKey, LPCSTR lpSubKey, REGSAM view) {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  Target target;
  Path full;
  LONG r = TargetAndSubkey(hKey, lpSubKey, view, &target, &full);
  if (r != ERROR_SUCCESS) return r;
  if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive's root stays
  if (RefusedForRights(target.root, DELETE)) return ERROR_ACCESS_DENIED;
  return HiveOf(target.root).Update([&](Hive& hive, uint64_t now) -> LONG {
    // Deletion works from the parent, whose map owns the key; `full` is not empty here, so size()
    // - 1 cannot wrap around.
    Key* parent = Walk(hive.root, full, full.size() - 1);
    if (!parent) return ERROR_FILE_NOT_FOUND;
    auto it = parent->subkeys.find(full.back());
    if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
    // Deletion is not recursive: a key with subkeys is refused, while its values go with it.
    if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
    parent->subkeys.erase(it);
    // The parent's list of subkeys changed, so its name stamp moves and its value stamp stays.
    Touch(*parent, now, hive.generation, false);
    return ERROR_SUCCESS;
  });
}

// Watches hold raw HiveFile pointers, so they are dropped before the hives. Holding the mutex over
// both steps keeps the watcher thread from checking in between; it is recursive because
// ForgetWatches locks it again.
void ResetRegistry() {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  ForgetWatches();
  ForgetHives();
}

// The constructor of this global registers the reset during static initialisation, so no other
// code has to call it.
struct Registrar {
  Registrar() { RegisterReset(&ResetRegistry); }
} g_registrar;

}  // namespace
}  // namespace layer::registry

using namespace layer::registry;

extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired,
                                        PHKEY phkResult) {
  if (LONG f = Fault("RegOpenKeyExA")) return f;
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  Path full;
  LONG r = TargetAndSubkey(hKey, lpSubKey, samDesired, &target, &full);
  if (r != ERROR_SUCCESS) return r;
  HiveFile& hive = HiveOf(target.root);
  r = hive.Refresh();
  if (r != ERROR_SUCCESS) return r;
  // Two different failures: the handle's own key has been deleted, or that key is there but the
  // subkey is not.
  if (!Walk(hive.Current().root, target.path)) return ERROR_KEY_DELETED;
  if (!Walk(hive.Current().root, full)) return ERROR_FILE_NOT_FOUND;
  REGSAM access = MapAccess(samDesired, target.root);
  // Checked after the lookup, so a limited user asking to write a missing machine key gets
  // ERROR_FILE_NOT_FOUND, not ERROR_ACCESS_DENIED.
  if (RefusedForRights(target.root, access)) return ERROR_ACCESS_DENIED;
  *phkResult = NewKeyHandle(target.root, std::move(full), access);
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                                          const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                                          LPDWORD lpdwDisposition) {
  if (LONG f = Fault("RegCreateKeyExA")) return f;
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  Path full;
  LONG r = TargetAndSubkey(hKey, lpSubKey, samDesired, &target, &full);
  if (r != ERROR_SUCCESS) return r;
  // Here rights are checked before existence, the reverse of RegOpenKeyExA.
  REGSAM access = MapAccess(samDesired, target.root);
  if (RefusedForRights(target.root, access)) return ERROR_ACCESS_DENIED;

  HiveFile& hive = HiveOf(target.root);
  r = hive.Refresh();
  if (r != ERROR_SUCCESS) return r;
  if (!Walk(hive.Current().root, target.path)) return ERROR_KEY_DELETED;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (!Walk(hive.Current().root, full)) {
    // A request for KEY_READ passes the check above, yet making a key is a write. A limited user
    // can therefore open an existing machine key through this call but cannot add one.
    if (RefusedForRights(target.root, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Looks the keys up again on the hive that Update passes in, since another process may have
    // changed the file after the check above.
    r = hive.Update([&](Hive& h, uint64_t now) -> LONG {
      Key* key = Walk(h.root, target.path);
      if (!key) return ERROR_KEY_DELETED;
      // Stays kNoChange if the loop finds every key present, for instance because another process
      // has just made them; the disposition then remains REG_OPENED_EXISTING_KEY.
      LONG change = kNoChange;
      for (size_t i = target.path.size(); i < full.size(); ++i) {
        Key* next = key->Find(full[i]);
        if (!next) {
          auto made = std::make_unique<Key>();
          made->name = full[i];
          made->lastWrite100ns = now;
          // The raw pointer is taken before `made` is moved into the map; the Key itself does not
          // move, so it stays valid.
          next = made.get();
          key->subkeys.emplace(full[i], std::move(made));
          // The stamp belongs to the parent. Making "a\b" below k touches k and then a, while b
          // keeps zero stamps until its own content changes.
          Touch(*key, now, h.generation, false);
          change = ERROR_SUCCESS;
        }
        key = next;
      }
      if (change == ERROR_SUCCESS) disposition = REG_CREATED_NEW_KEY;
      return change;
    });
    if (r != ERROR_SUCCESS) return r;
  }
  *phkResult = NewKeyHandle(target.root, std::move(full), access);
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  // Predefined keys have no handle object to release, so closing one succeeds and does nothing.
  if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER || hKey == HKEY_CLASSES_ROOT)
    return ERROR_SUCCESS;
  // Handles of other kinds, such as events, are refused rather than closed.
  if (!layer::FromHandleAs<OpenKey>(reinterpret_cast<HANDLE>(hKey))) return ERROR_INVALID_HANDLE;
  // Closing comes before the wake-up because the watcher tests whether the key object has expired;
  // woken earlier, it could find the key alive and fire only at a later poll.
  layer::CloseKernelHandle(reinterpret_cast<HANDLE>(hKey));
  WakeWatcher();  // a watch on the closed key fires
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegFlushKey(HKEY hKey) {
  if (LONG f = Fault("RegFlushKey")) return f;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  LONG r = TargetOf(hKey, &target);
  if (r != ERROR_SUCCESS) return r;
  // Acts on the hive that holds the key. The key is not looked up and no right is needed, so a
  // handle to a deleted key is accepted too.
  return HiveOf(target.root).Flush();
}

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
  if (LONG f = Fault("RegQueryValueExA")) return f;
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  Key* key = nullptr;
  LONG r = ResolveKey(hKey, KEY_QUERY_VALUE, &target, &key);
  if (r != ERROR_SUCCESS) return r;
  // The default value is stored under the empty name, so a null name and "" mean the same.
  const Value* value = key->FindValue(lpValueName ? lpValueName : "");
  if (!value) return ERROR_FILE_NOT_FOUND;
  return CopyValue(*value, lpType, lpData, lpcbData);
}

extern "C" LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType,
                                         const BYTE* lpData, DWORD cbData) {
  if (LONG f = Fault("RegSetValueExA")) return f;
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  LONG r = TargetOf(hKey, &target);
  if (r != ERROR_SUCCESS) return r;
  // The handle's own rights decide here. A limited user has no KEY_SET_VALUE on a machine key, as
  // both TargetOf and the open calls withhold it.
  if (!(target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string name = lpValueName ? lpValueName : "";
  // Copies the caller's bytes with their exact length, so embedded zeros survive and no terminator
  // is added. Null data with a zero count gives an empty value.
  const std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
  return HiveOf(target.root).Update([&](Hive& hive, uint64_t now) -> LONG {
    Key* key = Walk(hive.root, target.path);
    if (!key) return ERROR_KEY_DELETED;
    // An existing value keeps its first spelling and its place in the order; just its type and
    // data are replaced.
    Value* value = key->FindValue(name);
    if (!value) {
      key->values.push_back(Value{name, 0, {}});
      value = &key->values.back();
    }
    value->type = dwType;
    value->data = data;
    // Runs even when the new data equals the old, so rewriting the same value still fires a watch
    // on last-set changes.
    Touch(*key, now, hive.generation, true);
    return ERROR_SUCCESS;
  });
}

extern "C" LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  if (LONG f = Fault("RegDeleteValueA")) return f;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  LONG r = TargetOf(hKey, &target);
  if (r != ERROR_SUCCESS) return r;
  if (!(target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string name = lpValueName ? lpValueName : "";
  return HiveOf(target.root).Update([&](Hive& hive, uint64_t now) -> LONG {
    Key* key = Walk(hive.root, target.path);
    if (!key) return ERROR_KEY_DELETED;
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (SameName(it->name, name)) {
        // Later values move down by one, so a caller that deletes while enumerating upwards would
        // skip one. The iterator is invalid after this, hence the immediate return.
        key->values.erase(it);
        Touch(*key, now, hive.generation, true);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

extern "C" LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (LONG f = Fault("RegDeleteKeyA")) return f;
  // No view flag is passed, so the process's own view applies.
  return DeleteKey(hKey, lpSubKey, 0);
}

extern "C" LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, DWORD) {
  if (LONG f = Fault("RegDeleteKeyExA")) return f;
  // samDesired serves to pick the view; any rights in it are ignored.
  return DeleteKey(hKey, lpSubKey, samDesired);
}

namespace {
LONG EnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPSTR lpClass, LPDWORD lpcchClass,
             PFILETIME lpftLastWriteTime) {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  Key* key = nullptr;
  LONG r = ResolveKey(hKey, KEY_ENUMERATE_SUB_KEYS, &target, &key);
  if (r != ERROR_SUCCESS) return r;
  if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  // Subkeys are counted in name order without case, not in order of creation, so adding or
  // deleting one between two calls can shift the index of others.
  const Key& sub = *std::next(key->subkeys.begin(), dwIndex)->second;
  r = CopyName(sub.name, lpName, lpcchName);
  if (r != ERROR_SUCCESS) return r;
  // Keys store no class here, so an empty string is reported; even that needs room for its zero.
  if (lpClass && lpcchClass) {
    if (*lpcchClass == 0) return ERROR_MORE_DATA;
    lpClass[0] = '\0';
  }
  if (lpcchClass) *lpcchClass = 0;
  ToFileTime(sub.lastWrite100ns, lpftLastWriteTime);
  return ERROR_SUCCESS;
}
}  // namespace

extern "C" LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime) {
  if (LONG f = Fault("RegEnumKeyExA")) return f;
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return EnumKey(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

extern "C" LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  if (LONG f = Fault("RegEnumKeyA")) return f;
  // cchName is this call's own copy, so the length that EnumKey writes back through the pointer
  // does not reach the caller.
  return EnumKey(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}

extern "C" LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                        LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (LONG f = Fault("RegEnumValueA")) return f;
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  Key* key = nullptr;
  LONG r = ResolveKey(hKey, KEY_QUERY_VALUE, &target, &key);
  if (r != ERROR_SUCCESS) return r;
  if (dwIndex >= key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = key->values[dwIndex];
  // On success the name's length has replaced the buffer size, even if the data then turns out not
  // to fit. A caller that retries must set *lpcchValueName again.
  r = CopyName(value.name, lpValueName, lpcchValueName);
  if (r != ERROR_SUCCESS) return r;
  return CopyValue(value, lpType, lpData, lpcbData);
}

extern "C" LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                           LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                           LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                           LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                           LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  if (LONG f = Fault("RegQueryInfoKeyA")) return f;
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  Target target;
  Key* key = nullptr;
  LONG r = ResolveKey(hKey, KEY_QUERY_VALUE, &target, &key);
  if (r != ERROR_SUCCESS) return r;
  if (lpClass && lpcchClass) {
    if (*lpcchClass == 0) return ERROR_MORE_DATA;
    lpClass[0] = '\0';
  }
  if (lpcchClass) *lpcchClass = 0;
  // Name lengths leave out the closing zero: a longest subkey of "Classes" reports 7, while
  // RegEnumKeyExA needs a buffer of 8. Data sizes are the stored bytes. An empty list gives 0.
  size_t maxSubkey = 0, maxName = 0, maxData = 0;
  for (const auto& entry : key->subkeys) maxSubkey = std::max(maxSubkey, entry.second->name.size());
  for (const Value& v : key->values) {
    maxName = std::max(maxName, v.name.size());
    maxData = std::max(maxData, v.data.size());
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key->subkeys.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSubkey);
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(key->values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
  if (lpcbMaxValueLen) *lpcbMaxValueLen = static_cast<DWORD>(maxData);
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  ToFileTime(key->lastWrite100ns, lpftLastWriteTime);
  return ERROR_SUCCESS;
}
