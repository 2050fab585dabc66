// How long threads stood runnable waiting for a processor (the kernel's run-queue wait): on a busy
// machine that is the machine's time, not the work's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace layer {

// What a look at one thread finds: its processor time and its waits for a processor so far (ns, the
// kernel's counts: a wait is counted once it ends), and its state letter (R runnable or running, D
// in a wait for the disk, S asleep...).
struct ThreadLook {
  int64_t ran = 0, waited = 0;
  char state = 0;
};

// The kernel's counts and state of a thread of the process; false when it is gone, or the kernel
// keeps no count.
bool ReadThreadLook(pid_t tid, ThreadLook* look);

namespace dshow {
// What a look at a probe's thread finds, as the filter graph's test seams report it (seams.h).
void SeenThread(pid_t tid, ThreadLook* look);
}  // namespace dshow

class ProcessorWaits {
 public:
  // The calling thread's waits count from now until it leaves.
  void Join();
  // A streaming thread's, as it enters its loop: from its last leave of any pipeline's loop, or
  // from its start for a thread new to them, so that what it waited to run for this pipeline (a new
  // thread's first run, on a busy machine) counts as well.
  void JoinAsItEnters();
  void Leave();
  // Looks at the threads (not again within a few milliseconds of the last look: each reads /proc).
  // Each stretch between two looks counts the longest that one thread waited in it, at most its
  // length: waits of several threads side by side count once, one after another each. What a thread
  // waited since the last look is taken to have ended at this one, going back over earlier stretches
  // where it is longer than this one (the kernel counts a wait once it ends). A thread found
  // runnable at two looks without having run in between waited all that while, counted before the
  // kernel counts it.
  // Whether a thread other than `except` went on since the last look: it ran, or stands in a wait
  // for the disk (a thread asleep waits for something else; one runnable that has not run waits
  // for a processor).
  bool Look(pid_t except);
  // The time during which some thread stood waiting, up to the last look; 0 where the kernel keeps
  // no count.
  int64_t WaitedNs();
  // Of that, the part since `from` (steady ns), a stretch's waits taken to lie at its end (the
  // looking thread's own wait ends as it looks).
  int64_t WaitedSinceNs(int64_t from);

 private:
  struct Thread {
    pid_t tid = 0;
    int64_t base = 0;        // the kernel's count of its waits when it joined
    ThreadLook last;         // at the last look
    int64_t lookedAt = 0;    // steady ns of the last look, 0 before
    int64_t inProgress = 0;  // a wait seen going on that the kernel has not counted yet
    int64_t waited = 0;      // its waits since it joined, as far as the looks tell
    int64_t counted = 0;     // of those, the part already in m_waited's steps
    bool counting = true;
  };
  void Add(bool sinceLastLeave);
  // Takes what a look at `thread` finds; false when it is gone.
  static bool Update(Thread& thread, int64_t now, bool* wentOn);
  // A thread's new waits, ending at the last look, into the stretches back from it.
  void Credit(int64_t waited);
  std::mutex m_mutex;
  std::vector<Thread> m_threads;
  int64_t m_lastLook = 0;  // steady ns: the last look, or the first join before one
  int64_t m_waited = 0;
  // Each stretch between two looks (steady ns) and the longest that one thread waited in it.
  struct Step {
    int64_t from, to, waited;
  };
  std::vector<Step> m_steps;
};

}  // namespace layer
