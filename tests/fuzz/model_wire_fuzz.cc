// Wire maps of the object model: JSON results turned into objects, and the
// objects back into wire maps.
#include "foundation/coding/json.h"
#include "foundation/model/wire.h"
#include "fuzz_support.h"

ZORV_FUZZ_TARGET({
  const bool deep = zorv::fuzz::take_mode(input, 2) == 1;
  zorv::Value objects = zorv::model::deserialize(zorv::coding::json_decode(input), deep);
  (void)zorv::model::serialize(objects, deep);
  (void)objects.repr();
})
