# CallbackThread and BackendManager, over the native service client.
# Run by src/python/bind_service_extras.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import contextvars as _contextvars
import threading as _threading
import warnings as _warnings


class CallbackThread(_threading.Thread):
    """Runs one callback with named arguments on a daemon thread, in a copy
    of the creating thread's context variables (the log context among
    them). An error of the callback is logged and goes no further."""

    def __init__(self, callback, **kwargs):
        super().__init__(name="zorvservice-CallbackThread", daemon=True)
        self.callback = callback
        self.kwargs = kwargs
        self._context = _contextvars.copy_context()

    def run(self):
        try:
            self._context.run(self.callback, **self.kwargs)
        except Exception as err:
            _get_logger("zorvcommon.general").error(
                "Error in %s: %s", self, err, exc_info=True)


class BackendManager(_ServiceClient):
    """Deprecated: a client for the local server installation, connected at
    once. Use get_service_client instead."""

    def __init__(self, username=None, password=None, **kwargs):
        _warnings.warn("BackendManager is deprecated, use get_service_client() instead",
                       DeprecationWarning, stacklevel=2)
        config = _get_zorv_config()
        super().__init__(
            config.get("service", "url"),
            username=username or config.get("host", "id"),
            password=password or config.get("host", "key"),
            user_agent=_backend_manager_user_agent(),
            ca_cert_file=_ZORV_CA_CERT_FILE,
            verify="strict_check",
            jsonrpc_create_objects=True,
            jsonrpc_create_methods=True,
        )
        self.connect()
