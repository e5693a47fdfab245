// The part of a FileStamp that tells one version of a file from another
// (FileStamp::IsSameVersion), packed without the rest: what a preview keeps
// of each file it lists, to know later whether the file is still the one it
// read.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace quillane {

struct VersionStamp {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;
  std::int64_t ChangedSeconds = 0;
  std::uint32_t ModifiedNanoseconds = 0;
  std::uint32_t ChangedNanoseconds = 0;

  static VersionStamp Of(const FileStamp& stamp) {
    return {.Device = stamp.Device,
            .Inode = stamp.Inode,
            .Size = stamp.Size,
            .ModifiedSeconds = stamp.ModifiedSeconds,
            .ChangedSeconds = stamp.ChangedSeconds,
            .ModifiedNanoseconds = stamp.ModifiedNanoseconds,
            .ChangedNanoseconds = stamp.ChangedNanoseconds};
  }
  // A FileStamp that is the same version as this one, and no more: its
  // other members are left at zero.
  FileStamp AsFileStamp() const {
    FileStamp stamp;
    stamp.Device = Device;
    stamp.Inode = Inode;
    stamp.Size = Size;
    stamp.ModifiedSeconds = ModifiedSeconds;
    stamp.ModifiedNanoseconds = ModifiedNanoseconds;
    stamp.ChangedSeconds = ChangedSeconds;
    stamp.ChangedNanoseconds = ChangedNanoseconds;
    return stamp;
  }
};

}  // namespace quillane
