# Script-side helpers that are plain Python by nature: the list variants, `args`,
# the two text enumerations.
# Run by src/python/bind_force.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import enum as _enum
import types as _types


def forceList(var):
    if isinstance(var, (list, tuple, set, _types.GeneratorType)):
        return list(var)
    return [var]


def forceUniqueList(list):
    result = []
    seen = set()
    for item in list:
        try:
            if item in seen:
                continue
            seen.add(item)
        except TypeError:  # unhashable: compare one by one
            if item in result:
                continue
        result.append(item)
    return result


def _list_variant(name, element):
    def variant(var):
        return [element(item) for item in forceList(var)]
    variant.__name__ = variant.__qualname__ = name
    variant.__doc__ = f"forceList, then {element.__name__} on every element."
    return variant


def args(*vars, **typeVars):
    """Class decorator: fills attributes from the named options of object creation.

    The attribute names are `vars` followed by those of `typeVars`, which pair a name
    with a coercion function. The option of an attribute is its name without leading
    underscores. Attributes the class already holds (not None) are left alone."""
    names = list(vars) + [name for name in typeVars if name not in vars]

    def wrapper(cls):
        base = cls.__base__

        def new(typ, *args, **kwargs):
            if base is None or base.__new__ is object.__new__:
                obj = object.__new__(typ)
            else:
                obj = base.__new__(typ, *args, **kwargs)
            values = dict(kwargs)
            for name in names:
                option = name.lstrip("_")
                if option in kwargs:
                    func = typeVars.get(name)
                    values[name] = func(kwargs[option]) if func else kwargs[option]
                else:
                    values[name] = None
            for key, value in values.items():
                if getattr(obj, key, None) is None:
                    setattr(obj, key, value)
            return obj

        cls.__new__ = staticmethod(new)
        return cls

    return wrapper


class OperatingSystem(str, _enum.Enum):
    WINDOWS = "windows"
    MACOS = "macos"
    LINUX = "linux"
    ZORV_LOCAL_IMAGE = "zorv-local-image"

    def __str__(self):
        return self.value


class Architecture(str, _enum.Enum):
    ALL = "all"
    X86 = "x86"
    X64 = "x64"
    ARM64 = "arm64"

    def __str__(self):
        return self.value
