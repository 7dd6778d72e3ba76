def _new(klass, upgrade_config=True):
    return _instance(upgrade_config)
def _init(self, upgrade_config=True):
    pass
cls.__new__ = staticmethod(_new)
cls.__init__ = _init
