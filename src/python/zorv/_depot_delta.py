# The listener interface of the patchers, written in Python.
# Run by src/python/bind_depot_delta.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import collections.abc


class ProgressListener:
    def progress_changed(self, patcher, position, total, per_second):
        pass
