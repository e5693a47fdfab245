// Drives Quillane.exe from outside, the way a user and the system see it:
// finds Form1, reads its controls' texts, places and states, clicks its
// buttons, answers its message boxes, and reads the executable's resources.
//   window_test_client PATH\TO\Quillane.exe [gtest flags]

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring g_exe;

using namespace std::chrono_literals;

std::wstring Wide(const std::string& utf8) {
  int count =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), count);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                  0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), count,
                      nullptr, nullptr);
  return utf8;
}

// Texts are compared as UTF-8 so that failures print readably. A text that
// grows between the two messages (the progress box's count, refreshed while
// it is read) would come cut short in a buffer of its old length, so the
// buffer has room to spare, and a text that fills it is read again.
std::string Text(HWND window) {
  for (;;) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
      return "<hung>";
    std::wstring text(length + 64, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 5000, &copied))
      return "<hung>";
    if (copied + 1 < text.size()) {
      text.resize(copied);
      return Utf8(text);
    }
  }
}

std::string ClassOf(HWND window) {
  wchar_t name[64];
  int length = GetClassNameW(window, name, 64);
  return Utf8(std::wstring(name, static_cast<std::size_t>(length > 0 ? length : 0)));
}

LRESULT Send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &result);
  return static_cast<LRESULT>(result);
}

void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

struct ChildSearch {
  HWND parent;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectDirectChild(HWND child, LPARAM context) {
  auto* search = reinterpret_cast<ChildSearch*>(context);
  if (GetParent(child) == search->parent) search->found.push_back(child);
  return TRUE;
}

std::vector<HWND> DirectChildren(HWND parent) {
  ChildSearch search{parent, {}};
  EnumChildWindows(parent, CollectDirectChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

RECT ClientRectOf(HWND child, HWND parent) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

template <typename Predicate>
bool WaitFor(Predicate ready, std::chrono::milliseconds timeout = 20s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

struct OwnedWindowSearch {
  HWND owner;
  std::string class_name;  // empty: any class
  std::string title;       // empty: any title
  HWND found = nullptr;
};

BOOL CALLBACK MatchOwnedWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<OwnedWindowSearch*>(context);
  if (GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window) &&
      (search->class_name.empty() || ClassOf(window) == search->class_name) &&
      (search->title.empty() || Text(window) == search->title)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window owned by `owner`, of the class and with the
// title asked for.
HWND FindOwnedWindow(HWND owner, const std::string& class_name, const std::string& title) {
  OwnedWindowSearch search{owner, class_name, title};
  EnumWindows(MatchOwnedWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A visible dialog window (message box, folder browser) owned by `owner`,
// with `title` unless it is empty.
HWND FindOwnedDialog(HWND owner, const std::string& title) {
  return FindOwnedWindow(owner, "#32770", title);
}

struct Box {
  std::string text;
  bool has_icon = false;
};

Box ReadBox(HWND box) {
  Box read;
  read.text = Text(GetDlgItem(box, 0xFFFF));
  for (HWND child : DirectChildren(box)) {
    if (ClassOf(child) == "Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        IsWindowVisible(child) && Send(child, STM_GETICON) != 0) {
      read.has_icon = true;
    }
  }
  return read;
}

// Waits for the box, reads it, and presses its OK button.
std::optional<Box> AnswerBox(HWND owner, const std::string& title) {
  HWND box = nullptr;
  if (!WaitFor([&] { return (box = FindOwnedDialog(owner, title)) != nullptr; }))
    return std::nullopt;
  Box read = ReadBox(box);
  Click(GetDlgItem(box, IDOK));
  WaitFor([&] { return !IsWindow(box); }, 10s);
  return read;
}

std::vector<std::string> ListItems(HWND combo) {
  std::vector<std::string> items;
  LRESULT count = Send(combo, CB_GETCOUNT);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring item(static_cast<std::size_t>(Send(combo, CB_GETLBTEXTLEN, i)) + 1, L'\0');
    LRESULT length = Send(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    items.push_back(Utf8(item));
  }
  return items;
}

std::wstring TempFolderPath() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static int counter = 0;
  // Process ids repeat between runs under Wine, so a folder left by an
  // earlier run is skipped rather than reused.
  for (;;) {
    std::wstring path = std::wstring(base) + L"quillane-window-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
  }
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// The visible progress box over `owner`, found by its window class: a run's
// and an undo's have titles of their own.
HWND FindProgressBox(HWND owner) { return FindOwnedWindow(owner, "QuillaneProgress", ""); }

struct ProgressBoxSeen {
  std::string title;
  std::string files_done;  // its first line
  std::string folder;      // its second line
  HWND cancel = nullptr;
  std::string cancel_text;
};

ProgressBoxSeen ReadProgressBox(HWND box) {
  ProgressBoxSeen seen;
  seen.title = Text(box);
  std::vector<std::string> lines;
  for (HWND child : DirectChildren(box)) {
    if (ClassOf(child) == "Static") lines.push_back(Text(child));
    if (ClassOf(child) == "Button") {
      seen.cancel = child;
      seen.cancel_text = Text(child);
    }
  }
  if (lines.size() > 0) seen.files_done = lines[0];
  if (lines.size() > 1) seen.folder = lines[1];
  return seen;
}

// "已处理 N 个文件" with N > 0.
bool CountsSomeFilesDone(const std::string& line) {
  const std::string head = "已处理 ";
  const std::string tail = " 个文件";
  if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  return number.find_first_not_of("0123456789") == std::string::npos && number[0] != '0';
}

std::string Summary(int txt, int ini, int bat, int replaced) {
  return "共找到txt文件 " + std::to_string(txt) + " 个\r\n共找到ini文件 " + std::to_string(ini) +
         " 个\r\n共找到bat文件 " + std::to_string(bat) + " 个\r\n共替换 " +
         std::to_string(replaced) + " 处";
}

// Enough small files that a run lasts well past the progress box's delay
// under Wine, and is still far from done when it is cancelled.
constexpr int kLongRunFiles = 3000;

std::wstring TreeFileName(int index) {
  wchar_t name[16];
  std::swprintf(name, 16, L"f%04d.txt", index);
  return name;
}

void WriteTree(const std::wstring& folder, int files) {
  for (int i = 0; i < files; ++i) WriteFileBytes(folder + L"\\" + TreeFileName(i), "foo\n");
}

struct LeftAfterRun {
  int rewritten = 0;  // "bar\r\n" now, with its backup of "foo\r\n"
  int untouched = 0;  // "foo\n" still, without a backup
  // anything else: temporaries, half-done files, an undo folder of a run
  // that rewrote nothing
  std::vector<std::string> strays;
};

// What a run over WriteTree(folder, files) left. A run stopped part-way
// leaves each file either wholly rewritten or wholly as it was.
LeftAfterRun Inspect(const std::wstring& folder, int files) {
  LeftAfterRun left;
  std::vector<std::wstring> expected;
  for (int i = 0; i < files; ++i) {
    const std::wstring path = folder + L"\\" + TreeFileName(i);
    const std::wstring backup = path + L"\u5907\u4EFD";
    const std::string bytes = ReadFileBytes(path);
    const bool backed_up = GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES;
    expected.push_back(TreeFileName(i));
    if (bytes == "bar\r\n" && backed_up && ReadFileBytes(backup) == "foo\r\n") {
      ++left.rewritten;
      expected.push_back(TreeFileName(i) + L"\u5907\u4EFD");
    } else if (bytes == "foo\n" && !backed_up) {
      ++left.untouched;
    } else {
      left.strays.push_back(Utf8(path) + " (" + bytes + ")");
    }
  }
  // A run that gave files new versions kept their old ones for its undo.
  if (left.rewritten > 0) expected.push_back(L".quillane-undo");
  std::sort(expected.begin(), expected.end());
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      if (!std::binary_search(expected.begin(), expected.end(), name))
        left.strays.push_back(Utf8(name));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  return left;
}

// The preview window "预览" that Form1 owns, once it is up.
HWND FindPreviewWindow(HWND owner) { return FindOwnedWindow(owner, "QuillanePreview", ""); }

// The text of one cell of a list view in another process: the item it fills
// in must lie in that process's memory.
std::string ListViewCell(HWND list, int row, int column) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(list, &process_id);
  HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process_id);
  if (process == nullptr) return "<no access>";
  constexpr std::size_t kChars = 1024;
  auto* remote = static_cast<char*>(
      VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kChars * 2, MEM_COMMIT, PAGE_READWRITE));
  std::string text = "<no memory>";
  if (remote != nullptr) {
    LVITEMW item{};
    item.iSubItem = column;
    item.cchTextMax = kChars;
    item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
    WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
    LRESULT length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                  reinterpret_cast<LPARAM>(remote));
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    ReadProcessMemory(process, item.pszText, wide.data(), wide.size() * sizeof(wchar_t), nullptr);
    text = Utf8(wide);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  CloseHandle(process);
  return text;
}

// The preview's rows as shown, one "path|replacements|notes" each.
std::vector<std::string> PreviewRows(HWND list) {
  std::vector<std::string> rows;
  const LRESULT count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (int row = 0; row < count; ++row) {
    rows.push_back(ListViewCell(list, row, 0) + "|" + ListViewCell(list, row, 1) + "|" +
                   ListViewCell(list, row, 2));
  }
  return rows;
}

// Sends `message` to a window of another process with `value` copied into
// that process's memory and back: what a list view fills in must lie there.
template <typename Value>
LRESULT SendThroughRemote(HWND window, UINT message, WPARAM wparam, Value& value) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process_id);
  if (process == nullptr) return 0;
  LRESULT result = 0;
  void* remote = VirtualAllocEx(process, nullptr, sizeof value, MEM_COMMIT, PAGE_READWRITE);
  if (remote != nullptr) {
    WriteProcessMemory(process, remote, &value, sizeof value, nullptr);
    result = SendMessageW(window, message, wparam, reinterpret_cast<LPARAM>(remote));
    ReadProcessMemory(process, remote, &value, sizeof value, nullptr);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  CloseHandle(process);
  return result;
}

// Whether row `row` of a list view with check boxes is ticked.
bool IsTickedRow(HWND list, int row) {
  const auto state = static_cast<UINT>(
      SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
  return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

// A press and release of the left button at `at` in `window`'s client area.
void ClickAt(HWND window, POINT at) {
  const LPARAM place = MAKELPARAM(at.x, at.y);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, place);
  PostMessageW(window, WM_LBUTTONUP, 0, place);
}

// The middle of row `row`'s check box, as the list's own hit test finds it;
// {-1, -1} when it has none.
POINT CheckBoxOf(HWND list, int row) {
  RECT bounds{};
  bounds.left = LVIR_BOUNDS;
  SendThroughRemote(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), bounds);
  const int y = (bounds.top + bounds.bottom) / 2;
  int first = -1;
  int last = -1;
  for (int x = bounds.left; x < bounds.left + 60; ++x) {
    LVHITTESTINFO hit{};
    hit.pt = {x, y};
    SendThroughRemote(list, LVM_HITTEST, 0, hit);
    if (hit.iItem == row && (hit.flags & LVHT_ONITEMSTATEICON) != 0) {
      if (first < 0) first = x;
      last = x;
    }
  }
  if (first < 0) return {-1, -1};
  return {(first + last) / 2, y};
}

// A click on row `row` away from its check box: it selects the row.
void ClickRow(HWND list, int row) {
  RECT bounds{};
  bounds.left = LVIR_LABEL;
  SendThroughRemote(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), bounds);
  ClickAt(list, {bounds.left + 30, (bounds.top + bounds.bottom) / 2});
}

// A key pressed and let go while `window` has the focus.
void PressKey(HWND window, WPARAM key) {
  PostMessageW(window, WM_KEYDOWN, key, 1);
  PostMessageW(window, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

// The window with the keyboard focus in `window`'s thread.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus;
}

// Unticks row `by_mouse` of `list` with a click on its check box, then
// selects row `by_keys` with a click and unticks and ticks it again with
// Space: what a user does in either list of the preview.
void UntickByMouseThenToggleByKeys(HWND preview, HWND list, int by_mouse, int by_keys) {
  const POINT box = CheckBoxOf(list, by_mouse);
  ASSERT_GE(box.x, 0) << "no check box on row " << by_mouse;
  ClickAt(list, box);
  ASSERT_TRUE(WaitFor([&] { return !IsTickedRow(list, by_mouse); }));
  ClickRow(list, by_keys);
  ASSERT_TRUE(WaitFor([&] { return FocusOf(preview) == list; }));
  PressKey(list, VK_SPACE);
  ASSERT_TRUE(WaitFor([&] { return !IsTickedRow(list, by_keys); }));
  PressKey(list, VK_SPACE);
  ASSERT_TRUE(WaitFor([&] { return IsTickedRow(list, by_keys); }));
}

// A click on the list's header, over column `column` (its widths are the
// window's own: 380, 100, 80).
void ClickHeader(HWND list, int column) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int lefts[] = {0, 380, 480};
  LPARAM at = MAKELPARAM(lefts[column] + 20, 5);
  PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(header, WM_LBUTTONUP, 0, at);
}

// A click of the left button in the middle of `window`.
void ClickMiddleOf(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  ClickAt(window, {client.right / 2, client.bottom / 2});
}

// Types `text` into the edit of combo box `combo` over what it held, a
// character at a time, as the keyboard does.
void TypeInto(HWND combo, const std::wstring& text) {
  HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
  Send(edit, EM_SETSEL, 0, -1);
  PostMessageW(edit, WM_CHAR, VK_BACK, 1);
  for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
}

// The names in `folder`, hidden ones too, sorted.
std::vector<std::string> NamesIn(const std::wstring& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8(name));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The undo window "撤销" that Form1 owns, once it is up.
HWND FindUndoWindow(HWND owner) { return FindOwnedWindow(owner, "QuillaneUndo", ""); }

// The undo window's rows as shown, one "path|what happens to it" each, sorted.
std::vector<std::string> UndoRows(HWND list) {
  std::vector<std::string> rows;
  const LRESULT count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (int row = 0; row < count; ++row) {
    rows.push_back(ListViewCell(list, row, 0) + "|" + ListViewCell(list, row, 1));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string UndoSummary(int back, int left, int removed, int restored) {
  return "已撤销 " + std::to_string(back) + " 个文件\r\n" + std::to_string(left) +
         " 个文件在替换后已改动，未撤销\r\n删除备份 " + std::to_string(removed) + " 个，还原备份 " +
         std::to_string(restored) + " 个";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += item + " ";
  return joined;
}

const std::string kCaption = "Quillane工具";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + g_exe + L"\"";
    ASSERT_TRUE(CreateProcessW(g_exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process_));
    WaitForInputIdle(process_.hProcess, 10000);
    ASSERT_TRUE(WaitFor([&] {
      form_ = FindWindowW(L"TForm1", nullptr);
      DWORD owner_process = 0;
      if (form_ != nullptr) GetWindowThreadProcessId(form_, &owner_process);
      return form_ != nullptr && owner_process == process_.dwProcessId && IsWindowVisible(form_) &&
             Text(form_) == kCaption;
    })) << "Form1 did not appear";
    for (HWND child : DirectChildren(form_)) controls_.push_back(child);
    ASSERT_EQ(controls_.size(), 17u);
  }

  void TearDown() override {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      PostMessageW(form_, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
        TerminateProcess(process_.hProcess, 1);
    }
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }

  // The controls in the order of the layout (creation order).
  HWND Label5() const { return controls_[3]; }
  HWND Button1() const { return controls_[4]; }
  HWND Search() const { return controls_[5]; }
  HWND Replace() const { return controls_[6]; }
  HWND Folder() const { return controls_[7]; }
  HWND CheckBox(int n) const { return controls_[7 + n]; }
  HWND Button3() const { return controls_[12]; }
  HWND Button5() const { return controls_[13]; }
  HWND Button6() const { return controls_[14]; }
  HWND Button7() const { return controls_[15]; }
  HWND Button8() const { return controls_[16]; }

  // Waits until the form is disabled: a run is in hand.
  bool WaitForRunStart() {
    return WaitFor([&] { return !IsWindowEnabled(form_); }, 30s);
  }

  // Waits for the progress box, and until it counts some files done.
  HWND WaitForProgressBox() {
    HWND box = nullptr;
    WaitFor(
        [&] {
          box = FindProgressBox(form_);
          return box != nullptr && CountsSomeFilesDone(ReadProgressBox(box).files_done);
        },
        60s);
    return box;
  }

  // Waits for the summary, reads it, and presses OK; nullopt if none came.
  std::optional<Box> AnswerSummary() {
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = FindOwnedDialog(form_, "提示")) != nullptr; }, 120s))
      return std::nullopt;
    Box read = ReadBox(box);
    summary_owner_visible_ = IsWindowVisible(form_) != FALSE;
    progress_box_with_summary_ = FindProgressBox(form_) != nullptr;
    Click(GetDlgItem(box, IDOK));
    WaitFor([&] { return !IsWindow(box); }, 10s);
    return read;
  }

  bool summary_owner_visible_ = false;
  bool progress_box_with_summary_ = false;

  void StartRun(const std::wstring& folder, const std::string& search, const std::string& replace) {
    Send(Search(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(search).c_str()));
    Send(Replace(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(replace).c_str()));
    Send(Folder(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
    Click(Button1());
  }

  // Whether the command in hand ends with no summary: a run over no folder is
  // started, whose notice the window shows only once that command has
  // returned (its thread takes the click after it, or, while a summary is
  // up, inside that summary's loop), and no summary showed before the notice.
  // The notice's own run is left to TearDown.
  bool NextCommandComesWithoutASummary() {
    StartRun(L"", "", "");
    bool summary_seen = false;
    const bool notice = WaitFor([&] {
      summary_seen |= FindOwnedDialog(form_, "提示") != nullptr;
      return FindOwnedDialog(form_, "系统提示") != nullptr;
    });
    return notice && !summary_seen;
  }

  PROCESS_INFORMATION process_{};
  HWND form_ = nullptr;
  std::vector<HWND> controls_;
};

TEST_F(WindowTest, OpensAsLaidOut) {
  struct Expected {
    const char* class_name;
    int left, top, width, height;
    const char* text;
  } expected[] = {
      {"Static", 16, 8, 36, 12, "查找："},
      {"Static", 16, 53, 48, 12, "替换为："},
      {"Static", 16, 104, 72, 12, "所在文件夹："},
      {"Static", 120, 236, 265, 12, "一键盘同时替换(.txt .ini .bat三种格式的文件)"},
      {"Button", 288, 22, 89, 25, "全换"},
      {"ComboBox", 16, 24, 257, 20, ""},
      {"ComboBox", 16, 69, 257, 20, ""},
      {"ComboBox", 16, 120, 257, 20, "C:\\Downloads"},
      {"Button", 16, 160, 97, 17, "区分大小写"},
      {"Button", 16, 184, 97, 17, "保存备份"},
      {"Button", 16, 208, 97, 17, "仅替换字词"},
      {"Button", 16, 232, 97, 17, "包括子文件夹"},
      {"Button", 288, 118, 89, 25, "浏览"},
      {"Button", 288, 64, 89, 25, "关闭"},
      {"Button", 288, 160, 89, 25, "预览"},
      {"Button", 288, 196, 89, 25, "选项…"},
      {"Button", 288, 91, 89, 25, "撤销"},
  };
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(ClassOf(controls_[i]), expected[i].class_name);
    EXPECT_EQ(Text(controls_[i]), expected[i].text);
    RECT rect = ClientRectOf(controls_[i], form_);
    EXPECT_EQ(rect.left, expected[i].left);
    EXPECT_EQ(rect.top, expected[i].top);
    EXPECT_EQ(rect.right - rect.left, expected[i].width);
    EXPECT_EQ(rect.bottom - rect.top, expected[i].height);
  }
  EXPECT_EQ(Send(CheckBox(1), BM_GETCHECK), BST_CHECKED);
  EXPECT_EQ(Send(CheckBox(2), BM_GETCHECK), BST_CHECKED);
  EXPECT_EQ(Send(CheckBox(3), BM_GETCHECK), BST_UNCHECKED);
  EXPECT_EQ(Send(CheckBox(4), BM_GETCHECK), BST_UNCHECKED);
  for (HWND combo : {Search(), Replace(), Folder()}) EXPECT_EQ(Send(combo, CB_GETCOUNT), 0);
  EXPECT_EQ(Send(Search(), CB_GETITEMHEIGHT, 0), 12);
  EXPECT_FALSE(IsWindowEnabled(Button8())) << "no run of C:\\Downloads to undo";

  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(form_, nullptr), &focus));
  EXPECT_EQ(focus.hwndFocus, Button1());
}

// 撤销, disabled with nothing to undo, is passed over.
TEST_F(WindowTest, TabGoesThroughTheControlsInLayoutOrder) {
  const std::vector<HWND> expected = {Button1(),   Search(),    Replace(),   Folder(),  CheckBox(1),
                                      CheckBox(2), CheckBox(3), CheckBox(4), Button3(), Button5(),
                                      Button6(),   Button7(),   Button1()};
  std::vector<HWND> order = {Button1()};
  for (std::size_t step = 1; step < expected.size(); ++step) {
    order.push_back(GetNextDlgTabItem(form_, order.back(), FALSE));
  }
  EXPECT_EQ(order, expected);
}

TEST_F(WindowTest, HasAFixedFrameWithCloseOnlyCentredOnTheScreen) {
  LONG style = GetWindowLongW(form_, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  RECT client;
  GetClientRect(form_, &client);
  EXPECT_EQ(client.right, 392);
  EXPECT_EQ(client.bottom, 267);
  RECT frame;
  GetWindowRect(form_, &frame);
  EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
}

TEST_F(WindowTest, ReplaceAllShowsTheSummaryThenFillsTheLists) {
  std::wstring folder = TempFolderPath();
  WriteFileBytes(folder + L"\\a.txt", "foo\n");
  StartRun(folder, "foo", "bar");
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = FindOwnedDialog(form_, "提示")) != nullptr; }));
  Box summary = ReadBox(box);
  EXPECT_EQ(summary.text,
            "共找到txt文件 1 个\r\n共找到ini文件 0 个\r\n共找到bat文件 0 个\r\n共替换 1 处");
  EXPECT_FALSE(summary.has_icon);
  EXPECT_EQ(Send(Search(), CB_GETCOUNT), 0) << "the lists are filled only after the summary";
  Click(GetDlgItem(box, IDOK));
  ASSERT_TRUE(WaitFor([&] { return Send(Replace(), CB_GETCOUNT) == 1; }));
  EXPECT_EQ(ListItems(Search()), std::vector<std::string>{"foo"});
  EXPECT_EQ(ListItems(Replace()), std::vector<std::string>{"bar"});
  EXPECT_EQ(Send(Folder(), CB_GETCOUNT), 0);
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "bar\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt\u5907\u4EFD"), "foo\r\n");

  // The same texts again are listed twice.
  StartRun(folder, "foo", "bar");
  ASSERT_TRUE(AnswerBox(form_, "提示"));
  ASSERT_TRUE(WaitFor([&] { return Send(Replace(), CB_GETCOUNT) == 2; }));
  EXPECT_EQ(ListItems(Search()), (std::vector<std::string>{"foo", "foo"}));
}

TEST_F(WindowTest, OptionsSetPatternMasksExclusionsAndTheBlueLabel) {
  std::wstring folder = TempFolderPath();
  CreateDirectoryW((folder + L"\\skip").c_str(), nullptr);
  WriteFileBytes(folder + L"\\a.cfg", "foo\n");
  WriteFileBytes(folder + L"\\skip\\b.cfg", "foo\n");
  WriteFileBytes(folder + L"\\c.txt", "foo\n");
  Click(Button7());
  HWND dialog = nullptr;
  ASSERT_TRUE(
      WaitFor([&] { return (dialog = FindOwnedWindow(form_, "QuillaneOptions", "选项")); }));
  EXPECT_FALSE(IsWindowEnabled(form_));
  EXPECT_EQ(Text(GetDlgItem(dialog, 402)), "*.txt;*.ini;*.bat");
  Send(GetDlgItem(dialog, 402), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"*.cfg"));
  Send(GetDlgItem(dialog, 403), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"skip"));
  Click(GetDlgItem(dialog, IDOK));
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog) && IsWindowEnabled(form_); }));
  EXPECT_EQ(Text(Label5()), "一键盘同时替换(*.cfg的文件)");

  Send(CheckBox(4), BM_CLICK);
  StartRun(folder, "foo", "bar");
  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text, "共找到cfg文件 1 个\r\n共替换 1 处");
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.cfg"), "bar\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\skip\\b.cfg"), "foo\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\c.txt"), "foo\n");

  // This build has no regular expressions: a pattern is refused with the
  // error box before anything is opened.
  Click(Button7());
  ASSERT_TRUE(
      WaitFor([&] { return (dialog = FindOwnedWindow(form_, "QuillaneOptions", "选项")); }));
  EXPECT_EQ(Text(GetDlgItem(dialog, 402)), "*.cfg");
  Send(GetDlgItem(dialog, 400), BM_CLICK);
  Click(GetDlgItem(dialog, IDOK));
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog) && IsWindowEnabled(form_); }));
  StartRun(folder, "ba(r", "x");
  HWND error = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (error = FindOwnedDialog(form_, "Quillane")) != nullptr; }));
  EXPECT_EQ(ReadBox(error).text.rfind("正则表达式有误：", 0), 0u) << ReadBox(error).text;
  Click(GetDlgItem(error, IDOK));
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.cfg"), "bar\r\n");
}

TEST_F(WindowTest, EmptyFolderBoxGivesThreeNoticesThenZeros) {
  StartRun(L"", "x", "");
  for (int notice = 0; notice < 3; ++notice) {
    std::optional<Box> box = AnswerBox(form_, "系统提示");
    ASSERT_TRUE(box) << "notice " << notice;
    EXPECT_EQ(box->text, "目录不存在!");
    EXPECT_TRUE(box->has_icon);
  }
  std::optional<Box> summary = AnswerBox(form_, "提示");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text,
            "共找到txt文件 0 个\r\n共找到ini文件 0 个\r\n共找到bat文件 0 个\r\n共替换 0 处");
  ASSERT_TRUE(WaitFor([&] { return Send(Replace(), CB_GETCOUNT) == 1; }));
  EXPECT_EQ(ListItems(Search()), std::vector<std::string>{"x"});
  EXPECT_EQ(ListItems(Replace()), std::vector<std::string>{""});
}

TEST_F(WindowTest, EnterOnTheFocusedButton1StartsARunAndFocusComesBack) {
  Send(Folder(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  PostMessageW(Button1(), WM_KEYDOWN, VK_RETURN, 0);
  for (int notice = 0; notice < 3; ++notice) ASSERT_TRUE(AnswerBox(form_, "系统提示")) << notice;
  ASSERT_TRUE(AnswerBox(form_, "提示"));
  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  ASSERT_TRUE(WaitFor(
      [&] {
        return GetGUIThreadInfo(GetWindowThreadProcessId(form_, nullptr), &focus) &&
               focus.hwndFocus == Button1();
      },
      5s));
}

TEST_F(WindowTest, ReadOnlyFileShowsTheErrorBoxAndNoSummary) {
  std::wstring folder = TempFolderPath();
  std::wstring file = folder + L"\\a.txt";
  WriteFileBytes(file, "foo\n");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  StartRun(folder, "foo", "bar");
  std::optional<Box> error = AnswerBox(form_, "Quillane");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->has_icon);
  EXPECT_NE(error->text.find(Utf8(file)), std::string::npos) << error->text;
  ASSERT_FALSE(error->text.empty());
  EXPECT_EQ(error->text.back(), '.');
  EXPECT_EQ(Send(Search(), CB_GETCOUNT), 0);
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(file), "foo\n");
  // The window is still usable, and the command ended with the error box.
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(form_); }));
  EXPECT_TRUE(NextCommandComesWithoutASummary());
}

TEST_F(WindowTest, BrowseCancelledChangesNothing) {
  Click(Button3());
  HWND browser = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (browser = FindOwnedDialog(form_, "")) != nullptr; }));
  bool has_prompt = false;
  for (HWND child : DirectChildren(browser)) has_prompt |= Text(child) == "选择文件夹...";
  EXPECT_TRUE(has_prompt);
  EXPECT_FALSE(IsWindowEnabled(form_)) << "the browser is modal";
  PostMessageW(browser, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(browser); }));
  EXPECT_EQ(Text(Folder()), "C:\\Downloads");
  EXPECT_EQ(Send(Folder(), CB_GETCOUNT), 0);
}

TEST_F(WindowTest, BrowseConfirmedTwiceListsThePathTwice) {
  for (int round = 0; round < 2; ++round) {
    Click(Button3());
    HWND browser = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (browser = FindOwnedDialog(form_, "")) != nullptr; }));
    PostMessageW(browser, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(browser); }));
  }
  ASSERT_TRUE(WaitFor([&] { return Send(Folder(), CB_GETCOUNT) == 2; }));
  std::vector<std::string> items = ListItems(Folder());
  EXPECT_FALSE(items[0].empty());
  EXPECT_EQ(items[0], items[1]);
  EXPECT_EQ(Text(Folder()), items[0]);
}

TEST_F(WindowTest, CloseButtonEndsTheProgram) {
  Click(Button5());
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, 10000), WAIT_OBJECT_0);
}

// The progress box, watched for while a run goes on, and the run's own time
// when it first showed, at most: the time since the watch began (before the
// click), less the time each notice was seen open before its OK was clicked
// (within the time the window counts as the notice's).
class ProgressBoxWatch {
 public:
  // The window's delay before its progress box (commands/hosted_run.h).
  static constexpr std::chrono::milliseconds kDelay{500};

  void Look(HWND form) {
    if (!run_time_at_box_ && FindProgressBox(form) != nullptr) {
      run_time_at_box_ = std::chrono::steady_clock::now() - started_ - notices_open_;
    }
  }
  void NoticeWasOpen(std::chrono::steady_clock::duration open) { notices_open_ += open; }
  // Waits, watching, for the box of `title` that `form` owns; null if none came.
  HWND WaitForBox(HWND form, const std::string& title) {
    HWND box = nullptr;
    WaitFor([&] {
      Look(form);
      return (box = FindOwnedDialog(form, title)) != nullptr;
    });
    return box;
  }
  // Whatever the machine's load: no box before the run's own time reached
  // the delay.
  bool OnlyAfterItsDelay() const { return !run_time_at_box_ || *run_time_at_box_ >= kDelay; }

 private:
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration notices_open_{};
  std::optional<std::chrono::steady_clock::duration> run_time_at_box_;
};

// A run of one file, and one of a missing folder whose three notices are each
// left open for longer than the box's delay: the run waits for them, but they
// do not count as its time. A short run ends before its box is due; how
// short it is depends on the machine, so what is checked is what holds on
// any: no box before the run's own time has reached the delay.
TEST_F(WindowTest, ShortRunShowsNoProgressBox) {
  std::wstring folder = TempFolderPath();
  WriteFileBytes(folder + L"\\a.txt", "foo\n");
  {
    ProgressBoxWatch watch;
    StartRun(folder, "foo", "bar");
    HWND summary = watch.WaitForBox(form_, "提示");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(ReadBox(summary).text, Summary(1, 0, 0, 1));
    EXPECT_TRUE(watch.OnlyAfterItsDelay());
    Click(GetDlgItem(summary, IDOK));
    ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(form_); }));
  }

  ProgressBoxWatch watch;
  StartRun(folder + L"\\missing", "foo", "bar");
  for (int notice = 0; notice < 3; ++notice) {
    HWND box = watch.WaitForBox(form_, "系统提示");
    ASSERT_NE(box, nullptr) << "notice " << notice;
    const auto shown = std::chrono::steady_clock::now();
    WaitFor(
        [&] {
          watch.Look(form_);
          return std::chrono::steady_clock::now() - shown > 800ms;
        },
        2s);
    watch.NoticeWasOpen(std::chrono::steady_clock::now() - shown);
    Click(GetDlgItem(box, IDOK));
    ASSERT_TRUE(WaitFor([&] {
      watch.Look(form_);
      return !IsWindow(box);
    }));
  }
  HWND summary = watch.WaitForBox(form_, "提示");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(ReadBox(summary).text, Summary(0, 0, 0, 0));
  EXPECT_TRUE(watch.OnlyAfterItsDelay());
  Click(GetDlgItem(summary, IDOK));
}

TEST_F(WindowTest, PreviewListsTheFilesSortsThemAndWritesNothing) {
  std::wstring folder = TempFolderPath();
  CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
  WriteFileBytes(folder + L"\\a.txt", "foo\nFOO foo");
  WriteFileBytes(folder + L"\\b.bat", "echo foo foo foo\r\n");
  WriteFileBytes(folder + L"\\c.ini", "nothing\n");
  WriteFileBytes(folder + L"\\d.txt", "nothing\r\n");
  WriteFileBytes(folder + L"\\sub\\e.txt", "foo\r\n");
  WriteFileBytes(folder + L"\\r.txt", "foo\r\n");
  SetFileAttributesW((folder + L"\\r.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  Send(CheckBox(4), BM_SETCHECK, BST_CHECKED);
  Send(Search(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"foo"));
  Send(Replace(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"bar"));
  Send(Folder(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  RECT form_before;
  GetWindowRect(form_, &form_before);
  Click(Button6());

  HWND preview = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (preview = FindPreviewWindow(form_)) != nullptr; }));
  EXPECT_EQ(Text(preview), "预览");
  EXPECT_FALSE(IsWindowEnabled(form_)) << "the preview window is modal";
  EXPECT_EQ(Text(GetDlgItem(preview, 300)), "预览：未改动任何文件\r\n" + Summary(4, 1, 1, 7));
  HWND list = GetDlgItem(preview, 301);
  EXPECT_EQ(ClassOf(list), "SysListView32");
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & LVS_OWNERDATA) << "a virtual list";
  // Wine's list view asks for no such tip, so only that the list asks is seen.
  EXPECT_TRUE(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_INFOTIP)
      << "its rows tip their full path";
  EXPECT_EQ(Text(GetDlgItem(preview, 302)), "全换");
  EXPECT_EQ(Text(GetDlgItem(preview, IDCANCEL)), "关闭");
  std::vector<std::string> rows = PreviewRows(list);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"a.txt|替换 2 处|", "b.bat|替换 3 处|",
                                            "c.ini|替换 0 处|仅换行", "r.txt|替换 1 处|只读",
                                            "sub\\e.txt|替换 1 处|"}));
  // By the replacements, up, then down with a second click.
  ClickHeader(list, 1);
  ASSERT_TRUE(WaitFor([&] { return ListViewCell(list, 0, 1) == "替换 0 处"; }, 5s));
  ClickHeader(list, 1);
  ASSERT_TRUE(WaitFor([&] { return ListViewCell(list, 0, 1) == "替换 3 处"; }, 5s));
  ClickHeader(list, 0);
  ASSERT_TRUE(WaitFor([&] { return ListViewCell(list, 0, 0) == "a.txt"; }, 5s));
  EXPECT_EQ(ListViewCell(list, 4, 0), "sub\\e.txt");

  PostMessageW(GetDlgItem(preview, IDCANCEL), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(preview); }));
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(form_); }));
  EXPECT_FALSE(FindOwnedDialog(form_, "提示"));
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "foo\nFOO foo");
  EXPECT_EQ(ReadFileBytes(folder + L"\\b.bat"), "echo foo foo foo\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\c.ini"), "nothing\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt\u5907\u4EFD"), "<missing>");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  int entries = 0;
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) ++entries;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(entries, 6) << "nothing created";
  EXPECT_EQ(Send(Search(), CB_GETCOUNT), 0);
  RECT form_after;
  GetWindowRect(form_, &form_after);
  EXPECT_TRUE(EqualRect(&form_before, &form_after));
  SetFileAttributesW((folder + L"\\r.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowTest, PreviewReplaceAllRunsWithTheSameSettings) {
  std::wstring folder = TempFolderPath();
  WriteFileBytes(folder + L"\\a.txt", "foo\r\n");
  WriteFileBytes(folder + L"\\b.txt", "bar\r\n");
  WriteFileBytes(folder + L"\\c.ini", "x\n");
  Send(Search(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"foo"));
  Send(Replace(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"bar"));
  Send(Folder(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  Click(Button6());
  HWND preview = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (preview = FindPreviewWindow(form_)) != nullptr; }));
  std::vector<std::string> rows = PreviewRows(GetDlgItem(preview, 301));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"a.txt|替换 1 处|", "c.ini|替换 0 处|仅换行"}));
  PostMessageW(GetDlgItem(preview, 302), BM_CLICK, 0, 0);
  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text, Summary(2, 1, 0, 1));
  EXPECT_FALSE(IsWindow(preview));
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "bar\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\b.txt"), "bar\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\c.ini"), "x\r\n");
  ASSERT_TRUE(WaitFor([&] { return Send(Search(), CB_GETCOUNT) == 1; }));
  EXPECT_EQ(ListItems(Search()), std::vector<std::string>{"foo"});
}

// Files and changes ticked and unticked by mouse and keyboard, then "全换":
// exactly the ticked changes of the ticked files are made, a file edited
// after the preview is left and named in the summary.
TEST_F(WindowTest, PreviewAppliesExactlyTheTickedChanges) {
  std::wstring folder = TempFolderPath();
  WriteFileBytes(folder + L"\\a.txt", "foo 1\r\nfoo 2\r\nfoo 3\r\n");
  WriteFileBytes(folder + L"\\b.txt", "foo\r\n");
  WriteFileBytes(folder + L"\\c.txt", "foo\r\n");
  WriteFileBytes(folder + L"\\d.txt", "foo\r\n");
  WriteFileBytes(folder + L"\\e.txt", "foo\r\n");
  Send(CheckBox(2), BM_SETCHECK, BST_UNCHECKED);  // no backups to look past
  Send(Search(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"foo"));
  Send(Replace(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"bar"));
  Send(Folder(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  Click(Button6());
  HWND preview = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (preview = FindPreviewWindow(form_)) != nullptr; }));
  HWND files = GetDlgItem(preview, 301);
  HWND changes = GetDlgItem(preview, 303);
  ASSERT_NE(changes, nullptr);
  EXPECT_EQ(ClassOf(changes), "SysListView32");
  ClickHeader(files, 0);
  ASSERT_TRUE(WaitFor([&] { return ListViewCell(files, 0, 0) == "a.txt"; }));
  ASSERT_EQ(Send(files, LVM_GETITEMCOUNT), 5);
  for (int row = 0; row < 5; ++row) EXPECT_TRUE(IsTickedRow(files, row)) << row;

  // a.txt's changes, below the files once it is selected.
  ClickRow(files, 0);
  ASSERT_TRUE(WaitFor([&] { return Send(changes, LVM_GETITEMCOUNT) == 3; }));
  EXPECT_EQ(ListViewCell(changes, 1, 0), "2");
  EXPECT_EQ(ListViewCell(changes, 1, 1), "foo 2");
  EXPECT_EQ(ListViewCell(changes, 1, 2), "bar 2");
  RECT files_place = ClientRectOf(files, preview);
  RECT changes_place = ClientRectOf(changes, preview);
  EXPECT_GE(changes_place.top, files_place.bottom) << "the changes are below the files";
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(IsTickedRow(changes, row)) << row;
  // Its second change unticked by mouse, its third by keyboard, then ticked
  // again and unticked once more by a second press and a click.
  ASSERT_NO_FATAL_FAILURE(UntickByMouseThenToggleByKeys(preview, changes, 1, 2));
  EXPECT_EQ(ListViewCell(files, 0, 1), "替换 2 处") << "the count follows the ticks";
  ClickAt(changes, CheckBoxOf(changes, 2));
  ASSERT_TRUE(WaitFor([&] { return !IsTickedRow(changes, 2); }));
  EXPECT_TRUE(IsTickedRow(changes, 0));
  EXPECT_TRUE(IsTickedRow(files, 0)) << "a file stays ticked with some changes unticked";
  EXPECT_EQ(ListViewCell(files, 0, 1), "替换 1 处");

  // b.txt unticked by mouse; c.txt unticked by keyboard, ticked again, and
  // Enter there opens its changes without closing the window.
  ASSERT_NO_FATAL_FAILURE(UntickByMouseThenToggleByKeys(preview, files, 1, 2));
  EXPECT_EQ(ListViewCell(files, 1, 1), "替换 0 处") << "an unticked file gets nothing";
  EXPECT_EQ(ListViewCell(files, 2, 1), "替换 1 处");
  PressKey(files, VK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return FocusOf(preview) == changes; }));
  EXPECT_EQ(Send(changes, LVM_GETITEMCOUNT), 1);
  EXPECT_EQ(ListViewCell(changes, 0, 1), "foo");
  EXPECT_TRUE(IsWindow(preview)) << "Enter is no 关闭";
  // The first file's ticks are kept while another is open.
  ClickRow(files, 0);
  ASSERT_TRUE(WaitFor([&] { return Send(changes, LVM_GETITEMCOUNT) == 3; }));
  EXPECT_TRUE(IsTickedRow(changes, 0));
  EXPECT_FALSE(IsTickedRow(changes, 1));
  EXPECT_FALSE(IsTickedRow(changes, 2));

  // d.txt changed since the preview read it; f.txt is new.
  WriteFileBytes(folder + L"\\d.txt", "foo edited\r\n");
  WriteFileBytes(folder + L"\\f.txt", "foo\r\n");
  PostMessageW(GetDlgItem(preview, 302), BM_CLICK, 0, 0);
  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text, Summary(6, 0, 0, 3) + "\r\nd.txt：预览后已改动，未替换");
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "bar 1\r\nfoo 2\r\nfoo 3\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\b.txt"), "foo\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\c.txt"), "bar\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\d.txt"), "foo edited\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\e.txt"), "bar\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\f.txt"), "foo\r\n");
}

// 撤销 follows the folder in the box: looked at again when its text is typed
// or set from outside, and after each command.
TEST_F(WindowTest, UndoButtonIsEnabledWhileTheFolderHasARunToUndo) {
  std::wstring folder = TempFolderPath();
  std::wstring elsewhere = TempFolderPath();
  WriteFileBytes(folder + L"\\a.txt", "foo\r\n");
  TypeInto(Folder(), folder);
  ASSERT_TRUE(WaitFor([&] { return Text(Folder()) == Utf8(folder); }));
  EXPECT_FALSE(IsWindowEnabled(Button8()));
  StartRun(folder, "foo", "bar");
  ASSERT_TRUE(AnswerSummary());
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(Button8()) != FALSE; }));
  EXPECT_EQ(GetNextDlgTabItem(form_, Button7(), FALSE), Button8()) << "the last in tab order";

  TypeInto(Folder(), elsewhere);
  ASSERT_TRUE(WaitFor([&] { return Text(Folder()) == Utf8(elsewhere); }));
  ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(Button8()); }));
  Send(Folder(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(Button8()) != FALSE; }));

  Click(Button8());
  HWND undo = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (undo = FindUndoWindow(form_)) != nullptr; }));
  Click(GetDlgItem(undo, 313));
  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text, UndoSummary(1, 0, 1, 0));
  ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(Button8()); })) << "nothing left to undo";
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "foo\r\n");
}

// By mouse: the undo window shows the run and what its undo does, touching
// nothing; its 撤销 puts every file back byte for byte and takes the run's
// backups away, or gives a replaced backup its old version back.
TEST_F(WindowTest, UndoWindowShowsTheUndoAndUndoPutsTheFilesBack) {
  std::wstring folder = TempFolderPath();
  CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
  WriteFileBytes(folder + L"\\a.txt", "foo\nFOO foo");
  WriteFileBytes(folder + L"\\sub\\b.ini", "foo\r\n");
  WriteFileBytes(folder + L"\\sub\\b.ini\u5907\u4EFD", "older\r\n");
  Send(CheckBox(4), BM_SETCHECK, BST_CHECKED);
  StartRun(folder, "foo", "bar");
  std::optional<Box> run_summary = AnswerSummary();
  ASSERT_TRUE(run_summary);
  EXPECT_EQ(run_summary->text, Summary(1, 1, 0, 3));
  ASSERT_EQ(ReadFileBytes(folder + L"\\a.txt"), "bar\r\nFOO bar\r\n");
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(Button8()) != FALSE; }));
  RECT form_before;
  GetWindowRect(form_, &form_before);

  ClickMiddleOf(Button8());
  HWND undo = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (undo = FindUndoWindow(form_)) != nullptr; }));
  EXPECT_EQ(Text(undo), "撤销");
  EXPECT_FALSE(IsWindowEnabled(form_)) << "the undo window is modal";
  EXPECT_EQ(Text(GetDlgItem(undo, 310)),
            "替换：foo → bar\r\n选项：区分大小写，保存备份，包括子文件夹");
  const std::string undone = UndoSummary(2, 0, 1, 1);
  const std::string top = Text(GetDlgItem(undo, 311));
  const std::string head = "预览：未改动任何文件\r\n" + undone + "\r\n旧版本共占 ";
  EXPECT_EQ(top.compare(0, head.size(), head), 0) << top;
  EXPECT_GE(top.size(), head.size() + std::string(" 字节").size()) << top;
  EXPECT_EQ(top.substr(top.size() - std::string(" 字节").size()), " 字节") << top;
  HWND list = GetDlgItem(undo, 312);
  EXPECT_EQ(ClassOf(list), "SysListView32");
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & LVS_OWNERDATA) << "a virtual list";
  // Wine's list view asks for no such tip, so only that the list asks is seen.
  EXPECT_TRUE(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_INFOTIP)
      << "its rows tip their full path";
  EXPECT_EQ(UndoRows(list),
            (std::vector<std::string>{"a.txt|还原", "a.txt备份|删除备份", "sub\\b.ini|还原",
                                      "sub\\b.ini备份|还原备份"}));
  EXPECT_EQ(Text(GetDlgItem(undo, 313)), "撤销");
  EXPECT_EQ(Text(GetDlgItem(undo, IDCANCEL)), "关闭");
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "bar\r\nFOO bar\r\n") << "touched before 撤销";

  ClickMiddleOf(GetDlgItem(undo, 313));
  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text, undone);
  EXPECT_FALSE(summary->has_icon);
  EXPECT_FALSE(IsWindow(undo));
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "foo\nFOO foo");
  EXPECT_EQ(ReadFileBytes(folder + L"\\sub\\b.ini"), "foo\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\sub\\b.ini\u5907\u4EFD"), "older\r\n");
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(NamesIn(folder + L"\\sub"), (std::vector<std::string>{"b.ini", "b.ini备份"}));
  ASSERT_TRUE(WaitFor([&] { return !IsWindowEnabled(Button8()); }));
  RECT form_after;
  GetWindowRect(form_, &form_after);
  EXPECT_TRUE(EqualRect(&form_before, &form_after));
}

// By keyboard: Escape closes the undo window with nothing done; a file
// edited between the run and the undo keeps its edit, and the undo's list
// and summary say so.
TEST_F(WindowTest, UndoLeavesAFileEditedSinceTheRun) {
  std::wstring folder = TempFolderPath();
  WriteFileBytes(folder + L"\\a.txt", "foo\r\n");
  WriteFileBytes(folder + L"\\b.txt", "foo\r\n");
  Send(CheckBox(2), BM_SETCHECK, BST_UNCHECKED);  // no backups
  StartRun(folder, "foo", "bar");
  ASSERT_TRUE(AnswerSummary());
  WriteFileBytes(folder + L"\\b.txt", "edited\r\n");
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(Button8()) != FALSE; }));

  Click(Button8());
  HWND undo = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (undo = FindUndoWindow(form_)) != nullptr; }));
  PressKey(GetDlgItem(undo, IDCANCEL), VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(undo) && IsWindowEnabled(form_); }));
  EXPECT_EQ(FindOwnedDialog(form_, ""), nullptr) << "nothing to show after 关闭";
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "bar\r\n");
  EXPECT_TRUE(IsWindowEnabled(Button8()));

  Click(Button8());
  ASSERT_TRUE(WaitFor([&] { return (undo = FindUndoWindow(form_)) != nullptr; }));
  HWND list = GetDlgItem(undo, 312);
  EXPECT_EQ(UndoRows(list), (std::vector<std::string>{"a.txt|还原", "b.txt|已改动，未撤销"}));
  // From the list, Tab goes on to 撤销, and Enter presses it.
  ClickRow(list, 0);
  ASSERT_TRUE(WaitFor([&] { return FocusOf(undo) == list; }));
  PressKey(list, VK_TAB);
  ASSERT_TRUE(WaitFor([&] { return FocusOf(undo) == GetDlgItem(undo, 313); }));
  PressKey(GetDlgItem(undo, 313), VK_RETURN);
  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text, UndoSummary(1, 1, 0, 0));
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "foo\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\b.txt"), "edited\r\n");
}

// A long undo shows the progress box; its cancel stops the undo between two
// files: those put back stay back, the others keep the run's version, and
// the next undo goes on with them.
TEST_F(WindowTest, LongUndoShowsTheProgressBoxAndCancels) {
  std::wstring folder = TempFolderPath();
  WriteTree(folder, kLongRunFiles);
  Send(CheckBox(2), BM_SETCHECK, BST_UNCHECKED);  // no backups: the files alone
  StartRun(folder, "foo", "bar");
  std::optional<Box> run_summary = AnswerSummary();
  ASSERT_TRUE(run_summary);
  ASSERT_EQ(run_summary->text, Summary(kLongRunFiles, 0, 0, kLongRunFiles));
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(Button8()) != FALSE; }));
  Click(Button8());
  HWND undo = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (undo = FindUndoWindow(form_)) != nullptr; }, 120s));
  Click(GetDlgItem(undo, 313));
  HWND box = WaitForProgressBox();
  ASSERT_NE(box, nullptr) << "no progress box counting files";
  const ProgressBoxSeen seen = ReadProgressBox(box);
  EXPECT_EQ(seen.title, "正在撤销");
  EXPECT_EQ(seen.folder, Utf8(folder));
  EXPECT_EQ(seen.cancel_text, "取消");
  EXPECT_FALSE(IsWindowEnabled(form_)) << "the box is modal";
  Click(seen.cancel);
  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary) << "no summary after cancel";
  int back = 0;
  int left = 0;
  std::vector<std::string> strays;
  for (int i = 0; i < kLongRunFiles; ++i) {
    const std::string bytes = ReadFileBytes(folder + L"\\" + TreeFileName(i));
    if (bytes == "foo\n") {
      ++back;
    } else if (bytes == "bar\r\n") {
      ++left;
    } else {
      strays.push_back(Utf8(TreeFileName(i)) + " (" + bytes + ")");
    }
  }
  EXPECT_TRUE(strays.empty()) << Joined(strays);
  EXPECT_GT(back, 0);
  EXPECT_GT(left, 0) << "the undo was not cancelled";
  EXPECT_EQ(summary->text, "撤销已取消\r\n" + UndoSummary(back, 0, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(Button8()) != FALSE; })) << "the run is kept";

  Click(Button8());
  ASSERT_TRUE(WaitFor([&] { return (undo = FindUndoWindow(form_)) != nullptr; }, 120s));
  Click(GetDlgItem(undo, 313));
  summary = AnswerSummary();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->text, UndoSummary(left, 0, 0, 0));
  const LeftAfterRun after = Inspect(folder, kLongRunFiles);
  EXPECT_EQ(after.untouched, kLongRunFiles) << Joined(after.strays);
  EXPECT_TRUE(after.strays.empty()) << Joined(after.strays);
}

// The files and their changes share the height through the bar between
// them: dragged, it gives one list the other's room, kept in proportion when
// the window is resized, neither list going below a few rows. A file edited
// since the preview, its changes kept or not, lists none and says so above
// the list.
TEST_F(WindowTest, PreviewListsShareTheHeightAndAFileEditedSinceSaysSo) {
  std::wstring folder = TempFolderPath();
  std::string many;  // more changes than the preview keeps of a file
  for (int line = 1; line <= 40; ++line) many += "foo " + std::to_string(line) + "\r\n";
  WriteFileBytes(folder + L"\\a.txt", many);
  WriteFileBytes(folder + L"\\b.txt", "foo\r\n");
  Send(CheckBox(2), BM_SETCHECK, BST_UNCHECKED);
  Send(Search(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"foo"));
  Send(Replace(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"bar"));
  Send(Folder(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  Click(Button6());
  HWND preview = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (preview = FindPreviewWindow(form_)) != nullptr; }));
  HWND files = GetDlgItem(preview, 301);
  HWND changes = GetDlgItem(preview, 303);
  HWND note = GetDlgItem(preview, 304);
  ASSERT_NE(note, nullptr);
  ClickHeader(files, 0);
  ASSERT_TRUE(WaitFor([&] { return ListViewCell(files, 0, 0) == "a.txt"; }));
  ClickRow(files, 0);
  ASSERT_TRUE(WaitFor([&] { return Send(changes, LVM_GETITEMCOUNT) == 40; }));
  EXPECT_FALSE(IsWindowVisible(note));

  const RECT files_at_first = ClientRectOf(files, preview);
  const RECT changes_at_first = ClientRectOf(changes, preview);
  const int x = (files_at_first.left + files_at_first.right) / 2;
  auto drag_bar = [&](int from_y, int to_y) {
    PostMessageW(preview, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, from_y));
    PostMessageW(preview, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, to_y));
    PostMessageW(preview, WM_LBUTTONUP, 0, MAKELPARAM(x, to_y));
  };
  const int bar = (files_at_first.bottom + changes_at_first.top) / 2;
  drag_bar(bar, bar + 60);
  ASSERT_TRUE(WaitFor([&] {
    return ClientRectOf(files, preview).bottom == files_at_first.bottom + 60;
  })) << ClientRectOf(files, preview).bottom;
  RECT files_dragged = ClientRectOf(files, preview);
  RECT changes_dragged = ClientRectOf(changes, preview);
  EXPECT_EQ(changes_dragged.top, changes_at_first.top + 60);
  EXPECT_EQ(changes_dragged.bottom, changes_at_first.bottom);
  EXPECT_EQ(files_dragged.top, files_at_first.top);
  // A click in a list is no drag.
  PostMessageW(preview, WM_MOUSEMOVE, 0, MAKELPARAM(x, bar + 100));
  ClickRow(files, 1);
  ASSERT_TRUE(WaitFor([&] { return Send(changes, LVM_GETITEMCOUNT) == 1; }));
  EXPECT_EQ(ClientRectOf(files, preview).bottom, files_dragged.bottom);

  // 100 higher: both lists grow, in the proportion the bar left.
  const auto files_share = [&] {
    const RECT above = ClientRectOf(files, preview);
    const RECT below = ClientRectOf(changes, preview);
    return static_cast<double>(above.bottom - above.top) /
           ((above.bottom - above.top) + (below.bottom - below.top));
  };
  const double share = files_share();
  RECT outer;
  GetWindowRect(preview, &outer);
  SetWindowPos(preview, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + 100,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(WaitFor(
      [&] { return ClientRectOf(changes, preview).bottom == changes_dragged.bottom + 100; }));
  EXPECT_GT(ClientRectOf(files, preview).bottom, files_dragged.bottom);
  EXPECT_NEAR(files_share(), share, 0.02);
  // a.txt edited: opened again, it lists nothing and says why.
  WriteFileBytes(folder + L"\\a.txt", "foo edited\r\n");
  ClickRow(files, 0);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(note); }));
  EXPECT_EQ(Text(note), "预览后已改动，未替换");
  EXPECT_EQ(Send(changes, LVM_GETITEMCOUNT), 0);
  const RECT note_place = ClientRectOf(note, preview);
  EXPECT_GE(note_place.top, ClientRectOf(files, preview).bottom);
  EXPECT_LE(note_place.bottom, ClientRectOf(changes, preview).top) << "the note is above them";
  ClickRow(files, 1);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(note); }));
  EXPECT_EQ(Send(changes, LVM_GETITEMCOUNT), 1);
  // b.txt, whose one change the preview kept, edited too: the same.
  WriteFileBytes(folder + L"\\b.txt", "foo edited\r\n");
  ClickRow(files, 0);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(note); }));
  ClickRow(files, 1);
  ASSERT_TRUE(WaitFor(
      [&] { return Send(files, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) == 1; }));
  EXPECT_TRUE(IsWindowVisible(note));
  EXPECT_EQ(Send(changes, LVM_GETITEMCOUNT), 0);

  // Dragged to the top: the files keep a header and a row or two.
  const RECT files_now = ClientRectOf(files, preview);
  drag_bar(files_now.bottom + 2, 0);
  ASSERT_TRUE(WaitFor([&] { return ClientRectOf(files, preview).bottom < files_now.bottom; }));
  const RECT files_least = ClientRectOf(files, preview);
  EXPECT_GE(files_least.bottom - files_least.top, 40);
  EXPECT_LT(files_least.bottom - files_least.top, 80);

  PostMessageW(GetDlgItem(preview, IDCANCEL), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(preview); }));
  EXPECT_EQ(ReadFileBytes(folder + L"\\a.txt"), "foo edited\r\n");
  EXPECT_EQ(ReadFileBytes(folder + L"\\b.txt"), "foo edited\r\n");
}

// How the progress box's cancel is pressed.
enum class CancelBy { kButton, kEscape };

class LongRunTest : public WindowTest, public ::testing::WithParamInterface<CancelBy> {};

TEST_P(LongRunTest, ShowsTheProgressBoxAndCancels) {
  std::wstring folder = TempFolderPath();
  WriteTree(folder, kLongRunFiles);
  StartRun(folder, "foo", "bar");
  ASSERT_TRUE(WaitForRunStart()) << "the form takes no input during a run";
  // The window's thread still answers while the run works.
  DWORD_PTR length = 0;
  EXPECT_TRUE(SendMessageTimeoutW(form_, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length));

  HWND box = WaitForProgressBox();
  ASSERT_NE(box, nullptr) << "no progress box counting files";
  ProgressBoxSeen seen = ReadProgressBox(box);
  EXPECT_EQ(seen.title, "正在替换");
  EXPECT_TRUE(CountsSomeFilesDone(seen.files_done)) << seen.files_done;
  EXPECT_EQ(seen.folder, Utf8(folder));
  EXPECT_EQ(seen.cancel_text, "取消");
  EXPECT_EQ(GetWindow(box, GW_OWNER), form_);
  EXPECT_FALSE(IsWindowEnabled(form_)) << "the box is modal";
  EXPECT_TRUE(IsWindowEnabled(box));
  if (GetParam() == CancelBy::kButton) {
    Click(seen.cancel);
  } else {
    PostMessageW(seen.cancel, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(seen.cancel, WM_KEYUP, VK_ESCAPE, 0);
  }

  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary) << "no summary after cancel";
  EXPECT_FALSE(progress_box_with_summary_) << "the progress box goes when the run ends";
  const LeftAfterRun left = Inspect(folder, kLongRunFiles);
  EXPECT_TRUE(left.strays.empty()) << Joined(left.strays);
  EXPECT_GT(left.rewritten, 0);
  EXPECT_GT(left.untouched, 0);
  EXPECT_EQ(summary->text, "替换已取消\r\n" + Summary(left.rewritten, 0, 0, left.rewritten));
  EXPECT_FALSE(summary->has_icon);
  ASSERT_TRUE(WaitFor([&] { return Send(Replace(), CB_GETCOUNT) == 1; }));
  EXPECT_EQ(ListItems(Search()), std::vector<std::string>{"foo"});
  EXPECT_EQ(ListItems(Replace()), std::vector<std::string>{"bar"});
  EXPECT_TRUE(IsWindowEnabled(form_));
  EXPECT_TRUE(IsWindowVisible(form_));
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, 0), WAIT_TIMEOUT);
  GUITHREADINFO focus{};
  focus.cbSize = sizeof focus;
  EXPECT_TRUE(WaitFor(
      [&] {
        return GetGUIThreadInfo(GetWindowThreadProcessId(form_, nullptr), &focus) &&
               focus.hwndFocus == Button1();
      },
      5s))
      << "the focus comes back to Button1";
}

std::string CancelByName(const ::testing::TestParamInfo<CancelBy>& param) {
  return param.param == CancelBy::kButton ? "Button" : "Escape";
}

INSTANTIATE_TEST_SUITE_P(CancelBy, LongRunTest,
                         ::testing::Values(CancelBy::kButton, CancelBy::kEscape), CancelByName);

// When the close request comes during a run.
enum class CloseWhen { kBeforeTheProgressBox, kWithTheProgressBoxUp };

class CloseDuringRunTest : public WindowTest, public ::testing::WithParamInterface<CloseWhen> {};

TEST_P(CloseDuringRunTest, ClosesTheWindowAfterTheSummary) {
  std::wstring folder = TempFolderPath();
  WriteTree(folder, kLongRunFiles);
  StartRun(folder, "foo", "bar");
  ASSERT_TRUE(WaitForRunStart());
  if (GetParam() == CloseWhen::kWithTheProgressBoxUp) {
    ASSERT_NE(WaitForProgressBox(), nullptr);
  }
  PostMessageW(form_, WM_CLOSE, 0, 0);

  std::optional<Box> summary = AnswerSummary();
  ASSERT_TRUE(summary) << "no summary after the close request";
  EXPECT_EQ(summary->text.rfind("替换已取消\r\n", 0), 0u) << summary->text;
  EXPECT_TRUE(summary_owner_visible_) << "the window stays until the summary is dismissed";
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, 20000), WAIT_OBJECT_0);
  const LeftAfterRun left = Inspect(folder, kLongRunFiles);
  EXPECT_TRUE(left.strays.empty()) << Joined(left.strays);
  EXPECT_GT(left.untouched, 0);
  EXPECT_EQ(summary->text, "替换已取消\r\n" + Summary(left.rewritten, 0, 0, left.rewritten));
}

std::string CloseWhenName(const ::testing::TestParamInfo<CloseWhen>& param) {
  return param.param == CloseWhen::kBeforeTheProgressBox ? "BeforeTheProgressBox"
                                                         : "WithTheProgressBoxUp";
}

INSTANTIATE_TEST_SUITE_P(CloseWhen, CloseDuringRunTest,
                         ::testing::Values(CloseWhen::kBeforeTheProgressBox,
                                           CloseWhen::kWithTheProgressBoxUp),
                         CloseWhenName);

// When the program's thread is told to quit (WM_QUIT) during a run.
enum class QuitWhen { kBeforeTheProgressBox, kWithTheProgressBoxUp, kDuringANotice };

class QuitDuringRunTest : public WindowTest, public ::testing::WithParamInterface<QuitWhen> {};

// The run is cancelled, messages go on until it has ended (the run's thread
// may wait for a notice, which the window's thread must take), and then the
// program ends with the quit's code: no summary and no further notice, every
// file whole.
TEST_P(QuitDuringRunTest, CancelsTheRunAndEndsWithTheQuitsCode) {
  constexpr UINT kQuitCode = 7;
  const bool during_notice = GetParam() == QuitWhen::kDuringANotice;
  std::wstring folder = TempFolderPath();
  if (during_notice) {
    StartRun(folder + L"\\missing", "foo", "bar");
  } else {
    WriteTree(folder, kLongRunFiles);
    StartRun(folder, "foo", "bar");
  }
  ASSERT_TRUE(WaitForRunStart());
  HWND notice = nullptr;
  if (GetParam() == QuitWhen::kWithTheProgressBoxUp) {
    ASSERT_NE(WaitForProgressBox(), nullptr);
  } else if (during_notice) {
    ASSERT_TRUE(WaitFor([&] { return (notice = FindOwnedDialog(form_, "系统提示")) != nullptr; }));
  }
  ASSERT_TRUE(PostThreadMessageW(GetWindowThreadProcessId(form_, nullptr), WM_QUIT, kQuitCode, 0));

  bool summary_seen = false;
  bool other_notice_seen = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        summary_seen |= FindOwnedDialog(form_, "提示") != nullptr;
        HWND open_notice = FindOwnedDialog(form_, "系统提示");
        other_notice_seen |= open_notice != nullptr && open_notice != notice;
        return WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
      },
      120s))
      << "the program did not end";
  DWORD exit_code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process_.hProcess, &exit_code));
  EXPECT_EQ(exit_code, kQuitCode);
  EXPECT_FALSE(summary_seen);
  EXPECT_FALSE(other_notice_seen);
  if (!during_notice) {
    const LeftAfterRun left = Inspect(folder, kLongRunFiles);
    EXPECT_TRUE(left.strays.empty()) << Joined(left.strays);
    EXPECT_GT(left.untouched, 0) << "the run was not cancelled";
  }
}

std::string QuitWhenName(const ::testing::TestParamInfo<QuitWhen>& param) {
  switch (param.param) {
    case QuitWhen::kBeforeTheProgressBox:
      return "BeforeTheProgressBox";
    case QuitWhen::kWithTheProgressBoxUp:
      return "WithTheProgressBoxUp";
    case QuitWhen::kDuringANotice:
      return "DuringANotice";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(QuitWhen, QuitDuringRunTest,
                         ::testing::Values(QuitWhen::kBeforeTheProgressBox,
                                           QuitWhen::kWithTheProgressBoxUp,
                                           QuitWhen::kDuringANotice),
                         QuitWhenName);

// The session ends during a run (WM_ENDSESSION, after which the system may end
// the program at any moment): the run is cancelled, and the message returns
// only once the run has ended between two files, with no summary.
TEST_F(WindowTest, SessionEndDuringARunWaitsForTheCancelledRun) {
  std::wstring folder = TempFolderPath();
  WriteTree(folder, kLongRunFiles);
  StartRun(folder, "foo", "bar");
  ASSERT_TRUE(WaitForRunStart());
  ASSERT_NE(WaitForProgressBox(), nullptr);
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutW(form_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                  120000, &result))
      << "WM_ENDSESSION was not answered";
  const LeftAfterRun left = Inspect(folder, kLongRunFiles);
  EXPECT_TRUE(left.strays.empty()) << Joined(left.strays);
  EXPECT_GT(left.untouched, 0) << "the run was not cancelled";
  EXPECT_TRUE(NextCommandComesWithoutASummary());
}

// A key press as the keyboard sends it while the key is held: bit 30 says it
// was down already. Repeat count 1.
void PostKeyDown(HWND target, WPARAM key, bool held) {
  PostMessageW(target, WM_KEYDOWN, key, 1 | (held ? LPARAM{1} << 30 : 0));
}

// Posts `times` repeats of a held Enter and of a held Escape to `target`,
// and waits until the window's thread has taken them: a pushed look posted to
// `button` after them shows (or the button is gone).
bool PostHeldRepeatsAndWait(HWND target, HWND button, int times) {
  for (int i = 0; i < times; ++i) {
    PostKeyDown(target, VK_RETURN, true);
    PostKeyDown(target, VK_ESCAPE, true);
  }
  PostMessageW(button, BM_SETSTATE, TRUE, 0);
  const bool taken = WaitFor(
      [&] { return !IsWindow(button) || (Send(button, BM_GETSTATE) & BST_PUSHED) != 0; }, 30s);
  PostMessageW(button, BM_SETSTATE, FALSE, 0);
  return taken;
}

// Enter pressed on 全换 and held: its repeats neither cancel the run from the
// progress box, nor dismiss the summary before it is seen, nor start the next
// run from 全换. A fresh press answers the summary.
TEST_F(WindowTest, AHeldKeyActsOnce) {
  // Run to its end: fewer files than the cancelled runs have, still far more
  // than the progress box's delay takes.
  constexpr int kFiles = 600;
  std::wstring folder = TempFolderPath();
  WriteTree(folder, kFiles);
  Send(Search(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"foo"));
  Send(Replace(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"bar"));
  Send(Folder(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  PostKeyDown(Button1(), VK_RETURN, false);
  ASSERT_TRUE(WaitForRunStart());
  HWND box = WaitForProgressBox();
  ASSERT_NE(box, nullptr);
  HWND cancel = ReadProgressBox(box).cancel;
  ASSERT_TRUE(PostHeldRepeatsAndWait(cancel, cancel, 5));
  EXPECT_TRUE(!IsWindow(cancel) || IsWindowEnabled(cancel)) << "the held key cancelled the run";

  HWND summary = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (summary = FindOwnedDialog(form_, "提示")) != nullptr; }, 300s));
  HWND ok = GetDlgItem(summary, IDOK);
  ASSERT_TRUE(PostHeldRepeatsAndWait(ok, ok, 5));
  ASSERT_TRUE(IsWindow(summary)) << "the held key dismissed the summary";
  EXPECT_EQ(ReadBox(summary).text, Summary(kFiles, 0, 0, kFiles));
  PostKeyDown(ok, VK_RETURN, false);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(summary); }));
  ASSERT_TRUE(WaitFor([&] { return Send(Replace(), CB_GETCOUNT) == 1; }));
  const LeftAfterRun left = Inspect(folder, kFiles);
  EXPECT_EQ(left.rewritten, kFiles) << Joined(left.strays);

  // Enter is held again since it answered the summary, over 全换.
  ASSERT_TRUE(PostHeldRepeatsAndWait(Button1(), Button1(), 5));
  EXPECT_TRUE(IsWindowEnabled(form_)) << "the held key started another run";
  EXPECT_EQ(FindOwnedDialog(form_, ""), nullptr);
  EXPECT_EQ(ListItems(Search()), std::vector<std::string>{"foo"});
}

std::wstring VersionString(const std::vector<char>& info, const wchar_t* field) {
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\080403A8\\") + field;
  if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
    return L"<absent>";
  return std::wstring(value, length > 0 && value[length - 1] == L'\0' ? length - 1 : length);
}

TEST(Resources, VersionRecord) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(g_exe.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(g_exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u) << "one string table";
  EXPECT_EQ(translation[0], 2052);
  EXPECT_EQ(translation[1], 936);
  EXPECT_EQ(VersionString(info, L"FileVersion"), L"1.0.0.0");
  EXPECT_EQ(VersionString(info, L"ProductVersion"), L"1.0.0.0");
  EXPECT_EQ(Utf8(VersionString(info, L"CompanyName")), QUILLANE_DISTRIBUTOR_URL);
  EXPECT_EQ(Utf8(VersionString(info, L"LegalCopyright")), QUILLANE_DISTRIBUTOR_URL);
  for (const wchar_t* empty : {L"FileDescription", L"InternalName", L"LegalTrademarks",
                               L"OriginalFilename", L"ProductName", L"Comments"}) {
    EXPECT_EQ(VersionString(info, empty), L"") << Utf8(empty);
  }
}

TEST(Resources, ManifestAndIcon) {
  HMODULE module = LoadLibraryExW(g_exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC manifest =
      FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(manifest, nullptr);
  std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                   SizeofResource(module, manifest));
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(
      text.find("processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\""),
      std::string::npos);
  HRSRC icon = FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_NE(icon, nullptr);
  const BYTE* group = static_cast<const BYTE*>(LockResource(LoadResource(module, icon)));
  int images = group[4] | group[5] << 8;
  EXPECT_GE(images, 4) << "16, 24, 32, 48 and 256 pixels";
  for (int size : {16, 32, 48}) {
    HANDLE image = LoadImageW(module, L"MAINICON", IMAGE_ICON, size, size, 0);
    EXPECT_NE(image, nullptr) << size;
    if (image != nullptr) DestroyIcon(static_cast<HICON>(image));
  }
  EXPECT_NE(FindResourceW(module, L"TFORM1", MAKEINTRESOURCEW(10) /* RT_RCDATA */), nullptr);
  FreeLibrary(module);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_test_client PATH\\TO\\Quillane.exe [gtest flags]\n");
    return 2;
  }
  g_exe = argv[1];
  return RUN_ALL_TESTS();
}
