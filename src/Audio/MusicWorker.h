// CMusicWorker: the music player's worker for its deferred tracks (playlist entries). It opens a
// track when the player asks it to play, plays and stops it, opens the entry after it ahead of its
// turn, and closes every other one, so that at most the playing track and the next hold a back end
// (threads, buffers, an open file). An entry that cannot be opened is marked failed and never tried
// again.
//
// The back ends are called on a thread of the worker's, and every call that can block (an open,
// play, stop or close; a read of the playing Ogg stream) is watched by what its file answers: a call
// whose file has left a request (an open, a read, a close) without answer for kAnswerMs, its thread
// waiting on the file system, leaves that thread behind with what it holds (never freed under it),
// names the entry once, marks it failed, and a new thread goes on with the next entry. A call that
// is only slow (a share answering each request late, a busy machine) goes on. So does a playing
// track whose file stopped answering (an Ogg stream's decoding held in a read, or a filter graph
// that has also stood still for kStandsStillMs, its sound run dry), and a track whose close or stop
// left a request to its file behind (the last close that a filter graph makes once it decoded the
// file, and an Ogg stream once its decoding met the end):
// neither closed nor opened ahead meanwhile, it is named once that request has waited kAnswerMs, as
// the music passes it over, and what it holds is let go. Quit aborts the call in progress and waits
// at most kQuitMs before it leaves the thread behind the same way; what the end leaves waiting on a
// file is named too. A call left behind that returns frees what it held and ends its thread.
//
// What is left behind stays bounded: while kMostLeftBehind calls of the process are held, an entry
// on a mount that holds one of them (told from the mount table by name, never by a call on the
// entry) is passed over without being touched, the mount named once; an entry elsewhere plays on.
// Where the mount of the entry or of a held call cannot be told, no entry is opened any more.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CMusicTrack;
class DirectShowObject;

class CMusicWorker {
 public:
  // How long a request to a track's file may wait without answer before the call is left behind:
  // longer than a slow share's open (1.5 s), within 2 s of the file's last answer.
  static constexpr int kAnswerMs = 1800;
  // How long a playing graph stands still, its file not answering, before it is passed over.
  static constexpr int kStandsStillMs = 1000;
  // How long Quit waits for the worker's last steps.
  static constexpr int kQuitMs = 500;
  // Calls left behind at once past which the mounts that hold them are no longer touched: a few
  // threads and descriptors, and room for a share or two that stopped answering beside the rest.
  static constexpr int kMostLeftBehind = 8;

  // bBass: tracks try the BASS library first, as the player's own adds do.
  explicit CMusicWorker(bool bBass);
  ~CMusicWorker() { Quit(); }
  CMusicWorker(const CMusicWorker&) = delete;
  CMusicWorker& operator=(const CMusicWorker&) = delete;

  // Appends a track of the player's list (deferred or not), in the list's order.
  void Add(CMusicTrack* pTrack);
  // The track's wanted state, volume or mute changed. Never waits for the worker.
  void Post(CMusicTrack* pTrack);
  // Entries that could not be opened, or did not answer.
  int FailedCount() const { return m_nFailed; }
  // Deferred tracks that hold a back end now.
  int OpenCount() const { return m_nOpen; }
  // Calls of the process left behind that have not returned yet.
  static int LeftBehindCount();
  // Names an entry the end left behind, with what it was doing on its file when a request to it
  // still waits (its open, a read, its close).
  static void NameLeftAtTheEnd(const std::string& strName);
  // Aborts what the worker is doing, closes the back ends it opened and ends its threads, or
  // leaves behind the one still blocked after kQuitMs. Later posts are ignored.
  void Quit();

 private:
  struct Shared;
  struct Runner;

  static void RunnerMain(std::shared_ptr<Shared> pShared, std::shared_ptr<Runner> pRunner,
                         CMusicWorker* pWorker);
  // What a runner left behind held once its call came back: freed, or kept for good when it was
  // left at the end (the process is ending, and freeing then would race with its end).
  static void LetGoLeftBehind(const Runner& r, CMusicTrack* pHeld);
  // The runner's body; false when it was left behind (it then returns at once).
  bool Run(Runner& r);
  void Watch();
  void StartRunnerLocked();
  // Why an entry failed, and the line that names it.
  enum class Failure { kRefused, kPassedOver, kLeftAtTheEnd };
  // Leaves the runner in its call behind; under the shared lock.
  void LeaveBehindLocked(Runner& r, Failure why);
  // Waits for news (a post, the end, or the moment to look at the playing stream again); false at
  // the end.
  bool TakePosted(Runner& r, std::vector<CMusicTrack*>* pPosted);
  bool HasNews();
  CMusicTrack* Track(int nIndex);
  int TrackCount();
  static void NotBusy(Shared* pShared, Runner& r);
  // Calls fnCall on the runner, watched; false when the runner was left behind meanwhile.
  template <typename F>
  bool Watched(Runner& r, const CMusicTrack* pTrack, F fnCall);
  // The steps below answer false only when the runner was left behind.
  bool CarryOut(Runner& r, CMusicTrack* pTrack);
  // Opens a deferred track; on failure marks it failed (the back end logged why).
  bool OpenTrack(Runner& r, CMusicTrack* pTrack);
  // While kMostLeftBehind calls are held: marks failed, untouched, an entry on a mount that holds
  // one, or any entry where that cannot be told; whether it did.
  bool PassOverUnopened(CMusicTrack* pTrack);
  // The first entry after the playing one that has not failed; -1 for none.
  int NextEntry();
  // Opens that entry, or the one after it while they fail, closing what is no longer needed;
  // stops early on news.
  bool OpenAhead(Runner& r);
  // Closes the deferred tracks that are neither the playing one nor the next.
  bool CloseIdle(Runner& r);
  bool Close(Runner& r, CMusicTrack* pTrack);
  // Takes the track's back end (under its lock) into a holder of its own, which the caller frees.
  static CMusicTrack* TakeBackEnd(CMusicTrack* pTrack);
  // Takes the track off the open ones.
  void Forget(CMusicTrack* pTrack);
  // The playing Ogg track whose file has left a read without answer for kAnswerMs is passed over,
  // its stream left behind; so is a playing filter-graph track whose file does not answer and that
  // has not moved on for kStandsStillMs, closed as any other (left behind if its close does not
  // answer).
  bool PassOverStalled(Runner& r);
  // Whether the playing graph has stood still, short of its end, for kStandsStillMs while the clock
  // ran.
  bool GraphStandsStill(CMusicTrack* pTrack);
  // Names the tracks whose close or stop left a request to their file that has now waited
  // kAnswerMs, letting go of a back end such a track still holds, and stops watching those whose
  // request answered.
  void NameUnanswered();
  // Watches a track whose close or stop left a request to its file waiting: kept as it is (closed
  // or not), never opened ahead, until the request answers or it is named.
  void WatchUnanswered(CMusicTrack* pTrack);
  bool IsUnanswered(const CMusicTrack* pTrack) const;
  // The back end of a track named for a request its file never answered goes, touching the file no
  // more.
  void LetGoUnanswered(CMusicTrack* pTrack);
  // Marks the entry failed; one that did not answer is named once, with why.
  void MarkFailed(CMusicTrack* pTrack, Failure why);
  bool Quitting();

  const bool m_bBass;
  std::shared_ptr<Shared> m_pShared;
  std::atomic<int> m_nFailed{0};
  std::atomic<int> m_nOpen{0};
  // The current runner's (a runner left behind touches none of them again).
  std::vector<CMusicTrack*> m_Open;  // deferred tracks with a back end
  int m_nPlaying = -1;               // the track last asked to play
  int m_nAhead = -1;                 // the entry opened ahead of its turn
  std::vector<CMusicTrack*> m_Unanswered;  // closed or stopped, a request to their file still waiting
  // The playing graph's last move: its position then, and when (real time and the clock's ticks).
  const DirectShowObject* m_pWatchedGraph = nullptr;
  float m_fWatchedPosition = -1.0f;
  std::chrono::steady_clock::time_point m_WatchedSince;
  unsigned long long m_uWatchedTicks = 0;
  std::thread m_Runner;
  std::thread m_Watcher;
};
