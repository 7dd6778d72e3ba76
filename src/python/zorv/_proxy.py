# HttpSession, the proxy environment from the configuration files, patch_subprocess.
# Run by src/python/bind_proxy.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import warnings as _warnings


class HttpSession:
    """The proxy map of an HTTP session (scheme to proxy URL)."""

    def __init__(self):
        self.proxies = {}

    def __repr__(self):
        return f"HttpSession(proxies={self.proxies!r})"


_PROXY_VARIABLES = ["http_proxy", "https_proxy", "no_proxy", "REQUESTS_CA_BUNDLE",
                    "CURL_CA_BUNDLE"]


def update_environment_from_config_files(files=None):
    try:
        _update_environment_from_config_files(files)
    finally:
        _sync_os_environ(_PROXY_VARIABLES)


def prepare_proxy_environment(hostname, proxy_url="system", no_proxy_addresses=None,
                              session=None):
    if session is None:
        session = HttpSession()
    try:
        proxies = _prepare_proxy_environment(
            hostname, proxy_url,
            None if no_proxy_addresses is None else list(no_proxy_addresses))
    finally:
        _sync_os_environ(_PROXY_VARIABLES)
    if proxies:
        session.proxies.update(proxies)
    return session


def patch_subprocess():
    """Deprecated: use patch_popen()."""
    _warnings.warn("patch_subprocess() is deprecated, use patch_popen()", DeprecationWarning,
                   stacklevel=2)
    import sys
    sys.modules[__name__].patch_popen()
