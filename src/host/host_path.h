// Host paths built from a folder and a name, the one way every layer joins them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// name inside folder: "/" between them unless folder already ends with one
// ("/" and "a" give "/a"). An empty folder or "." is the folder the path is
// taken from (the working directory, or a descriptor's folder): name alone.
std::string join_host_path(std::string_view folder, std::string_view name);

// The folder an absolute path lies in: "/srv/bbs" gives "/srv", "/srv" and
// "/" give "/". The path holds no "." or ".." and ends in no "/" (a real path).
std::string parent_host_folder(std::string_view path);

// The pieces of text between separators, in order, empty ones left out: a
// path's names by '/', a PATH-like list's folders by ':' ("a::b:" gives "a"
// and "b").
std::vector<std::string> split_leaving_out_empty(std::string_view text, char separator);

}  // namespace host
