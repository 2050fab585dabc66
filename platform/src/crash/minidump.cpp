// The minidump writer: a text dump of our own format (see dbghelp.h).
#include <dbghelp.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// Pads with zeros to the given number of digits after the 0x: Hex(0xC0000005, 8) gives 0xc0000005
// and Hex(16) gives 0x0000000000000010. A 64-bit value has at most 16 digits, so the widths used
// here fit the buffer.
std::string Hex(DWORD64 value, int digits = 16) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%0*" PRIx64, digits, static_cast<uint64_t>(value));
  return text;
}

// Goes through ReadProcessMemory instead of following the pointer, so that a bad address comes
// back as false and not as a second fault in the middle of a crash dump.
bool ReadOwnMemory(DWORD64 address, void* out, size_t size) {
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), out, size, nullptr) !=
         FALSE;
}

std::string Modules() {
  std::string text;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // "start-end perms offset dev inode path"
    char perms[8] = "";
    unsigned long long start = 0, end = 0;
    int pathAt = 0;
    // %n stores where the path begins but does not add to the count, so start, end and perms make
    // 3.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) < 3) continue;
    // Keeps executable mappings with a name, such as r-xp with a path. An anonymous mapping puts
    // pathAt at the end of the line and is skipped; the next test drops bracketed names such as
    // [vdso].
    if (perms[2] != 'x' || pathAt <= 0 || static_cast<size_t>(pathAt) >= line.size()) continue;
    std::string path = line.substr(static_cast<size_t>(pathAt));
    if (path.empty() || path[0] != '/') continue;
    text += Hex(start) + "-" + Hex(end) + " " + path + "\n";
  }
  return text;
}

std::string DumpText(DWORD threadId, const EXCEPTION_POINTERS* pointers) {
  std::string text = "VELLIN MINIDUMP 1\n";
  text += "ProcessId: " + std::to_string(getpid()) + "\n";
  text += "ThreadId: " + std::to_string(threadId) + "\n";
  if (pointers && pointers->ExceptionRecord && pointers->ContextRecord) {
    const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
    const CONTEXT& c = *pointers->ContextRecord;
    text += "ExceptionCode: " + Hex(r.ExceptionCode, 8) + "\n";
    text += "ExceptionAddress: " + Hex(reinterpret_cast<uintptr_t>(r.ExceptionAddress)) + "\n";
    // Entry 1 is the accessed address, which the signal handler fills in for SIGSEGV and SIGBUS.
    text += "FaultAddress: " + Hex(r.NumberParameters >= 2 ? r.ExceptionInformation[1] : 0) + "\n";
    text += "Registers:\n";
    const std::pair<const char*, DWORD64> registers[] = {
        {"RAX", c.Rax}, {"RBX", c.Rbx}, {"RCX", c.Rcx}, {"RDX", c.Rdx}, {"RSI", c.Rsi}, {"RDI", c.Rdi},
        {"RBP", c.Rbp}, {"RSP", c.Rsp}, {"R8", c.R8},   {"R9", c.R9},   {"R10", c.R10}, {"R11", c.R11},
        {"R12", c.R12}, {"R13", c.R13}, {"R14", c.R14}, {"R15", c.R15}, {"RIP", c.Rip}, {"EFLAGS", c.EFlags}};
    for (const auto& [name, value] : registers) text += std::string(name) + " " + Hex(value) + "\n";
    text += "Stack:\n";
    int words = 0;
    // Up to 32 words of 8 bytes, 256 bytes upward from the stack pointer; the first unreadable
    // word ends the list.
    for (; words < 32; ++words) {
      DWORD64 address = c.Rsp + 8u * static_cast<DWORD64>(words), value = 0;
      if (!ReadOwnMemory(address, &value, sizeof(value))) break;
      text += Hex(address) + ": " + Hex(value) + "\n";
    }
    if (words == 0) text += "unreadable\n";
  }
  text += "Modules:\n" + Modules();
  text += "END\n";
  return text;
}

}  // namespace

extern "C" BOOL WINAPI MiniDumpWriteDump(HANDLE, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE,
                                         PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                         PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION) {
  if (ProcessId != GetCurrentProcessId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!hFile || hFile == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Without exception information the dump still lists the process and its modules, with thread id
  // 0 and no registers or stack.
  std::string text = DumpText(ExceptionParam ? ExceptionParam->ThreadId : 0,
                              ExceptionParam ? ExceptionParam->ExceptionPointers : nullptr);
  DWORD written = 0;
  return WriteFile(hFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}
