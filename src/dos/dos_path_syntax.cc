/*
 * Cuts typed DOS paths into views of the caller's text, which must therefore outlive the parts.
 */
#include "dos/dos_path_syntax.h"

#include "dos/dos_names.h"
#include "dos/drive_state.h"

namespace dos {

dos_path_parts split_dos_path(std::string_view text) {
  const std::string_view typed = trim_blanks(text);
  if (typed.size() < 2 || typed[1] != ':') return {false, typed};
  // "C:" alone leaves an empty path.
  return {upper_case(typed[0]) != mount().letter, typed.substr(2)};
}

dos_path_last split_last_component(std::string_view text) {
  const std::string_view typed = trim_trailing_blanks(text);
  std::size_t split = typed.rfind('\\');
  // A backslash wins over the colon: "C:\DIR" is cut after index 2, "C:DIR" after index 1.
  if (split == std::string_view::npos && typed.size() >= 2 && typed[1] == ':') split = 1;
  if (split == std::string_view::npos) return {"", typed};
  return {typed.substr(0, split + 1), typed.substr(split + 1)};
}

}  // namespace dos
