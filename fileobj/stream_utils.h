#pragma once
// Small operations over the file interfaces that the rest of the library shares: line readers over
// 8-bit and UTF-16 files, block copies between streams, and the copy of a named file of one
// directory into a named file of another. They work on caller-owned objects and keep no state
// between calls.
#include <cstdint>
#include <functional>

#include "error_codes.h"
#include "fileobj/dir.h"
#include "fileobj/file.h"
#include "framework/error.h"

// The size of the blocks in which the copies move data.
constexpr uint32_t kCopyBlockSize = 32768;

// What one block of a copy did. Every copy loop of the library moves its data through CopyBlock,
// so that each tells a failed read from a failed write the same way.
enum class BlockCopy {
  kMoved,         // `moved` bytes, at least one, were read and written
  kSourceEnd,     // the source had nothing more; nothing was written
  kSourceFailed,  // the read failed: the source holds its error, nothing was written
  kTargetFailed,  // the write failed or came short: the target holds its error
  kStopped,       // `proceed` said no between the read and the write; nothing was written
};

// How CopyBlock reads its block.
enum class BlockRead {
  // Up to the block's size; a read of 0 bytes is the end of the source.
  kSome,
  // Exactly the block's size: a short read is the source's end-of-file error (ReadExact).
  kExact,
  // Like kSome, and a source that reports its end as an error (FileErrEndOfFile) has not failed:
  // the bytes it gave with that error are written, and it stays at its end.
  kSomeUntilEndError,
};

// Reads one block of at most `size` bytes from `source` into `buffer` and writes what was read to
// `target` whole (WriteExact). `moved` is the number of bytes written. A read count above `size`
// (a faulty source) is cut to `size`. `proceed`, when given, is asked after a read that gave data
// and before its write. Neither object's error is taken: the failed side keeps it.
BlockCopy CopyBlock(i_file& source, o_file& target, void* buffer, uint32_t size, uint32_t& moved,
                    BlockRead read = BlockRead::kSome,
                    const std::function<bool()>& proceed = nullptr);

// Reads the next line into `buffer`, which holds `capacity` units: bytes (char) for 8-bit files,
// 16-bit little-endian units (char16_t) for UTF-16 files. A line ends at LF or CR LF; a lone CR is
// text, and a CR that is the last unit of a full buffer stays in the line. The line is not
// NUL-terminated. Returns its length in units without the line end, and leaves the file at the
// start of the next line (what was read beyond it is given back with SeekCur). A line longer than
// the buffer is returned in pieces of `capacity` units.
//
// -1: nothing could be read (the end of the file, a failed read, or capacity 0); a UTF-16 file that
// ends in a single stray byte reads that byte and reports the end. 0: an empty line, or the seek
// that gives back the bytes failed, in which case the file holds the error. Never throws.
template <typename Unit>
int32_t ReadLine(ri_file* file, Unit* buffer, uint32_t capacity);

// Reads the next whole line into *buffer, NUL-terminated, growing the buffer as needed: a full
// buffer is replaced by one of 2 * capacity + 1 units, the old one freed with delete[], and the new
// buffer and capacity stored through the two pointers. The caller's buffer must come from new[].
// Returns the line's length without the NUL; -1 when there is no line (the end of the file or a
// failed read with nothing read), with the buffer untouched. Capacity 0 reads nothing and returns
// 0; capacity 1 always gives -1. A failed allocation throws.
template <typename Unit>
int32_t ReadLineGrow(ri_file* file, Unit** buffer, uint32_t* capacity);

extern template int32_t ReadLine<char>(ri_file*, char*, uint32_t);
extern template int32_t ReadLine<char16_t>(ri_file*, char16_t*, uint32_t);
extern template int32_t ReadLineGrow<char>(ri_file*, char**, uint32_t*);
extern template int32_t ReadLineGrow<char16_t>(ri_file*, char16_t**, uint32_t*);

// Copies the rest of `source` into `target` in blocks until a read brings no byte; *copied (when
// not null) counts the bytes written. Returns the first error, taken out of the file that raised
// it, so both files are usable again afterwards: a null source gives 0x40001, a null target
// 0x40003. Never throws.
[[nodiscard]] Common::Error CopyStream(i_file* source, o_file* target, uint64_t* copied);
[[nodiscard]] Common::Error CopyStream(i_file* source, o_file* target);

// Copies the file `source_name` of `source_dir` into the file `target_name` of `target_dir`, which
// is created or truncated. The source is opened unshared, so writers are locked out while it is
// copied. Returns the errors of finding, opening and reading the source (0x40007 for a null source
// directory, 0x40011 when the source does not exist); throws ErrFileCopy, traced at level 5 first,
// when the target cannot be created or written (see CopyToFile). Never reports success for a copy
// that did not happen.
[[nodiscard]] Common::Error CopyFileBetweenDirs(i_dir* source_dir, const char16_t* source_name,
                                                rio_dir* target_dir, const char16_t* target_name);

// Creates or truncates `target_name` in `target_dir` (unshared) and copies `source` into it from
// its current position. A target that cannot be created or written throws ErrFileCopy with the
// message "Cannot create target file '{0}'." or "Cannot write target file '{0}'." and the target
// side's error as its cause, traced at level 5 before it is thrown; a failed read of the source is
// returned. A partly written target is left in place. Both arguments must not be null.
[[nodiscard]] Common::Error CopyToFile(rio_dir* target_dir, const char16_t* target_name,
                                       ri_file* source);
