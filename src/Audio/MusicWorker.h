// CMusicWorker: the music player's one worker thread for its deferred tracks (playlist entries).
// It opens a track when the player asks it to play, plays and stops it, opens the entry after it
// ahead of its turn, and closes every other one, so that at most the playing track and the next
// hold a back end (threads, buffers, an open file). An entry that cannot be opened is marked failed
// and never tried again. Quit aborts the open or read in progress, so the player's end never waits
// for a file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class CMusicTrack;
class COggStream;
class DirectShowObject;

class CMusicWorker {
 public:
  // bBass: tracks try the BASS library first, as the player's own adds do.
  explicit CMusicWorker(bool bBass);
  ~CMusicWorker() { Quit(); }
  CMusicWorker(const CMusicWorker&) = delete;
  CMusicWorker& operator=(const CMusicWorker&) = delete;

  // Appends a track of the player's list (deferred or not), in the list's order.
  void Add(CMusicTrack* pTrack);
  // The track's wanted state, volume or mute changed. Never waits for the worker.
  void Post(CMusicTrack* pTrack);
  // Entries that could not be opened.
  int FailedCount() const { return m_nFailed; }
  // Deferred tracks that hold a back end now.
  int OpenCount() const { return m_nOpen; }
  // Aborts what the worker is doing, closes the back ends it opened and ends the thread; bounded by
  // the aborts. Later posts are ignored.
  void Quit();

 private:
  void Run();
  // Waits for news (a post or the end); false at the end.
  bool TakePosted(std::vector<CMusicTrack*>* pPosted);
  bool HasNews();
  CMusicTrack* Track(int nIndex);
  int TrackCount();
  void CarryOut(CMusicTrack* pTrack);
  // Opens a deferred track; on failure marks it failed (the back end logged why).
  bool OpenTrack(CMusicTrack* pTrack);
  // The first entry after the playing one that has not failed; -1 for none.
  int NextEntry();
  // Opens that entry, or the one after it while they fail, closing what is no longer needed;
  // stops early on news.
  void OpenAhead();
  // Closes the deferred tracks that are neither the playing one nor the next.
  void CloseIdle();
  void Close(CMusicTrack* pTrack);
  // The back end an abort must reach while the worker calls it.
  void SetBusy(COggStream* pStream, DirectShowObject* pObject);
  void AbortBusyLocked();

  const bool m_bBass;
  std::mutex m_Mutex;  // guards the fields up to m_bEnded; never held across a back end's call
  std::condition_variable m_Wake;
  std::vector<CMusicTrack*> m_Tracks;
  std::vector<CMusicTrack*> m_Posted;
  COggStream* m_pBusyStream = nullptr;
  DirectShowObject* m_pBusyObject = nullptr;
  bool m_bQuit = false;
  bool m_bEnded = false;
  std::atomic<int> m_nFailed{0};
  std::atomic<int> m_nOpen{0};
  // The worker's own.
  std::vector<CMusicTrack*> m_Open;  // deferred tracks with a back end
  int m_nPlaying = -1;               // the track last asked to play
  int m_nAhead = -1;                 // the entry opened ahead of its turn
  std::thread m_Thread;
};
