# Generates the 40 derived classes from the tables and the module-level names that are
# easier to state in Python (class properties, fromHash mirroring the caller's dict,
# deserialize over Python containers); runs in the zorv module's own namespace.
# Run by src/python/bind_model.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import dataclasses as _dataclasses
import enum as _enum
import inspect as _inspect
import types as _types


class _model_classproperty:
    def __init__(self, getter):
        self.getter = getter

    def __get__(self, instance, owner):
        return self.getter(owner)


def _model_make_signature(params, further):
    parameters = [_inspect.Parameter("self", _inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    for name, required, default in params:
        parameters.append(_inspect.Parameter(
            name, _inspect.Parameter.POSITIONAL_OR_KEYWORD,
            default=_inspect.Parameter.empty if required else default))
    if further:
        parameters.append(_inspect.Parameter("attributes", _inspect.Parameter.VAR_KEYWORD))
    return _inspect.Signature(parameters)


def _model_install_common(cls):
    cls.subClasses = _model_classproperty(lambda c: {n: OBJECT_CLASSES[n] for n in _model_sub_classes(c._zorv_class)})
    cls.identSeparator = _model_classproperty(lambda c: ";")
    cls.foreignIdAttributes = _model_classproperty(lambda c: _model_foreign_ids(c._zorv_class))
    cls.backendMethodPrefix = _model_classproperty(lambda c: _model_method_prefix(c._zorv_class))
    cls.fromHash = classmethod(lambda c, hash: _model_from_hash(c._zorv_class, hash))
    cls.from_json = classmethod(lambda c, jsonString: from_json(jsonString, c._zorv_class))


OBJECT_CLASSES = {}
BaseObject._zorv_class = "BaseObject"
BaseObject.copy_from_hash = False
_model_install_common(BaseObject)
OBJECT_CLASSES["BaseObject"] = BaseObject
for _model_name, _model_base, _model_params, _model_further in _model_class_table():
    if _model_name == "BaseObject":
        continue
    _model_ns = {"__slots__": (), "_zorv_class": _model_name, "__module__": __name__,
           "__signature__": _model_make_signature(_model_params, _model_further)}
    if _model_name.endswith("Product") or _model_name in ("ProductOnDepot", "ProductOnClient"):
        _model_ns["version"] = property(lambda self: self._version())
    _model_cls = type(_model_name, (OBJECT_CLASSES[_model_base],), _model_ns)
    OBJECT_CLASSES[_model_name] = _model_cls
    globals()[_model_name] = _model_cls
BaseObject.__signature__ = _model_make_signature([], False)
_model_register_classes([OBJECT_CLASSES[n] for n in OBJECT_CLASSES])

for _model_name in ("AuditHardware", "AuditHardwareOnHost"):
    OBJECT_CLASSES[_model_name].setHardwareConfig = classmethod(
        lambda c, config: _model_set_hardware_config(c._zorv_class, config))
    OBJECT_CLASSES[_model_name].hardware_attributes = _model_classproperty(
        lambda c: _model_hardware_attributes(c._zorv_class))
AuditHardwareOnHost.toAuditHardware = lambda self: _model_to_audit_hardware(self)


def get_object_type(object_type):
    return OBJECT_CLASSES[object_type]


def mandatory_constructor_args(_class):
    return _model_mandatory_args(_class._zorv_class)


def get_ident_attributes(_class):
    return tuple(_model_ident_attributes(_class._zorv_class))


def get_foreign_id_attributes(_class):
    return _model_foreign_ids(_class._zorv_class)


def get_backend_method_prefix(_class):
    return _model_method_prefix(_class._zorv_class)


def get_possible_class_attributes(_class):
    return set(_model_possible_attributes(_class._zorv_class))


def decode_ident(_class, hash):
    return _model_decode_ident(_class._zorv_class, hash)


def objectsDiffer(obj1, obj2, excludeAttributes=None):
    return objects_differ(obj1, obj2, exclude_attributes=excludeAttributes)


mandatoryConstructorArgs = mandatory_constructor_args
getIdentAttributes = get_ident_attributes
getForeignIdAttributes = get_foreign_id_attributes
getBackendMethodPrefix = get_backend_method_prefix
getPossibleClassAttributes = get_possible_class_attributes
decodeIdent = decode_ident


def _model_plain(obj):
    # Deep serializing turns records into maps and enumeration members into
    # their values before the values cross into the model's serializer.
    if isinstance(obj, _enum.Enum):
        return _model_plain(obj.value)
    if _dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        return {f.name: _model_plain(getattr(obj, f.name)) for f in _dataclasses.fields(obj)}
    if isinstance(obj, tuple) and hasattr(obj, "_asdict"):
        return {k: _model_plain(v) for k, v in obj._asdict().items()}
    if isinstance(obj, dict):
        return {k: _model_plain(v) for k, v in obj.items()}
    if isinstance(obj, (list, set, frozenset)):
        return [_model_plain(v) for v in obj]
    return obj


def serialize(obj, deep=False):
    if isinstance(obj, (_types.GeneratorType, map, filter)):
        obj = list(obj)
    if deep:
        obj = _model_plain(obj)
    elif isinstance(obj, (list, set, frozenset)):
        return [serialize(o) for o in obj]
    return _model_serialize(obj, deep)


def deserialize(obj, deep=False, prevent_object_creation=False, *, preventObjectCreation=None):
    if preventObjectCreation is not None:
        prevent_object_creation = preventObjectCreation
    if isinstance(obj, list):
        return [deserialize(o, deep, prevent_object_creation) for o in obj]
    if isinstance(obj, dict):
        if not prevent_object_creation:
            type_name = obj.get("type")
            cls = OBJECT_CLASSES.get(type_name) if isinstance(type_name, str) else None
            if cls is not None:
                try:
                    return cls.fromHash(obj)
                except Exception as err:
                    text = f"Failed to create object from dict {_model_redacted_repr(obj)}: {err}"
                    _model_log_error(text)
                    raise ValueError(text) from err
        if deep:
            return {k: deserialize(v, True, prevent_object_creation) for k, v in obj.items()}
    return obj


def from_json(obj, object_type=None, prevent_object_creation=False):
    value = _model_json_decode(obj.encode("utf-8") if isinstance(obj, str) else bytes(obj))
    if isinstance(value, dict) and object_type is not None:
        value["type"] = object_type
    return deserialize(value, prevent_object_creation=prevent_object_creation)


def to_json(obj, deep=False):
    return _model_json_encode(serialize(obj, deep))


def fromJson(obj, objectType=None, preventObjectCreation=False):
    """The older library's name: from_json with camelCase parameters."""
    return from_json(obj, object_type=objectType, prevent_object_creation=preventObjectCreation)


def forceObjectClass(var, objectClass):
    result = _model_force_object_class(var, objectClass._zorv_class)
    if isinstance(var, dict) and not BaseObject.copy_from_hash:
        var.pop("type", None)
        if "ident" in var:
            try:
                _model_decode_ident(result.getType(), var)
            except Exception:
                var.pop("ident", None)
    return result


def forceObjectClassList(var, objectClass):
    if isinstance(var, (list, tuple, set)):
        items = list(var)
    else:
        items = [var]
    return [forceObjectClass(item, objectClass) for item in items]
