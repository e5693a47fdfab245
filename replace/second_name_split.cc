/*
 * Turns a backup that is the file itself under a second name into a separate copy; if they are two
 * files already, or the backup cannot be opened, nothing happens.
 */
#include "replace/second_name_split.h"

#include <memory>
#include <vector>

namespace quillane {

void SplitSecondName(Env& env, Folder& folder, TextView name, TextView backup_name) {
  if (!folder.AreOneFile(name, backup_name)) return;
  std::unique_ptr<FileSource> source = folder.OpenSource(backup_name);
  if (!source) return;
  std::unique_ptr<FileReplacement> copy =
      folder.BeginReplacement(backup_name, *source, ReplacementRole::kBackup);
  if (!copy->ShareBytesOf(*source)) {
    std::vector<char> buffer(1 << 18);
    while (std::size_t got = source->Read(buffer.data(), buffer.size())) {
      copy->Append(TextView(buffer.data(), got));
    }
  }
  copy->Close();
  // Comes before Commit so that a crash cannot leave the backup's name on unwritten bytes.
  env.MakeDurable({&folder});
  copy->Commit();
  env.MakeDurable({&folder});
}

}  // namespace quillane
