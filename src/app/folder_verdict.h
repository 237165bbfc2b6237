// The fate of one folder of \BBS, decided by its listing line: the one
// verdict that the area pass acts on and the check tells.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app {

enum class folder_fate {
  listed,           // the pass enters it and writes its listing
  left_out,         // the board's design names no area there: silent, not counted
  passed_over,      // a name CD or DOSBox cannot take: told and counted
  certain_to_fail,  // entered, but its listing cannot be written there
};

struct folder_verdict {
  folder_fate fate = folder_fate::listed;
  // The area name the line gives (its first 12 characters), but for left_out.
  std::string area_name;
  // Why it is not listed, as the check and the run tell it; "" when listed.
  std::string reason;
};

// Why the listing of the area could not be written, foreseen without
// writing; none when nothing stops it.
using listing_foresight = std::function<std::optional<std::string>(std::string_view area_name)>;

// The verdict on a line of the listing of \BBS: the selection's rules
// (judge_listing_line), then the name's (board::judge_folder_name), then,
// for an area that would be entered, foresee when one is given. A run gives
// none: it meets what foresight would foresee.
folder_verdict judge_folder_line(std::string_view line, const listing_foresight& foresee = {});

}  // namespace app
