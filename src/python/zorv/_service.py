# The service client's script-facing classes (verification flags, CA state, listener,
# request helpers, upload file, response).
# Run by src/python/bind_service.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import enum as _enum
import contextlib as _contextlib


class ServiceVerificationFlags(str, _enum.Enum):
    STRICT_CHECK = "strict_check"
    QEL_ZORV_CA = "qel_zorv_ca"
    ACCEPT_ALL = "accept_all"
    ZORV_CA = "zorv_ca"
    REPLACE_EXPIRED_CA = "replace_expired_ca"

    def __str__(self):
        return self.value


class ZorvCaState(str, _enum.Enum):
    UNAVAILABLE = "unavailable"
    AVAILABLE = "available"
    EXPIRED = "expired"


class ServiceConnectionListener:
    """Callbacks of a service client's connection; each does nothing unless
    a subclass overrides it. They run on threads of their own, except
    address_changed."""

    def connection_open(self, service_client):
        pass

    def connection_established(self, service_client):
        pass

    def connection_closed(self, service_client):
        pass

    def connection_failed(self, service_client, exception):
        pass

    def address_changed(self, service_client, address):
        pass

    @_contextlib.contextmanager
    def register(self, service_client):
        service_client.register_connection_listener(self)
        try:
            yield self
        finally:
            service_client.unregister_connection_listener(self)


@_contextlib.contextmanager
def _connection(self, connect_messagebus=False):
    """Connects on entry and stops the client on leaving."""
    self.connect(connect_messagebus=connect_messagebus)
    try:
        yield self
    finally:
        self.stop()


def _get(self, path, headers=None, connect_timeout=None, read_timeout=None,
         allow_status_codes=None, assert_connected=True):
    return self.request("GET", path, headers=headers, connect_timeout=connect_timeout,
                        read_timeout=read_timeout, allow_status_codes=allow_status_codes,
                        assert_connected=assert_connected)


def _post(self, path, data=None, headers=None, connect_timeout=None, read_timeout=None,
          allow_status_codes=None, assert_connected=True):
    return self.request("POST", path, headers=headers, connect_timeout=connect_timeout,
                        read_timeout=read_timeout, data=data,
                        allow_status_codes=allow_status_codes, assert_connected=assert_connected)


class CaseInsensitiveDict(dict):
    def __init__(self, items=()):
        super().__init__()
        self._keys = {}
        for k, v in items:
            self[k] = v

    def __setitem__(self, key, value):
        # A key differing only in case replaces the entry, spelt as given.
        known = self._keys.get(key.lower())
        if known is not None and known != key:
            super().__delitem__(known)
        self._keys[key.lower()] = key
        super().__setitem__(key, value)

    def __delitem__(self, key):
        super().__delitem__(self._keys.pop(key.lower(), key))

    def update(self, *args, **kwargs):
        for k, v in dict(*args, **kwargs).items():
            self[k] = v

    def setdefault(self, key, default=None):
        if key not in self:
            self[key] = default
        return self[key]

    def __getitem__(self, key):
        return super().__getitem__(self._keys.get(key.lower(), key))

    def __contains__(self, key):
        return key.lower() in self._keys

    def get(self, key, default=None):
        return self[key] if key in self else default


class UploadFile:
    """A reader over one local file for an upload body: used as a scope, it
    reports its progress to the callback (position, size) on every read."""

    def __init__(self, file_path, progress_callback=None):
        import os
        self.file_path = file_path
        self.progress_callback = progress_callback
        self.size = os.path.getsize(file_path)
        self.file = None
        self.position = 0

    def __enter__(self):
        self.file = open(self.file_path, "rb")
        self.position = 0
        if self.progress_callback:
            self.progress_callback(0, self.size)
        return self

    def __exit__(self, *exc_info):
        if self.file:
            self.file.close()
            self.file = None

    def read(self, size=-1):
        if self.file is None:
            raise RuntimeError("UploadFile read before it was opened")
        data = self.file.read(size)
        self.position += len(data)
        if self.progress_callback:
            self.progress_callback(self.position, self.size)
        return data


class Response:
    __slots__ = ("status_code", "reason", "headers", "content")

    def __init__(self, status_code, reason, headers, content):
        self.status_code = status_code
        self.reason = reason
        self.headers = CaseInsensitiveDict(headers)
        self.content = content

    def __iter__(self):
        return iter((self.status_code, self.reason, self.headers, self.content))

    def __getitem__(self, index):
        return (self.status_code, self.reason, self.headers, self.content)[index]

    def __len__(self):
        return 4

    def __repr__(self):
        return f"<Response status_code={self.status_code} reason={self.reason!r}>"
