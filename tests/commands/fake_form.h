// A fake main window for the commands' tests: it records every call, answers
// from its fields, and hosts a run as a window does, on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/form_commands.h"
#include "commands/hosted_run.h"

namespace quillane::testing {

inline const char* BoxName(FormComboBox box) {
  switch (box) {
    case FormComboBox::kSearch:
      return "search";
    case FormComboBox::kReplace:
      return "replace";
    case FormComboBox::kFolder:
      return "folder";
  }
  return "?";
}

// Records every call in order, as one line each, and answers from its fields.
// It hosts a run as a window does: the run's work on a thread of its own, and
// on the test's thread (the window's) a loop that runs what the run's thread
// hands over and calls `on_tick` every few milliseconds. Every call of the
// view that comes on another thread is a failure.
class FakeForm final : public FormView, public RunNotices {
 public:
  std::map<FormComboBox, Text> texts;
  std::map<FormComboBox, std::string> unicode_texts;  // UTF-8, where the toolkit has them
  std::map<FormComboBox, std::vector<Text>> lists;
  std::set<FormCheckBox> checked;
  FormOptions options;
  std::optional<Text> folder_to_pick;
  std::vector<std::string> log;
  std::function<void(HostedRun&)> on_tick;
  std::function<void(TextView text)> on_message;
  HostedRun* hosting = nullptr;       // while HostRun is in hand
  HostedRun* last_hosted = nullptr;   // the command's run, alive until it returns
  std::vector<Text> progress_titles;  // each hosted run's, read while it is hosted

  void HostRun(HostedRun& run) override {
    ExpectWindowThread();
    log.push_back("host run");
    progress_titles.emplace_back(run.ProgressTitle());
    hosting = &run;
    last_hosted = &run;
    bool ended = false;
    std::thread worker([&] {
      run.Work();
      std::lock_guard lock(mutex_);
      ended = true;
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    while (!ended) {
      changed_.wait_for(lock, std::chrono::milliseconds(2));
      while (!calls_.empty()) {
        const std::function<void()>* call = calls_.front();
        calls_.pop_front();
        lock.unlock();
        (*call)();
        lock.lock();
        ++calls_done_;
        changed_.notify_all();
      }
      if (on_tick) {
        lock.unlock();
        on_tick(run);
        lock.lock();
      }
    }
    lock.unlock();
    worker.join();
    hosting = nullptr;
    log.push_back("run ended");
  }
  void CallOnWindowThread(const std::function<void()>& call) override {
    if (std::this_thread::get_id() == window_thread_) {
      call();
      return;
    }
    std::unique_lock lock(mutex_);
    calls_.push_back(&call);
    const std::uint64_t mine = calls_done_ + calls_.size();
    changed_.notify_all();
    changed_.wait(lock, [&] { return calls_done_ >= mine; });
  }
  void CloseWindow() override {
    ExpectWindowThread();
    log.push_back("close");
  }

  void ShowMessage(TextView text, TextView title, MessageIcon icon) override {
    ExpectWindowThread();
    if (on_message) on_message(text);
    log.push_back("box [" + Text(title) + "] " + Text(text) +
                  (icon == MessageIcon::kError ? " (error icon)" : " (no icon)"));
  }
  void SetCaption(TextView caption) override { log.push_back("caption " + Text(caption)); }
  void SetLabel5Caption(TextView caption) override { log.push_back("label5 " + Text(caption)); }
  Text ComboText(FormComboBox box) const override {
    auto found = texts.find(box);
    return found == texts.end() ? Text() : found->second;
  }
  std::optional<std::string> ComboUnicodeText(FormComboBox box) const override {
    auto found = unicode_texts.find(box);
    if (found == unicode_texts.end()) return std::nullopt;
    return found->second;
  }
  void SetComboText(FormComboBox box, TextView text) override {
    texts[box] = Text(text);
    log.push_back(std::string("set ") + BoxName(box) + " " + Text(text));
  }
  void AppendToList(FormComboBox box, TextView item) override {
    lists[box].push_back(Text(item));
    log.push_back(std::string("append ") + BoxName(box) + " " + Text(item));
  }
  bool IsChecked(FormCheckBox box) const override { return checked.count(box) != 0; }
  FormOptions Options() const override { return options; }
  std::optional<Text> PickFolder(TextView prompt) override {
    log.push_back("pick " + Text(prompt));
    return folder_to_pick;
  }
  void SetBusy(bool busy) override { log.push_back(busy ? "busy on" : "busy off"); }
  void ReportMissingFolder() override { ShowMissingFolderBox(*this); }

 private:
  void ExpectWindowThread() const {
    EXPECT_EQ(std::this_thread::get_id(), window_thread_) << "a view call off the window thread";
  }

  const std::thread::id window_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<const std::function<void()>*> calls_;
  std::uint64_t calls_done_ = 0;
};

}  // namespace quillane::testing
