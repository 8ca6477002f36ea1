#include "gif/failures.h"

bool is_integrity_failure(Failure f) {
  return f != Failure::none && f != Failure::could_not_open &&
         f != Failure::could_not_open_update && f != Failure::date_not_restored;
}
