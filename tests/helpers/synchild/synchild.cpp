// Child process for the cross-process synchronisation tests. Commands:
//   try-mutex NAME             exit 10 * (name existed) + (0 taken, 1 busy, 2 abandoned); leaves it owned
//   hold-mutex NAME READY GO   owns NAME, sets event READY, waits for event GO, exits owning it
//   set-event NAME             exit 0 once set, 3 when the event does not exist
//   wait-event NAME MS         exit 0 when signalled, 1 on time-out, 3 when it does not exist
//   hold-entries MUTEX EVENT MESSAGE READY GO END
//                              owns MUTEX, makes EVENT, registers MESSAGE, sets event READY, waits for
//                              event GO; then ends by returning from main (END "return") or through
//                              ExitProcess (END "exit-process"), exit 0
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  std::string command = argv[1];
  const char* name = argv[2];
  if (command == "try-mutex") {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (!mutex) return 99;
    int existed = GetLastError() == ERROR_ALREADY_EXISTS ? 10 : 0;
    DWORD r = WaitForSingleObject(mutex, 0);
    return existed + (r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? 1 : r == WAIT_ABANDONED ? 2 : 3);
  }
  if (command == "hold-mutex" && argc >= 5) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    if (!mutex || !ready || !go) return 3;
    SetEvent(ready);
    return WaitForSingleObject(go, 20000) == WAIT_OBJECT_0 ? 0 : 1;
  }
  if (command == "hold-entries" && argc >= 8) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, argv[3]);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[5]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[6]);
    if (!mutex || !event || !ready || !go || !RegisterWindowMessageA(argv[4])) return 3;
    SetEvent(ready);
    if (WaitForSingleObject(go, 20000) != WAIT_OBJECT_0) return 1;
    if (std::strcmp(argv[7], "exit-process") == 0) ExitProcess(0);
    return 0;
  }
  if (command == "set-event") {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (!event) return 3;
    return SetEvent(event) ? 0 : 4;
  }
  if (command == "wait-event" && argc >= 4) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (!event) return 3;
    DWORD r = WaitForSingleObject(event, static_cast<DWORD>(std::atoi(argv[3])));
    return r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? 1 : 2;
  }
  return 100;
}
