// Message-bus records as the bus client receives them (MessagePack maps).
#include "fuzz_support.h"
#include "service/bus/message.h"

ZORV_FUZZ_TARGET({
  auto message = zorv::service::bus::Message::from_msgpack(input);
  (void)zorv::service::bus::Message::from_msgpack(message.to_msgpack());
})
