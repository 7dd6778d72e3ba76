# The netboot flow's UI hook (zorv.BootimageUIHook).
# Run by src/python/bind_boot_ui_hook.cc as the package is imported; _BootimageUIHookCore (the
# C++ hook), SystemHook and RepositoryHook are put into its namespace by that file.

import functools as _functools


class BootimageUIHook(_BootimageUIHookCore, SystemHook, RepositoryHook):
    """Turns copies, disk wiping and image saving or restoring into progress
    windows of `ui`, writes one line per disk operation into its message box,
    and makes the first reboot or halt of a run a delayed one while setting
    `rebootWanted` or `shutdownWanted` in `namespace` (by default the running
    flow's namespace).

    One pre_, post_ and error_ method per hooked operation; a subclass may
    override any of them and reach this behaviour through super()."""

    def __init__(self, ui, namespace=None):
        _BootimageUIHookCore.__init__(self, ui, namespace)

    def __repr__(self):
        return f"<{type(self).__name__}(ui={self.ui!r})>"


def _hook_method(name, default):
    # The C++ hook's method; where it leaves arguments or result alone, what
    # the hook base returns.
    @_functools.wraps(default)
    def method(self, *args, **kwargs):
        changed, value = self._call(name, args, kwargs)
        if changed:
            return value
        return default(self, *args, **kwargs)

    method.__qualname__ = f"BootimageUIHook.{name}"
    return method


def _add_hook_methods():
    for base in (SystemHook, RepositoryHook):
        for name in dir(base):
            if name.startswith(("pre_", "post_", "error_")) and name not in vars(BootimageUIHook):
                setattr(BootimageUIHook, name, _hook_method(name, getattr(base, name)))


_add_hook_methods()
