#include "platform/dir_search.h"

// The same on every system: the matches were all taken by the first search.
int dir_search_next(SearchRecord& rec) {
  if (rec.next >= rec.matches.size()) return -1;
  const DirMatch& m = rec.matches[rec.next++];
  rec.name = m.name;
  rec.size = m.size;
  return 0;
}
