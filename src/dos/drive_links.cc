/*
 * Works out what a folder entry looks like once the drive's link rule is applied, and explains the
 * links left out. stat_followed looks at the entry itself and, for a link, tries a confined open;
 * its entry_status carries the target's status or the reason there is none. find_unfollowed_links
 * gathers those reasons for a whole folder, and find_entry_status answers from statuses read ahead
 * where it can. set_followed_folders keeps the folders outside the drive that links may enter, in
 * the shared mount_state.
 */
#include "dos/drive_links.h"

#include <optional>
#include <utility>
#include <variant>

#include "dos/drive_state.h"
#include "dos/folder_name_cache.h"
#include "dos/folder_walk.h"
#include "host/confined_open.h"
#include "host/host_path.h"
#include "host/shown_text.h"

namespace dos {
namespace {

// Where a link that leads out leads, and the settings that would follow it:
// the folder it names, or the one its file lies in. None for "/": the whole
// host is no folder to name; none either for a link the owner rule would
// refuse there too (another user's link to root's /etc).
std::string suggest_following(const entry_status& status) {
  // A followed folder helps just with links that lead out, so other refusals get no hint.
  if (!status.refusal || status.refusal->reason != host::link_refusal_reason::leads_out) return "";
  const std::string& target = status.refusal->target_path;
  if (target.empty()) return "";
  // Only for a hint: looked at, nothing kept.
  const host::result<host::posix::file_status> reached = host::posix::status_of_path(target);
  const std::string folder =
      reached && reached->is_folder() ? target : host::parent_host_folder(target);
  std::string told = " to " + host::show_host_text(target);
  if (folder == "/") return told;
  const unsigned link_owner = status.refusal->link_owner;
  // A link owned by uid 1000 to a file of uid 0 would still be refused beneath a followed folder,
  // so no setting is offered. Links owned by root pass, and when the target could not be looked at
  // its owner is unknown and the setting is still suggested.
  if (reached && link_owner != 0 && link_owner != reached->owner_id)
    return told + " (owned by neither root nor the owner of what it leads to)";
  const std::string shown = host::show_host_text(folder);
  return told + " (--follow=" + shown + " or QUENDAR_FOLLOW would follow it)";
}

// The folder a setting names opened, or why it cannot be followed.
std::variant<followed_hold, host::refusal> open_followed_folder(const followed_setting& setting) {
  const std::string shown = setting.setting_name + ": the followed folder \"" +
                            host::show_host_text(setting.host_folder) + "\" ";
  auto refuse = [&shown](const std::string& why) { return host::refusal{shown + why}; };
  // Checked before real_path, which would resolve a relative name against the working directory.
  // The test for an empty name comes first because front() needs a character.
  if (setting.host_folder.empty() || setting.host_folder.front() != '/')
    return refuse("is not an absolute path");
  auto real_path = host::posix::real_path(setting.host_folder);
  if (!real_path) {
    if (real_path.error() == ENOENT) return refuse("does not exist");
    return refuse("cannot be used: " + host::posix::describe_error(real_path.error()));
  }
  auto opened = host::posix::open_at(host::posix::at_working_directory, *real_path, folder_handle);
  if (!opened) {
    if (opened.error() == ENOTDIR) return refuse("is not a folder");
    return refuse("cannot be opened: " + host::posix::describe_error(opened.error()));
  }
  return followed_hold{std::move(*opened), std::move(*real_path), setting.host_folder};
}

}  // namespace

// Opens into a local vector, so the first refusal drops the folders opened so far, descriptors
// included, and leaves mount_state alone. An empty list clears the followed folders.
std::optional<host::refusal> set_followed_folders(const std::vector<followed_setting>& folders) {
  std::vector<followed_hold> holds;
  for (const followed_setting& setting : folders) {
    std::variant<followed_hold, host::refusal> opened = open_followed_folder(setting);
    if (auto* refused = std::get_if<host::refusal>(&opened)) return std::move(*refused);
    holds.push_back(std::get<followed_hold>(std::move(opened)));
  }
  mount_state& state = mount();
  // The views point into the holds, which a vector moved keeps in place.
  state.followed_holds = std::move(holds);
  // The old views refer to holds that were just replaced, so they are rebuilt at once. A view owns
  // nothing: changing followed_holds later without rebuilding followed would leave it with closed
  // descriptors.
  state.followed.clear();
  for (const followed_hold& hold : state.followed_holds)
    state.followed.push_back({hold.fd.get(), hold.real_path, hold.named_path});
  return std::nullopt;
}

host::result<entry_status> stat_followed(const host::confined_root& root, int folder_fd,
                                         std::string_view folder_host_path,
                                         const std::string& host_name) {
  auto status = host::posix::status_of_entry(folder_fd, host_name);
  if (!status) return status.failure();
  // Anything but a link is its own answer, and the link rule is not consulted.
  if (!status->is_link()) return entry_status{*status, false, std::nullopt, 0, false};
  host::confined_opening target = host::open_confined_judged(
      root, host::join_host_path(folder_host_path, host_name), host::posix::open_path);
  if (target.opened) {
    // Asked of the opened descriptor, not of the path again, so the status is that of the very
    // target the rule accepted, even if the link is changed meanwhile.
    auto target_status = host::posix::status_of(target.opened->get());
    if (target_status) return entry_status{*target_status, false, std::nullopt, 0, true};
    // The rule let the link through but its target gave no status: marked unfollowed with the
    // host's error and no refusal, which describe_unfollowed then words from the error number.
    return entry_status{*status, true, std::nullopt, target_status.error(), true};
  }
  // The link's own status stands in for the target's, and both the refusal, if there is one, and
  // the error are kept for the message.
  return entry_status{*status, true, std::move(target.refusal), target.opened.error(), true};
}

host::result<entry_status> stat_followed(int folder_fd, std::string_view folder_host_path,
                                         const std::string& host_name) {
  return stat_followed(confined_drive(), folder_fd, folder_host_path, host_name);
}

host::result<entry_status> find_entry_status(
    const std::vector<std::optional<entry_status>>& read_ahead, std::size_t index, int folder_fd,
    std::string_view folder_host_path, const std::string& host_name) {
  // With three statuses read ahead, indexes 0 to 2 are answered from them and index 3 asks the
  // host; an empty vector sends every index there.
  if (index >= read_ahead.size()) return stat_followed(folder_fd, folder_host_path, host_name);
  const std::optional<entry_status>& read = read_ahead[index];
  // An entry found gone when it was read ahead is not looked for again.
  if (!read.has_value()) return host::host_error{ENOENT};
  return *read;
}

std::string describe_unfollowed(const entry_status& status, std::string_view root_host_folder) {
  // The refusal goes first because it says more than the error number. Without one, ENOENT and
  // ENOTDIR both mean the path breaks off on the way, and other errors are told in the host's
  // words.
  if (status.refusal) return host::describe_link_refusal(*status.refusal, root_host_folder);
  if (status.error == ENOENT || status.error == ENOTDIR) return "link leads nowhere";
  return "link cannot be followed: " +
         host::show_host_text(host::posix::describe_error(status.error));
}

std::string describe_unfollowed(const entry_status& status) {
  return describe_unfollowed(status, mount().real_folder);
}

host::result<std::vector<unfollowed_link>> find_unfollowed_links(std::string_view dos_path) {
  auto folder = resolve_folder(dos_path);
  if (!folder) return folder.failure();
  auto names = get_folder_names(folder->held());
  if (!names) return names.failure();
  const std::string folder_host_path = join_host_path(folder->steps);
  std::vector<unfollowed_link> links;
  for (const name_entry& name : (*names)->entries) {
    if (!name.listed) continue;
    auto status = stat_followed(folder->fd, folder_host_path, name.host_name);
    // An entry whose status cannot be read, perhaps removed since the names were read, is passed
    // over rather than failing the whole list.
    if (!status || !status->unfollowed) continue;
    using enum host::link_refusal_reason;
    const std::optional<host::link_refusal>& refusal = status->refusal;
    unfollowed_link link;
    link.host_name = name.host_name;
    link.dos_name = name.dos_name;
    link.host_path = describe_entry_host_path(folder_host_path, name.host_name);
    link.reason = describe_unfollowed(*status) + suggest_following(*status);
    // No refusal means the host's own error stopped the link, which counts as leading nowhere.
    link.leads_nowhere = !refusal || refusal->reason == leads_nowhere;
    // The first test also ensures that there is a refusal to dereference. Just an owner mismatch
    // relies on target_is_folder: such a link to a plain file gives false, while one that leads
    // out gives true whatever it names.
    link.may_be_folder =
        !link.leads_nowhere && (refusal->reason != owner_mismatch || refusal->target_is_folder);
    links.push_back(std::move(link));
  }
  return links;
}

}  // namespace dos
