import collections.abc


class ProgressListener:
    def progress_changed(self, patcher, position, total, per_second):
        pass
