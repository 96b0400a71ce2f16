// What a path that is not a regular file is, in the words of the imaging library's messages.
// POSIX only: the readers that open files without waiting use it.
#ifndef LUMIVANE_REFHOST_IMAGING_FILE_KIND_H
#define LUMIVANE_REFHOST_IMAGING_FILE_KIND_H

#include <sys/stat.h>

namespace imaging::detail {

inline const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file";
}

}  // namespace imaging::detail

#endif  // LUMIVANE_REFHOST_IMAGING_FILE_KIND_H
