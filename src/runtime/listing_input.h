// Input from the listing file: sequential text input by file number, read
// through a 512-byte buffer, with DOS text-file line rules. Failures raise the
// run-time error at the caller's location.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace runtime {

// Opens dos_name (resolved in the current directory at this moment; "DIR."
// is the file DIR) for reading as file_number (1-255), at its first byte.
// A refusal raises 53, 70, 75 or 76 (by the host's reason); a number out of
// range raises 52, one already open 55.
void open_input(std::string_view dos_name, int file_number,
                std::source_location where = std::source_location::current());

// True when the data of file_number have ended: no more bytes, or a 1Ah byte
// reached (which ends them for good). Looks one byte ahead when needed; that
// byte is delivered by the next read. A file not open raises 52.
bool end_of_file(int file_number, std::source_location where = std::source_location::current());

// Reads the next line of file_number into line, without its end: CR or CR LF
// ends a line; an LF not taken with a CR stays in it, and a CR right after
// such an LF too; NUL bytes are dropped; the end of the data ends the last
// line. A read with no data left raises 62; a line longer than a string can
// be (32,767 characters) raises 5.
void read_line(int file_number, std::string& line,
               std::source_location where = std::source_location::current());

// Closes every open file. Cannot fail.
void close_all_files();

}  // namespace runtime
