"""Pieces of the netboot flow's namespace that are plain Python.

The flow's C++ code builds the namespace (one dict shared with setup
scripts); this module supplies the objects in it that are best written in
Python. It runs once inside the program's own interpreter.
"""

import warnings as _warnings

import zorv as _zorv


class FlowLogger:
    """The flow's logger, with the two shims that older setup scripts call."""

    def __init__(self, logger):
        object.__setattr__(self, "_logger", logger)

    def __getattr__(self, name):
        return getattr(self._logger, name)

    def __setattr__(self, name, value):
        setattr(self._logger, name, value)

    def __repr__(self):
        return repr(self._logger)

    def setFileLevel(self, logLevel, object=None):
        _warnings.warn("setFileLevel is deprecated, use logging_config", DeprecationWarning,
                       stacklevel=2)
        _zorv.logging_config(file_level=_zorv.ZORV_LEVEL_TO_LEVEL[logLevel])

    def logException(self, error, logLevel=3):
        _warnings.warn("logException is deprecated, use logger.error with exc_info",
                       DeprecationWarning, stacklevel=2)
        self._logger.log(_zorv.ZORV_LEVEL_TO_LEVEL[logLevel], error, exc_info=error)
