/*
 * Files stay in files_ in the order they were added until they are taken from the front, even when
 * later ones finish first. first_waiting_ splits the deque: files before it were picked by a
 * worker, files from it on still wait. Add appends, Pick moves the split, Finished sets the
 * states, and the front is emptied either by WaitForOldestDone with TakenOne or by Finished with
 * GoOnTakingDone. One mutex guards all this, and the private helpers expect it held. An error
 * empties the queue and stops it, while a cancel removes only the files not yet picked and lets
 * finished ones still be taken.
 */
#include "replace/file_queue.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/path.h"

namespace quillane {

FileKind KindOfName(TextView name) {
  const TextView extension = ExtractFileExt(name);
  if (extension == ".txt") return FileKind::kTxt;
  if (extension == ".ini") return FileKind::kIni;
  if (extension == ".bat") return FileKind::kBat;
  return FileKind::kOther;
}

void FileQueue::Add(const std::shared_ptr<Folder>& folder, std::vector<HandedOver>& entries,
                    const std::shared_ptr<const FolderListing>& listing) {
  std::unique_lock lock(mutex_);
  std::size_t added = 0;  // since the workers were last told
  auto tell_workers = [&] {
    if (added == 1) file_to_start_.notify_one();
    if (added > 1) file_to_start_.notify_all();
    added = 0;
  };
  for (HandedOver& entry : entries) {
    if (!HasRoomFor(folder.get())) {
      // Workers must hear of the files added so far before this thread sleeps; otherwise they
      // might sleep too, and no room would ever come.
      tell_workers();
      files_taken_.wait(lock, [&] { return stopping_ || IsHalfEmpty(); });
    }
    ThrowIfFailed();
    if (IsCancelled()) break;
    auto file = std::make_shared<QueuedFile>();
    file->folder = folder;
    file->listing = listing;
    file->name = std::move(entry.name);
    file->kind = entry.kind;
    file->mask = entry.mask;
    PushBack(std::move(file));
    ++added;
  }
  tell_workers();
}

void FileQueue::WaitUntilEmpty() {
  std::unique_lock lock(mutex_);
  files_taken_.wait(lock, [&] { return stopping_ || (files_.empty() && !taking_); });
}

void FileQueue::CloseForAdding() {
  std::lock_guard lock(mutex_);
  closed_for_adding_ = true;
  WakeEveryone();
}

void FileQueue::WaitForTakerEnd() {
  std::unique_lock lock(mutex_);
  files_taken_.wait(lock, [&] { return taker_ended_; });
}

void FileQueue::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  WakeEveryone();
}

std::exception_ptr FileQueue::FirstError() {
  std::lock_guard lock(mutex_);
  return first_error_;
}

void FileQueue::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_.store(true, std::memory_order_relaxed);
  dropping_.store(true, std::memory_order_relaxed);
  // Files already picked keep their places, so first_waiting_ now equals files_.size().
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(first_waiting_), files_.end());
  // The cut may fall inside a run of one folder or remove several runs, so they are counted
  // afresh.
  CountFolderRuns();
  WakeEveryone();
}

bool FileQueue::Pick(Picked& picked, std::size_t at_most, std::size_t workers, TakenPiece& taken) {
  std::unique_lock lock(mutex_);
  // A wakeup may find only sets whose pieces are all taken; TakeOffered drops those, and the loop
  // waits again.
  for (;;) {
    file_to_start_.wait(lock, [&] {
      return stopping_ || closed_for_adding_ || !offered_.empty() || first_waiting_ < files_.size();
    });
    // Whoever offered pieces runs those nobody takes: a stopping worker may
    // leave them.
    if (stopping_) return false;
    if (TakeOffered(taken)) return true;
    if (first_waiting_ < files_.size()) break;
    // Reached only when no file waits, so closing the queue still lets those in it be started.
    if (closed_for_adding_) return false;
  }
  // An even share of what waits, at least one: with 8 workers, 40 waiting files give 5 and 3 give
  // 1; an at_most of 4 cuts the 5 to 4. Neither workers nor at_most may be zero.
  const std::size_t count =
      std::clamp<std::size_t>((files_.size() - first_waiting_) / workers, 1, at_most);
  for (std::size_t i = 0; i < count; ++i) {
    // Copied, not moved: the entry in files_ holds the file's place in the order while it runs.
    picked.push_back(files_[first_waiting_++]);
    picked.back()->state = QueuedFile::State::kRunning;
  }
  return true;
}

void FileQueue::Offer(std::shared_ptr<PieceSet> pieces) {
  std::lock_guard lock(mutex_);
  offered_.push_back(std::move(pieces));
  // One set may hold pieces for several workers, so all are woken.
  file_to_start_.notify_all();
}

// The set at the front is the oldest file's whose pieces are not all taken:
// the file that holds up the others longest.
bool FileQueue::TakeOffered(TakenPiece& taken) {
  while (!offered_.empty()) {
    if (std::optional<std::size_t> piece = offered_.front()->TakeNext()) {
      taken = {offered_.front(), *piece};
      return true;
    }
    offered_.pop_front();
  }
  return false;
}

bool FileQueue::Finished(Picked& picked, std::size_t started, Picked* done) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < picked.size(); ++i) {
    picked[i]->state = i < started ? QueuedFile::State::kDone : QueuedFile::State::kDropped;
  }
  // Pick hands out neighbouring files, so only the first of them can be at the front. files_ may
  // be empty because an error cleared it meanwhile. `picked` must not be empty.
  const bool oldest_is_done = !files_.empty() && files_.front() == picked.front();
  picked.clear();
  if (done != nullptr) return BeginTakingDone(*done);
  if (oldest_is_done) oldest_done_.notify_one();
  return false;
}

bool FileQueue::WaitForOldestDone(std::shared_ptr<QueuedFile>& oldest) {
  std::unique_lock lock(mutex_);
  oldest_done_.wait(lock, [&] {
    return stopping_ || (closed_for_adding_ && files_.empty()) ||
           (!files_.empty() && files_.front()->state == QueuedFile::State::kDone);
  });
  if (stopping_) return false;
  if (!files_.empty()) {
    oldest = PopFront();
    taking_ = true;
  }
  return true;
}

void FileQueue::TakenOne(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  // Both are reset before NotifyTaken, because it counts the runs being taken and the thread it
  // wakes in WaitUntilEmpty tests taking_.
  taking_ = false;
  folder_runs_being_taken_ = 0;
  NotifyTaken();
  if (error) FailWith(std::move(error));
}

void FileQueue::TakerEnded(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (error) FailWith(std::move(error));
  taker_ended_ = true;
  WakeEveryone();
}

bool FileQueue::BeginTakingDone(Picked& done) {
  // The new states were set under this same lock, so the worker taking now sees them when it next
  // looks at the front.
  if (taking_) return false;
  taking_ = true;
  return TakeOutDone(done);
}

bool FileQueue::GoOnTakingDone(Picked& done, std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  folder_runs_being_taken_ = 0;  // the taker has dropped the files it took
  if (error) {
    FailWith(std::move(error));
    taking_ = false;
    NotifyTaken();
    return false;
  }
  // The folders just released may make room for Add, though taking_ stays set and keeps
  // WaitUntilEmpty waiting.
  NotifyTaken();
  return TakeOutDone(done);
}

// Every file over at the front at once, so that the lock is taken once for
// them; a file dropped is taken out with nothing to take.
bool FileQueue::TakeOutDone(Picked& done) {
  auto is_over = [](const QueuedFile& file) {
    return file.state == QueuedFile::State::kDone || file.state == QueuedFile::State::kDropped;
  };
  if (stopping_ || files_.empty() || !is_over(*files_.front())) {
    taking_ = false;
    NotifyTaken();
    return false;
  }
  while (!files_.empty() && is_over(*files_.front())) {
    std::shared_ptr<QueuedFile> front = PopFront();
    if (front->state == QueuedFile::State::kDone) done.push_back(std::move(front));
  }
  // True even when every file was dropped and `done` is empty: taking_ is still set, so the caller
  // has to come back through GoOnTakingDone.
  return true;
}

// WaitUntilEmpty waits for the end of the last file's taking, which comes with
// an empty queue; Add for room, which comes at half of it.
void FileQueue::NotifyTaken() {
  if (IsHalfEmpty()) files_taken_.notify_all();
}

bool FileQueue::HasRoomFor(const Folder* folder) const {
  if (files_.size() >= bounds_.Files) return false;
  // Such a file joins the run at the back and holds no further folder open, so the bound on
  // folders does not apply to it.
  const bool shares_the_last_folder = !files_.empty() && files_.back()->folder.get() == folder;
  return shares_the_last_folder || FolderRunsHeld() < bounds_.Folders;
}

// With bounds of one, half is none: the queue is empty, and has room.
bool FileQueue::IsHalfEmpty() const {
  return files_.size() <= bounds_.Files / 2 && FolderRunsHeld() <= bounds_.Folders / 2;
}

void FileQueue::PushBack(std::shared_ptr<QueuedFile> file) {
  if (files_.empty() || files_.back()->folder != file->folder) ++folder_runs_;
  files_.push_back(std::move(file));
}

std::shared_ptr<QueuedFile> FileQueue::PopFront() {
  std::shared_ptr<QueuedFile> front = std::move(files_.front());
  files_.pop_front();
  // Only files done or dropped come here, and those were picked before, so the index is above
  // zero.
  --first_waiting_;
  // With files of folders A, A, B, the first call leaves two runs in the queue; the second moves
  // A's run to those being taken, and the sum stays two.
  if (files_.empty() || files_.front()->folder != front->folder) {
    --folder_runs_;
    ++folder_runs_being_taken_;
  }
  return front;
}

void FileQueue::CountFolderRuns() {
  folder_runs_ = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (i == 0 || files_[i]->folder != files_[i - 1]->folder) ++folder_runs_;
  }
}

void FileQueue::FailWith(std::exception_ptr error) {
  if (!first_error_) first_error_ = std::move(error);
  stopping_ = true;
  dropping_.store(true, std::memory_order_relaxed);
  // Workers share ownership of the files they run, so clearing the queue destroys none of those
  // under them.
  files_.clear();
  first_waiting_ = 0;
  folder_runs_ = 0;
  WakeEveryone();
}

void FileQueue::WakeEveryone() {
  file_to_start_.notify_all();
  oldest_done_.notify_all();
  files_taken_.notify_all();
}

void FileQueue::ThrowIfFailed() {
  if (first_error_) std::rethrow_exception(first_error_);
}

}  // namespace quillane
