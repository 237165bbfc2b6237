// The judgements of names: which folder names the area pass cannot enter,
// and which file names a program under the board's DOSBox cannot open.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/result.h"

namespace board {

// Why "CD\BBS\" + name would not make the folder of that very name
// current, for our interpreter (dos::find_command_syntax_byte) or for the
// board's DOSBox (dos::is_refused_by_dosbox), so that no area is entered by
// it: "holds \"|\", which CD would take as a pipe", "holds \"=\", which DOSBox
// refuses in a name"; none when it would. Bytes are shown as \"c\" when
// printable ASCII, else as "the byte 82h".
std::optional<host::refusal> judge_folder_name(std::string_view name);

// What keeps a program under the board's DOSBox from opening a file by the
// DOS name a listing shows (dos::find_dosbox_refusal), the part of the name
// DOSBox refuses: "\";\"", "the byte C3h", "a second dot"; none when it can.
std::optional<std::string> find_dosbox_refused_part(std::string_view dos_name);

}  // namespace board
