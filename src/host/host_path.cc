/*
 * Joins, shortens and splits host paths purely as text, without asking the file system whether
 * anything exists.
 */
#include "host/host_path.h"

#include <algorithm>

namespace host {

std::string join_host_path(std::string_view folder, std::string_view name) {
  if (folder.empty() || folder == ".") return std::string(name);
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  return path.append(name);
}

std::string parent_host_folder(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // A slash at 0 is the root's own and must stay: cutting "/srv" there would leave an empty
  // string.
  return slash == 0 || slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash));
}

std::vector<std::string> split_leaving_out_empty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The last piece has no separator after it, so npos becomes the text's size; start then passes
    // the size and the loop ends.
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace host
