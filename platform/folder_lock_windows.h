// The exclusive lock of a Windows folder across processes, for the undo
// folder: one holder at a time among every program of the user, waited for
// or refused.
//
// It is a named mutex, named after the folder's identity (volume serial and
// file index), not a lock file inside the folder: a lock file would keep the
// folder from being removed while it is held, and the undo that empties the
// folder holds the lock while it removes it. The mutex lives outside the
// folder, so the folder goes with its last run as on Linux; a mutex that a
// killed holder left is abandoned and taken by the next. A mutex belongs to
// the thread that took it and may be taken again by that thread, so each lock
// is held by a thread of its own: two holders in one process exclude each
// other like two processes do. The name is in the global namespace where the
// system allows it, so that every session of the machine sees one lock; it
// excludes nothing on another machine sharing the folder over the network.
#pragma once

#include <memory>

#include "platform/env.h"

namespace quillane {

class FolderLock {
 public:
  // Takes the lock of the folder `id` names, waiting for it with `wait`.
  // Null when another holds it (and not waiting) or it cannot be made.
  static std::unique_ptr<FolderLock> Take(const FileId& id, bool wait);
  // Lets it go.
  virtual ~FolderLock() = default;
};

}  // namespace quillane
