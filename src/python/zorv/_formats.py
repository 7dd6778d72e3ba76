# Helpers of the file-format classes (requiresParsing, the INI document readers).
# Run by src/python/bind_formats.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import configparser
import functools


def requiresParsing(method):
    """Getters of the format classes: parse first when not parsed yet."""
    @functools.wraps(method)
    def wrapper(self, *args, **kwargs):
        if not self._parsed:
            self.parse()
        return method(self, *args, **kwargs)
    return wrapper


def _ini_document(sections):
    parser = configparser.RawConfigParser()
    for name, options in sections.items():
        parser.add_section(name)
        for key, value in options.items():
            parser.set(name, key, value)
    return parser


def _ini_sections(document):
    if isinstance(document, configparser.RawConfigParser):
        return {name: {key: document.get(name, key, raw=True) for key in document.options(name)}
                for name in document.sections()}
    return document
