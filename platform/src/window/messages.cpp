// Per-thread message queues: posting, sending across threads, the pumps, timers and the waits
// that mix kernel objects with the queue.
#include <algorithm>
#include <chrono>

#include <platform_testing.h>

#include "base/handles.h"
#include "base/layer.h"
#include "base/process_end.h"
#include "base/state.h"
#include "crash/crash_state.h"
#include "window/window_state.h"

namespace winlayer {
namespace {

// Gives each thread a queue of posted messages, sent messages, timers and a quit flag, and runs
// the pumps and waits over it. Posting appends to the owner's queue and wakes the waiters; sending
// across threads adds a shared item that the owner answers whenever it pumps or waits, while the
// sender polls for the result. Paint and timer messages are not stored but made on demand from
// window records and due times. The shared recursive lock guards the queues, and the code here
// lets go of it before calling a window procedure.
std::map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
  // Allocated once and never deleted, so a thread guard that runs during process exit still finds
  // a valid map.
  static auto* queues = new std::map<DWORD, std::shared_ptr<ThreadQueue>>;
  return *queues;
}

// Grows each time a timer is set or fires; it breaks ties between timers due at the same moment,
// so the one that has waited longest goes first.
uint64_t g_timerSeq = 0;
// Incremented before use, so the first thread timer gets 0x7FF1.
UINT_PTR g_nextThreadTimer = 0x7FF0;

// The queue's owner goes away with its thread; its windows go with it, without messages.
struct ThreadGuard {
  // Stays 0 until the thread creates its own queue, and the destructor then has nothing to do.
  DWORD tid = 0;
  ~ThreadGuard() {
    if (!tid) return;
    // At exit the end goes first, while the windows are still there to take away.
    layer::BeforeThreadEnds();
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      // Senders still waiting on this thread notice the missing entry and give up. Code that holds
      // a shared pointer to the queue keeps the object alive.
      Queues().erase(tid);
    }
    ForgetThreadWindows(tid);
  }
};
thread_local ThreadGuard t_guard;

void ResetQueues() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  Queues().clear();
}

struct Registrar {
  Registrar() { layer::RegisterReset(&ResetQueues); }
} g_registrar;

// Decides whether a message passes the caller's window and range filters. It reads window records,
// so the caller must hold the lock. A filter of -1 accepts only messages without a window.
bool Matches(HWND msgHwnd, UINT msg, HWND filter, UINT min, UINT max) {
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (msgHwnd) return false;
  } else if (filter && msgHwnd != filter) {
    // A filter window also takes its children's messages.
    bool child = false;
    // Climbs the whole parent chain, so grandchildren match as well as direct children.
    for (auto w = FindWindowRecord(msgHwnd); w && w->parent; w = FindWindowRecord(w->parent))
      if (w->parent == filter) child = true;
    if (!child) return false;
  }
  // A range of 0 to 0 means no range at all; otherwise both ends are included.
  if (min == 0 && max == 0) return true;
  return msg >= min && msg <= max;
}

uint64_t Now100ns() { return layer::NowMonotonic100ns(); }

POINT CursorNow() {
  POINT p{0, 0};
  GetCursorPos(&p);
  return p;
}

// One step of the pump. Sent messages are answered first; then a posted message, WM_QUIT, a
// WM_PAINT for a window with an update region, or a due timer.
bool NextMessage(MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  // Done before the lock is taken, because window procedures run here. The second call answers
  // whatever sent messages the peer read has just added, so they need not wait for the next step.
  AnswerSentMessages();
  ReceiveFromPeers();
  AnswerSentMessages();
  DWORD tid = CurrentThreadId();
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto q = QueueOf(tid, true);
  // Cleared even when nothing matches: the thread has now looked at its queue, and
  // MsgWaitForMultipleObjectsEx must not count the old messages as new.
  q->newBits = 0;
  for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
    if (!Matches(it->hwnd, it->message, filter, min, max)) continue;
    *out = *it;
    if (remove) q->posted.erase(it);
    // Only posted messages update the time that GetMessageTime reports; quit, paint and timer
    // messages leave it alone.
    q->lastMessageTime = out->time;
    return true;
  }
  // Reached only when no posted message matches, so messages posted before or after the quit
  // request are delivered first. The window filter is ignored here; only the range can hold
  // WM_QUIT back.
  if (q->quit && (min == 0 && max == 0 ? true : (WM_QUIT >= min && WM_QUIT <= max))) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, TickNow(), CursorNow()};
    if (remove) q->quit = false;
    return true;
  }
  if ((min == 0 && max == 0) || (min <= WM_PAINT && WM_PAINT <= max)) {
    // Lists each window before its children, top-level windows in z-order. Children are pushed in
    // reverse so that the first one is popped first: T with children A and B gives T, A, A's own
    // children, then B.
    std::vector<HWND> order;
    for (HWND top : TopLevelOrder()) {
      std::vector<HWND> stack{top};
      while (!stack.empty()) {
        HWND h = stack.back();
        stack.pop_back();
        order.push_back(h);
        if (auto w = FindWindowRecord(h))
          for (auto c = w->children.rbegin(); c != w->children.rend(); ++c) stack.push_back(*c);
      }
    }
    for (HWND h : order) {
      auto w = FindWindowRecord(h);
      // The pending flag is not cleared here, even when removing, so the same window gets WM_PAINT
      // again until other code clears it.
      if (!w || w->thread != tid || !w->updatePending || !(w->style & WS_VISIBLE)) continue;
      if (!Matches(h, WM_PAINT, filter, min, max)) continue;
      *out = MSG{h, WM_PAINT, 0, 0, TickNow(), CursorNow()};
      return true;
    }
  }
  uint64_t now = Now100ns();
  Timer* due = nullptr;
  for (auto& t : q->timers) {
    if (t.due100ns > now || !Matches(t.hwnd, WM_TIMER, filter, min, max)) continue;
    // Picks the earliest due time, and the lower sequence number when two are equal. The pointer
    // stays valid because the lock is held and the list does not change before it is used.
    if (!due || t.due100ns < due->due100ns || (t.due100ns == due->due100ns && t.seq < due->seq)) due = &t;
  }
  if (due) {
    *out = MSG{due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), TickNow(), CursorNow()};
    if (remove) {
      // The next due time counts from now and not from the old due time, so missed ticks collapse
      // into one. A 50 ms timer due at 100 and taken at 260 fires next at 310.
      due->due100ns = now + static_cast<uint64_t>(std::max<UINT>(due->elapseMs, 1)) * 10000u;
      due->seq = ++g_timerSeq;
    }
    return true;
  }
  return false;
}

// How long a blocked pump may sleep before it looks again (real milliseconds).
uint32_t PumpSleepMs() {
  // A manual clock does not follow real time, so a sleep worked out from due times would mean
  // nothing; a short fixed poll is used.
  if (platform_testing::IsManualClock()) return 5;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto q = QueueOf(CurrentThreadId(), true);
  uint64_t now = Now100ns();
  uint32_t ms = 10;  // other processes' messages are read by polling
  for (const auto& t : q->timers) {
    // Rounds up to whole milliseconds, so the pump does not wake just before the timer is due:
    // 25000 units of 100 ns give 3 ms, not 2.
    uint64_t wait = t.due100ns > now ? (t.due100ns - now + 9999) / 10000 : 0;
    ms = std::min<uint32_t>(ms, static_cast<uint32_t>(wait));
  }
  // An overdue timer yields 0, which is raised to 1 so that the caller still sleeps briefly.
  return std::max<uint32_t>(ms, 1);
}

// Works out the wake bits from what is in the queue at this moment, whether or not the thread has
// seen it. newBits, by contrast, holds only what arrived since the last pump step.
DWORD QueueState() {
  DWORD tid = CurrentThreadId();
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto q = QueueOf(tid, true);
  DWORD state = 0;
  for (const auto& m : q->posted) state |= QueueBitOf(m.message);
  if (q->quit) state |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q->sent.empty()) state |= QS_SENDMESSAGE;
  uint64_t now = Now100ns();
  for (const auto& t : q->timers)
    if (t.due100ns <= now) state |= QS_TIMER;
  for (HWND top : TopLevelOrder()) {
    std::vector<HWND> stack{top};
    while (!stack.empty()) {
      auto w = FindWindowRecord(stack.back());
      stack.pop_back();
      if (!w) continue;
      // Uses the same conditions as the paint step of NextMessage, so the bit is set only for
      // windows that step could deliver. Visiting order does not matter here, so children are
      // pushed as they come.
      if (w->thread == tid && w->updatePending && (w->style & WS_VISIBLE)) state |= QS_PAINT;
      for (HWND c : w->children) stack.push_back(c);
    }
  }
  return state;
}

}  // namespace

// WM_MOUSEMOVE is tested before the button range, which starts just above it. Whatever is neither
// key nor mouse counts as a posted message.
DWORD QueueBitOf(UINT msg) {
  if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) return QS_KEY;
  if (msg == WM_MOUSEMOVE) return QS_MOUSEMOVE;
  if (msg >= WM_LBUTTONDOWN && msg <= WM_MOUSELAST) return QS_MOUSEBUTTON;
  return QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

// The caller must hold the lock, since the map is read and perhaps changed. With create false,
// null tells the caller that the thread has no queue, which the senders treat as an ended thread.
std::shared_ptr<ThreadQueue> QueueOf(DWORD tid, bool create) {
  auto it = Queues().find(tid);
  if (it != Queues().end()) return it->second;
  if (!create) return nullptr;
  auto q = std::make_shared<ThreadQueue>();
  q->tid = tid;
  Queues()[tid] = q;
  // The guard is thread-local, so it can be set only by the thread it belongs to.
  if (tid == CurrentThreadId()) t_guard.tid = tid;
  return q;
}

// Copies the procedure pointer under the lock and calls it after the release, so a slow procedure
// does not block other threads. The ok flag separates a missing window from a procedure that
// returned 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* ok) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (w) proc = w->proc;
    if (ok) *ok = w != nullptr;
  }
  if (!proc) return 0;
  return proc(hwnd, msg, wParam, lParam);
}

// Delivers a message to a window of this process and waits for its result. Windows of the calling
// thread, and the layer's own with thread 0, are called directly; for others the message is queued
// and the wait ends on an answer, a timeout, session end or the end of the receiving thread.
bool SendLocal(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeoutMs, LRESULT* result) {
  // A crashing process runs none of its window procedures from a send: the crashed thread may hold
  // the very lock a procedure takes. The message is queued instead; nobody will read it.
  if (layer::InCrashFilter()) {
    if (result) *result = 0;
    return PostMessageA(hwnd, msg, wParam, lParam) != FALSE;
  }
  DWORD target;
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    target = w->thread;
    if (target != 0 && target != CurrentThreadId()) {
      // No queue is created for the target: one that its thread did not make would never be read,
      // and the sender would wait for nothing.
      q = QueueOf(target, false);
      if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
      }
    }
  }
  if (!q) {
    bool ok = true;
    LRESULT r = CallProc(hwnd, msg, wParam, lParam, &ok);
    if (result) *result = r;
    return ok;
  }
  // Shared between sender and receiver, because a sender that times out may leave while the
  // receiver still works on the item.
  auto item = std::make_shared<SentMessage>();
  item->hwnd = hwnd, item->msg = msg, item->wParam = wParam, item->lParam = lParam;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    q->sent.push_back(item);
  }
  layer::NotifyWaiters();
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Keeps two threads that send to each other from deadlocking: while A waits for B, it still
    // answers what B sends to A.
    AnswerSentMessages();
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      // Checked before the timeout, so a result that has already arrived is returned even when the
      // time is up.
      if (item->done) {
        if (result) *result = item->result;
        return true;
      }
      auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if ((timeoutMs != INFINITE && elapsed.count() >= timeoutMs) || SessionEndGivesWay()) {
        // Tells the receiver to drop the item if it has not started on it; a call already running
        // finishes, and its result goes unread.
        item->abandoned = true;
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      if (!QueueOf(target, false)) {  // the receiving thread ended
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
      }
    }
    // Sleeps in short steps, because the timeout and the end of the receiving thread are noticed
    // only by looking again.
    layer::WaitForNotify(5);
  }
}

// Queues a message that did not come from a thread of this process. With a reply function it
// becomes a sent message, whose reply runs on the window's thread; without one it is simply
// posted. False means that nothing was queued.
bool QueueFromOutside(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::function<void(LRESULT)> reply) {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    // Only top-level windows and direct children of the shell's windows can be reached this way;
    // other child windows are refused.
    if (!w || (w->parent && !IsLayerHandle(w->parent))) return false;
    auto q = QueueOf(w->thread, false);
    if (!q) return false;
    if (reply) {
      auto item = std::make_shared<SentMessage>();
      item->hwnd = hwnd, item->msg = msg, item->wParam = wParam, item->lParam = lParam;
      item->reply = std::move(reply);
      q->sent.push_back(item);
    } else {
      q->posted.push_back(MSG{hwnd, msg, wParam, lParam, TickNow(), CursorNow()});
      q->newBits |= QueueBitOf(msg);
    }
  }
  layer::NotifyWaiters();
  return true;
}

// Runs the calling thread's waiting sent messages until none is left. Each item is removed before
// its procedure is called, so a procedure that pumps messages itself does not run the same item
// twice.
void AnswerSentMessages() {
  DWORD tid = CurrentThreadId();
  for (;;) {
    std::shared_ptr<SentMessage> item;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      // Looked up afresh in each round, since the lock was released and the queue may have been
      // removed meanwhile.
      auto q = QueueOf(tid, false);
      if (!q || q->sent.empty()) return;
      item = q->sent.front();
      q->sent.pop_front();
      if (item->abandoned) continue;
    }
    LRESULT r = CallProc(item->hwnd, item->msg, item->wParam, item->lParam);
    // Items from outside have no local sender polling for done, so the reply call is all they
    // need.
    if (item->reply) {
      item->reply(r);
      continue;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      item->result = r;
      item->done = true;
    }
    layer::NotifyWaiters();
  }
}

// Looks for both forms of quit: the flag set by PostQuitMessage and a WM_QUIT posted as an
// ordinary message. A thread without a queue also answers true.
bool AnswerSentAndSeeQuit() {
  AnswerSentMessages();
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto q = QueueOf(CurrentThreadId(), false);
  if (!q || q->quit) return true;
  return std::any_of(q->posted.begin(), q->posted.end(), [](const MSG& m) { return m.message == WM_QUIT; });
}

}  // namespace winlayer

using namespace winlayer;

extern "C" {

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) return -1;
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  while (!NextMessage(msg, hwnd, min, max, true)) layer::WaitForNotify(PumpSleepMs());
  // Turns FALSE on WM_QUIT, which ends the usual message loop; the -1 returned above for bad
  // arguments is a third result that callers must tell apart.
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  MSG local;
  // With a null msg the message goes into a local, so a caller can test for one without receiving
  // it.
  if (!NextMessage(msg ? msg : &local, hwnd, min, max, (remove & PM_REMOVE) != 0)) return FALSE;
  return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  UINT vk = static_cast<UINT>(msg->wParam);
  char ch = 0;
  // The high bit of GetKeyState means that the key is down, the low bit that it is toggled on,
  // which is what matters for caps lock.
  bool shift = (GetKeyState(0x10) & 0x8000) != 0;
  bool caps = (GetKeyState(0x14) & 1) != 0;
  // Shift and caps lock cancel each other out. For key 65, neither or both give 97, 'a'; exactly
  // one of them gives 65, 'A'. Digits pass only without shift, and keys not covered here produce
  // no character message.
  if (vk >= 'A' && vk <= 'Z')
    ch = static_cast<char>((shift != caps) ? vk : vk + 32);
  else if (vk >= '0' && vk <= '9' && !shift)
    ch = static_cast<char>(vk);
  else if (vk == 0x20 || vk == 0x0D || vk == 0x08 || vk == 0x1B || vk == 0x09)
    ch = static_cast<char>(vk);
  if (!ch) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto q = QueueOf(CurrentThreadId(), true);
  // Goes to the front so that the character is read before messages posted earlier, right after
  // its key press. It keeps the key message's time and position.
  q->posted.push_front(
      MSG{msg->hwnd, msg->message == WM_KEYDOWN ? static_cast<UINT>(WM_CHAR) : static_cast<UINT>(WM_SYSCHAR),
          static_cast<WPARAM>(static_cast<unsigned char>(ch)), msg->lParam, msg->time, msg->pt});
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // NextMessage puts the timer's callback in lParam. A timer that has one calls it directly and
  // bypasses the window procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, TickNow());
    return 0;
  }
  if (!msg->hwnd) return 0;
  bool ok = true;
  LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam, &ok);
  if (!ok) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return r;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  int64_t fault = 0;
  // A fault set up for this function is taken before anything else, and its value becomes the last
  // error.
  if (layer::TakeFault("PostMessageA", &fault)) {
    SetLastError(static_cast<DWORD>(fault));
    return FALSE;
  }
  if (hwnd == HWND_BROADCAST) {
    DWORD recipients = BSM_APPLICATIONS;
    return BroadcastSystemMessageA(BSF_POSTMESSAGE, &recipients, message, wParam, lParam) > 0 ? TRUE : FALSE;
  }
  if (!hwnd) return PostThreadMessageA(CurrentThreadId(), message, wParam, lParam);
  if (IsRemoteHandle(hwnd)) {
    // An address from this process means nothing in another one, so such messages are refused
    // instead of posted.
    if (CarriesPointer(message, lParam)) {
      SetLastError(ERROR_MESSAGE_SYNC_ONLY);
      return FALSE;
    }
    return PostToPeer(hwnd, message, wParam, lParam) ? TRUE : FALSE;
  }
  DWORD thread;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    thread = w->thread;
    if (thread != 0) {
      // Not created on demand, as a queue whose thread has ended would collect messages that
      // nobody reads.
      auto q = QueueOf(thread, false);
      if (!q) {  // the window's thread has ended
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      q->posted.push_back(MSG{w->hwnd, message, wParam, lParam, TickNow(), CursorNow()});
      q->newBits |= QueueBitOf(message);
    }
  }
  // Called after the lock is released, because it runs a window procedure.
  if (thread == 0) {
    CallProc(hwnd, message, wParam, lParam);  // the layer's own windows answer at once
    return TRUE;
  }
  layer::NotifyWaiters();
  return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
  // Stays 0 when the send fails, so the caller cannot tell a failure from an answer of 0 by the
  // result alone.
  return static_cast<LRESULT>(result);
}

LRESULT WINAPI SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                                   PDWORD_PTR out) {
  // Converted first, as the broadcast and remote tests below depend on the full handle.
  hwnd = FullHandle(hwnd);
  // The timeout is not passed on: any finite value becomes BSF_NOHANG, which allows 1000 ms for
  // each local window.
  if (hwnd == HWND_BROADCAST) {
    DWORD recipients = BSM_APPLICATIONS;
    long r =
        BroadcastSystemMessageA(timeout == INFINITE ? 0 : BSF_NOHANG, &recipients, message, wParam, lParam);
    if (out) *out = 0;
    return r > 0 ? TRUE : FALSE;
  }
  LRESULT result = 0;
  bool ok;
  if (IsRemoteHandle(hwnd)) {
    if (CarriesPointer(message, lParam)) {
      SetLastError(ERROR_MESSAGE_SYNC_ONLY);
      return 0;
    }
    ok = SendToPeer(hwnd, message, wParam, lParam, timeout, &result);
  } else {
    ok = SendLocal(hwnd, message, wParam, lParam, timeout, &result);
  }
  if (out) *out = static_cast<DWORD_PTR>(result);
  return ok ? TRUE : FALSE;
}

void WINAPI PostQuitMessage(int code) {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    auto q = QueueOf(CurrentThreadId(), true);
    // Kept as a flag and not as a posted entry, so NextMessage can hand out the remaining posted
    // messages first. A second call before the flag is read only replaces the exit code.
    q->quit = true;
    q->quitCode = code;
    q->newBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  layer::NotifyWaiters();
}

BOOL WINAPI PostThreadMessageA(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    // Only the calling thread may get a new queue here; any other thread must already have one, or
    // the post fails.
    auto q = QueueOf(thread, thread == CurrentThreadId());
    if (!q) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    q->posted.push_back(MSG{nullptr, message, wParam, lParam, TickNow(), CursorNow()});
    q->newBits |= QueueBitOf(message);
  }
  layer::NotifyWaiters();
  return TRUE;
}

long WINAPI BroadcastSystemMessageA(DWORD flags, LPDWORD recipients, UINT message, WPARAM wParam,
                                    LPARAM lParam) {
  if (recipients && *recipients != BSM_ALLCOMPONENTS &&
      !(*recipients & (BSM_APPLICATIONS | BSM_ALLDESKTOPS))) {
    return 1;  // only applications receive window messages here
  }
  // Handles are collected first and messaged after the lock is released, since procedures run
  // during the sends. The layer's own windows, with thread 0, are left out.
  std::vector<HWND> local;
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    for (HWND h : TopLevelOrder())
      if (auto w = FindWindowRecord(h); w && w->thread != 0) {
        if ((flags & BSF_IGNORECURRENTTASK) && w->thread == CurrentThreadId()) continue;
        local.push_back(h);
      }
  }
  bool pointer = CarriesPointer(message, lParam);
  for (HWND h : local) {
    if (flags & BSF_POSTMESSAGE)
      PostMessageA(h, message, wParam, lParam);
    else
      SendMessageTimeoutA(h, message, wParam, lParam, SMTO_NORMAL, (flags & BSF_NOHANG) ? 1000 : INFINITE,
                          nullptr);
  }
  // Messages that carry a pointer stay within this process, where the address is valid.
  if (!pointer) {
    std::vector<DWORD> sentTo;
    for (const auto& peer : PeerTopLevelWindows()) {
      if (flags & BSF_POSTMESSAGE) {
        PostToPeer(peer.hwnd, message, wParam, lParam);
      } else {
        LRESULT ignored;
        // Peers get at most 1000 ms each, with or without BSF_NOHANG, so one that hangs cannot
        // stall the broadcast for good.
        SendToPeer(peer.hwnd, message, wParam, lParam, 1000, &ignored);
      }
    }
  }
  return 1;
}

DWORD WINAPI GetQueueStatus(UINT flags) {
  // Brings in messages from peers first, so that they count in the state computed next.
  ReceiveFromPeers();
  DWORD state = QueueState() & flags;
  return (state << 16) | state;
}

DWORD WINAPI GetMessageTime() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  auto q = QueueOf(CurrentThreadId(), true);
  return q->lastMessageTime;
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  DWORD thread = CurrentThreadId();
  if (hwnd) {
    auto w = FindWindowRecord(hwnd);
    if (!w || w->thread == 0) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window timer belongs to the queue of the thread that owns the window, even when another
    // thread sets it.
    thread = w->thread;
  }
  auto q = QueueOf(thread, true);
  if (elapse < 10) elapse = 10;  // USER_TIMER_MINIMUM
  // Due times are in units of 100 ns: 50 ms adds 500000.
  uint64_t due = Now100ns() + static_cast<uint64_t>(elapse) * 10000u;
  if (!hwnd) {
    // A thread timer gets a new identifier unless it replaces an existing one.
    bool replaces = false;
    for (auto& t : q->timers)
      if (!t.hwnd && t.id == id && id != 0) replaces = true;
    if (!replaces) {
      // Skips identifiers already used by this queue's thread timers, so an existing timer is not
      // replaced by accident.
      do {
        id = ++g_nextThreadTimer;
      } while (std::any_of(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return !t.hwnd && t.id == id; }));
    }
  }
  for (auto& t : q->timers)
    if (t.hwnd == hwnd && t.id == id) {
      // Setting a timer again restarts its full interval and moves it behind others due at the
      // same moment.
      t.elapseMs = elapse, t.proc = proc, t.due100ns = due, t.seq = ++g_timerSeq;
      return hwnd ? 1 : id;
    }
  q->timers.push_back(Timer{hwnd, id, elapse, proc, due, ++g_timerSeq});
  // Wakes a sleeping pump, so that it works out its sleep again with the new timer included.
  layer::NotifyWaiters();
  return hwnd ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  DWORD thread = CurrentThreadId();
  if (hwnd) {
    auto w = FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    thread = w->thread;
  }
  // No queue is created here: without one the thread has no timers to remove.
  auto q = QueueOf(thread, false);
  if (!q) return FALSE;
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  q->timers.erase(it);
  // A WM_TIMER already taken from the queue is not recalled; none is waiting in the posted list.
  return TRUE;
}

// Polls the kernel objects and the message queue in turn until an object is taken, a wanted kind
// of message is there, or the time runs out. Objects are tried before the queue, so they win when
// both are ready.
DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD timeoutMs, DWORD wakeMask,
                                         DWORD flags) {
  if (count > 64 || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The shared pointers keep the objects alive for the whole wait, even if another thread closes a
  // handle meanwhile.
  std::vector<std::shared_ptr<layer::KernelObject>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = layer::FromHandle(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(object);
  }
  bool waitAll = (flags & MWMO_WAITALL) != 0;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (waitAll) {
      // Every object at once; taken only when all are signalled (polled, as the other waits are).
      std::vector<DWORD> results;
      bool all = true;
      for (auto& o : objects) {
        DWORD r = o->TryWait();
        if (r == WAIT_FAILED) return WAIT_FAILED;
        results.push_back(r);
        if (r == WAIT_TIMEOUT) all = false;
      }
      if (all) return WAIT_OBJECT_0;
    } else {
      // The lowest signalled index wins, and later objects are not tried in that round.
      for (DWORD i = 0; i < count; ++i) {
        DWORD r = objects[i]->TryWait();
        if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
        if (r == WAIT_ABANDONED) return WAIT_ABANDONED + i;
        if (r == WAIT_FAILED) return WAIT_FAILED;
      }
    }
    // Sent messages are answered inside the wait and do not end it, so threads that send to this
    // one are not blocked by it.
    AnswerSentMessages();
    ReceiveFromPeers();
    DWORD state = QueueState(), newBits;
    {
      std::lock_guard<std::recursive_mutex> lock(Lock());
      newBits = QueueOf(CurrentThreadId(), true)->newBits;
    }
    // Messages the thread already looked at wake the wait only with MWMO_INPUTAVAILABLE.
    DWORD fresh = (flags & MWMO_INPUTAVAILABLE) ? state : newBits | (state & (QS_TIMER | QS_PAINT));
    // The queue answers as the index after the last object: with two handles, the result is
    // WAIT_OBJECT_0 + 2.
    if (fresh & wakeMask) return WAIT_OBJECT_0 + count;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Tested after the objects and the queue, so a timeout of 0 still looks once at everything.
    if (timeoutMs != INFINITE && elapsed >= timeoutMs) return WAIT_TIMEOUT;
    uint32_t slice = PumpSleepMs();
    // Cuts the sleep to the time left: with a timeout of 12 ms, 8 ms gone and a slice of 10, it
    // sleeps 4.
    if (timeoutMs != INFINITE) slice = std::min<uint32_t>(slice, static_cast<uint32_t>(timeoutMs - elapsed));
    layer::WaitForNotify(std::max<uint32_t>(slice, 1));
  }
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs,
                                       DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, timeoutMs, wakeMask,
                                     waitAll ? static_cast<DWORD>(MWMO_WAITALL) : 0u);
}

BOOL WINAPI WaitMessage() {
  MSG msg;
  while (!NextMessage(&msg, nullptr, 0, 0, false)) layer::WaitForNotify(PumpSleepMs());
  return TRUE;
}

}  // extern "C"
