#pragma once
// The "BKUP" and "RSTR" requests of a posix_dir: backup of one entry of the directory with its
// extended attributes, and restore of one entry into the directory, extended attributes included.
//
// Paths for the attribute calls are built like every other child path of a posix_dir: the name is
// converted to the file system's bytes and joined to the directory's path.
#include <string>

#include "fileobj/backup_stream.h"
#include "fileobj/request_block.h"
#include "framework/error.h"

class o_dir;
class posix_dir;

// posix_dir::Control's answer to "BKUP" and "RSTR": performs the request and stores its outcome as
// the directory's error. False, with nothing done, for any other request.
bool PosixDirBackupRequest(posix_dir& dir, RequestBlock* request);

// "BKUP": the streams of BackupEntry for the entry `name` of `dir` (null: the directory itself),
// followed by stream 7 with one record for each extended attribute. An entry whose attributes
// cannot be listed gets an empty stream 7.
[[nodiscard]] Common::Error BackupEntryWithXAttrs(posix_dir& dir, const char16_t* name,
                                                  const RequestBackup& request);

// One record of stream 7: the head of attribute `name` of `path` as one block, then its value.
[[nodiscard]] Common::Error BackupXAttr(const std::string& path, const std::string& name,
                                        file_backup_stream* output, const RequestBackup& request);

// "RSTR": restores the entry `name` into `dir` from the request's source. `dir` must answer "GSYP"
// with its path for extended attributes to be restored. A request without a name is refused with
// 0x4000e.
[[nodiscard]] Common::Error RestoreEntry(o_dir* dir, const char16_t* name,
                                         const RequestRestore& request);
