// Walking the folders of a run: the files of one folder that match one mask,
// counted by extension and rewritten, and the subfolders below a folder.
#pragma once

#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/run_context.h"

namespace quillane {

// Whether `folder` names an existing directory (a link to one counts; an
// empty path does not).
bool IsExistingFolder(Env& env, TextView folder);

// Scans `folder` with `mask` ("*.txt", "*.ini" or "*.bat") and returns
// whether the folder exists:
//  - When it is not an existing folder (IsExistingFolder), reports it once
//    through the run's notices and returns false.
//  - Appends the separator unless the folder's last byte is the separator
//    (a plain byte test), then enumerates folder + mask asking for every
//    attribute, so hidden and system files and matching directories are
//    included. The folder's matching entries are all read before the first
//    is rewritten, so what a rewrite creates is never visited.
//  - For each entry in the file system's order: counts it in TxtCount,
//    IniCount or BatCount when its extension is exactly ".txt", ".ini" or
//    ".bat" (case counts, so "README.TXT" matches the mask but is not
//    counted), then hands it to RewriteFile, which passes over what is not a
//    plain file (a directory named "notes.txt" is counted and left alone),
//    and adds what it replaced to ReplaceCount.
//  - A cancel request is honoured before each entry: the scan returns and
//    the entries left are neither counted nor touched.
// A FileError from RewriteFile ends the scan and passes on.
bool ScanFolder(RunContext& run, TextView folder, TextView mask);

// Appends to `list` every qualifying subfolder below `folder`, at any depth,
// depth first and in pre-order: a folder comes right before the folders below
// it, and those before its next sibling. A subfolder qualifies only if its
// attributes are the directory bit and nothing else: hidden (dot) folders,
// read-only folders and links to folders are neither listed nor entered.
// Entries are `folder` with one trailing separator character dropped, then
// the separator and the name. A folder that is not an existing folder (the
// empty path among them) lists nothing and is not enumerated at all. A
// cancel request ends the listing where it is.
void ListSubfolders(RunContext& run, TextView folder, std::vector<Text>& list);

}  // namespace quillane
