// wobblecap's output file, written so that a failure or an interrupt never
// leaves a damaged target: a regular file is replaced only once the new one is
// complete, and anything else (a device, a pipe, a terminal) is written straight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One output while it is written; fields are the unit's own.
struct output {
    std::string name;    // as given, for messages
    std::string target;  // symbolic links followed
    std::string temp;    // the temporary file beside the target, while it exists
    int fd = -1;         // where the bytes go now
    int place = -1;      // in place: the target, written from fd once complete
    std::vector<std::uint8_t> buffer;
};

// Opens `file` ("-": standard output) before anything is computed, so that a
// wrong target fails at once: a name too long for its folder, or an existing
// file this user may not write (root may write any). A new or regular file is written to a temporary
// file in its folder, which takes the target's owner and mode and replaces it
// at the end; where its folder refuses one, or the owner cannot be kept, the
// whole file goes to an unnamed temporary file in TMPDIR (or /tmp) first and is
// copied over the target only at the end. Installs the interrupt handlers.
void openout(output& out, const std::string& file);

// Appends bytes, written out in blocks as they grow.
void putout(output& out, const std::uint8_t* bytes, std::size_t n);

// Completes the output: the temporary file reaches the disk and takes the
// target's name, or the complete file is copied in place once the room for it
// is reserved, uninterrupted by SIGINT, SIGTERM or SIGHUP (which then end the
// program as usual, the target whole).
void closeout(output& out);

// Ends the program with status 1 and "wobblecap: cannot write NAME: WHY" on
// standard error, the temporary file removed and the target as it was.
[[noreturn]] void cannot(output& out, const char* why);
[[noreturn]] void cannot(output& out, int err);
