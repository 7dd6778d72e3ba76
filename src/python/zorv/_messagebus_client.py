# The listener interfaces of the message-bus client.
# Run by src/python/bind_messagebus_client.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import contextlib as _contextlib
import threading as _threading


class MessagebusListener:
    """Listener of a message bus; every callback does nothing unless a
    subclass overrides it. Callbacks run on the bus's callback threads."""

    def __init__(self, messagebus=None, message_types=None):
        self.messagebus = messagebus
        self.message_types = {MessageType(t) for t in message_types} if message_types else None

    def messagebus_connection_open(self, messagebus):
        pass

    def messagebus_connection_established(self, messagebus):
        pass

    def messagebus_connection_closed(self, messagebus):
        pass

    def messagebus_connection_failed(self, messagebus, exception):
        pass

    def message_received(self, message):
        pass

    def expired_message_received(self, message):
        pass

    @_contextlib.contextmanager
    def register(self, messagebus):
        self.messagebus = messagebus
        messagebus.register_messagebus_listener(self)
        try:
            yield self
        finally:
            messagebus.unregister_messagebus_listener(self)


class JSONRPCResponseListener(MessagebusListener):
    """Waits for the "jsonrpc_response" record whose rpc_id is `rpc_id`."""

    def __init__(self, messagebus, rpc_id):
        super().__init__(messagebus=messagebus, message_types=["jsonrpc_response"])
        self.rpc_id = rpc_id
        self.message = None
        self.message_received_event = _threading.Event()

    def message_received(self, message):
        if getattr(message, "rpc_id", None) == self.rpc_id:
            self.message = message
            self.message_received_event.set()

    def wait_for_message(self, timeout=None):
        """The response; ZorvServiceTimeoutError when none came in `timeout`
        seconds (none: no limit)."""
        if not self.message_received_event.wait(timeout):
            raise ZorvServiceTimeoutError(
                f"Timed out waiting for JSONRPCResponseMessage with rpc_id={self.rpc_id}")
        return self.message
