// Child process for the cross-process synchronisation tests. Commands:
//   try-mutex NAME             exit 10 * (name existed) + (0 taken, 1 busy, 2 abandoned); leaves it owned
//   hold-mutex NAME READY GO   owns NAME, sets event READY, waits for event GO, exits owning it
//   set-event NAME             exit 0 once set, 3 when the event does not exist
//   wait-event NAME MS         exit 0 when signalled, 1 on time-out, 3 when it does not exist
//   hold-entries MUTEX EVENT MESSAGE READY GO END
//                              owns MUTEX, makes EVENT, registers MESSAGE, sets event READY, waits for
//                              event GO; then ends by returning from main (END "return") or through
//                              ExitProcess (END "exit-process"), exit 0
//   wait-all FIRST SECOND READY GO MS
//                              opens events FIRST and SECOND, sets event READY, waits for event GO;
//                              then looks at FIRST and SECOND together (time-out 0), sets READY
//                              again and waits for both for MS: exit 0 when it took both, 1 on
//                              time-out, 3 when one does not exist, 4 when the look took them
//   end-while-waiting WHAT NAME
//                              hears the end signals, then: WHAT "mutex" makes the named mutex,
//                              "message" registers the message name, "set-event" makes the event
//                              and sets it every 10 ms; says "ready" on stdout before the first
//                              set. Then carries on as a program would (20 s), exit 1; a signal
//                              ends it with 128 + the signal. "window-mutex" makes a top-level
//                              window first, then the mutex, then runs its message loop and
//                              returns the quit's code.
#include <layer/startup.h>
#include <windows.h>

#include <cstdio>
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
  if (command == "wait-all" && argc >= 7) {
    HANDLE both[] = {OpenEventA(SYNCHRONIZE, FALSE, name), OpenEventA(SYNCHRONIZE, FALSE, argv[3])};
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
    if (!both[0] || !both[1] || !ready || !go) return 3;
    SetEvent(ready);
    if (WaitForSingleObject(go, 20000) != WAIT_OBJECT_0) return 1;
    if (WaitForMultipleObjects(2, both, TRUE, 0) != WAIT_TIMEOUT) return 4;
    SetEvent(ready);
    DWORD r = WaitForMultipleObjects(2, both, TRUE, static_cast<DWORD>(std::atoi(argv[6])));
    return r == WAIT_OBJECT_0 ? 0 : r == WAIT_TIMEOUT ? 1 : 2;
  }
  if (command == "end-while-waiting" && argc >= 4) {
    WatchEndSignals();
    const std::string what = name;
    if (what == "window-mutex") {
      WNDCLASSA windowClass = {};
      windowClass.lpfnWndProc = &DefWindowProcA;
      windowClass.lpszClassName = "end while waiting";
      RegisterClassA(&windowClass);
      if (!CreateWindowExA(0, windowClass.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr))
        return 3;
      CreateMutexA(nullptr, TRUE, argv[3]);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      return static_cast<int>(msg.wParam);
    }
    if (what == "mutex") {
      CreateMutexA(nullptr, TRUE, argv[3]);
    } else if (what == "message") {
      RegisterWindowMessageA(argv[3]);
    } else if (what == "set-event") {
      HANDLE event = CreateEventA(nullptr, FALSE, FALSE, argv[3]);
      std::puts("ready");
      std::fflush(stdout);
      for (int i = 0; event && i < 2000; ++i) {
        SetEvent(event);
        Sleep(10);
      }
    }
    Sleep(20000);
    return 1;
  }
  return 100;
}
