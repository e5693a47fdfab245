#include "commands/hosted_run.h"

#include <exception>
#include <string>

#include "commands/form_commands.h"

namespace quillane {

Text FormatFilesDone(std::uint64_t files_done) {
  Text text("\xD2\xD1\xB4\xA6\xC0\xED ");  // 已处理 (and a space)
  text.append(std::to_string(files_done));
  text.append(" \xB8\xF6\xCE\xC4\xBC\xFE");  // " 个文件"
  return text;
}

namespace {

RunParts ObservedBy(RunObserver* observer, RunParts parts) {
  parts.Observer = observer;
  return parts;
}

}  // namespace

HostedRun::HostedRun(FormView& view, Env& env, const RunSettings& settings, RunNotices& notices,
                     RunParts parts)
    : view_(view), notices_(notices), context_(env, settings, *this, ObservedBy(this, parts)) {}

RunEnd HostedRun::Run() { return RunReplaceAll(context_, this); }

UndoOutcome HostedRun::Undo(bool preview) {
  UndoOutcome outcome;
  std::exception_ptr error;
  const std::function<void()> work = [&] {
    try {
      outcome = UndoNewestRun(context_.env(), context_.settings().FolderPath, preview, this);
    } catch (...) {
      error = std::current_exception();  // rethrown on the window's thread
    }
  };
  undoing_ = true;
  Host(work);
  undoing_ = false;
  if (error) std::rethrow_exception(error);
  return outcome;
}

void HostedRun::OnEntryDone(std::uint64_t entries_done, TextView folder) {
  OnFileDone(entries_done, folder);
}

void HostedRun::Host(const std::function<void()>& work) {
  work_ = &work;
  started_ = Clock::now();
  view_.HostRun(*this);
  work_ = nullptr;
}

void HostedRun::Work() {
  if (work_ != nullptr) (*work_)();
}

RunProgress HostedRun::Progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

bool HostedRun::IsProgressBoxDue(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return !notice_open_ && now - started_ - time_in_notices_ >= kProgressBoxDelay;
}

void HostedRun::RequestClose() {
  close_requested_ = true;
  Cancel();
}

void HostedRun::RequestQuit() {
  quit_requested_ = true;
  Cancel();
}

void HostedRun::OnFileDone(std::uint64_t files_done, TextView folder) {
  std::lock_guard lock(mutex_);
  progress_.FilesDone = files_done;
  progress_.Folder.assign(folder);
}

void HostedRun::ReportMissingFolder() {
  // The run waits for the notice: the time the user takes over it is not
  // the run's, so it does not bring the progress box on.
  const Clock::time_point opened = Clock::now();
  {
    std::lock_guard lock(mutex_);
    notice_open_ = true;
  }
  // Read on the window's thread, where a quit request is made.
  view_.CallOnWindowThread([this] {
    if (!quit_requested_) notices_.ReportMissingFolder();
  });
  std::lock_guard lock(mutex_);
  notice_open_ = false;
  time_in_notices_ += Clock::now() - opened;
}

}  // namespace quillane
