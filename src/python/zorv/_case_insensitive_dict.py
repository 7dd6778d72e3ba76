# The package's one map with case-blind text keys (zorv.CaseInsensitiveDict, INF strings, response headers).
# Run by src/python/case_insensitive_dict.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import collections.abc


class CaseInsensitiveDict(collections.abc.MutableMapping):
    """A map whose text keys compare lower-cased; each entry keeps the key
    text under which it was last set, and iteration yields those texts in
    the order the keys were first inserted."""

    def __init__(self, data=None, **kwargs):
        self._store = {}
        self.update(data or {}, **kwargs)

    @staticmethod
    def _fold(key):
        return key.lower() if isinstance(key, str) else key

    def __setitem__(self, key, value):
        self._store[self._fold(key)] = (key, value)

    def __getitem__(self, key):
        return self._store[self._fold(key)][1]

    def __delitem__(self, key):
        del self._store[self._fold(key)]

    def __iter__(self):
        return (key for key, _ in self._store.values())

    def __len__(self):
        return len(self._store)

    def __eq__(self, other):
        if not isinstance(other, collections.abc.Mapping):
            return NotImplemented
        other = CaseInsensitiveDict(other)
        return {self._fold(k): v for k, v in self.items()} == {other._fold(k): v for k, v in other.items()}

    def copy(self):
        return CaseInsensitiveDict(self._store.values())

    def __repr__(self):
        return repr(dict(self.items()))
