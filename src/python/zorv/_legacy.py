# The older library names (Blowfish, findFiles, PickleString, ...) and the cipher's
# error classes; runs in the zorv module's own namespace.
# Run by src/python/bind_legacy.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import base64 as _base64, os as _os, re as _re


class CryptoError(ValueError):
    pass


class BlowfishError(CryptoError):
    pass


UNIT_REGEX = _re.compile(_LEGACY_UNIT_REGEX_TEXT)


def _text(value):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode("utf-8")
    return value if isinstance(value, str) else str(value)


def blowfishEncrypt(key, cleartext):
    return _legacy_blowfish_encrypt("" if key is None else _text(key), _text(cleartext))


def blowfishDecrypt(key, crypt):
    return _legacy_blowfish_decrypt("" if key is None else _text(key), _text(crypt))


def _find_args(directory, prefix, excludeDir, excludeFile, includeDir, includeFile,
               returnDirs, returnLinks, followLinks, repository):
    return (_os.fsdecode(_os.fspath(directory)) if not isinstance(directory, str) else directory,
            _text(prefix or ""), excludeDir, excludeFile, includeDir, includeFile,
            bool(returnDirs), bool(returnLinks), bool(followLinks), repository)


def findFilesGenerator(directory, prefix="", excludeDir=None, excludeFile=None, includeDir=None,
                       includeFile=None, returnDirs=True, returnLinks=True, followLinks=False,
                       repository=None):
    walker = _LegacyFindFiles(*_find_args(directory, prefix, excludeDir, excludeFile, includeDir,
                                          includeFile, returnDirs, returnLinks, followLinks,
                                          repository))
    while True:
        path = walker.next()
        if path is None:
            return
        yield path


def findFiles(directory, prefix="", excludeDir=None, excludeFile=None, includeDir=None,
              includeFile=None, returnDirs=True, returnLinks=True, followLinks=False,
              repository=None):
    return list(findFilesGenerator(directory, prefix, excludeDir, excludeFile, includeDir,
                                   includeFile, returnDirs, returnLinks, followLinks, repository))


def isRegularExpressionPattern(object):
    return isinstance(object, _re.Pattern)


def chunk(iterable, size):
    size = int(size)
    if size <= 0:
        return
    items = []
    for item in iterable:
        items.append(item)
        if len(items) == size:
            yield tuple(items)
            items = []
    if items:
        yield tuple(items)


def truncateLogData(data, maxSize):
    return _legacy_truncate_log_data(_text(data), int(maxSize))


def _restore_pickle_string(state):
    return PickleString(_base64.standard_b64decode(state).decode("utf-8"))


class PickleString(str):
    """A text whose pickled state is the Base64 form of its UTF-8 bytes."""

    def __getstate__(self):
        return _base64.standard_b64encode(self.encode("utf-8"))

    def __setstate__(self, state):
        pass

    def __reduce__(self):
        return (_restore_pickle_string, (self.__getstate__(),))

    def __reduce_ex__(self, protocol):
        return self.__reduce__()


def getfqdn(name="", conf=None):
    return _legacy_getfqdn(_text(name or ""))


def removeDirectory(directory):
    _legacy_remove_directory(_os.fsdecode(directory))


def md5sum(filename):
    return _legacy_md5sum(_os.fsdecode(filename))


compareVersions = compare_versions
generateZorvHostKey = generate_zorv_host_key
ipAddressInNetwork = ip_address_in_network
