#include "run/name_source.h"

#include <cstring>
#include <string_view>

#include "platform/arguments.h"
#include "platform/dos_wildcard.h"
#include "platform/read_ahead.h"
#include "report/shown_name.h"

namespace {

// Where a name's directory part ends: at its last '/' where names are
// taken literally (a '\' is part of a name there), else as a pattern's.
std::size_t literal_directory_length(const char* name) {
  if (!platform_takes_names_literally()) return pattern_directory_length(name);
  const char* last_slash = std::strrchr(name, '/');
  return last_slash ? std::size_t(last_slash - name) + 1 : 0;
}

// The file named exactly `name`, an entry of `kind`, as a single-file run of
// that name shows and opens it.
void name_file(FileReport& r, std::string_view name, EntryKind kind) {
  r.open_path.assign(name);
  const std::size_t dir_length = literal_directory_length(r.open_path.c_str());
  r.name.assign(name.substr(dir_length));
  r.path = shown_path(name.substr(0, dir_length), r.name);
  r.regular_file = kind == EntryKind::regular;
}

}  // namespace

NameSource::~NameSource() { read_ahead_stop(); }

NameSource::Opened NameSource::open() {
  switch (request_.kind) {
    case RunRequest::Kind::list:
      if (!list_.open(request_.subject.c_str())) return Opened::unreadable_list;
      if (read_ahead_) read_ahead_start_list();
      return Opened::ready;
    case RunRequest::Kind::pattern: {
      const char* typed = request_.subject.c_str();
      shown_pattern_ = shown_name(request_.subject);
      directory_length_ = pattern_directory_length(typed);
      open_prefix_.assign(typed, directory_length_);
      for (char& c : open_prefix_)
        if (c == '\\') c = '/';
      shown_prefix_ = shown_name(request_.subject.substr(0, directory_length_));
      // Only the read-ahead needs the listed sizes: a file's own are taken
      // when it is opened.
      const bool sizes = request_.options.batch && read_ahead_;
      const int found = dir_search_first(request_.subject, search_, sizes);
      // Not to be taken for an empty directory: nothing is checked.
      if (found == dir_search_unreadable) return Opened::unreadable_directory;
      if (found != 0) return Opened::no_match;
      // While a file is inspected the system fetches the next ones; nothing
      // the user sees depends on it.
      if (request_.options.batch && read_ahead_) read_ahead_start(open_prefix_, search_.matches);
      return Opened::ready;
    }
    default: return Opened::ready;
  }
}

NameSource::Next NameSource::next(FileReport& r) {
  switch (request_.kind) {
    case RunRequest::Kind::list: return next_listed(r);
    case RunRequest::Kind::pattern: return next_match(r);
    default:
      // Opened at once, without reading its directory.
      if (index_++ > 0) return Next::end;
      name_file(r, request_.subject, request_.entry);
      return Next::file;
  }
}

bool NameSource::next_ready() {
  return request_.kind != RunRequest::Kind::list || list_.next_ready();
}

NameSource::Next NameSource::next_match(FileReport& r) {
  if (index_ > 0 && dir_search_next(search_) != 0) return Next::end;
  if (read_ahead_) read_ahead_turn(search_.next - 1);
  ++index_;
  r.name = search_.name;
  r.path = shown_prefix_ + search_.name;
  r.open_path = open_prefix_ + search_.name;
  r.regular_file = true;
  return Next::file;
}

NameSource::Next NameSource::next_place(std::size_t& place) {
  if (index_ >= search_.matches.size()) return Next::end;
  place = index_++;
  return Next::file;
}

void NameSource::name_match(FileReport& r, std::size_t place) const {
  const std::string_view name = search_.matches.name(place);
  r.name.assign(name);
  r.path.assign(shown_prefix_).append(name);
  r.open_path.assign(open_prefix_).append(name);
  r.regular_file = true;
}

// The names of a list, each the file of that name, in the list's order;
// the list is read ahead of the run only as far as the read-ahead looks.
NameSource::Next NameSource::next_listed(FileReport& r) {
  std::string_view name;
  switch (list_.next(name)) {
    case NameList::Next::end: return Next::end;
    case NameList::Next::failed: return Next::unreadable_list;
    case NameList::Next::name: break;
  }
  // A name longer than any path is no file's: not looked for.
  const EntryKind kind =
      list_.too_long() ? EntryKind::none : dir_search_entry(std::string(name).c_str());
  name_file(r, name, kind);
  if (read_ahead_) {
    if (handed_ == index_) {
      read_ahead_add(r.open_path);
      ++handed_;
    }
    for (std::string_view ahead; handed_ <= index_ + read_ahead_files && list_.look_ahead(ahead);
         ++handed_)
      read_ahead_add(ahead);
    read_ahead_turn(index_, checked_size_);
  }
  ++index_;
  checked_size_ = 0;
  return kind == EntryKind::none ? Next::missing : Next::file;
}
