# ZorvConfig(...) returns the process's one instance (`cls` and `_instance` come
# from the native side).
# Run by src/python/bind_server_config.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

def _new(klass, upgrade_config=True):
    return _instance(upgrade_config)
def _init(self, upgrade_config=True):
    pass
cls.__new__ = staticmethod(_new)
cls.__init__ = _init
