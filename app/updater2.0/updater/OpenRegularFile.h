#pragma once

// Opens path for writing as a fresh regular file: created (mode 0666 less
// the umask) or truncated. A symbolic link is not followed and a FIFO or
// device does not block the open: both fail, as does anything that is not a
// regular file, which is left untouched. Returns the descriptor (blocking,
// close-on-exec), which the caller owns, or -1 with errno set.
int OpenRegularFile(const char* path);
